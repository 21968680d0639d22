// Opening the server connection and the Kyber768 key exchange on it.
#pragma once

#include "wire.h"

#include <oqs/oqs.h>

#include <ostream>

// The server connection. When the run lets go of it, the server is told that
// the stream has ended, what it sent that was never read is dropped, and the
// socket is closed.
struct ServerConnection {
    int fd = -1;

    ServerConnection() = default;
    ServerConnection(const ServerConnection&) = delete;
    ServerConnection& operator=(const ServerConnection&) = delete;
    ~ServerConnection();
};

// What the key exchange leaves behind for the rest of the run. Released in the
// order descriptor, public key, ciphertext, shared secret (wiped first).
struct KeyExchange {
    OQS_KEM* kem = nullptr;
    Bytes public_key;
    Bytes ciphertext;
    Bytes shared_secret;

    KeyExchange() = default;
    KeyExchange(const KeyExchange&) = delete;
    KeyExchange& operator=(const KeyExchange&) = delete;
    ~KeyExchange();
};

// Connects to 127.0.0.1:2121. On failure writes one line to `err` and
// returns false.
bool open_connection(ServerConnection& connection, std::ostream& out, std::ostream& err);

// Receives the server's Kyber768 public key whole, encapsulates against it and
// sends the ciphertext. On failure writes one line to `err` and returns false.
bool exchange_keys(int fd, KeyExchange& exchange, std::ostream& out, std::ostream& err);
