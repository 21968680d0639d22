/*
 * Runs read_hidden_line against a real pseudo-terminal, with a second thread in the role of the
 * user. The prompt blocks the main thread on the slave side while the typist waits on the master
 * side for the prompt's text, records the terminal and signal state, and then types the answer.
 * Once the typist is joined, the test checks that record and whether the earlier state has come
 * back.
 */
#include "password.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

// A pseudo-terminal of the test's own; the prompt reads from its far side.
struct Terminal {
    // -1 marks an end that was not opened, which the destructor then skips.
    int master = -1;
    int slave = -1;

    Terminal() {
        // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test
        // process.
        master = posix_openpt(O_RDWR | O_NOCTTY);
        // The slave side can be opened only after grantpt and unlockpt have succeeded on the
        // master.
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
            ADD_FAILURE() << "no pseudo-terminal";
            return;
        }
        slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    }
    // A copy would close the same two descriptors a second time.
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;
    ~Terminal() {
        if (slave >= 0) {
            close(slave);
        }
        if (master >= 0) {
            close(master);
        }
    }
};

// Sets a signal's action for the test and puts the earlier one back.
struct SignalAction {
    int signal_number;
    struct sigaction previous {};

    SignalAction(int number, void (*handler)(int)) : signal_number(number) {
        struct sigaction action {};
        action.sa_handler = handler;
        sigemptyset(&action.sa_mask);
        sigaction(signal_number, &action, &previous);
    }
    SignalAction(const SignalAction&) = delete;
    SignalAction& operator=(const SignalAction&) = delete;
    ~SignalAction() {
        sigaction(signal_number, &previous, nullptr);
    }
};

void (*action_of(int signal_number))(int) {
    struct sigaction current {};
    // With a null new action sigaction only reports the current one and changes nothing.
    sigaction(signal_number, nullptr, &current);
    return current.sa_handler;
}

// The starting values are the ones the test rejects, so a typist that gives up early cannot pass
// for a good prompt.
struct SeenAtThePrompt {
    bool prompted = false;
    bool echo = true;
    bool interrupt_caught = false;
    bool hang_up_ignored = false;
};

// Types the answer once the prompt is up (what is typed before it is
// discarded), noting how the terminal and the signals stand then.
SeenAtThePrompt answer_the_prompt(const Terminal& terminal, const std::string& answer) {
    SeenAtThePrompt seen;
    std::string shown;
    // The prompt may arrive in pieces, so the chunks are gathered until the whole text is found.
    while (shown.find("Password: ") == std::string::npos) {
        pollfd entry{terminal.master, POLLIN, 0};
        char chunk[64];
        if (poll(&entry, 1, 20000) <= 0) {
            ADD_FAILURE() << "no prompt within the deadline";
            return seen;
        }
        const ssize_t n = read(terminal.master, chunk, sizeof chunk);
        if (n <= 0) {
            return seen;
        }
        shown.append(chunk, static_cast<std::size_t>(n));
    }
    seen.prompted = true;
    // This has to be read before the answer is written: the newline lets the prompt finish and put
    // the old settings back. Signal actions belong to the whole process, so this thread sees what
    // the prompt's thread has set.
    termios settings{};
    tcgetattr(terminal.slave, &settings);
    seen.echo = (settings.c_lflag & ECHO) != 0;
    seen.interrupt_caught = action_of(SIGINT) != SIG_DFL;
    seen.hang_up_ignored = action_of(SIGHUP) == SIG_IGN;
    EXPECT_EQ(static_cast<ssize_t>(answer.size()),
              write(terminal.master, answer.data(), answer.size()));
    return seen;
}

TEST(HiddenPrompt, HidesTheAnswerThenGivesTheTerminalAndTheSignalsBack) {
    const Terminal terminal;
    ASSERT_GE(terminal.slave, 0);
    // The two starting points differ on purpose: a signal at its default must be caught during the
    // prompt, an ignored one must stay ignored.
    const SignalAction interrupt(SIGINT, SIG_DFL);
    const SignalAction hang_up(SIGHUP, SIG_IGN);
    termios before{};
    ASSERT_EQ(0, tcgetattr(terminal.slave, &before));

    SeenAtThePrompt seen;
    std::thread typist([&] { seen = answer_the_prompt(terminal, "two words\n"); });
    SecretText line;
    const bool complete = read_hidden_line(terminal.slave, line);
    // The typist writes to seen, so it may be read only after this join.
    typist.join();

    EXPECT_TRUE(complete);
    EXPECT_EQ("two words", std::string(line.begin(), line.end()));
    EXPECT_TRUE(seen.prompted);
    EXPECT_FALSE(seen.echo) << "the answer was echoed";
    EXPECT_TRUE(seen.interrupt_caught) << "Ctrl-C at the prompt would leave echo off";
    EXPECT_TRUE(seen.hang_up_ignored) << "an ignored signal was taken over";
    termios after{};
    ASSERT_EQ(0, tcgetattr(terminal.slave, &after));
    // Compares the complete set of local flags, so a change to one other than ECHO would show up
    // too.
    EXPECT_EQ(before.c_lflag, after.c_lflag);
    EXPECT_EQ(SIG_DFL, action_of(SIGINT));
    EXPECT_EQ(SIG_IGN, action_of(SIGHUP));
    EXPECT_EQ(SIG_DFL, action_of(SIGTERM));
    EXPECT_EQ(SIG_DFL, action_of(SIGQUIT));
}

} // namespace
