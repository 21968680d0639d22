// One run of the transfer client: connect, exchange keys, log in, serve
// commands. Leaving main releases the key exchange, then the connection.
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
    if (run_command_loop(std::cin, std::cout, std::cerr, connection.fd) ==
        LoopEnd::connection_lost) {
        return failure_status;
    }
    return 0;
}
