// Running the real client binary as a child process with a chosen
// environment and standard input, and collecting what it leaves behind.
#pragma once

#include <sys/resource.h>

#include <chrono>
#include <optional>
#include <string>

enum class Output {
    captured,    // a pipe the runner reads
    full_device, // /dev/full: every write fails
    closed,      // no standard output at all
    broken_pipe, // a pipe whose reader has gone
};

// A signal for the client once it has prompted on its terminal.
struct Interrupt {
    int signal = 0;
    bool typed = false; // SIGINT or SIGQUIT typed as the terminal's character, or sent with kill
};

struct ClientRun {
    std::string binary;
    std::optional<std::string> password;              // CLIENT_PASSWORD, or unset
    std::optional<std::string> input = std::string(); // standard input; nothing closes it
    // When set, standard input is a socket that gets `input` only once this
    // descriptor is readable, and then its end. Such input is at most 64 KiB,
    // so that it fits in the socket's buffer and is never held up by a client
    // that does not read.
    int input_gate = -1;
    Output output = Output::captured;
    std::optional<std::string> terminal_input; // given a terminal, typed once it prompts
    std::optional<Interrupt> interrupt;        // given a terminal, delivered once it prompts
    std::optional<rlim_t> address_space_limit; // RLIMIT_AS, or the test's own
    std::string working_directory;             // empty: the test's own
    std::chrono::milliseconds limit{20000};    // killed if still running then
};

struct ClientResult {
    std::string out;
    std::string err;
    std::string terminal; // what the client wrote on its terminal
    bool exited = false;  // ended by itself through exit
    int status = -1;      // its exit status, when it exited
    int signal = 0;       // the signal that ended it otherwise
    bool killed = false;  // still running at the limit, so the runner killed it
    // Given a terminal: once the client had ended, the terminal's settings
    // were the ones it started with.
    bool terminal_restored = false;
    // Given a terminal: it echoed what was typed when the prompt appeared.
    bool echo_at_prompt = false;
};

// Starts the client in a session of its own (so it has no controlling
// terminal unless the run gives it one), with the test's environment less CLIENT_PASSWORD plus the
// given password, and waits for it up to the run's limit.
ClientResult run_client(const ClientRun& run);
