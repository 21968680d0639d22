// Logging in with the fixed user name and the password setting.
#pragma once

#include "password.h"

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

// The login answer's text: the received bytes up to the first NUL among them,
// or all of them when none is NUL.
std::string login_answer_text(const std::uint8_t* received, std::size_t count);

// Sends the user name and the password, then reads the server's answer once.
// True only when the answer is exactly "OK"; otherwise writes one line to
// `err` and returns false.
bool log_in(int fd, const Password& password, std::ostream& out, std::ostream& err);
