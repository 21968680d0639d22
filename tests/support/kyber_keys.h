// The server's half of the Kyber768 key exchange, done for real with liboqs.
#pragma once

#include "socket_io.h"

// A fresh key pair and the lengths the algorithm fixes.
struct KyberKeys {
    Bytes public_key;
    Bytes secret_key;
    std::size_t ciphertext_length = 0;
    std::size_t shared_secret_length = 0;
};

// False when liboqs offers no Kyber768 or cannot make the pair.
bool make_kyber_keys(KyberKeys& keys);

// The shared secret that `ciphertext` (ciphertext_length bytes) carries, or
// nothing when liboqs reports a failure.
std::optional<Bytes> decapsulate(const KyberKeys& keys, const std::uint8_t* ciphertext);
