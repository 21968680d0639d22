// The command loop: what each kind of input line writes, and that none of
// them but a working "put" reaches the server.
#include "session.h"

namespace {

const std::string get_answer = "GET command is not implemented in this example.\n";

struct LoopCase {
    const char* name;
    std::string input;
    std::string out; // standard output after the login lines
};

const LoopCase loop_cases[] = {
    {"EmptyInput", "", "> "},
    {"EmptyLine", "\n", "> > "},
    {"WhiteSpaceOnly", " \n", "> Unknown command: \n> "},
    {"AllWhiteSpaceBytes", "\t\v\f\r \n", "> Unknown command: \n> "},
    {"Exit", "exit\nget x\n", "> "},
    {"ExitWithoutLineFeed", "exit", "> "},
    {"ExitAfterCommands", "get\n\nexit\nget y\n", "> " + get_answer + "> > "},
    {"SpaceBeforeExit", " exit\n", "> Unknown command: exit\n> "},
    {"SpaceAfterExit", "exit \n", "> Unknown command: exit\n> "},
    {"ExitWithWords", "exit now\n", "> Unknown command: exit\n> "},
    {"CarriageReturnLines",
     "get x\r\nexit\r\n\r\n",
     "> " + get_answer + "> Unknown command: exit\n> Unknown command: \n> "},
    {"CaseMatters",
     "PUT x\nGet y\nEXIT\n",
     "> Unknown command: PUT\n> Unknown command: Get\n> Unknown command: EXIT\n> "},
    {"GetWithAndWithoutWords",
     "get\nget x\nget x y z\n",
     "> " + get_answer + "> " + get_answer + "> " + get_answer + "> "},
    {"TabsAndRunsOfSpaces",
     "\t  get \t\t x   y\n   frob\t\t arg\n",
     "> " + get_answer + "> Unknown command: frob\n> "},
    {"NulStaysInTheWord",
     std::string("get\0x\n", 6),
     "> Unknown command: " + std::string("get\0x", 5) + "\n> "},
    {"LastLineWithoutLineFeed", "get x\nfrob", "> " + get_answer + "> Unknown command: frob\n> "},
};

class CommandLoop : public testing::TestWithParam<LoopCase> {};

TEST_P(CommandLoop, AnswersLocallyAndSendsNothing) {
    const std::optional<Session> session = run_session(Scenario{}, client_run(GetParam().input));
    ASSERT_TRUE(session) << "port 2121 is taken";

    EXPECT_TRUE(ended_with(session->client, 0));
    EXPECT_EQ(session->client.out, login_lines + GetParam().out);
    EXPECT_EQ(session->client.err, "");
    EXPECT_EQ(session->server.received.size(), uploads_start);
}

INSTANTIATE_TEST_SUITE_P(Lines, CommandLoop, testing::ValuesIn(loop_cases), CaseName());

// A descriptor left closed by whoever started the client must not be taken
// over by the server connection: commands would come from the server, or
// console lines go to it.
TEST(CommandLoopEnds, ClosedStandardInputEndsTheLoopAtOnce) {
    ClientRun run = client_run("");
    run.input.reset();
    run.limit = std::chrono::milliseconds(5000);

    const std::optional<Session> session = run_session(Scenario{}, run);
    ASSERT_TRUE(session) << "port 2121 is taken";

    EXPECT_TRUE(ended_with(session->client, 0));
    EXPECT_EQ(session->client.out, login_lines + "> ");
    EXPECT_EQ(session->client.err, "");
    EXPECT_EQ(session->server.received.size(), uploads_start);
}

struct OutputCase {
    const char* name;
    Output output;
};

const OutputCase unwritable_outputs[] = {
    {"FullDevice", Output::full_device},
    {"Closed", Output::closed},
    {"BrokenPipe", Output::broken_pipe},
};

class UnwritableOutput : public testing::TestWithParam<OutputCase> {};

TEST_P(UnwritableOutput, EndsTheLoopBeforeAnyCommandAndSendsNothingMore) {
    const ScratchFolder folder;
    ASSERT_TRUE(write_file(folder.path / "file.txt", to_bytes("content")));
    ClientRun run = client_run("put file.txt\nget x\n");
    run.working_directory = folder.path.string();
    run.output = GetParam().output;
    run.limit = std::chrono::milliseconds(5000);

    const std::optional<Session> session = run_session(Scenario{}, run);
    ASSERT_TRUE(session) << "port 2121 is taken";

    EXPECT_TRUE(ended_with(session->client, 0));
    EXPECT_EQ(session->client.err, "");
    EXPECT_EQ(session->server.received.size(), uploads_start);
}

INSTANTIATE_TEST_SUITE_P(Outputs,
                         UnwritableOutput,
                         testing::ValuesIn(unwritable_outputs),
                         CaseName());

} // namespace
