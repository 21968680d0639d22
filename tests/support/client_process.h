// Running the real client binary as a child process with a chosen
// environment and standard input, and collecting what it leaves behind.
#pragma once

#include <chrono>
#include <optional>
#include <string>

enum class Output {
    captured,    // a pipe the runner reads
    full_device, // /dev/full: every write fails
    closed,      // no standard output at all
    broken_pipe, // a pipe whose reader has gone
};

struct ClientRun {
    std::string binary;
    std::optional<std::string> password;              // CLIENT_PASSWORD, or unset
    std::optional<std::string> input = std::string(); // standard input; nothing closes it
    Output output = Output::captured;
    std::optional<std::string> terminal_input; // given a terminal, typed once it prompts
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
};

// Starts the client in a session of its own (so it has no controlling
// terminal unless the run gives it one), with the test's environment less CLIENT_PASSWORD plus the
// given password, and waits for it up to the run's limit.
ClientResult run_client(const ClientRun& run);
