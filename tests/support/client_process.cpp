#include "client_process.h"

#include "socket_io.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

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
    return terminal.slave.fd >= 0;
}

// Types `text` once the client has asked for it: the client discards what was
// typed before it turned echo off.
void type_when_asked(int master,
                     const std::string& text,
                     std::string& seen,
                     Clock::time_point deadline) {
    while (seen.find("Password: ") == std::string::npos) {
        pollfd entry{master, POLLIN, 0};
        const int left = milliseconds_until(deadline);
        if (left == 0 || poll(&entry, 1, left) <= 0) {
            return;
        }
        char chunk[256];
        const ssize_t n = read(master, chunk, sizeof chunk);
        if (n <= 0) {
            return;
        }
        seen.append(chunk, static_cast<std::size_t>(n));
    }
    write_all(master, text);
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

// Reads the child's output streams until both have ended or the deadline.
void collect(std::vector<Stream>& streams, Clock::time_point deadline) {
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
        const int ready = poll(entries.data(), entries.size(), left);
        if (ready < 0 && errno != EINTR) {
            return;
        }
        for (std::size_t i = 0; ready > 0 && i < entries.size(); ++i) {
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
    if (run.input) {
        input = input_file(*run.input);
    }
    FileDescriptor full_device;
    if (run.output == Output::full_device) {
        full_device = FileDescriptor(open("/dev/full", O_WRONLY | O_CLOEXEC));
    }
    Terminal terminal;
    Pipe out;
    Pipe err;
    if ((run.input && input.fd < 0) || (run.output == Output::full_device && full_device.fd < 0) ||
        (run.terminal_input && !make_terminal(terminal)) || !make_pipe(out) || !make_pipe(err)) {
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
                      run.terminal_input ? terminal.device.c_str() : nullptr,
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
    if (run.terminal_input) {
        type_when_asked(terminal.master.fd, *run.terminal_input, result.terminal, deadline);
        close_now(terminal.slave);
        streams.push_back({terminal.master.fd, result.terminal});
    }
    collect(streams, deadline);
    await_end(pid, deadline, result);
    collect(streams, Clock::now() + drain_limit);
    return result;
}
