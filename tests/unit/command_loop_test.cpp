/*
 * Tests how a console line is split into a command and its argument, and how the loop that reads
 * such lines behaves. The loop runs on string streams in place of the console and on one end of a
 * socket pair, so a test can compare the prompts, the error text and the bytes that reached the
 * server's end. Tables cover the splitting and the commands that send nothing; separate tests
 * cover exit, failing output, a whole upload and a lost server.
 */
#include "command_loop.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <sstream>
#include <streambuf>

namespace {

struct SplitCase {
    std::string line;
    std::string word;
    std::string argument;
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// SplitCase; it makes a failure name the input line with its control characters escaped.
void PrintTo(const SplitCase& c, std::ostream* os) {
    *os << testing::PrintToString(c.line);
}

class SplitCommand : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitCommand, TakesTheFirstTwoWordsAtTheClassicWhiteSpace) {
    const std::optional<Command> command = split_command(GetParam().line);
    // Blank lines must also give a command, one with an empty word, so a missing value fails for
    // every row.
    ASSERT_TRUE(command.has_value());
    EXPECT_EQ(GetParam().word, command->word);
    EXPECT_EQ(GetParam().argument, command->argument);
}

// Words after the second are dropped. The NUL row needs explicit lengths, because a string built
// from a plain literal would stop at the first NUL. The last row holds bytes 0xA0 and 0x85, which
// some Latin-1 locales class as white space; here they must stay inside the words.
INSTANTIATE_TEST_SUITE_P(Lines,
                         SplitCommand,
                         testing::Values(SplitCase{"", "", ""},
                                         SplitCase{" ", "", ""},
                                         SplitCase{"\r", "", ""},
                                         SplitCase{" \t\v\f\r ", "", ""},
                                         SplitCase{"get", "get", ""},
                                         SplitCase{"put a.txt", "put", "a.txt"},
                                         SplitCase{"put\ta.txt", "put", "a.txt"},
                                         SplitCase{"put     a.txt", "put", "a.txt"},
                                         SplitCase{"  \t put \t  a.txt  ", "put", "a.txt"},
                                         SplitCase{"\v\fput\f\va.txt\v", "put", "a.txt"},
                                         SplitCase{"put a.txt\r", "put", "a.txt"},
                                         SplitCase{"put a.txt b.txt", "put", "a.txt"},
                                         SplitCase{"exit now", "exit", "now"},
                                         SplitCase{std::string("a\0b c\0d", 7),
                                                   std::string("a\0b", 3),
                                                   std::string("c\0d", 3)},
                                         SplitCase{
                                             "\xe9t\xe9 \xa0x\x85y", "\xe9t\xe9", "\xa0x\x85y"}));

struct LoopCase {
    std::string input;
    std::string out;
    std::string err;
};

void PrintTo(const LoopCase& c, std::ostream* os) {
    *os << testing::PrintToString(c.input);
}

// The parameterized tests register as Inputs/CommandLoop, so the plain tests named CommandLoop
// further down form a suite of their own.
class CommandLoop : public testing::TestWithParam<LoopCase> {};

TEST_P(CommandLoop, AnswersOnTheConsoleAndSendsNothing) {
    SocketPair pair;
    std::istringstream in(GetParam().input);
    std::ostringstream out;
    std::ostringstream err;

    // Link::open is expected for every row, so neither an unknown command nor a file that cannot
    // be opened may count as a lost connection.
    EXPECT_EQ(Link::open, run_command_loop(pair.client, in, out, err));

    EXPECT_EQ(GetParam().out, out.str());
    EXPECT_EQ(GetParam().err, err.str());
    EXPECT_EQ("", to_string(drain(pair.server)));
}

const std::string get_answer = "GET command is not implemented in this example.\n";

// Each "> " in the expected output is one attempt to read a line, the one that meets the end of
// input included: "\n" gives two prompts, "exit\n" just one. Only a line that is exactly "exit"
// ends the loop, while get and put are recognized with white space around them. An empty line is
// passed over silently, but a blank one is reported as an unknown command with an empty name. In
// the NUL row the four-character string also supplies the newline that ends the message.
INSTANTIATE_TEST_SUITE_P(
    Inputs,
    CommandLoop,
    testing::Values(LoopCase{"", "> ", ""},
                    LoopCase{"exit\n", "> ", ""},
                    LoopCase{"exit", "> ", ""},
                    LoopCase{"\n", "> > ", ""},
                    LoopCase{"\n\n\n", "> > > > ", ""},
                    LoopCase{" \n", "> Unknown command: \n> ", ""},
                    LoopCase{"\t\n", "> Unknown command: \n> ", ""},
                    LoopCase{"\r\n", "> Unknown command: \n> ", ""},
                    LoopCase{" exit\n", "> Unknown command: exit\n> ", ""},
                    LoopCase{"exit \n", "> Unknown command: exit\n> ", ""},
                    LoopCase{"exit\r\n", "> Unknown command: exit\n> ", ""},
                    LoopCase{"exit now\n", "> Unknown command: exit\n> ", ""},
                    LoopCase{"EXIT\n", "> Unknown command: EXIT\n> ", ""},
                    LoopCase{"PUT a.txt\n", "> Unknown command: PUT\n> ", ""},
                    LoopCase{"Get x\n", "> Unknown command: Get\n> ", ""},
                    LoopCase{"hello world\n", "> Unknown command: hello\n> ", ""},
                    LoopCase{std::string("a\0b\n", 4),
                             "> Unknown command: " + std::string("a\0b\n", 4) + "> ",
                             ""},
                    LoopCase{"get\n", "> " + get_answer + "> ", ""},
                    LoopCase{"get x\n", "> " + get_answer + "> ", ""},
                    LoopCase{"get x y z\n", "> " + get_answer + "> ", ""},
                    LoopCase{"get\r\n", "> " + get_answer + "> ", ""},
                    LoopCase{" \t get \t\t x \n", "> " + get_answer + "> ", ""},
                    LoopCase{"get", "> " + get_answer + "> ", ""},
                    LoopCase{"get\nexit\nget\n", "> " + get_answer + "> ", ""},
                    LoopCase{"put\n", "> > ", "Error: Could not open file \n"},
                    LoopCase{"put\r\n", "> > ", "Error: Could not open file \n"},
                    LoopCase{"put /nonexistent/dir/a.txt more\n",
                             "> > ",
                             "Error: Could not open file /nonexistent/dir/a.txt\n"},
                    LoopCase{"put /nonexistent/a\nget\n",
                             "> > " + get_answer + "> ",
                             "Error: Could not open file /nonexistent/a\n"}));

TEST(CommandLoop, LeavesTheInputAfterExitUnread) {
    SocketPair pair;
    std::istringstream in("get\nexit\nget y\n");
    std::ostringstream out;
    std::ostringstream err;

    EXPECT_EQ(Link::open, run_command_loop(pair.client, in, out, err));

    // Reading on from the same stream shows that the loop stopped right behind the exit line and
    // took nothing in advance.
    std::string rest;
    std::getline(in, rest);
    EXPECT_EQ("get y", rest);
    EXPECT_EQ("> " + get_answer + "> ", out.str());
}

// An output stream whose every write fails, as on a full device.
struct FailingBuffer : std::streambuf {
    // The buffer sets up no put area, so each character written comes here, and the end-of-file
    // result makes the stream set its badbit.
    int_type overflow(int_type) override {
        return traits_type::eof();
    }
};

// Covers two moments of failure: the first stream is bad before the loop starts, the second turns
// bad only when the prompt is written. The loop therefore has to check the output after prompting,
// not just on entry. A read position of 0 shows that the get line was not consumed.
TEST(CommandLoop, EndsBeforeReadingWhenTheOutputHasFailed) {
    SocketPair pair;
    std::ostringstream err;

    std::istringstream bad_in("get\n");
    std::ostringstream bad_out;
    bad_out.setstate(std::ios::badbit);
    EXPECT_EQ(Link::open, run_command_loop(pair.client, bad_in, bad_out, err));
    EXPECT_EQ(std::streamoff{0}, std::streamoff(bad_in.tellg()));
    EXPECT_EQ("", bad_out.str());

    std::istringstream full_in("get\n");
    FailingBuffer failing;
    std::ostream full_out(&failing);
    EXPECT_EQ(Link::open, run_command_loop(pair.client, full_in, full_out, err));
    EXPECT_EQ(std::streamoff{0}, std::streamoff(full_in.tellg()));

    EXPECT_EQ("", err.str());
    EXPECT_EQ("", to_string(drain(pair.server)));
}

TEST(CommandLoop, UploadsAPutFileAndGoesOn) {
    TempDir dir;
    const Bytes content = to_bytes("hello, hello, hello\n");
    const std::string path = dir.write_file("a.txt", content);
    SocketPair pair;
    // The path becomes part of the command line, so white space in it would cut the argument
    // short.
    std::istringstream in("put " + path + "\nget\n");
    std::ostringstream out;
    std::ostringstream err;

    EXPECT_EQ(Link::open, run_command_loop(pair.client, in, out, err));

    // The group's payload must be a zlib stream that restores the file.
    const UploadMessages messages = parse_upload(drain(pair.server));
    // Only the file's name is sent, without the directory given on the command line.
    EXPECT_EQ("put a.txt", messages.put_text);
    EXPECT_EQ(messages.payload.size(), messages.size);
    EXPECT_TRUE(restore(messages.payload, content.size()) == content);
    // The original size is fixed at 20 bytes, but the compressed size is taken from the received
    // message, so the test does not depend on how well zlib packs the text. The get answer at the
    // end shows that the loop went on after the upload.
    EXPECT_EQ("> Original size: 20 bytes, Compressed size: " + std::to_string(messages.size) +
                  " bytes.\nFile uploaded successfully.\n> " + get_answer + "> ",
              out.str());
    EXPECT_EQ("", err.str());
}

TEST(CommandLoop, EndsWhenAnUploadFindsTheServerGone) {
    TempDir dir;
    const std::string path = dir.write_file("a.txt", to_bytes("x"));
    SocketPair pair;
    // Closed before the loop starts, so the upload cannot succeed however the two sides are timed.
    pair.close_server();
    std::istringstream in("put " + path + "\nget\n");
    std::ostringstream out;
    std::ostringstream err;

    EXPECT_EQ(Link::lost, run_command_loop(pair.client, in, out, err));

    // The 9 bytes are a 2-byte zlib header, 3 bytes of deflate data for the single character and a
    // 4-byte checksum. The sizes are printed before the loss is noticed; after it comes neither a
    // success line nor another prompt, so the waiting get is not run.
    EXPECT_EQ("> Original size: 1 bytes, Compressed size: 9 bytes.\n", out.str());
    EXPECT_EQ("Error: the connection to the server was lost.\n", err.str());
}

} // namespace
