// A small Kyber768 file server for the demo and the benchmark, not part of
// the product: one connection on 127.0.0.1:2121, a login against
// DEMO_PASSWORD, then every upload restored and stored in a folder (or, with
// --discard, only counted).
#include "kyber_keys.h"
#include "socket_io.h"
#include "upload_stream.h"

#include <sys/socket.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

namespace {

// Generous bounds: a demo that lost its client should end, not hang.
constexpr int accept_limit_ms = 60000;
// Applies to each receive, not to a whole upload: a long transfer may take more than a minute as
// long as no single wait for bytes does.
constexpr int quiet_limit_ms = 60000;

// Hands out the connection's bytes in the pieces the protocol needs.
struct Reader {
    int fd;
    Bytes buffer;
    // Index of the first byte not yet handed out. It never passes buffer.size(), so the
    // subtraction in available() cannot wrap.
    std::size_t at = 0;
};

// Drops the bytes already handed out, then appends what one receive brings, at most 64 KiB.
// Callers come here only when nothing is left unread, so the buffer does not grow over a long
// upload. A missing count and a count of zero both give false.
bool fill(Reader& reader) {
    reader.buffer.erase(reader.buffer.begin(),
                        reader.buffer.begin() + static_cast<std::ptrdiff_t>(reader.at));
    reader.at = 0;
    std::uint8_t chunk[1 << 16];
    const std::optional<std::size_t> count =
        receive_within(reader.fd, chunk, sizeof chunk, quiet_limit_ms);
    if (!count || *count == 0) {
        return false;
    }
    reader.buffer.insert(reader.buffer.end(), chunk, chunk + *count);
    return true;
}

std::size_t available(const Reader& reader) {
    return reader.buffer.size() - reader.at;
}

// Reads `length` bytes; appends them to `into` unless it is null.
bool read_exact(Reader& reader, std::uint64_t length, Bytes* into) {
    // Takes what is buffered and refills until the length is met. With 4 bytes buffered and a
    // length of 10, the first pass takes 4 and later ones the other 6; surplus bytes stay for the
    // next call. A length of zero succeeds without receiving.
    while (length > 0) {
        if (available(reader) == 0 && !fill(reader)) {
            return false;
        }
        const std::size_t taken =
            static_cast<std::size_t>(std::min<std::uint64_t>(length, available(reader)));
        // Taken anew on each pass, after any refill, because fill() erases and inserts in the
        // buffer and so invalidates older iterators.
        const auto begin = reader.buffer.begin() + static_cast<std::ptrdiff_t>(reader.at);
        if (into != nullptr) {
            into->insert(into->end(), begin, begin + static_cast<std::ptrdiff_t>(taken));
        }
        reader.at += taken;
        length -= taken;
    }
    return true;
}

// A NUL-ended text. `ended_cleanly` tells whether the stream ended before
// its first byte, which is how a client ends after its last upload.
bool read_text(Reader& reader, std::string& text, bool& ended_cleanly) {
    text.clear();
    ended_cleanly = false;
    for (;;) {
        if (available(reader) == 0 && !fill(reader)) {
            // An end after "pu" leaves text non-empty, so it counts as broken off; an end before
            // any byte counts as clean.
            ended_cleanly = text.empty();
            return false;
        }
        const std::uint8_t byte = reader.buffer[reader.at++];
        if (byte == 0) {
            return true;
        }
        text.push_back(static_cast<char>(byte));
    }
}

bool read_byte_count(Reader& reader, std::uint64_t& count) {
    Bytes bytes;
    if (!read_exact(reader, 8, &bytes)) {
        return false;
    }
    count = 0;
    // The count arrives lowest byte first, so the loop starts at the last byte and shifts upwards:
    // 2C 01 followed by six zero bytes gives 0x012C, which is 300.
    for (std::size_t i = 8; i > 0; --i) {
        count = (count << 8) | bytes[i - 1];
    }
    return true;
}

// The upload name when it names a plain file in the folder, else a made-up
// one, so that no upload can write outside the folder.
std::string safe_name(const std::string& upload_name, std::size_t number) {
    // As the third upload, "notes.txt" keeps its name, while "a/b" or an empty name becomes
    // "upload-3".
    const bool plain = !upload_name.empty() && upload_name != "." && upload_name != ".." &&
                       upload_name.find('/') == std::string::npos;
    return plain ? upload_name : "upload-" + std::to_string(number);
}

bool store(const std::filesystem::path& folder, const std::string& name, const Bytes& content) {
    // An upload whose name is already in the folder replaces the earlier file. If the open fails,
    // the stream stays in its failed state, the write does nothing and the result is false.
    std::ofstream file(folder / name, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(content.data()),
               static_cast<std::streamsize>(content.size()));
    return static_cast<bool>(file);
}

bool log_in(int fd, Reader& reader, const KyberKeys& keys, const std::string& password) {
    Bytes ciphertext;
    std::string user;
    std::string given;
    bool ended = false;
    // The order of the operands is the order of the exchange: public key out, ciphertext in, then
    // user and password, each ended by a NUL. The first failure skips the rest. decapsulate()
    // takes a bare pointer, so the ciphertext must have been read in full before it.
    if (!send_bytes(fd, keys.public_key.data(), keys.public_key.size()) ||
        !read_exact(reader, keys.ciphertext_length, &ciphertext) ||
        !decapsulate(keys, ciphertext.data()) || !read_text(reader, user, ended) ||
        !read_text(reader, given, ended)) {
        std::cerr << "demo_server: the key exchange or the login did not complete" << std::endl;
        return false;
    }
    const bool accepted = given == password;
    const char* answer = accepted ? "OK" : "NO";
    send_bytes(fd, reinterpret_cast<const std::uint8_t*>(answer), std::strlen(answer));
    std::cout << (accepted ? "Login accepted for " : "Login refused for ") << user << std::endl;
    return accepted;
}

// Serves the uploads until the client closes; false on a broken stream.
bool serve_uploads(Reader& reader, const std::filesystem::path& folder, bool discard) {
    std::size_t number = 0;
    std::uint64_t payload_bytes = 0;
    for (;;) {
        std::string put_text;
        bool ended_cleanly = false;
        if (!read_text(reader, put_text, ended_cleanly)) {
            if (!ended_cleanly) {
                std::cerr << "demo_server: the stream ended inside a put message" << std::endl;
            }
            std::cout << "Connection closed after " << number << " upload(s), " << payload_bytes
                      << " payload bytes." << std::endl;
            return ended_cleanly;
        }
        std::uint64_t size = 0;
        Bytes payload;
        // A group is the text, an 8-byte count and that many payload bytes. Text shorter than "put
        // " compares unequal, so the substr(4) below always has its four characters. With
        // --discard the payload is still consumed, which keeps the stream aligned on the next
        // group, but is not kept in memory.
        if (put_text.compare(0, 4, "put ") != 0 || !read_byte_count(reader, size) ||
            !read_exact(reader, size, discard ? nullptr : &payload)) {
            std::cerr << "demo_server: a broken upload group" << std::endl;
            return false;
        }
        ++number;
        // Counts bytes as sent; the size printed after storing is that of the restored content.
        payload_bytes += size;
        if (discard) {
            continue;
        }
        // An upload of zero payload bytes stands for an empty file and does not go through zlib.
        std::optional<Bytes> content =
            payload.empty() ? Bytes() : zlib_restore(payload.data(), payload.size());
        if (!content) {
            std::cerr << "demo_server: an upload that is not one zlib stream" << std::endl;
            return false;
        }
        const std::string name = safe_name(put_text.substr(4), number);
        if (!store(folder, name, *content)) {
            std::cerr << "demo_server: cannot store " << name << std::endl;
            return false;
        }
        std::cout << "Stored " << name << " (" << content->size() << " bytes)" << std::endl;
    }
}

} // namespace

