#include "socket_io.h"

#include <arpa/inet.h>
#include <cerrno>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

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

std::optional<ConnectionPorts> connection_ports(int fd) {
    sockaddr_in local{};
    sockaddr_in peer{};
    socklen_t local_length = sizeof local;
    socklen_t peer_length = sizeof peer;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_length) != 0 ||
        getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_length) != 0) {
        return std::nullopt;
    }
    return ConnectionPorts{ntohs(local.sin_port), ntohs(peer.sin_port)};
}

namespace {

// The peer's row in /proc/net/tcp, the table of the namespace's IPv4 TCP
// sockets, time-wait ones included.
struct PeerEntry {
    unsigned state = 0;
    unsigned long unread = 0; // received and not yet read by its process
    unsigned timer = 0;       // the kind of timer it has pending
};

constexpr unsigned closed_state = 7;      // TCP_CLOSE
constexpr unsigned zero_window_probe = 4; // ICSK_TIME_PROBE0, as the table numbers it
constexpr std::chrono::milliseconds poll_step{1};

// False when the table cannot be read; `entry` stays empty when the peer's
// socket is not in it, which is how a socket that has closed leaves it.
bool read_peer_entry(const ConnectionPorts& ports, std::optional<PeerEntry>& entry) {
    std::FILE* table = std::fopen("/proc/net/tcp", "re");
    if (table == nullptr) {
        return false;
    }
    // The table prints each address as the four bytes of network order read
    // as one host integer.
    const unsigned loopback = htonl(INADDR_LOOPBACK);
    entry.reset();
    char line[512];
    while (std::fgets(line, sizeof line, table) != nullptr) {
        unsigned local_address = 0;
        unsigned local_port = 0;
        unsigned remote_address = 0;
        unsigned remote_port = 0;
        PeerEntry row;
        unsigned long sent = 0;
        const int fields = std::sscanf(line,
                                       " %*u: %8X:%4X %8X:%4X %2X %8lX:%8lX %2X",
                                       &local_address,
                                       &local_port,
                                       &remote_address,
                                       &remote_port,
                                       &row.state,
                                       &sent,
                                       &row.unread,
                                       &row.timer);
        if (fields == 8 && local_address == loopback && remote_address == loopback &&
            local_port == ports.peer && remote_port == ports.local) {
            entry = row;
            break;
        }
    }
    std::fclose(table);
    return true;
}

enum class Watch { pending, happened, impossible };

template <typename Event> bool poll_until(int limit_ms, const Event& watch) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    for (;;) {
        const Watch seen = watch();
        if (seen != Watch::pending) {
            return seen == Watch::happened;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(poll_step);
    }
}

// Whether all bytes sent on `fd` are acknowledged; impossible once a reset
// has closed the connection with some of them still out.
Watch acknowledged(int fd) {
    int unacknowledged = 0;
    tcp_info info{};
    socklen_t length = sizeof info;
    if (ioctl(fd, SIOCOUTQ, &unacknowledged) != 0 ||
        getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) {
        return Watch::impossible;
    }
    if (unacknowledged == 0) {
        return Watch::happened;
    }
    return info.tcpi_state == closed_state ? Watch::impossible : Watch::pending;
}

// Whether the peer has not ended the connection, as our own socket sees it.
// The table is read in pieces while it changes, so a row can be missed; only
// with the connection ended does a missing row mean the peer's socket is gone.
bool peer_still_open(int fd) {
    tcp_info info{};
    socklen_t length = sizeof info;
    return getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 &&
           info.tcpi_state == TCP_ESTABLISHED;
}

Watch to_watch(bool happened) {
    return happened ? Watch::happened : Watch::pending;
}

} // namespace

bool wait_delivered(int fd, int limit_ms) {
    return poll_until(limit_ms, [fd] { return acknowledged(fd); });
}

bool wait_taken(int fd, int limit_ms) {
    const std::optional<ConnectionPorts> ports = connection_ports(fd);
    if (!ports) {
        return false;
    }
    return poll_until(limit_ms, [fd, &ports] {
        // Acknowledged first: then the bytes are in the peer's queue or read,
        // and an empty queue seen afterwards means read.
        const Watch sent = acknowledged(fd);
        if (sent != Watch::happened) {
            return sent;
        }
        std::optional<PeerEntry> entry;
        return to_watch(read_peer_entry(*ports, entry) &&
                        (entry ? entry->unread == 0 : !peer_still_open(fd)));
    });
}

bool wait_peer_closed(const ConnectionPorts& ports, int limit_ms) {
    return poll_until(limit_ms, [&ports] {
        std::optional<PeerEntry> entry;
        return to_watch(read_peer_entry(ports, entry) && (!entry || entry->state == closed_state));
    });
}

bool wait_peer_held_up(int fd, int limit_ms) {
    const std::optional<ConnectionPorts> ports = connection_ports(fd);
    if (!ports) {
        return false;
    }
    return poll_until(limit_ms, [&ports] {
        std::optional<PeerEntry> entry;
        return to_watch(read_peer_entry(*ports, entry) && entry &&
                        entry->timer == zero_window_probe);
    });
}
