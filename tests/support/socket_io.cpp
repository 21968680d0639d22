#include "socket_io.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

FileDescriptor::FileDescriptor(FileDescriptor&& other) noexcept : fd(other.fd) {
    other.fd = -1;
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        close_now(*this);
        fd = other.fd;
        other.fd = -1;
    }
    return *this;
}

FileDescriptor::~FileDescriptor() {
    close_now(*this);
}

void close_now(FileDescriptor& descriptor) {
    if (descriptor.fd >= 0) {
        close(descriptor.fd);
        descriptor.fd = -1;
    }
}

FileDescriptor listen_on_server_port() {
    FileDescriptor listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (listener.fd < 0) {
        return listener;
    }
    const int on = 1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(server_port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (setsockopt(listener.fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        bind(listener.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener.fd, 4) != 0) {
        close_now(listener);
    }
    return listener;
}

bool has_pending_connection(int listener) {
    return wait_readable(listener, 0);
}

bool wait_readable(int fd, int limit_ms) {
    pollfd entry{fd, POLLIN, 0};
    int ready;
    do {
        ready = poll(&entry, 1, limit_ms);
    } while (ready < 0 && errno == EINTR);
    return ready > 0;
}

bool has_unread_bytes(int fd) {
    std::uint8_t byte;
    return recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

bool send_bytes(int fd, const std::uint8_t* data, std::size_t length) {
    std::size_t sent = 0;
    while (sent < length) {
        const ssize_t n = send(fd, data + sent, length - sent, MSG_NOSIGNAL);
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

std::optional<std::size_t>
receive_within(int fd, std::uint8_t* data, std::size_t capacity, int limit_ms) {
    if (!wait_readable(fd, limit_ms)) {
        return std::nullopt;
    }
    ssize_t n;
    do {
        n = recv(fd, data, capacity, 0);
    } while (n < 0 && errno == EINTR);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}
