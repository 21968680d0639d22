// Start-up: the password setting, the connection and the key exchange.
#include "session.h"

#include <csignal>

namespace {

TEST(Startup, NoServerListeningFailsWithTheConnectLineAlone) {
    const ClientResult client = run_client(client_run("exit\n"));

    EXPECT_TRUE(ended_with(client, 255));
    EXPECT_EQ(client.out, "");
    EXPECT_EQ(client.err, "Connection Failed\n");
}

TEST(Startup, KeyInPiecesIsAnsweredOnlyOnceWhole) {
    Scenario scenario;
    scenario.key_pieces = {1000, 184};

    const std::optional<Session> session = run_session(scenario, client_run(""));
    ASSERT_TRUE(session) << "port 2121 is taken";

    EXPECT_TRUE(ended_with(session->client, 0));
    EXPECT_EQ(session->client.out, login_lines + "> ");
    EXPECT_EQ(session->client.err, "");
    EXPECT_TRUE(session->server.key_sent);
    EXPECT_FALSE(session->server.early_bytes);
    EXPECT_TRUE(session->server.decapsulated);
    EXPECT_EQ(session->server.received.size(), uploads_start);
}

// The client takes no byte past the key, so what follows it in the same
// piece is left for the login's one receive.
TEST(Startup, BytesAfterTheKeyAreTheLoginAnswer) {
    Scenario scenario;
    scenario.key_pieces = {1000, 184};
    scenario.answer_with_key = true;

    const std::optional<Session> session = run_session(scenario, client_run(""));
    ASSERT_TRUE(session) << "port 2121 is taken";

    EXPECT_TRUE(ended_with(session->client, 0));
    EXPECT_EQ(session->client.out, login_lines + "> ");
    EXPECT_EQ(session->client.err, "");
    EXPECT_TRUE(session->server.decapsulated);
    EXPECT_EQ(session->server.received.size(), uploads_start);
}

// Without CLIENT_PASSWORD and without a terminal to ask on, the client must
// stop before it connects: the listening socket stays without a caller.
TEST(Startup, NoPasswordAndNoTerminalStopsBeforeConnecting) {
    const FileDescriptor listener = listen_on_server_port();
    ASSERT_GE(listener.fd, 0) << "port 2121 is taken";
    ClientRun run = client_run("exit\n");
    run.password.reset();

    const ClientResult client = run_client(run);

    EXPECT_TRUE(ended_with(client, 255));
    EXPECT_EQ(client.out, "");
    EXPECT_NE(client.err.find("CLIENT_PASSWORD"), std::string::npos) << client.err;
    EXPECT_TRUE(!client.err.empty() && client.err.find('\n') == client.err.size() - 1)
        << "not one line: " << client.err;
    EXPECT_FALSE(has_pending_connection(listener.fd));
}

// Without CLIENT_PASSWORD the client asks on its terminal with echo off, and
// standard input stays the command stream.
TEST(Startup, WithoutTheVariableTheTerminalIsAsked) {
    ClientRun run = client_run("get x\n");
    run.password.reset();
    run.terminal_input = std::string(test_password) + "\n";

    const std::optional<Session> session = run_session(Scenario{}, run);
    ASSERT_TRUE(session) << "port 2121 is taken";

    EXPECT_TRUE(ended_with(session->client, 0));
    EXPECT_EQ(session->client.terminal, "Password: \r\n");
    EXPECT_FALSE(session->client.echo_at_prompt);
    EXPECT_TRUE(session->client.terminal_restored);
    EXPECT_EQ(session->client.out, login_lines + "> " + get_answer + "> ");
    EXPECT_EQ(session->client.err, "");
    const Bytes credentials = credential_bytes(test_password);
    EXPECT_EQ(
        Bytes(session->server.received.begin() + ciphertext_length, session->server.received.end()),
        credentials);
}

struct InterruptCase {
    const char* name;
    Interrupt interrupt;
};

const InterruptCase interrupt_cases[] = {
    {"CtrlC", {SIGINT, true}},
    {"CtrlBackslash", {SIGQUIT, true}},
    {"Terminate", {SIGTERM, false}},
    {"HangUp", {SIGHUP, false}},
};

class InterruptedPrompt : public testing::TestWithParam<InterruptCase> {};

// A signal that ends the client while its prompt has echo off must not leave
// the terminal without echo, and the client must still end by that signal,
// as a shell expects of it. The password comes before the connection, so
// the listening socket stays without a caller.
TEST_P(InterruptedPrompt, RestoresTheTerminalAndEndsByTheSignal) {
    const FileDescriptor listener = listen_on_server_port();
    ASSERT_GE(listener.fd, 0) << "port 2121 is taken";
    ClientRun run = client_run("get x\n");
    run.password.reset();
    run.interrupt = GetParam().interrupt;

    const ClientResult client = run_client(run);

    EXPECT_TRUE(ended_by(client, GetParam().interrupt.signal));
    EXPECT_FALSE(client.echo_at_prompt)
        << "the prompt had echo on, so there was nothing to restore";
    EXPECT_TRUE(client.terminal_restored) << "the terminal's settings were left changed";
    EXPECT_EQ(client.terminal.substr(0, 10), "Password: ");
    EXPECT_EQ(client.out, "");
    EXPECT_EQ(client.err, "");
    EXPECT_FALSE(has_pending_connection(listener.fd));
}

INSTANTIATE_TEST_SUITE_P(Signals,
                         InterruptedPrompt,
                         testing::ValuesIn(interrupt_cases),
                         CaseName());

} // namespace
