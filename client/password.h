// The password setting: where it comes from, and how long its bytes live.
#pragma once

#include <ostream>
#include <string>

// The environment variable that carries the password setting.
inline constexpr const char* password_variable = "CLIENT_PASSWORD";

// Holds the password and wipes its bytes when it goes.
struct Password {
    std::string text;

    Password() = default;
    Password(const Password&) = delete;
    Password& operator=(const Password&) = delete;
    ~Password();
};

// Takes the password from CLIENT_PASSWORD (wiping the variable's bytes once
// copied), or else asks for it on the controlling terminal with echo off.
// Writes one line to `err` and returns false when neither can supply one.
bool obtain_password(Password& password, std::ostream& err);
