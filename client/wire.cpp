/*
 * Repeats socket calls until a transfer is whole or has failed, and builds the framing bytes,
 * terminated text and fixed-width counts, that callers pass to send_all. No state is kept between
 * calls. A false result may follow a partial transfer, so the stream can then be in the middle of
 * a message.
 */
#include "wire.h"

#include <algorithm>
#include <cerrno>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/types.h>

bool send_all(int fd, const std::uint8_t* data, std::size_t length) {
    std::size_t sent = 0;
    while (sent < length) {
        const ssize_t n = send(fd, data + sent, length - sent, MSG_NOSIGNAL);
        // An interrupted call moved no bytes, so retrying at the same offset neither skips nor
        // repeats any.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

bool send_all(int fd, const Bytes& data) {
    return send_all(fd, data.data(), data.size());
}

bool receive_exact(int fd, std::uint8_t* data, std::size_t length) {
    std::size_t received = 0;
    while (received < length) {
        const ssize_t n = recv(fd, data + received, length - received, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Zero means the peer ended the stream; looping on it would never finish, since `received`
        // would stop growing.
        if (n <= 0) {
            return false;
        }
        received += static_cast<std::size_t>(n);
    }
    return true;
}

std::size_t receive_once(int fd, std::uint8_t* data, std::size_t capacity) {
    ssize_t n;
    do {
        n = recv(fd, data, capacity, 0);
    } while (n < 0 && errno == EINTR);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

void discard_received(int fd) {
    // Only what is queued now: a server that keeps sending cannot hold the
    // client here.
    int queued = 0;
    if (ioctl(fd, FIONREAD, &queued) != 0) {
        return;
    }
    std::array<std::uint8_t, 65536> sink{};
    std::size_t left = static_cast<std::size_t>(queued);
    while (left > 0) {
        // With 70000 bytes queued, this asks for 65536 first and then at most the remaining 4464.
        const ssize_t n = recv(fd, sink.data(), std::min(left, sink.size()), MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        left -= std::min(left, static_cast<std::size_t>(n));
    }
}

Bytes wire_text(std::string_view text) {
    Bytes message;
    message.reserve(text.size() + 1);
    message.assign(text.begin(), text.end());
    message.push_back(0);
    return message;
}

std::array<std::uint8_t, 8> wire_byte_count(std::uint64_t count) {
    std::array<std::uint8_t, 8> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The cast keeps the low eight bits: 600 (0x258) gives 0x58, 0x02, then six zeros.
        bytes[i] = static_cast<std::uint8_t>(count >> (8 * i));
    }
    return bytes;
}
