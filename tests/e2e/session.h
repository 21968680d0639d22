// One end-to-end run: the scripted server in a thread, the real client as a
// process against it, and the texts and bytes a run is checked against.
#pragma once

#include "client_process.h"
#include "test_server.h"
#include "upload_stream.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

inline const std::string connected_line = "Connected to server. Performing PQC key exchange...\n";
inline const std::string exchanged_line = "PQC key exchange successful.\n";
inline const std::string authenticating_line = "Authenticating...\n";
inline const std::string key_exchange_lines = connected_line + exchanged_line;
inline const std::string login_lines = key_exchange_lines + authenticating_line +
                                       "Authentication successful!\n"
                                       "Commands: put <filepath>, get <filename>, exit\n";
inline const std::string refusal = "Authentication failed. Server responded: ";
inline const std::string key_lost_line =
    "Error: the connection ended before the server's public key was received.\n";
inline const std::string connection_lost_line = "Error: the connection to the server was lost.\n";
inline const std::string get_answer = "GET command is not implemented in this example.\n";

inline constexpr char test_password[] = "correct horse";
inline constexpr std::size_t ciphertext_length = 1088;
// Where the upload groups start after a login with the test password:
// the ciphertext, "user" and its NUL, the password and its NUL.
inline constexpr std::size_t uploads_start = ciphertext_length + 5 + sizeof test_password;

struct Session {
    ClientResult client;
    ServerRecord server;
};

// A client run with `input` on standard input and the test password.
ClientRun client_run(const std::string& input);

enum class Input {
    at_once,
    once_answer_landed, // held back until the server's answer has reached the client
};

// Starts the server, runs the client against it and collects both sides;
// nothing when port 2121 could not be had.
std::optional<Session>
run_session(const Scenario& scenario, ClientRun run, Input input = Input::at_once);

// The bytes a client sends after the ciphertext: "user", the password, each
// with its NUL.
Bytes credential_bytes(const std::string& password);

// The client ended by itself, before the runner's limit, with `status`.
testing::AssertionResult ended_with(const ClientResult& client, int status);

// The client was ended by `signal`, before the runner's limit.
testing::AssertionResult ended_by(const ClientResult& client, int signal);

// `text` is one of `allowed`: for outcomes that the platform or the timing
// of a closing connection decides between.
testing::AssertionResult is_one_of(const std::string& text,
                                   const std::vector<std::string>& allowed);

Bytes to_bytes(const std::string& text);

// Bytes that stand for a file's content: `size` of them from a fixed seed,
// incompressible.
Bytes random_bytes(std::size_t size, std::uint64_t seed);

// Names each case of a test table after its `name` field.
struct CaseName {
    template <typename Case>
    std::string operator()(const testing::TestParamInfo<Case>& param) const {
        return param.param.name;
    }
};

// A temporary folder of the test's own, removed with all it holds.
struct ScratchFolder {
    std::filesystem::path path;

    ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    ~ScratchFolder();
};

bool write_file(const std::filesystem::path& path, const Bytes& content);
