// What both fuzz targets need around the code under test.
#pragma once

#include <cstdlib>
#include <sys/socket.h>
#include <unistd.h>

// A broken expectation is a finding: abort, so that the fuzzer keeps the input.
inline void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// Both ends of an AF_UNIX stream pair standing in for the server connection:
// `client` is handed to the code under test, `server` plays the server.
struct SocketPair {
    int client = -1;
    int server = -1;

    SocketPair() {
        int fds[2];
        require(socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0);
        client = fds[0];
        server = fds[1];
    }
    SocketPair(const SocketPair&) = delete;
    SocketPair& operator=(const SocketPair&) = delete;
    ~SocketPair() {
        if (client >= 0) {
            close(client);
        }
        close(server);
    }
};
