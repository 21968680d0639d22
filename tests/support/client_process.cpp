#include "client_process.h"

#include "socket_io.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* password_entry = "CLIENT_PASSWORD=";
// After the child has gone, its pipes close at once; this only bounds a
// child that left a descendant holding them.
constexpr std::chrono::milliseconds drain_limit{2000};

std::vector<std::string> client_environment(const ClientRun& run) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, password_entry, std::strlen(password_entry)) != 0) {
            entries.emplace_back(*entry);
        }
    }
    if (run.password) {
        entries.push_back(password_entry + *run.password);
    }
    return entries;
}

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

bool write_all(int fd, const std::string& text) {
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    return true;
}

// Standard input as an in-memory file, so the child reads it at its own pace
// and the runner never blocks writing to a pipe.
FileDescriptor input_file(const std::string& input) {
    FileDescriptor file(memfd_create("client-input", MFD_CLOEXEC));
    if (file.fd >= 0 && (!write_all(file.fd, input) || lseek(file.fd, 0, SEEK_SET) != 0)) {
        close_now(file);
    }
    return file;
}

// Standard input that waits for its gate. The client reads it from a socket
// rather than a pipe only so that writing it to a client that has gone fails
// instead of raising SIGPIPE in the test.
struct HeldInput {
    int gate = -1;
    FileDescriptor write_end;
    std::string text;
};

bool hold_input(const ClientRun& run, HeldInput& held, FileDescriptor& read_end) {
    constexpr std::size_t held_input_limit = 64 * 1024;
    if (run.input.value_or(std::string()).size() > held_input_limit) {
        return false;
    }
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        return false;
    }
    read_end = FileDescriptor(ends[0]);
    held.write_end = FileDescriptor(ends[1]);
    held.gate = run.input_gate;
    held.text = run.input.value_or(std::string());
    return true;
}

void release(HeldInput& held) {
    // A client that has gone is met by the run's own checks, not here.
    send_bytes(held.write_end.fd,
               reinterpret_cast<const std::uint8_t*>(held.text.data()),
               held.text.size());
    close_now(held.write_end);
}

struct Pipe {
    FileDescriptor read_end;
    FileDescriptor write_end;
};

bool make_pipe(Pipe& pipe) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        return false;
    }
    pipe.read_end = FileDescriptor(ends[0]);
    pipe.write_end = FileDescriptor(ends[1]);
    return true;
}

