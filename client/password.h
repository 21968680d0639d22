// The password setting: where it comes from, and how long its bytes live.
#pragma once

#include <oqs/common.h>

#include <cstddef>
#include <memory>
#include <ostream>
#include <string>

// The environment variable that carries the password setting.
inline constexpr const char* password_variable = "CLIENT_PASSWORD";

// Heap storage that is wiped before it is given back, so that no block that
// ever held the password (an outgrown one included) is freed with it inside.
template <typename T> struct WipingAllocator {
    using value_type = T;

    WipingAllocator() = default;
    template <typename U> WipingAllocator(const WipingAllocator<U>&) noexcept {}

    T* allocate(std::size_t count) {
        return std::allocator<T>().allocate(count);
    }
    void deallocate(T* storage, std::size_t count) noexcept {
        OQS_MEM_cleanse(storage, count * sizeof(T));
        std::allocator<T>().deallocate(storage, count);
    }
};

template <typename T, typename U>
bool operator==(const WipingAllocator<T>&, const WipingAllocator<U>&) noexcept {
    return true;
}
template <typename T, typename U>
bool operator!=(const WipingAllocator<T>&, const WipingAllocator<U>&) noexcept {
    return false;
}

using SecretText = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;

// Holds the password and wipes its bytes when it goes.
struct Password {
    SecretText text;

    Password() = default;
    Password(const Password&) = delete;
    Password& operator=(const Password&) = delete;
    ~Password();
};

// Takes the password from CLIENT_PASSWORD (wiping the variable's bytes once
// copied), or else asks for it on the controlling terminal with echo off.
// Writes one line to `err` and returns false when neither can supply one.
bool obtain_password(Password& password, std::ostream& err);

// Reads one line from `tty` after the prompt "Password: ". On a terminal,
// echo is off while it waits, and SIGINT, SIGTERM, SIGHUP and SIGQUIT give
// the terminal its settings back before they end the process. False on the
// end of input before a line feed, or a read error.
bool read_hidden_line(int tty, SecretText& line);
