// Stand-ins for the server connection and the file system, shared by the unit tests.
#pragma once

#include "wire.h"

#include <string>
#include <string_view>

// Both ends of a connected AF_UNIX stream pair: `client` is handed to the code under test,
// `server` plays the server's part.
struct SocketPair {
    int client = -1;
    int server = -1;

    SocketPair();
    SocketPair(const SocketPair&) = delete;
    SocketPair& operator=(const SocketPair&) = delete;
    ~SocketPair();

    void close_server();
};

// Every byte that is waiting on `fd` right now, without blocking for more.
Bytes drain(int fd);

Bytes to_bytes(std::string_view text);
std::string to_string(const Bytes& bytes);

// `length` incompressible bytes, the same for the same seed.
Bytes random_bytes(std::size_t length, unsigned seed);

// The content of one zlib stream of `original_length` bytes, through zlib's
// own uncompress; a failure is reported to the running test.
Bytes restore(const Bytes& stream, std::size_t original_length);

// One group of upload messages, taken apart again by the bytes' own layout.
struct UploadMessages {
    std::string put_text; // the text before the put message's NUL
    std::uint64_t size = 0;
    Bytes payload; // everything after the size message
};

// A group that lacks its NUL or its size message is reported to the running test.
UploadMessages parse_upload(const Bytes& wire);

// A fresh directory under the system's temporary directory, removed with all it holds.
struct TempDir {
    std::string path;

    TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();

    // Writes `content` to the file `name` in the directory and returns its path.
    std::string write_file(const std::string& name, const Bytes& content) const;
};
