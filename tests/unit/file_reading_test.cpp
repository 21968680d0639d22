#include "file_reading.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// AddressSanitizer ends the process on an allocation it cannot serve instead of throwing
// std::bad_alloc, so the client's handling of a failed allocation cannot be seen under it.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool failed_allocations_abort = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool failed_allocations_abort = true;
#else
constexpr bool failed_allocations_abort = false;
#endif
#else
constexpr bool failed_allocations_abort = false;
#endif

class FileReading : public testing::Test {
  protected:
    TempDir dir;
    std::ostringstream err;
};

TEST_F(FileReading, AnEmptyFileGivesEmptyContentWithoutAMessage) {
    const std::string path = dir.write_file("empty", Bytes{});

    const std::optional<Bytes> content = read_whole_file(path, err);

    ASSERT_TRUE(content.has_value());
    EXPECT_TRUE(content->empty());
    EXPECT_EQ("", err.str());
}

TEST_F(FileReading, GivesEveryByteUntranslated) {
    const Bytes small = to_bytes(std::string("one\r\ntwo\0\0three\r\n\r\xff\x80\n\0", 22));
    Bytes large(300000);
    std::mt19937 random(7);
    for (std::uint8_t& byte : large) {
        byte = static_cast<std::uint8_t>(random());
    }

    for (const Bytes& written : {small, large}) {
        const std::string path = dir.write_file("data.bin", written);
        const std::optional<Bytes> content = read_whole_file(path, err);

        ASSERT_TRUE(content.has_value());
        EXPECT_TRUE(*content == written)
            << "read " << content->size() << " bytes of " << written.size();
    }
    EXPECT_EQ("", err.str());
}

TEST_F(FileReading, AFileThatCannotBeOpenedGivesTheOpenFailureLine) {
    dir.write_file("exists", to_bytes("content"));
    const std::string paths[] = {
        dir.path + "/missing",
        dir.path + "/missing/below",
        "",
        // The file system would see only the part before the NUL, a file that exists.
        dir.path + std::string("/exists\0.txt", 12),
    };

    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        std::ostringstream line;

        EXPECT_FALSE(read_whole_file(path, line).has_value());
        EXPECT_EQ("Error: Could not open file " + path + "\n", line.str());
    }
}

TEST_F(FileReading, AFifoCountsAsNotOpenBecauseItsEndCannotBeSought) {
    const std::string path = dir.path + "/fifo";
    ASSERT_EQ(0, mkfifo(path.c_str(), 0600));
    // Holding the FIFO open for writing lets the reader's open return at once.
    const int writer = open(path.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer, 0);

    EXPECT_FALSE(read_whole_file(path, err).has_value());
    EXPECT_EQ("Error: Could not open file " + path + "\n", err.str());
    close(writer);
}

// Only a guard against a crash: what a directory gives depends on the file system.
TEST_F(FileReading, ADirectoryOnlyMustNotCrashTheRead) {
    if (failed_allocations_abort) {
        GTEST_SKIP() << "a directory may report an end too large to allocate";
    }
    const std::optional<Bytes> content = read_whole_file(dir.path, err);

    if (content) {
        EXPECT_TRUE(content->empty());
        EXPECT_EQ("", err.str());
    } else {
        EXPECT_TRUE(err.str() == "Error: Could not open file " + dir.path + "\n" ||
                    err.str() == "Error reading file.\n" ||
                    err.str() == "Error: Not enough memory to read file " + dir.path + "\n")
            << err.str();
    }
}

TEST_F(FileReading, AFileShorterThanItsReportedSizeGivesTheReadFailureLine) {
    // sysfs reports a size of one page for its attributes but reads only the value.
    const std::string path = "/sys/devices/system/cpu/online";
    std::ifstream probe(path, std::ios::binary | std::ios::ate);
    if (!probe || probe.tellg() <= 0) {
        GTEST_SKIP() << path << " is not a sysfs attribute here";
    }

    EXPECT_FALSE(read_whole_file(path, err).has_value());
    EXPECT_EQ("Error reading file.\n", err.str());
}

// Keeps the address space near its present size, so that a huge allocation fails however
// generously the kernel overcommits.
struct AddressSpaceLimit {
    rlimit previous{};

    AddressSpaceLimit() {
        getrlimit(RLIMIT_AS, &previous);
        std::ifstream statm("/proc/self/statm");
        rlim_t pages = 0;
        statm >> pages;
        rlimit limited = previous;
        limited.rlim_cur = pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (rlim_t{1} << 30);
        if (previous.rlim_max != RLIM_INFINITY && limited.rlim_cur > previous.rlim_max) {
            limited.rlim_cur = previous.rlim_max;
        }
        setrlimit(RLIMIT_AS, &limited);
    }
    ~AddressSpaceLimit() {
        setrlimit(RLIMIT_AS, &previous);
    }
};

TEST_F(FileReading, AFileTooLargeForMemoryGivesTheMemoryLineWithoutACrash) {
    if (failed_allocations_abort) {
        GTEST_SKIP() << "the allocation failure would end the process here";
    }
    const std::string path = dir.write_file("sparse", Bytes{});
    ASSERT_EQ(0, truncate(path.c_str(), off_t{1} << 40));

    std::optional<Bytes> content;
    {
        AddressSpaceLimit limit;
        content = read_whole_file(path, err);
    }

    EXPECT_FALSE(content.has_value());
    EXPECT_EQ("Error: Not enough memory to read file " + path + "\n", err.str());
}

} // namespace
