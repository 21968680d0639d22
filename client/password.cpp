#include "password.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <optional>
#include <termios.h>
#include <unistd.h>

Password::~Password() {
    OQS_MEM_cleanse(text.data(), text.capacity());
}

namespace {

constexpr int interrupting_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// What a signal handler needs to give the terminal back. A handler reaches
// nothing but static storage, so this is set while the hidden prompt is up,
// and only then.
struct HiddenTerminal {
    int tty = -1;
    termios saved{};
};
HiddenTerminal hidden_terminal;

extern "C" void restore_terminal_and_end(int signal_number) {
    tcsetattr(hidden_terminal.tty, TCSAFLUSH, &hidden_terminal.saved);
    // The handler was reset to the default action on entry; the signal is
    // blocked while the handler runs, so it is raised and then let through,
    // which ends the process by it as a shell expects.
    raise(signal_number);
    sigset_t own;
    sigemptyset(&own);
    sigaddset(&own, signal_number);
    sigprocmask(SIG_UNBLOCK, &own, nullptr);
}

// The signals' earlier actions, put back once the prompt is done.
struct SignalGuard {
    struct sigaction previous[std::size(interrupting_signals)] = {};

    explicit SignalGuard(int tty, const termios& saved) {
        hidden_terminal = {tty, saved};
        struct sigaction action {};
        action.sa_handler = restore_terminal_and_end;
        action.sa_flags = static_cast<int>(SA_RESETHAND);
        sigemptyset(&action.sa_mask);
        for (int signal_number : interrupting_signals) {
            sigaddset(&action.sa_mask, signal_number);
        }
        for (std::size_t i = 0; i < std::size(interrupting_signals); ++i) {
            sigaction(interrupting_signals[i], &action, &previous[i]);
            // A signal that whoever started the client chose to ignore stays
            // ignored.
            if (previous[i].sa_handler == SIG_IGN) {
                sigaction(interrupting_signals[i], &previous[i], nullptr);
            }
        }
    }
    SignalGuard(const SignalGuard&) = delete;
    SignalGuard& operator=(const SignalGuard&) = delete;
    ~SignalGuard() {
        for (std::size_t i = 0; i < std::size(interrupting_signals); ++i) {
            sigaction(interrupting_signals[i], &previous[i], nullptr);
        }
        hidden_terminal = {};
    }
};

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

bool read_line(int tty, SecretText& line) {
    // Room up front, so that the first bytes typed never sit in the string's
    // inline storage, which no deallocation wipes.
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
    return complete;
}

} // namespace

bool read_hidden_line(int tty, SecretText& line) {
    termios saved{};
    const bool is_terminal = tcgetattr(tty, &saved) == 0;
    std::optional<SignalGuard> guard;
    if (is_terminal) {
        guard.emplace(tty, saved);
        termios hidden = saved;
        hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(tty, TCSAFLUSH, &hidden);
    }
    write_tty(tty, "Password: ");
    const bool complete = read_line(tty, line);
    if (is_terminal) {
        tcsetattr(tty, TCSAFLUSH, &saved);
        guard.reset();
    }
    write_tty(tty, "\n");
    return complete;
}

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
