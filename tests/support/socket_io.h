// Sockets for the servers that stand in for the real one: the fixed port,
// owned descriptors, and sends and receives that never wait without a bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint16_t server_port = 2121;

// Closes its descriptor when it goes.
struct FileDescriptor {
    int fd = -1;

    FileDescriptor() = default;
    explicit FileDescriptor(int value) : fd(value) {}
    FileDescriptor(FileDescriptor&& other) noexcept;
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor();
};

void close_now(FileDescriptor& descriptor);

// A socket listening on 127.0.0.1:2121, or fd -1 when the port cannot be had.
// SO_REUSEADDR, so that a connection of an earlier test in TIME_WAIT does not
// keep the port.
FileDescriptor listen_on_server_port();

// Whether a connection waits on `listener` to be accepted.
bool has_pending_connection(int listener);

// Waits up to `limit_ms` for `fd` to become readable; false on time-out.
bool wait_readable(int fd, int limit_ms);

// Whether the peer has sent bytes that nobody has read yet.
bool has_unread_bytes(int fd);

// Sends all bytes; a peer that has gone gives false, never SIGPIPE.
bool send_bytes(int fd, const std::uint8_t* data, std::size_t length);

// One receive of at most `capacity` bytes, waiting up to `limit_ms` for them.
// Nothing on time-out; 0 when the stream has ended or failed.
std::optional<std::size_t>
receive_within(int fd, std::uint8_t* data, std::size_t capacity, int limit_ms);

// The two loopback ports of a connection. They name the peer's socket, which
// lives in the client process, in the kernel's table of TCP sockets: the one
// place a test can watch what happens at the client's end of the wire.
struct ConnectionPorts {
    std::uint16_t local = 0;
    std::uint16_t peer = 0;
};

std::optional<ConnectionPorts> connection_ports(int fd);

// Each wait below polls the kernel's view until its event or `limit_ms` has
// passed; false on time-out, and at once when the event can no longer come.

// Every byte sent on `fd` has been acknowledged, so it lies in the peer's
// receive queue (or has been read from it). Cannot come once a reset has
// closed the connection with bytes still out.
bool wait_delivered(int fd, int limit_ms);

// Every byte sent on `fd` has been delivered and then read by the peer's
// process, or the peer's socket has gone.
bool wait_taken(int fd, int limit_ms);

// The peer's socket has closed, as a reset leaves it.
bool wait_peer_closed(const ConnectionPorts& ports, int limit_ms);

// The peer has bytes to send that the window `fd` advertises cannot take:
// the peer's kernel is probing a closed window.
bool wait_peer_held_up(int fd, int limit_ms);
