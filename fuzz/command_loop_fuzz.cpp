// Any console input runs through the command loop against a socket pair whose
// far end checks that the client sent exactly one whole, well-formed upload
// group for each "put" of an existing file, in order, and nothing else.
//
// What the client should have sent is worked out here from the rules of its
// console and of its wire format alone, not with the client's own helpers: a
// fault in those would otherwise be expected as well as made.
//
// "put" opens what it is given, and a named pipe or a device could block it or
// hand it endless data. So each input runs in a private directory that holds
// only the sample files below, and inputs whose "put" could reach outside it
// are rejected. A crash leaves the process in that directory: run the fuzzer
// with an absolute -artifact_prefix.
#include "command_loop.h"
#include "fuzz_support.h"

#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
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
    std::string content;
};

std::vector<SampleFile> sample_files() {
    std::string every_byte;
    for (int value = 0; value <= UCHAR_MAX; ++value) {
        every_byte.push_back(static_cast<char>(value));
    }
    return {
        {"notes.txt", "one line\nand another line\nand another line\n"},
        {"empty", ""},
        {"bytes.bin", every_byte},
        {"back\\slash", "a name holding a backslash"},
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

// Each line feed ends a line; input after the last one is a line of its own.
std::vector<std::string> lines_of(const std::string& input) {
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < input.size();) {
        const std::size_t end = std::min(input.find('\n', start), input.size());
        lines.push_back(input.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The white space between words: exactly these five bytes, whatever the
// locale, and never a NUL or an 8-bit byte.
bool separates_words(char byte) {
    return byte == ' ' || byte == '\t' || byte == '\v' || byte == '\f' || byte == '\r';
}

struct Words {
    std::string command;
    std::string argument;
};

// The first two words of a line; a missing one is empty.
Words first_words(const std::string& line) {
    Words words;
    std::size_t at = 0;
    for (std::string* word : {&words.command, &words.argument}) {
        while (at < line.size() && separates_words(line[at])) {
            ++at;
        }
        while (at < line.size() && !separates_words(line[at])) {
            word->push_back(line[at]);
            ++at;
        }
    }
    return words;
}

// The name a file is uploaded under: what follows the last slash or
// backslash of the path it was put with.
std::string upload_name(const std::string& path) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '/' || path[i] == '\\') {
            start = i + 1;
        }
    }
    return path.substr(start);
}

bool stays_in_sandbox(const std::string& path) {
    return path.find('/') == std::string::npos && path != "." && path != "..";
}

// The sample files that the lines upload, in order, up to an "exit" line.
// False when a line's "put" could reach outside the sandbox.
bool expected_uploads(const std::vector<std::string>& lines,
                      const Sandbox& sandbox,
                      std::vector<const SampleFile*>& uploads) {
    for (const std::string& line : lines) {
        const Words words = first_words(line);
        if (words.command == "put" && !stays_in_sandbox(words.argument)) {
            return false;
        }
    }
    for (const std::string& line : lines) {
        if (line == "exit") {
            break;
        }
        const Words words = first_words(line);
        if (words.command != "put") {
            continue;
        }
        if (const SampleFile* file = sandbox.find(words.argument)) {
            uploads.push_back(file);
        }
    }
    return true;
}

std::vector<std::uint8_t> receive_to_end(int fd) {
    std::vector<std::uint8_t> received;
    std::uint8_t chunk[4096];
    for (;;) {
        const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        require(n >= 0);
        if (n == 0) {
            return received;
        }
        received.insert(received.end(), chunk, chunk + n);
    }
}

// "put ", the upload name, then one NUL.
std::vector<std::uint8_t> put_message(const std::string& name) {
    std::vector<std::uint8_t> message = {'p', 'u', 't', ' '};
    for (const char byte : name) {
        message.push_back(static_cast<std::uint8_t>(byte));
    }
    message.push_back(0);
    return message;
}

// Eight bytes, least significant first.
std::uint64_t byte_count_at(const std::vector<std::uint8_t>& stream, std::size_t at) {
    std::uint64_t count = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        count |= std::uint64_t{stream[at + i]} << (8 * i);
    }
    return count;
}

void check_groups(const std::vector<std::uint8_t>& stream,
                  const std::vector<const SampleFile*>& uploads) {
    std::size_t at = 0;
    for (const SampleFile* file : uploads) {
        const std::vector<std::uint8_t> put = put_message(upload_name(file->name));
        require(stream.size() - at >= put.size() + 8);
        require(
            std::equal(put.begin(), put.end(), stream.begin() + static_cast<std::ptrdiff_t>(at)));
        at += put.size();
        const std::uint64_t payload_size = byte_count_at(stream, at);
        at += 8;
        require(payload_size <= stream.size() - at);

        // An empty file goes up as an empty payload, not as a zlib stream.
        if (file->content.empty()) {
            require(payload_size == 0);
        } else {
            std::vector<std::uint8_t> restored(file->content.size());
            uLongf restored_size = restored.size();
            // The payload is one stream and nothing else: the stream ends at
            // the payload's last byte.
            uLong consumed = static_cast<uLong>(payload_size);
            require(uncompress2(restored.data(), &restored_size, stream.data() + at, &consumed) ==
                    Z_OK);
            require(consumed == payload_size);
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
    std::vector<std::uint8_t> received;
    std::thread server([&] { received = receive_to_end(pair.server); });

    std::istringstream in(input);
    std::ostringstream out;
    std::ostringstream err;
    const Link link = run_command_loop(pair.client, in, out, err);
    close(pair.client);
    pair.client = -1;
    server.join();

    std::filesystem::current_path(home);

    require(link == Link::open);
    require(count_of(out.str(), "File uploaded successfully.\n") == uploads.size());
    check_groups(received, uploads);
    return 0;
}
