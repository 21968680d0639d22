// Any console input runs through the command loop against a socket pair whose
// far end checks that the client sent exactly one whole, well-formed upload
// group for each "put" of an existing file, in order, and nothing else.
//
// "put" opens what it is given, and a named pipe or a device could block it or
// hand it endless data. So each input runs in a private directory that holds
// only the sample files below, and inputs whose "put" could reach outside it
// are rejected. A crash leaves the process in that directory: run the fuzzer
// with an absolute -artifact_prefix.
#include "command_loop.h"
#include "fuzz_support.h"
#include "wire.h"

#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

struct SampleFile {
    std::string name;
    std::string upload_name;
    std::string content;
};

std::vector<SampleFile> sample_files() {
    std::string every_byte;
    for (int value = 0; value <= UCHAR_MAX; ++value) {
        every_byte.push_back(static_cast<char>(value));
    }
    return {
        {"notes.txt", "notes.txt", "one line\nand another line\nand another line\n"},
        {"empty", "empty", ""},
        {"bytes.bin", "bytes.bin", every_byte},
        {"back\\slash", "slash", "a name holding a backslash"},
    };
}

// The sample files in a fresh directory, removed with them at the end of the run.
struct Sandbox {
    std::filesystem::path path;
    std::vector<SampleFile> files = sample_files();

    Sandbox() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "fuzz-loop-XXXXXX").string();
        require(mkdtemp(pattern.data()) != nullptr);
        path = pattern;
        for (const SampleFile& file : files) {
            std::ofstream(path / file.name, std::ios::binary) << file.content;
        }
    }
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;
    ~Sandbox() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }

    const SampleFile* find(const std::string& name) const {
        for (const SampleFile& file : files) {
            if (file.name == name) {
                return &file;
            }
        }
        return nullptr;
    }
};

std::vector<std::string> lines_of(const std::string& input) {
    std::vector<std::string> lines;
    std::istringstream stream(input);
    std::string line;
    while (std::getline(stream, line)) {
        lines.push_back(line);
    }
    return lines;
}

bool stays_in_sandbox(const std::string& path) {
    return path.find('/') == std::string::npos && path != "." && path != "..";
}

// The sample files that the lines upload, in order, up to an "exit" line.
// Empty when a line's "put" could reach outside the sandbox.
bool expected_uploads(const std::vector<std::string>& lines,
                      const Sandbox& sandbox,
                      std::vector<const SampleFile*>& uploads) {
    for (const std::string& line : lines) {
        const Command command = split_command(line);
        if (command.word == "put" && !stays_in_sandbox(command.argument)) {
            return false;
        }
    }
    for (const std::string& line : lines) {
        if (line == "exit") {
            break;
        }
        const Command command = split_command(line);
        if (command.word != "put") {
            continue;
        }
        if (const SampleFile* file = sandbox.find(command.argument)) {
            uploads.push_back(file);
        }
    }
    return true;
}

Bytes receive_to_end(int fd) {
    Bytes received;
    std::uint8_t chunk[4096];
    for (;;) {
        const std::size_t n = receive_once(fd, chunk, sizeof chunk);
        if (n == 0) {
            return received;
        }
        received.insert(received.end(), chunk, chunk + n);
    }
}

std::uint64_t byte_count_at(const Bytes& stream, std::size_t at) {
    std::uint64_t count = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        count |= std::uint64_t{stream[at + i]} << (8 * i);
    }
    return count;
}

void check_groups(const Bytes& stream, const std::vector<const SampleFile*>& uploads) {
    std::size_t at = 0;
    for (const SampleFile* file : uploads) {
        const Bytes put = wire_text("put " + file->upload_name);
        require(stream.size() - at >= put.size() + 8);
        require(
            std::equal(put.begin(), put.end(), stream.begin() + static_cast<std::ptrdiff_t>(at)));
        at += put.size();
        const std::uint64_t payload_size = byte_count_at(stream, at);
        at += 8;
        require(payload_size <= stream.size() - at);

        if (file->content.empty()) {
            require(payload_size == 0);
        } else {
            Bytes restored(file->content.size());
            uLongf restored_size = restored.size();
            require(uncompress(restored.data(),
                               &restored_size,
                               stream.data() + at,
                               static_cast<uLong>(payload_size)) == Z_OK);
            require(restored_size == file->content.size());
            require(std::memcmp(restored.data(), file->content.data(), restored_size) == 0);
        }
        at += static_cast<std::size_t>(payload_size);
    }
    require(at == stream.size());
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos;
         at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Sandbox sandbox;

    const std::string input(reinterpret_cast<const char*>(data), size);
    std::vector<const SampleFile*> uploads;
    if (!expected_uploads(lines_of(input), sandbox, uploads)) {
        return -1;
    }

    const std::filesystem::path home = std::filesystem::current_path();
    std::filesystem::current_path(sandbox.path);

    SocketPair pair;
    Bytes received;
    std::thread server([&] { received = receive_to_end(pair.server); });

    std::istringstream in(input);
    std::ostringstream out;
    std::ostringstream err;
    const LoopEnd end = run_command_loop(in, out, err, pair.client);
    close(pair.client);
    pair.client = -1;
    server.join();

    std::filesystem::current_path(home);

    require(end == LoopEnd::finished);
    require(count_of(out.str(), "File uploaded successfully.\n") == uploads.size());
    check_groups(received, uploads);
    return 0;
}
