/*
 * Gives the tests a local socket pair, a temporary directory, repeatable content and the reverse
 * of the upload encoding. A test hands `client` to the code under test, collects what reached
 * `server` with drain, splits it with parse_upload and unpacks the payload with restore. Failures
 * are recorded through non-fatal gtest checks, so a helper returns an empty or partial result and
 * the calling test runs on.
 */
#include "test_support.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

SocketPair::SocketPair() {
    std::array<int, 2> fds{-1, -1};
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds.data()) != 0) {
        ADD_FAILURE() << "socketpair failed";
        return;
    }
    client = fds[0];
    server = fds[1];
}

SocketPair::~SocketPair() {
    if (client >= 0) {
        close(client);
    }
    close_server();
}

void SocketPair::close_server() {
    if (server >= 0) {
        close(server);
        // The reset keeps the destructor, which calls this again, from closing a descriptor number
        // that may by then belong to something else.
        server = -1;
    }
}

Bytes drain(int fd) {
    Bytes received;
    std::array<std::uint8_t, 65536> chunk{};
    for (;;) {
        const ssize_t n = recv(fd, chunk.data(), chunk.size(), MSG_DONTWAIT);
        // An empty queue (-1) and a closed peer (0) both end the loop, so drain belongs after the
        // sender has finished.
        if (n <= 0) {
            return received;
        }
        received.insert(received.end(), chunk.begin(), chunk.begin() + n);
    }
}

Bytes to_bytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

std::string to_string(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

UploadMessages parse_upload(const Bytes& wire) {
    UploadMessages messages;
    const auto nul = std::find(wire.begin(), wire.end(), std::uint8_t{0});
    if (nul == wire.end()) {
        ADD_FAILURE() << "the put message has no NUL";
        return messages;
    }
    // Nine is the NUL itself plus the eight size bytes.
    if (wire.end() - nul < 9) {
        ADD_FAILURE() << "the size message is cut short";
        return messages;
    }
    messages.put_text.assign(wire.begin(), nul);
    // Starts at the highest byte, the last on the wire: 02 01 00 00 00 00 00 00 ends with 1 << 8 |
    // 2 = 258.
    for (int i = 8; i >= 1; --i) {
        messages.size = messages.size << 8 | *(nul + i);
    }
    messages.payload.assign(nul + 9, wire.end());
    return messages;
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "client-unit-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs a writable, NUL-terminated buffer.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp failed for " << pattern;
        return;
    }
    path = name.data();
}

TempDir::~TempDir() {
    if (!path.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
}

std::string TempDir::write_file(const std::string& name, const Bytes& content) const {
    const std::string file_path = path + "/" + name;
    std::ofstream file(file_path, std::ios::out | std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(content.data()),
               static_cast<std::streamsize>(content.size()));
    EXPECT_TRUE(file.good()) << "could not write " << file_path;
    return file_path;
}

Bytes random_bytes(std::size_t length, unsigned seed) {
    Bytes bytes(length);
    std::mt19937 random(seed);
    for (std::uint8_t& byte : bytes) {
        byte = static_cast<std::uint8_t>(random());
    }
    return bytes;
}

Bytes restore(const Bytes& stream, std::size_t original_length) {
    // The spare byte gives uncompress a real buffer even for length 0, and lets a stream that is
    // one byte too long show up in the resulting size.
    Bytes restored(original_length + 1);
    uLongf length = restored.size();
    EXPECT_EQ(Z_OK, uncompress(restored.data(), &length, stream.data(), stream.size()));
    restored.resize(length);
    return restored;
}
