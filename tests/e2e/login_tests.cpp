// The login: the credential messages and every kind of answer.
#include "session.h"

namespace {

// The name becomes the test's name through CaseName. The shown text is compared only for a refused
// answer, so accepted cases leave it empty.
struct AnswerCase {
    const char* name;
    std::vector<Bytes> pieces; // the answer as the server sends it
    bool accepted;
    std::string shown; // the answer text in the refusal line
};

// An answer passes when its first piece, cut at the first NUL, is exactly "OK". So the 8 bytes of
// "OK\0junk\xff" pass, "OK\n" and "OKAY" do not, and "\0OK" is refused with an empty text. The
// sixteen-byte answer shows only its first ten bytes.
const AnswerCase answer_cases[] = {
    {"Ok", {to_bytes("OK")}, true, ""},
    {"OkNulAndMore", {to_bytes(std::string("OK\0junk\xff", 8))}, true, ""},
    {"OkLineFeed", {to_bytes("OK\n")}, false, "OK\n"},
    {"OkCarriageReturn", {to_bytes("OK\r")}, false, "OK\r"},
    {"OkSpace", {to_bytes("OK ")}, false, "OK "},
    {"LowerCase", {to_bytes("ok")}, false, "ok"},
    {"LeadingSpace", {to_bytes(" OK")}, false, " OK"},
    {"Okay", {to_bytes("OKAY")}, false, "OKAY"},
    {"FirstByteNul", {to_bytes(std::string("\0OK", 3))}, false, ""},
    {"MoreThanTenWithoutNul", {to_bytes("0123456789ABCDEF")}, false, "0123456789"},
    // The "K" goes out only once the client has read the "O".
    {"TwoPiecesShowOnlyTheFirst", {to_bytes("O"), to_bytes("K")}, false, "O"},
};

class LoginAnswer : public testing::TestWithParam<AnswerCase> {};

TEST_P(LoginAnswer, DecidesOnTheOneReceive) {
    const AnswerCase& answer = GetParam();
    Scenario scenario;
    scenario.answer_pieces = answer.pieces;

    const std::optional<Session> session = run_session(scenario, client_run("get x\n"));
    ASSERT_TRUE(session) << "port 2121 is taken";

    if (answer.accepted) {
        EXPECT_TRUE(ended_with(session->client, 0));
        // The second prompt is the one that meets the end of input after the get.
        EXPECT_EQ(session->client.out,
                  login_lines + "> GET command is not implemented in this example.\n> ");
        EXPECT_EQ(session->client.err, "");
    } else {
        EXPECT_TRUE(ended_with(session->client, 255));
        EXPECT_EQ(session->client.out, key_exchange_lines + authenticating_line);
        EXPECT_EQ(session->client.err, refusal + answer.shown + "\n");
    }
    // The credentials go out before the answer is known and get sends nothing, so both outcomes
    // leave 1088 + 5 + 14 = 1107 bytes.
    EXPECT_EQ(session->server.received.size(), uploads_start);
}

INSTANTIATE_TEST_SUITE_P(Answers, LoginAnswer, testing::ValuesIn(answer_cases), CaseName());

struct PasswordCase {
    const char* name;
    std::string password;
};

// The empty password still sends its NUL, so its credentials are "user" and two NULs.
const PasswordCase password_cases[] = {
    {"Plain", "correct horse"},
    {"Empty", ""},
    {"SpacesAndEightBitBytes", " two  words\tand \xe9\xff\x80 "},
};

class Credentials : public testing::TestWithParam<PasswordCase> {};

TEST_P(Credentials, FollowTheCiphertextByteForByte) {
    ClientRun run = client_run("");
    run.password = GetParam().password;

    const std::optional<Session> session = run_session(Scenario{}, run);
    ASSERT_TRUE(session) << "port 2121 is taken";

    EXPECT_TRUE(ended_with(session->client, 0));
    EXPECT_EQ(session->client.out, login_lines + "> ");
    const Bytes& received = session->server.received;
    // Must stop the test on a short record: the iterator 1088 bytes in would lie past the end.
    ASSERT_GE(received.size(), ciphertext_length);
    // Comparing everything up to the end also catches extra bytes after the password's NUL.
    EXPECT_EQ(Bytes(received.begin() + ciphertext_length, received.end()),
              credential_bytes(GetParam().password));
}

INSTANTIATE_TEST_SUITE_P(Passwords, Credentials, testing::ValuesIn(password_cases), CaseName());

} // namespace
