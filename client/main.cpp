// One run of the transfer client: connect, exchange keys, log in, serve
// commands.
#include "command_loop.h"
#include "connection.h"
#include "console.h"
#include "login.h"
#include "password.h"

#include <iostream>

int main() {
    constexpr int failure_status = 255;

    if (!prepare_console()) {
        return failure_status;
    }
    // Leaving main destroys these in the reverse order of their
    // declarations, and that order is the teardown's: the key exchange (the
    // liboqs KEM object, then its buffers), then the connection, then the
    // password.
    Password password;
    if (!obtain_password(password, std::cerr)) {
        return failure_status;
    }
    ServerConnection connection;
    if (!open_connection(connection, std::cout, std::cerr)) {
        return failure_status;
    }
    KeyExchange exchange;
    if (!exchange_keys(connection.fd, exchange, std::cout, std::cerr)) {
        return failure_status;
    }
    if (!log_in(connection.fd, password, std::cout, std::cerr)) {
        return failure_status;
    }
    if (run_command_loop(connection.fd, std::cin, std::cout, std::cerr) == Link::lost) {
        return failure_status;
    }
    return 0;
}
