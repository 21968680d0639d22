// Runs one command and prints "<wall seconds> <peak resident KiB> <exit status>".
//
//   measure <stdin file> <command> [arguments]
//       the command reads the file and its output is thrown away; the time
//       runs from just before the start to the end of the process.
//   measure --prompt <command> [arguments]
//       the time runs to the first "> " on its standard output; then its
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

Child start(char** command, const char* stdin_path) {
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
            const int file = open(stdin_path, O_RDONLY);
            const int null = open("/dev/null", O_WRONLY);
            if (file < 0 || null < 0) {
                fail("measure: open");
            }
            place(file, STDIN_FILENO);
            place(null, STDOUT_FILENO);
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

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: measure <stdin file> | --prompt  <command> [arguments]" << std::endl;
        return 2;
    }
    const bool prompt_mode = std::strcmp(argv[1], "--prompt") == 0;
    using Clock = std::chrono::steady_clock;

    const Clock::time_point begin = Clock::now();
    const Child child = start(argv + 2, prompt_mode ? nullptr : argv[1]);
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
    std::printf("%.6f %ld %d\n",
                std::chrono::duration<double>(end - begin).count(),
                usage.ru_maxrss,
                exit_status);
    return 0;
}
