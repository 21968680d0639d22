/*
 * Covers the login exchange and the reading of its answer. The first tests feed byte sequences
 * straight to login_answer_text; the later ones run log_in on one end of a SocketPair while the
 * test holds the other. A single thread plays both sides, so whatever the server is to say or do
 * has to happen before log_in starts. The outcome is then read from the return value and the two
 * output streams, in some tests also from the bytes left in the sockets.
 */
#include "login.h"
#include "test_support.h"
#include "wire.h"

#include <gtest/gtest.h>

#include <sstream>
#include <sys/socket.h>

namespace {

struct AnswerCase {
    std::string received;
    std::string text;
};

// GoogleTest finds this by argument-dependent lookup when it prints a case. Without it a failure
// would show the struct as raw object bytes; PrintToString quotes the text and escapes a NUL.
void PrintTo(const AnswerCase& c, std::ostream* os) {
    *os << testing::PrintToString(c.received);
}

class LoginAnswerText : public testing::TestWithParam<AnswerCase> {};

TEST_P(LoginAnswerText, EndsAtTheFirstNulOrTakesAllBytes) {
    const Bytes received = to_bytes(GetParam().received);
    EXPECT_EQ(GetParam().text, login_answer_text(received.data(), received.size()));
}

// Answers with an embedded NUL need the constructor that takes a count, as a bare literal would
// end at that NUL: "OK\0garbage" is 2 + 1 + 7 = 10 bytes.
INSTANTIATE_TEST_SUITE_P(Answers,
                         LoginAnswerText,
                         testing::Values(AnswerCase{"", ""},
                                         AnswerCase{"OK", "OK"},
                                         AnswerCase{std::string("OK\0", 3), "OK"},
                                         AnswerCase{std::string("OK\0garbage", 10), "OK"},
                                         AnswerCase{"OK\n", "OK\n"},
                                         AnswerCase{"OK\r", "OK\r"},
                                         AnswerCase{"OK ", "OK "},
                                         AnswerCase{"ok", "ok"},
                                         AnswerCase{" OK", " OK"},
                                         AnswerCase{"OKAY", "OKAY"},
                                         AnswerCase{std::string("\0OK", 3), ""},
                                         AnswerCase{"0123456789", "0123456789"},
                                         AnswerCase{"\xff\x80", "\xff\x80"}));

TEST(LoginAnswerText, NeverLooksPastTheReceivedCount) {
    // Four bytes without a NUL, so the count alone can end the text: 2 must give "OK" although
    // "AY" follows in the same buffer.
    const Bytes area = to_bytes("OKAY");
    EXPECT_EQ("OK", login_answer_text(area.data(), 2));
    EXPECT_EQ("", login_answer_text(area.data(), 0));
}

const std::string authenticating = "Authenticating...\n";
const std::string accepted = "Authentication successful!\n"
                             "Commands: put <filepath>, get <filename>, exit\n";
// Goes to err, followed by the answer's text and a newline, while the two texts above go to out.
const std::string refused = "Authentication failed. Server responded: ";

class Credentials : public testing::TestWithParam<std::string> {};

TEST_P(Credentials, GoOutAsUserNameThenPasswordEachWithOneNul) {
    SocketPair pair;
    ASSERT_TRUE(send_all(pair.server, to_bytes("OK")));
    Password password;
    password.text = GetParam();
    std::ostringstream out;
    std::ostringstream err;

    EXPECT_TRUE(log_in(pair.client, password, out, err));

    // An empty password still sends its terminator, so that case expects six bytes: "user", its
    // NUL and one more NUL.
    EXPECT_EQ(std::string("user\0", 5) + GetParam() + std::string(1, '\0'),
              to_string(drain(pair.server)));
    EXPECT_EQ(authenticating + accepted, out.str());
    EXPECT_EQ("", err.str());
}

// The last value holds spaces, a tab and bytes above 0x7f, which must reach the server unchanged.
INSTANTIATE_TEST_SUITE_P(Passwords,
                         Credentials,
                         testing::Values("secret", "", "two words  \t\xe9t\xe9\x80\xff"));

// The shown text is compared only for a refusal, so accepted cases leave it empty.
struct LoginCase {
    std::string answer;
    bool accepted;
    std::string shown;
};

void PrintTo(const LoginCase& c, std::ostream* os) {
    *os << testing::PrintToString(c.answer);
}

class LogIn : public testing::TestWithParam<LoginCase> {};

TEST_P(LogIn, AcceptsExactlyOkAndShowsAnyOtherAnswer) {
    SocketPair pair;
    ASSERT_TRUE(send_all(pair.server, to_bytes(GetParam().answer)));
    Password password;
    password.text = "pw";
    std::ostringstream out;
    std::ostringstream err;

    EXPECT_EQ(GetParam().accepted, log_in(pair.client, password, out, err));

    if (GetParam().accepted) {
        EXPECT_EQ(authenticating + accepted, out.str());
        EXPECT_EQ("", err.str());
    } else {
        EXPECT_EQ(authenticating, out.str());
        EXPECT_EQ(refused + GetParam().shown + "\n", err.str());
    }
}

// A refusal shows the answer up to its first NUL and no more than ten bytes of it, so the sixteen
// bytes of "DENIED0123456789" come out as "DENIED0123". A leading NUL leaves nothing to show, even
// with "OK" behind it.
INSTANTIATE_TEST_SUITE_P(Answers,
                         LogIn,
                         testing::Values(LoginCase{"OK", true, ""},
                                         LoginCase{std::string("OK\0", 3), true, ""},
                                         LoginCase{std::string("OK\0more!", 8), true, ""},
                                         LoginCase{"OK\n", false, "OK\n"},
                                         LoginCase{"OK\r", false, "OK\r"},
                                         LoginCase{"OK ", false, "OK "},
                                         LoginCase{"ok", false, "ok"},
                                         LoginCase{"Ok", false, "Ok"},
                                         LoginCase{" OK", false, " OK"},
                                         LoginCase{"OKAY", false, "OKAY"},
                                         LoginCase{"O", false, "O"},
                                         LoginCase{std::string("\0OK", 3), false, ""},
                                         LoginCase{"DENIED0123", false, "DENIED0123"},
                                         LoginCase{"DENIED0123456789", false, "DENIED0123"}));

TEST(LogIn, ReadsNoMoreThanTenAnswerBytes) {
    SocketPair pair;
    // "OK", its NUL and "3456789" make exactly ten bytes. The four after them must still be in the
    // client's socket once log_in returns.
    ASSERT_TRUE(send_all(pair.server, to_bytes(std::string("OK\0", 3) + "3456789tail")));
    Password password;
    std::ostringstream out;
    std::ostringstream err;

    EXPECT_TRUE(log_in(pair.client, password, out, err));
    EXPECT_EQ("tail", to_string(drain(pair.client)));
}

TEST(LogIn, APeerThatStopsSendingWithoutAnAnswerRefusesWithAnEmptyText) {
    SocketPair pair;
    // Closes just the sending direction: the client meets the end of the stream instead of an
    // answer, yet the server's end can still receive, which lets the last check see that the
    // credentials went out.
    ASSERT_EQ(0, shutdown(pair.server, SHUT_WR));
    Password password;
    password.text = "pw";
    std::ostringstream out;
    std::ostringstream err;

    EXPECT_FALSE(log_in(pair.client, password, out, err));

    EXPECT_EQ(authenticating, out.str());
    EXPECT_EQ("Authentication failed. Server responded: \n", err.str());
    EXPECT_EQ(std::string("user\0pw\0", 8), to_string(drain(pair.server)));
}

// Here the far end is closed entirely, not just for sending. The message must differ from a
// refusal, so that a lost connection does not look like a wrong password; the progress line is
// already out by then.
TEST(LogIn, APeerThatHasGoneIsAConnectionLoss) {
    SocketPair pair;
    pair.close_server();
    Password password;
    password.text = "pw";
    std::ostringstream out;
    std::ostringstream err;

    EXPECT_FALSE(log_in(pair.client, password, out, err));

    EXPECT_EQ(authenticating, out.str());
    EXPECT_EQ("Error: the connection to the server was lost.\n", err.str());
}

} // namespace
