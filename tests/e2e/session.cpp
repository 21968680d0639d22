/*
 * Runs one client against one scripted server and gives the tests what they need to prepare and
 * judge that run. A test builds a ClientRun, may change it, and passes it with a Scenario to
 * run_session, which starts the server, runs the client to its end and then joins the server for
 * its record. The remaining helpers build expected bytes, turn a client's end into a readable
 * assertion result, and keep test files in a folder that lives as long as its object.
 */
#include "session.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>

ClientRun client_run(const std::string& input) {
    ClientRun run;
    run.binary = CLIENT_BINARY;
    run.password = test_password;
    run.input = input;
    return run;
}

std::optional<Session> run_session(const Scenario& scenario, ClientRun run, Input input) {
    // The server comes first so that the client finds it listening, and it stays owned here until
    // both results are collected.
    const std::unique_ptr<TestServer> server = start_server(scenario);
    if (!server) {
        return std::nullopt;
    }
    if (input == Input::once_answer_landed) {
        // The descriptor still belongs to the server, which outlives the client's run. The run is
        // a copy, so the caller's own keeps its gate.
        run.input_gate = server->answer_landed.fd;
    }
    Session session;
    session.client = run_client(run);
    session.server = join_server(*server);
    return session;
}

Bytes credential_bytes(const std::string& password) {
    // The NUL is appended as a character because a literal "user\0" would be cut at it. For the
    // password "ab" the result is 8 bytes: user, NUL, ab, NUL.
    Bytes bytes = to_bytes(std::string("user") + '\0' + password);
    bytes.push_back(0);
    return bytes;
}

testing::AssertionResult ended_with(const ClientResult& client, int status) {
    // Tested first, so that a client stopped at the limit is reported as such and not by its
    // signal.
    if (client.killed) {
        return testing::AssertionFailure() << "the client was still running at the limit";
    }
    if (!client.exited) {
        return testing::AssertionFailure() << "the client died of signal " << client.signal;
    }
    if (client.status != status) {
        return testing::AssertionFailure() << "the client exited with " << client.status;
    }
    return testing::AssertionSuccess();
}

testing::AssertionResult ended_by(const ClientResult& client, int signal) {
    if (client.killed) {
        return testing::AssertionFailure() << "the client was still running at the limit";
    }
    if (client.exited) {
        return testing::AssertionFailure() << "the client exited with " << client.status;
    }
    if (client.signal != signal) {
        return testing::AssertionFailure() << "the client died of signal " << client.signal;
    }
    return testing::AssertionSuccess();
}

testing::AssertionResult is_one_of(const std::string& text,
                                   const std::vector<std::string>& allowed) {
    if (std::find(allowed.begin(), allowed.end(), text) != allowed.end()) {
        return testing::AssertionSuccess();
    }
    testing::AssertionResult failure = testing::AssertionFailure();
    // PrintToString quotes the text and escapes line feeds, which keeps the message on one line.
    failure << testing::PrintToString(text) << " is none of";
    for (const std::string& choice : allowed) {
        failure << " " << testing::PrintToString(choice);
    }
    return failure;
}

Bytes to_bytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

Bytes random_bytes(std::size_t size, std::uint64_t seed) {
    // splitmix64: fast, and the same bytes on every run.
    Bytes bytes(size);
    std::uint64_t state = seed;
    // Each round yields eight bytes and the inner bound trims the last: for a size of 10 the
    // second round fills only two.
    for (std::size_t i = 0; i < size; i += 8) {
        state += 0x9e3779b97f4a7c15;
        std::uint64_t value = state;
        value = (value ^ (value >> 30)) * 0xbf58476d1ce4e5b9;
        value = (value ^ (value >> 27)) * 0x94d049bb133111eb;
        value ^= value >> 31;
        for (std::size_t j = 0; j < 8 && i + j < size; ++j) {
            // Taking the low byte first by shifting gives the same bytes whatever the machine's
            // byte order.
            bytes[i + j] = static_cast<std::uint8_t>(value >> (8 * j));
        }
    }
    return bytes;
}

ScratchFolder::ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "e2e-XXXXXX").string();
    // mkdtemp replaces the X's in place, hence the writable string. If it fails, path stays empty.
    if (mkdtemp(pattern.data()) != nullptr) {
        path = pattern;
    }
}

ScratchFolder::~ScratchFolder() {
    // An empty path means that no folder was made. The error_code overload reports a failed
    // removal without throwing, which a destructor must not do.
    if (!path.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
}

bool write_file(const std::filesystem::path& path, const Bytes& content) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(content.data()),
               static_cast<std::streamsize>(content.size()));
    // A failed open leaves the stream failed through the write, so this one test covers it too.
    return static_cast<bool>(file);
}
