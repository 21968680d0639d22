/*
 * Makes a Kyber768 key pair with liboqs and recovers the shared secret from a ciphertext. Each
 * call creates and frees its own algorithm object, so what links the two steps is the caller's
 * KyberKeys.
 */
#include "kyber_keys.h"

#include <oqs/oqs.h>

#include <memory>

namespace {

struct KemDeleter {
    void operator()(OQS_KEM* kem) const {
        OQS_KEM_free(kem);
    }
};

using Kem = std::unique_ptr<OQS_KEM, KemDeleter>;

Kem kyber768() {
    return Kem(OQS_KEM_new("Kyber768"));
}

} // namespace

bool make_kyber_keys(KyberKeys& keys) {
    const Kem kem = kyber768();
    if (!kem) {
        return false;
    }
    // liboqs writes through bare pointers, so both buffers need their full length before the pair
    // is made.
    keys.public_key.resize(kem->length_public_key);
    keys.secret_key.resize(kem->length_secret_key);
    keys.ciphertext_length = kem->length_ciphertext;
    keys.shared_secret_length = kem->length_shared_secret;
    return OQS_KEM_keypair(kem.get(), keys.public_key.data(), keys.secret_key.data()) ==
           OQS_SUCCESS;
}

std::optional<Bytes> decapsulate(const KyberKeys& keys, const std::uint8_t* ciphertext) {
    const Kem kem = kyber768();
    if (!kem) {
        return std::nullopt;
    }
    Bytes shared_secret(kem->length_shared_secret);
    if (OQS_KEM_decaps(kem.get(), shared_secret.data(), ciphertext, keys.secret_key.data()) !=
        OQS_SUCCESS) {
        return std::nullopt;
    }
    return shared_secret;
}
