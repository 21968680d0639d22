#include "connection.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

constexpr int wait_limit_ms = 30000;

// Both ends of a TCP connection over loopback, on a port the system picks:
// only TCP answers the close of a socket with unread bytes by a reset.
struct TcpPair {
    int client = -1;
    int server = -1;

    TcpPair() {
        const int listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        auto* generic = reinterpret_cast<sockaddr*>(&address);
        if (listener < 0 || bind(listener, generic, sizeof address) != 0 ||
            listen(listener, 1) != 0 || getsockname(listener, generic, &length) != 0) {
            ADD_FAILURE() << "no loopback listener: " << std::strerror(errno);
        } else {
            client = socket(AF_INET, SOCK_STREAM, 0);
            if (connect(client, generic, sizeof address) != 0) {
                ADD_FAILURE() << "connect: " << std::strerror(errno);
            } else {
                server = accept(listener, nullptr, nullptr);
            }
        }
        if (listener >= 0) {
            close(listener);
        }
    }
    TcpPair(const TcpPair&) = delete;
    TcpPair& operator=(const TcpPair&) = delete;
    ~TcpPair() {
        if (server >= 0) {
            close(server);
        }
    }
};

struct Reception {
    Bytes bytes;
    bool ended = false; // the stream ended in order, not by a reset or the deadline
};

Reception receive_to_end(int fd) {
    Reception reception;
    std::uint8_t chunk[65536];
    for (;;) {
        pollfd entry{fd, POLLIN, 0};
        if (poll(&entry, 1, wait_limit_ms) <= 0) {
            ADD_FAILURE() << "the stream did not end in time";
            return reception;
        }
        const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            reception.ended = n == 0;
            return reception;
        }
        reception.bytes.insert(reception.bytes.end(), chunk, chunk + n);
    }
}

bool wait_for_unread(int fd, int count) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_limit_ms);
    int queued = 0;
    while (ioctl(fd, FIONREAD, &queued) == 0 && queued < count) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::yield();
    }
    return queued >= count;
}

// Bytes of the server's that the client never read must not turn the close
// into a reset, which would drop the tail of what the client sent last.
TEST(ServerConnection, ItsEndLetsTheServerReadEverySentByteDespiteUnreadBytes) {
    TcpPair pair;
    ASSERT_GE(pair.server, 0);
    const Bytes unread = to_bytes("OK and more than the client ever reads");
    ASSERT_TRUE(send_all(pair.server, unread));
    const Bytes payload = random_bytes(8u << 20, 9);

    Reception reception;
    std::thread server([&] { reception = receive_to_end(pair.server); });
    {
        ServerConnection connection;
        connection.fd = pair.client;
        EXPECT_TRUE(wait_for_unread(connection.fd, static_cast<int>(unread.size())));
        EXPECT_TRUE(send_all(connection.fd, payload));
    }
    server.join();

    EXPECT_TRUE(reception.ended) << "the stream was reset";
    EXPECT_EQ(payload.size(), reception.bytes.size());
    EXPECT_TRUE(reception.bytes == payload);
}

} // namespace
