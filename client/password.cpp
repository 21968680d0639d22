#include "password.h"

#include <oqs/common.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

Password::~Password() {
    OQS_MEM_cleanse(text.data(), text.size());
}

namespace {

void write_tty(int tty, const char* text) {
    // Best effort: a terminal that refuses the prompt can still take the answer.
    const std::size_t length = std::strlen(text);
    std::size_t written = 0;
    while (written < length) {
        const ssize_t n = write(tty, text + written, length - written);
        if (n <= 0) {
            return;
        }
        written += static_cast<std::size_t>(n);
    }
}

// Reads one line from the terminal with echo off. False on end of input
// before a line feed, or a read error.
bool read_hidden_line(int tty, std::string& line) {
    termios saved{};
    const bool is_terminal = tcgetattr(tty, &saved) == 0;
    if (is_terminal) {
        termios hidden = saved;
        hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(tty, TCSAFLUSH, &hidden);
    }
    write_tty(tty, "Password: ");

    // Room up front, so that growing a password of ordinary length leaves no
    // stray copies behind.
    line.reserve(256);
    bool complete = false;
    char c;
    for (;;) {
        const ssize_t n = read(tty, &c, 1);
        if (n != 1) {
            break;
        }
        if (c == '\n') {
            complete = true;
            break;
        }
        line.push_back(c);
    }
    OQS_MEM_cleanse(&c, sizeof c);

    if (is_terminal) {
        tcsetattr(tty, TCSAFLUSH, &saved);
    }
    write_tty(tty, "\n");
    return complete;
}

} // namespace

bool obtain_password(Password& password, std::ostream& err) {
    if (char* value = std::getenv(password_variable)) {
        password.text = value;
        // The environment is readable by others through /proc while we run.
        OQS_MEM_cleanse(value, std::strlen(value));
        unsetenv(password_variable);
        return true;
    }

    const int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) {
        err << "Error: no password given; set " << password_variable
            << " or run the client from a terminal." << std::endl;
        return false;
    }
    const bool read_ok = read_hidden_line(tty, password.text);
    close(tty);
    if (!read_ok) {
        err << "Error: no password was entered." << std::endl;
        return false;
    }
    // The server ends the password at its first NUL, so one inside it would
    // silently log in with a different password.
    if (password.text.find('\0') != std::string::npos) {
        err << "Error: the password must not contain a NUL byte." << std::endl;
        return false;
    }
    return true;
}
