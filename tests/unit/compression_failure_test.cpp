// Linked with -Wl,--wrap=compress: every compression in this binary fails as when zlib
// cannot get memory for its working state.
#include "command_loop.h"
#include "compression.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <sstream>

extern "C" int __wrap_compress(Bytef*, uLongf*, const Bytef*, uLong) {
    return Z_MEM_ERROR;
}

namespace {

TEST(CompressionFailure, WritesOneLineAndGivesAnEmptyResult) {
    const Bytes input = to_bytes("some content");

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const Bytes result = compress_data(input);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_TRUE(result.empty());
    EXPECT_EQ("Compression failed!\n", err);
    EXPECT_EQ("", out);
    EXPECT_EQ("some content", to_string(input));
}

TEST(CompressionFailure, AnEmptyInputDoesNotReachZlib) {
    testing::internal::CaptureStderr();
    const Bytes result = compress_data(Bytes{});
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    EXPECT_TRUE(result.empty());
}

// A failed compression is no upload: sending an empty payload would replace
// the server's copy of the file with an empty one. An empty file never
// reaches zlib, so it still uploads.
TEST(CompressionFailure, SendsNothingForThatFileAndTheLoopGoesOn) {
    TempDir dir;
    const std::string content_path = dir.write_file("a.txt", to_bytes("hello"));
    const std::string empty_path = dir.write_file("empty", Bytes{});
    SocketPair pair;
    std::istringstream in("put " + content_path + "\nput " + empty_path + "\nget\n");
    std::ostringstream out;
    std::ostringstream err;

    testing::internal::CaptureStderr();
    const Link link = run_command_loop(pair.client, in, out, err);
    const std::string stderr_text = testing::internal::GetCapturedStderr();

    EXPECT_EQ(Link::open, link);
    EXPECT_EQ("Compression failed!\n", stderr_text);
    EXPECT_EQ("", err.str());
    EXPECT_EQ("> > Original size: 0 bytes, Compressed size: 0 bytes.\n"
              "File uploaded successfully.\n"
              "> GET command is not implemented in this example.\n> ",
              out.str());
    EXPECT_EQ(std::string("put empty\0", 10) + std::string(8, '\0'), to_string(drain(pair.server)));
}

} // namespace
