// Runs one command and prints
// "<wall seconds> <CPU seconds> <peak resident KiB> <exit status>", the CPU
// time being the command's user and system time as wait4 reports it. On a
// shared machine, the wall time takes in whatever else runs meanwhile; the
// CPU time much less so.
//
//   measure <stdin file> <stdout file> <command> [arguments]
//       the command reads the one file and writes the other; the wall time
//       runs from just before the start to the end of the process.
//   measure --prompt <command> [arguments]
//       the wall time runs to the first "> " on its standard output; then its
//       standard input is closed and the process left to end.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

namespace {

struct Child {
    pid_t pid = -1;
    int input = -1;  // its standard input, in prompt mode
    int output = -1; // its standard output, in prompt mode
};

[[noreturn]] void fail(const char* what) {
    std::perror(what);
    _exit(127);
}

// In the child: makes `fd` the descriptor `target`.
void place(int fd, int target) {
    if (fd != target && (dup2(fd, target) < 0 || close(fd) != 0)) {
        fail("measure: dup2");
    }
}

Child start(char** command, const char* stdin_path, const char* stdout_path) {
    int input[2] = {-1, -1};
    int output[2] = {-1, -1};
    if (stdin_path == nullptr && (pipe(input) != 0 || pipe(output) != 0)) {
        fail("measure: pipe");
    }
    Child child;
    child.pid = fork();
    if (child.pid < 0) {
        fail("measure: fork");
    }
    if (child.pid == 0) {
        if (stdin_path == nullptr) {
            close(input[1]);
            close(output[0]);
            place(input[0], STDIN_FILENO);
            place(output[1], STDOUT_FILENO);
        } else {
            const int input_file = open(stdin_path, O_RDONLY);
            const int output_file = open(stdout_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (input_file < 0 || output_file < 0) {
                fail("measure: open");
            }
            place(input_file, STDIN_FILENO);
            place(output_file, STDOUT_FILENO);
        }
        execvp(command[0], command);
        fail("measure: exec");
    }
    if (stdin_path == nullptr) {
        close(input[0]);
        close(output[1]);
        child.input = input[1];
        child.output = output[0];
    }
    return child;
}

// Reads the child's output until it has written "> "; false if it ends first.
bool await_prompt(int fd) {
    std::string seen;
    char chunk[4096];
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n <= 0) {
            return false;
        }
        seen.append(chunk, static_cast<std::size_t>(n));
        if (seen.find("> ") != std::string::npos) {
            return true;
        }
    }
}

void drain(int fd) {
    char chunk[4096];
    while (read(fd, chunk, sizeof chunk) > 0) {
    }
}

double seconds(const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    const bool prompt_mode = argc >= 2 && std::strcmp(argv[1], "--prompt") == 0;
    if (argc < (prompt_mode ? 3 : 4)) {
        std::cerr << "usage: measure <stdin file> <stdout file> <command> [arguments]\n"
                     "       measure --prompt <command> [arguments]"
                  << std::endl;
        return 2;
    }
    char** command = argv + (prompt_mode ? 2 : 3);
    using Clock = std::chrono::steady_clock;

    const Clock::time_point begin = Clock::now();
    const Child child =
        prompt_mode ? start(command, nullptr, nullptr) : start(command, argv[1], argv[2]);
    Clock::time_point end{};
    if (prompt_mode) {
        const bool prompted = await_prompt(child.output);
        end = Clock::now();
        close(child.input);
        drain(child.output);
        close(child.output);
        if (!prompted) {
            std::cerr << "measure: the command ended without a prompt" << std::endl;
        }
    }
    int status = 0;
    rusage usage{};
    if (wait4(child.pid, &status, 0, &usage) < 0) {
        fail("measure: wait4");
    }
    if (!prompt_mode) {
        end = Clock::now();
    }
    const int exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::printf("%.6f %.6f %ld %d\n",
                std::chrono::duration<double>(end - begin).count(),
                seconds(usage.ru_utime) + seconds(usage.ru_stime),
                usage.ru_maxrss,
                exit_status);
    return 0;
}
