// The command loop: what each kind of input line writes, and that none of
// them but a working "put" reaches the server.
#include "session.h"

namespace {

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

// A command line too large for memory, under a limit on the client's address
// space (RLIMIT_AS) at each step where it can run out: std::getline (its
// string doubles its room: some 360 MiB at the peak for this line), the copy
// of the line into the string stream that splits it (191 MiB more) and the
// extraction of the first word (doubling again). The bands were found by
// stepping the limit a few MiB at a time: with this line the client logs in
// from 15 MiB on, cannot read it below 372 MiB, cannot copy it below 443 MiB,
// and splits it whole from 635 MiB on. The copy and the word give the same
// answer, but each once failed in a way of its own (an abort, an empty word),
// so both stay. Each limit lies in the middle of its band, so that the room
// the client takes for itself may shift by tens of MiB.
constexpr std::size_t long_line_length = 200'000'000;
constexpr rlim_t mebibyte = 1 << 20;
const std::string no_memory_line = "Error: Not enough memory for the command line.\n";

struct MemoryCase {
    const char* name;
    rlim_t limit;
    std::string out; // standard output after the login lines
    std::string err;
};

const MemoryCase memory_cases[] = {
    // A read that fails ends the session like a read error.
    {"ForTheRead", 192 * mebibyte, "> ", ""},
    // A line that was read but cannot be split is answered by one line and
    // the next prompt, never as an empty word.
    {"ForTheCopy", 406 * mebibyte, "> > " + get_answer + "> ", no_memory_line},
    {"ForTheWord", 538 * mebibyte, "> > " + get_answer + "> ", no_memory_line},
};

class LineTooLarge : public testing::TestWithParam<MemoryCase> {};

TEST_P(LineTooLarge, GetsOneLineOrEndsTheSessionWithoutSending) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves far more address space than any of these limits";
#endif
    ClientRun run = client_run("");
    run.input->assign(long_line_length, 'x');
    run.input->append("\nget x\n");
    run.address_space_limit = GetParam().limit;
    // Reading and copying 200 MB takes a while on a busy machine.
    run.limit = std::chrono::milliseconds(60000);

    const std::optional<Session> session = run_session(Scenario{}, std::move(run));
    ASSERT_TRUE(session) << "port 2121 is taken";

    EXPECT_TRUE(ended_with(session->client, 0));
    // A word answered whole would fill any report of the comparison.
    const std::string& out = session->client.out;
    EXPECT_TRUE(out == login_lines + GetParam().out)
        << out.size() << " bytes, starting " << testing::PrintToString(out.substr(0, 400));
    EXPECT_EQ(session->client.err, GetParam().err);
    EXPECT_EQ(session->server.received.size(), uploads_start);
}

INSTANTIATE_TEST_SUITE_P(NoRoom, LineTooLarge, testing::ValuesIn(memory_cases), CaseName());

} // namespace