int main(int argc, char** argv) {
    const bool discard = argc == 2 && std::strcmp(argv[1], "--discard") == 0;
    if (argc != 2) {
        std::cerr << "usage: demo_server <folder> | demo_server --discard" << std::endl;
        return 2;
    }
    const char* password = std::getenv("DEMO_PASSWORD");
    if (password == nullptr) {
        std::cerr << "demo_server: set DEMO_PASSWORD to the password to accept" << std::endl;
        return 2;
    }
    const std::filesystem::path folder = discard ? std::filesystem::path() : argv[1];
    if (!discard && !std::filesystem::is_directory(folder)) {
        std::cerr << "demo_server: " << folder << " is not a folder" << std::endl;
        return 2;
    }

    FileDescriptor listener = listen_on_server_port();
    if (listener.fd < 0) {
        std::cerr << "demo_server: cannot listen on 127.0.0.1:" << server_port << std::endl;
        return 1;
    }
    std::cout << "Listening on 127.0.0.1:" << server_port << std::endl;
    // accept4 takes no time limit of its own, so the wait for a client is bounded here.
    if (!wait_readable(listener.fd, accept_limit_ms)) {
        std::cerr << "demo_server: no client came" << std::endl;
        return 1;
    }
    FileDescriptor connection(accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC));
    close_now(listener);
    KyberKeys keys;
    if (connection.fd < 0 || !make_kyber_keys(keys)) {
        std::cerr << "demo_server: cannot accept the client or make a Kyber768 key" << std::endl;
        return 1;
    }

    // Login and uploads must share this one reader: a receive during the login may already bring
    // the first upload's bytes, and a second reader would miss them.
    Reader reader{connection.fd, {}};
    if (!log_in(connection.fd, reader, keys, password)) {
        return 1;
    }
    return serve_uploads(reader, folder, discard) ? 0 : 1;
}
