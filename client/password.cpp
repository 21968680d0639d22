#include "password.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <new>
#include <termios.h>
#include <unistd.h>

Password::~Password() {
    OQS_MEM_cleanse(text.data(), text.capacity());
}

namespace {

constexpr int interrupting_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr std::size_t signal_count = std::size(interrupting_signals);

// What a signal handler needs to give the terminal back. A handler reaches
// nothing but static storage, so this is set while the hidden prompt is up,
// and only then.
struct HiddenTerminal {
    int tty = -1;
    termios saved{};
};
HiddenTerminal hidden_terminal;

extern "C" void restore_terminal_and_end(int signal_number) {
    // Half-typed input must not reach the next program on the terminal. No
    // wait for output to drain: a terminal held by flow control must not keep
    // the client from ending.
    tcflush(hidden_terminal.tty, TCIFLUSH);
    tcsetattr(hidden_terminal.tty, TCSANOW, &hidden_terminal.saved);
    // The handler was reset to the default action on entry; the signal is
    // blocked while the handler runs, so it is raised and then let through,
    // which ends the process by it as a shell expects.
    raise(signal_number);
    sigset_t own;
    sigemptyset(&own);
    sigaddset(&own, signal_number);
    sigprocmask(SIG_UNBLOCK, &own, nullptr);
}

// Echo off, and the interrupting signals caught, for as long as it lives; the
// terminal's settings and the signals' earlier actions come back when it
// goes. Nothing changes on a descriptor that is not a terminal.
struct HiddenEcho {
    int tty;
    termios saved{};
    bool is_terminal = false;
    struct sigaction previous[signal_count] = {};
    bool caught[signal_count] = {};

    explicit HiddenEcho(int terminal) : tty(terminal) {
        is_terminal = tcgetattr(tty, &saved) == 0;
        if (!is_terminal) {
            return;
        }
        hidden_terminal = {tty, saved};
        std::atomic_signal_fence(std::memory_order_seq_cst);
        struct sigaction action {};
        action.sa_handler = restore_terminal_and_end;
        action.sa_flags = static_cast<int>(SA_RESETHAND);
        sigemptyset(&action.sa_mask);
        for (int signal_number : interrupting_signals) {
            sigaddset(&action.sa_mask, signal_number);
        }
        for (std::size_t i = 0; i < signal_count; ++i) {
            // A signal that whoever started the client chose to ignore stays
            // ignored throughout.
            sigaction(interrupting_signals[i], nullptr, &previous[i]);
            caught[i] = previous[i].sa_handler != SIG_IGN &&
                        sigaction(interrupting_signals[i], &action, nullptr) == 0;
        }
        termios hidden = saved;
        hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(tty, TCSAFLUSH, &hidden);
    }
    HiddenEcho(const HiddenEcho&) = delete;
    HiddenEcho& operator=(const HiddenEcho&) = delete;
    ~HiddenEcho() {
        if (!is_terminal) {
            return;
        }
        tcsetattr(tty, TCSAFLUSH, &saved);
        for (std::size_t i = 0; i < signal_count; ++i) {
            if (caught[i]) {
                sigaction(interrupting_signals[i], &previous[i], nullptr);
            }
        }
        std::atomic_signal_fence(std::memory_order_seq_cst);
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

// False on the end of input before a line feed, a read error, or a line too
// long for memory.
bool read_line(int tty, SecretText& line) {
    bool complete = false;
    char c = 0;
    try {
        // Room up front, so that the first bytes typed never sit in the
        // string's inline storage, which no deallocation wipes.
        line.reserve(256);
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
    } catch (const std::bad_alloc&) {
        complete = false;
    }
    OQS_MEM_cleanse(&c, sizeof c);
    return complete;
}

} // namespace

bool read_hidden_line(int tty, SecretText& line) {
    bool complete = false;
    {
        const HiddenEcho hidden(tty);
        write_tty(tty, "Password: ");
        complete = read_line(tty, line);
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
