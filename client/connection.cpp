#include "connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr const char* server_address = "127.0.0.1";
constexpr std::uint16_t server_port = 2121;
constexpr const char* kem_name = "Kyber768";

void release(Bytes& buffer) {
    Bytes().swap(buffer);
}

} // namespace

ServerConnection::~ServerConnection() {
    if (fd < 0) {
        return;
    }
    // Linux answers the close of a socket that holds unread bytes (the server
    // may send more than the login answer the client reads) with a reset, and
    // drops what is still queued to send: the tail of the last upload. Ending
    // the sending side first lets the server see the end right after that
    // tail; the bytes that have arrived unread are then dropped, so that the
    // close is a plain one unless the server sends still more meanwhile.
    shutdown(fd, SHUT_WR);
    discard_received(fd);
    close(fd);
}

KeyExchange::~KeyExchange() {
    OQS_KEM_free(kem);
    release(public_key);
    release(ciphertext);
    OQS_MEM_cleanse(shared_secret.data(), shared_secret.size());
    release(shared_secret);
}

bool open_connection(ServerConnection& connection, std::ostream& out, std::ostream& err) {
    connection.fd = socket(AF_INET, SOCK_STREAM, 0);
    if (connection.fd < 0) {
        err << "Socket creation error" << std::endl;
        return false;
    }

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(server_port);
    inet_pton(AF_INET, server_address, &address.sin_addr);

    if (connect(connection.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0) {
        err << "Connection Failed" << std::endl;
        return false;
    }
    out << "Connected to server. Performing PQC key exchange..." << std::endl;
    return true;
}

bool exchange_keys(int fd, KeyExchange& exchange, std::ostream& out, std::ostream& err) {
    exchange.kem = OQS_KEM_new(kem_name);
    if (exchange.kem == nullptr) {
        err << "Error: OQS_KEM_new failed." << std::endl;
        return false;
    }
    exchange.public_key.resize(exchange.kem->length_public_key);
    exchange.ciphertext.resize(exchange.kem->length_ciphertext);
    exchange.shared_secret.resize(exchange.kem->length_shared_secret);

    // Encapsulating against part of a key would hand the server a ciphertext
    // it cannot use, so a stream that ends early ends the run.
    if (!receive_exact(fd, exchange.public_key.data(), exchange.public_key.size())) {
        err << "Error: the connection ended before the server's public key was received."
            << std::endl;
        return false;
    }
    if (OQS_KEM_encaps(exchange.kem,
                       exchange.ciphertext.data(),
                       exchange.shared_secret.data(),
                       exchange.public_key.data()) != OQS_SUCCESS) {
        err << "Error: OQS_KEM_encaps failed." << std::endl;
        return false;
    }
    if (!send_all(fd, exchange.ciphertext)) {
        err << "Error: the connection to the server was lost." << std::endl;
        return false;
    }
    out << "PQC key exchange successful." << std::endl;
    return true;
}