int milliseconds_until(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// A new pseudo-terminal. The runner holds its far side open until it has
// typed, so the master never reads as hung up before the client opens it.
struct Terminal {
    FileDescriptor master;
    FileDescriptor slave;
    std::string device;
    termios settings{}; // as the client finds them
};

bool make_terminal(Terminal& terminal) {
    terminal.master = FileDescriptor(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (terminal.master.fd < 0 || grantpt(terminal.master.fd) != 0 ||
        unlockpt(terminal.master.fd) != 0) {
        return false;
    }
    const char* device = ptsname(terminal.master.fd);
    if (device == nullptr) {
        return false;
    }
    terminal.device = device;
    terminal.slave = FileDescriptor(open(device, O_RDWR | O_NOCTTY | O_CLOEXEC));
    return terminal.slave.fd >= 0 && tcgetattr(terminal.slave.fd, &terminal.settings) == 0;
}

bool same_settings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::equal(a.c_cc, a.c_cc + NCCS, b.c_cc);
}

// Reads the terminal until the client has asked for the password; false if
// it has not by the deadline.
bool await_prompt(int master, std::string& seen, Clock::time_point deadline) {
    while (seen.find("Password: ") == std::string::npos) {
        pollfd entry{master, POLLIN, 0};
        const int left = milliseconds_until(deadline);
        if (left == 0 || poll(&entry, 1, left) <= 0) {
            return false;
        }
        char chunk[256];
        const ssize_t n = read(master, chunk, sizeof chunk);
        if (n <= 0) {
            return false;
        }
        seen.append(chunk, static_cast<std::size_t>(n));
    }
    return true;
}

// Only once the prompt is up: the client discards what was typed before it
// turned echo off, and a signal before then would meet another disposition.
void answer_prompt(const ClientRun& run, const Terminal& terminal, pid_t pid) {
    if (run.terminal_input) {
        write_all(terminal.master.fd, *run.terminal_input);
    }
    if (!run.interrupt) {
        return;
    }
    if (!run.interrupt->typed) {
        kill(pid, run.interrupt->signal);
        return;
    }
    const int slot = run.interrupt->signal == SIGINT ? VINTR : VQUIT;
    write_all(terminal.master.fd, std::string(1, static_cast<char>(terminal.settings.c_cc[slot])));
}

// Between fork and exec only async-signal-safe calls: the test process has
// other threads.
[[noreturn]] void become_client(const ClientRun& run,
                                const char* terminal,
                                int input,
                                int output,
                                int error,
                                char* const* argv,
                                char* const* envp) {
    setsid();
    // The client must meet a broken pipe with the platform's default
    // disposition, whatever the test process set for itself.
    signal(SIGPIPE, SIG_DFL);
    // A client ended by a signal that dumps core leaves no core file behind.
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    if (run.address_space_limit) {
        const rlimit address_space{*run.address_space_limit, *run.address_space_limit};
        if (setrlimit(RLIMIT_AS, &address_space) != 0) {
            _exit(124);
        }
    }
    // As the leader of a session without a terminal, the first terminal it
    // opens becomes its controlling terminal; kept open for the client's life.
    if (terminal != nullptr && open(terminal, O_RDWR) < 0) {
        _exit(125);
    }
    if (input >= 0) {
        dup2(input, STDIN_FILENO);
    } else {
        close(STDIN_FILENO);
    }
    if (output >= 0) {
        dup2(output, STDOUT_FILENO);
    } else {
        close(STDOUT_FILENO);
    }
    dup2(error, STDERR_FILENO);
    if (!run.working_directory.empty() && chdir(run.working_directory.c_str()) != 0) {
        _exit(126);
    }
    execve(run.binary.c_str(), argv, envp);
    _exit(127);
}

struct Stream {
    int fd;
    std::string& text;
    bool open = true;
};

// Reads the child's output streams until both have ended or the deadline,
// handing over held input once its gate opens.
void collect(std::vector<Stream>& streams, HeldInput& held, Clock::time_point deadline) {
    for (;;) {
        std::vector<pollfd> entries;
        std::vector<Stream*> polled;
        for (Stream& stream : streams) {
            if (stream.open) {
                entries.push_back({stream.fd, POLLIN, 0});
                polled.push_back(&stream);
            }
        }
        const int left = milliseconds_until(deadline);
        if (entries.empty() || left == 0) {
            return;
        }
        const bool holding = held.write_end.fd >= 0;
        if (holding) {
            entries.push_back({held.gate, POLLIN, 0});
        }
        const int ready = poll(entries.data(), entries.size(), left);
        if (ready < 0 && errno != EINTR) {
            return;
        }
        if (holding && ready > 0 && entries.back().revents != 0) {
            release(held);
        }
        for (std::size_t i = 0; ready > 0 && i < polled.size(); ++i) {
            if (entries[i].revents == 0) {
                continue;
            }
            char chunk[4096];
            const ssize_t n = read(entries[i].fd, chunk, sizeof chunk);
            if (n > 0) {
                polled[i]->text.append(chunk, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                polled[i]->open = false;
            }
        }
    }
}

// Waits for the child to end by the deadline; kills it if it has not.
void await_end(pid_t pid, Clock::time_point deadline, ClientResult& result) {
    int status = 0;
    pid_t ended = 0;
    while ((ended = waitpid(pid, &status, WNOHANG)) == 0 && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (ended == 0) {
        kill(pid, SIGKILL);
        result.killed = true;
        ended = waitpid(pid, &status, 0);
    }
    if (ended != pid) {
        return;
    }
    if (WIFEXITED(status)) {
        result.exited = true;
        result.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
}

} // namespace

ClientResult run_client(const ClientRun& run) {
    ClientResult result;
    FileDescriptor input;
    HeldInput held;
    if (run.input_gate >= 0) {
        if (!hold_input(run, held, input)) {
            result.err = "runner: cannot hold back the client's standard input";
            return result;
        }
    } else if (run.input) {
        input = input_file(*run.input);
    }
    FileDescriptor full_device;
    if (run.output == Output::full_device) {
        full_device = FileDescriptor(open("/dev/full", O_WRONLY | O_CLOEXEC));
    }
    const bool with_terminal = run.terminal_input || run.interrupt;
    Terminal terminal;
    Pipe out;
    Pipe err;
    if ((run.input && input.fd < 0) || (run.output == Output::full_device && full_device.fd < 0) ||
        (with_terminal && !make_terminal(terminal)) || !make_pipe(out) || !make_pipe(err)) {
        result.err = "runner: cannot set up the client's standard streams";
        return result;
    }

    std::vector<std::string> arguments{run.binary};
    std::vector<std::string> environment = client_environment(run);
    const std::vector<char*> argv = pointers_to(arguments);
    const std::vector<char*> envp = pointers_to(environment);
    if (run.output == Output::broken_pipe) {
        close_now(out.read_end);
    }
    const int output = run.output == Output::captured || run.output == Output::broken_pipe
                           ? out.write_end.fd
                       : run.output == Output::full_device ? full_device.fd
                                                           : -1;

    const Clock::time_point deadline = Clock::now() + run.limit;
    const pid_t pid = fork();
    if (pid < 0) {
        result.err = "runner: fork failed";
        return result;
    }
    if (pid == 0) {
        become_client(run,
                      with_terminal ? terminal.device.c_str() : nullptr,
                      input.fd,
                      output,
                      err.write_end.fd,
                      argv.data(),
                      envp.data());
    }
    close_now(out.write_end);
    close_now(err.write_end);
    close_now(input);
    close_now(full_device);

    std::vector<Stream> streams{{out.read_end.fd, result.out, out.read_end.fd >= 0},
                                {err.read_end.fd, result.err}};
    if (with_terminal) {
        if (await_prompt(terminal.master.fd, result.terminal, deadline)) {
            termios at_prompt{};
            result.echo_at_prompt =
                tcgetattr(terminal.master.fd, &at_prompt) == 0 && (at_prompt.c_lflag & ECHO) != 0;
            answer_prompt(run, terminal, pid);
        }
        close_now(terminal.slave);
        streams.push_back({terminal.master.fd, result.terminal});
    }
    collect(streams, held, deadline);
    await_end(pid, deadline, result);
    collect(streams, held, Clock::now() + drain_limit);
    if (with_terminal) {
        // The master reports the settings of its terminal, which outlives
        // the client as long as the master is open.
        termios after{};
        result.terminal_restored =
            tcgetattr(terminal.master.fd, &after) == 0 && same_settings(after, terminal.settings);
    }
    return result;
}
