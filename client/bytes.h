// The byte buffer that holds a file's content, its compressed form and the
// messages of the key exchange and the login.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

// Storage that comes zeroed from calloc, and a value-initialisation that
// writes nothing. A large block comes straight from the kernel as zero
// pages, so a byte that is never written is never touched: making a buffer
// of n bytes reads as n zeros without the cost of writing them.
//
// The one catch: bytes that a resize brings back within storage the buffer
// already had (after it shrank) keep whatever they held before, instead of
// reading as zero. The client never grows a buffer after shrinking it.
template <typename T> struct ZeroedAllocator {
    using value_type = T;

    ZeroedAllocator() = default;
    template <typename U> ZeroedAllocator(const ZeroedAllocator<U>&) noexcept {}

    T* allocate(std::size_t count) {
        void* storage = std::calloc(count, sizeof(T));
        if (storage == nullptr) {
            throw std::bad_alloc();
        }
        return static_cast<T*>(storage);
    }

    void deallocate(T* storage, std::size_t) noexcept {
        std::free(storage);
    }

    // Default-initialisation in place of value-initialisation: for a byte,
    // no write at all, so calloc's zeros stand. Construction from a value
    // is the standard library's own.
    template <typename U> void construct(U* place) noexcept {
        ::new (static_cast<void*>(place)) U;
    }
};

template <typename T, typename U>
bool operator==(const ZeroedAllocator<T>&, const ZeroedAllocator<U>&) noexcept {
    return true;
}
template <typename T, typename U>
bool operator!=(const ZeroedAllocator<T>&, const ZeroedAllocator<U>&) noexcept {
    return false;
}

using Bytes = std::vector<std::uint8_t, ZeroedAllocator<std::uint8_t>>;
