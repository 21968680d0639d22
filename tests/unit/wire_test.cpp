/*
 * Exercises the send, receive and encoding functions of the wire layer over local socket pairs.
 * The large sends need a second thread that reads at the same time, because the payload exceeds
 * the socket buffers and send_all would otherwise block for good. Those tests share one order:
 * start the reader, send, shut down the writing side, join, and then look at what was received.
 * Signal dispositions are process-wide, so guard objects change them for one test and put them
 * back. The encoding tests at the end need no socket.
 */
#include "test_support.h"
#include "wire.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <limits>
#include <pthread.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>

namespace {

// The first term alone repeats after 256 bytes, so the second changes the values from one 512-byte
// block to the next: byte 0 is 0, byte 512 is 1. Lost or swapped pieces therefore show up in a
// comparison. The whole pattern repeats after 131072 bytes.
Bytes pattern(std::size_t length) {
    Bytes bytes(length);
    for (std::size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<std::uint8_t>((i * 7) ^ (i >> 9));
    }
    return bytes;
}

// Reads in small, uneven pieces so that the sender keeps meeting a full socket buffer.
Bytes read_slowly(int fd, std::size_t expected) {
    Bytes received;
    std::uint8_t chunk[1021];
    std::size_t piece = 1;
    while (received.size() < expected) {
        const ssize_t n = recv(fd, chunk, piece, 0);
        // A closed peer or an error ends the loop with a short result, which the caller's
        // comparison then reports.
        if (n <= 0) {
            break;
        }
        received.insert(received.end(), chunk, chunk + n);
        // Runs 1, 99, 197 and so on. The remainder is at most 1020, so the piece stays between 1
        // and 1021: a zero length would look like a closed peer, and a larger one would overrun
        // the chunk.
        piece = (piece + 97) % sizeof chunk + 1;
        sched_yield();
    }
    return received;
}

// ASSERT_EQ needs a function that returns void, and a failure leaves this helper but not the
// calling test.
void shrink_send_buffer(int fd) {
    const int size = 4096;
    ASSERT_EQ(0, setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size));
}

TEST(SendAll, DeliversABufferLargerThanTheSocketBufferToAPartialReader) {
    SocketPair pair;
    shrink_send_buffer(pair.client);
    const Bytes payload = pattern(4 * 1024 * 1024 + 3);

    Bytes received;
    std::thread reader([&] { received = read_slowly(pair.server, payload.size()); });
    const bool sent = send_all(pair.client, payload);
    // Lets the reader see the end even when the send gave up early.
    shutdown(pair.client, SHUT_WR);
    // `received` is written by the reader thread without a lock, so it may be read only after this
    // join.
    reader.join();

    EXPECT_TRUE(sent);
    EXPECT_TRUE(received == payload) << "received " << received.size() << " of " << payload.size()
                                     << " bytes, or in another order";
}

// The empty body is enough, since running a handler is what interrupts a blocked call. With
// SIG_IGN the send would not be interrupted, and the default action of SIGUSR1 would end the
// process.
void ignore_signal(int) {}

// Installs a handler without SA_RESTART, so that a blocked send returns early, either with
// EINTR or with a partial count.
struct InterruptingSignal {
    struct sigaction previous {};

    InterruptingSignal() {
        struct sigaction action {};
        action.sa_handler = ignore_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        sigaction(SIGUSR1, &action, &previous);
    }
    ~InterruptingSignal() {
        sigaction(SIGUSR1, &previous, nullptr);
    }
};

TEST(SendAll, GoesOnAfterInterruptedAndPartialSends) {
    // Must be installed before the interrupter thread starts and must outlive it, because a
    // SIGUSR1 that meets the restored default action would kill the test process.
    InterruptingSignal interrupting;
    SocketPair pair;
    shrink_send_buffer(pair.client);
    const Bytes payload = pattern(2 * 1024 * 1024 + 11);

    // Taken here, in the thread that runs send_all, so that the signals interrupt the send and not
    // the reader.
    const pthread_t sender = pthread_self();
    std::atomic<bool> done{false};
    std::thread interrupter([&] {
        while (!done) {
            pthread_kill(sender, SIGUSR1);
            sched_yield();
        }
    });
    Bytes received;
    std::thread reader([&] { received = read_slowly(pair.server, payload.size()); });
    const bool sent = send_all(pair.client, payload);
    done = true;
    // Joined before the checks, so no further signal is raised by the time the old handler comes
    // back at the end of the test.
    interrupter.join();
    shutdown(pair.client, SHUT_WR);
    reader.join();

    EXPECT_TRUE(sent);
    EXPECT_TRUE(received == payload) << "received " << received.size() << " of " << payload.size()
                                     << " bytes, or in another order";
}

// SIGPIPE at its default action, so that a send without MSG_NOSIGNAL would end the test
// process instead of failing.
struct DefaultSigpipe {
    struct sigaction previous {};

    DefaultSigpipe() {
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        sigaction(SIGPIPE, &action, &previous);
    }
    ~DefaultSigpipe() {
        sigaction(SIGPIPE, &previous, nullptr);
    }
};

TEST(SendAll, FailsWithoutSigpipeWhenThePeerClosedBeforehand) {
    DefaultSigpipe default_sigpipe;
    SocketPair pair;
    pair.close_server();

    EXPECT_FALSE(send_all(pair.client, to_bytes("user")));
    // Succeeds although the peer is gone, since there is nothing to send and the closed connection
    // is not noticed.
    EXPECT_TRUE(send_all(pair.client, Bytes{})) << "an empty buffer needs no send at all";
}

TEST(SendAll, FailsWithoutSigpipeWhenThePeerClosesMidway) {
    DefaultSigpipe default_sigpipe;
    SocketPair pair;
    shrink_send_buffer(pair.client);
    const Bytes payload = pattern(4 * 1024 * 1024);

    std::thread reader([&] {
        // Takes at least 100000 of the 4 MiB, with the last piece possibly going past that mark,
        // and then closes. The sender still holds most of the payload at that point, so the loss
        // hits a send_all that has already delivered bytes.
        read_slowly(pair.server, 100000);
        pair.close_server();
    });
    const bool sent = send_all(pair.client, payload);
    // Lets the reader see the end even when the send gave up before its 100000 bytes.
    shutdown(pair.client, SHUT_WR);
    // The reader resets `pair.server` in close_server, so the join must come before the pair's
    // destructor looks at that field.
    reader.join();

    EXPECT_FALSE(sent);
}

// Waits until the reader has taken every byte sent so far, so that the next send reaches it
// as a piece of its own. A reader that stops taking fails the test within the deadline.
bool wait_until_taken(int reader_fd) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Starts above zero to enter the loop; from then on it holds the number of unread bytes in the
    // reader's receive queue.
    int waiting = 1;
    while (ioctl(reader_fd, FIONREAD, &waiting) == 0 && waiting > 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << waiting << " bytes were never taken by the reader";
            return false;
        }
        sched_yield();
    }
    return true;
}

// The pieces 1, 2, 100 and 500 make 603 bytes, which leaves 581 of the 1184. These go out in one
// send with the two bytes of "OK", so the last receive finds 583 bytes waiting and must stop after
// 581.
TEST(ReceiveExact, AssemblesPiecesAndTakesNothingBeyondTheLength) {
    SocketPair pair;
    const Bytes message = pattern(1184);
    const Bytes following = to_bytes("OK");

    // The last piece comes together with the bytes that follow, which the receive must leave.
    std::thread writer([&] {
        std::size_t offset = 0;
        const std::size_t pieces[] = {1, 2, 100, 500};
        for (std::size_t piece : pieces) {
            send_all(pair.server, message.data() + offset, piece);
            offset += piece;
            if (!wait_until_taken(pair.client)) {
                // Ends the stream, so that a receive still waiting returns.
                shutdown(pair.server, SHUT_WR);
                return;
            }
        }
        Bytes rest(message.begin() + static_cast<std::ptrdiff_t>(offset), message.end());
        rest.insert(rest.end(), following.begin(), following.end());
        send_all(pair.server, rest);
    });
    Bytes received(message.size());
    const bool complete = receive_exact(pair.client, received.data(), received.size());
    writer.join();

    EXPECT_TRUE(complete);
    EXPECT_TRUE(received == message);
    // The writer has been joined, so "OK" has been sent and a non-blocking drain can find it.
    EXPECT_EQ(to_string(following), to_string(drain(pair.client)));
}

class ReceiveExactShort : public testing::TestWithParam<std::size_t> {};

// The parameter is the number of bytes sent before the close and must stay below the 10 asked for,
// or the receive would complete. With 0 the stream ends before its first byte; with 9 it ends one
// byte short.
TEST_P(ReceiveExactShort, FailsWhenThePeerClosesEarly) {
    SocketPair pair;
    const Bytes sent = pattern(GetParam());

    std::thread writer([&] {
        for (std::uint8_t byte : sent) {
            send_all(pair.server, &byte, 1);
            sched_yield();
        }
        pair.close_server();
    });
    Bytes received(10);
    const bool complete = receive_exact(pair.client, received.data(), received.size());
    writer.join();

    EXPECT_FALSE(complete);
}

INSTANTIATE_TEST_SUITE_P(BytesBeforeTheClose, ReceiveExactShort, testing::Values(0, 1, 5, 9));

// Fifteen bytes are queued before the receive and the area holds ten, so "abcde" must still be in
// the socket afterwards.
TEST(ReceiveOnce, TakesAtMostTheCapacityAndLeavesTheRest) {
    SocketPair pair;
    const Bytes sent = to_bytes("0123456789abcde");
    ASSERT_TRUE(send_all(pair.server, sent));

    std::uint8_t area[10] = {};
    ASSERT_EQ(std::size_t{10}, receive_once(pair.client, area, sizeof area));
    EXPECT_EQ("0123456789", std::string(area, area + 10));
    EXPECT_EQ("abcde", to_string(drain(pair.client)));
}

// The peer stays open and sends nothing more, so a receive that tried to fill the ten bytes would
// hang here.
TEST(ReceiveOnce, ReturnsWhatOneReceiveBringsWithoutWaitingForMore) {
    SocketPair pair;
    ASSERT_TRUE(send_all(pair.server, to_bytes("OK")));

    std::uint8_t area[10] = {};
    EXPECT_EQ(std::size_t{2}, receive_once(pair.client, area, sizeof area));
    EXPECT_EQ("OK", std::string(area, area + 2));
}

// Zero is the end-of-stream result, which callers can tell from a receive that brought data.
TEST(ReceiveOnce, ReturnsZeroWhenThePeerHasClosed) {
    SocketPair pair;
    pair.close_server();

    std::uint8_t area[10] = {};
    EXPECT_EQ(std::size_t{0}, receive_once(pair.client, area, sizeof area));
}

struct WireTextCase {
    std::string text;
    std::string expected;
};

void PrintTo(const WireTextCase& c, std::ostream* os) {
    *os << testing::PrintToString(c.text);
}

class WireText : public testing::TestWithParam<WireTextCase> {};

TEST_P(WireText, IsTheBytesUnchangedThenOneNul) {
    EXPECT_EQ(GetParam().expected, to_string(wire_text(GetParam().text)));
}

// The expected strings give their length because a plain literal would end at the NUL under test:
// "user\0" counts 5. Line ends and bytes above 0x7f must pass through untouched, and empty text
// still yields its one NUL.
INSTANTIATE_TEST_SUITE_P(
    Texts,
    WireText,
    testing::Values(WireTextCase{"", std::string(1, '\0')},
                    WireTextCase{"user", std::string("user\0", 5)},
                    WireTextCase{"put ", std::string("put \0", 5)},
                    WireTextCase{"pass word\t\r\n", std::string("pass word\t\r\n\0", 13)},
                    WireTextCase{"\xe9\x80\xff", std::string("\xe9\x80\xff\0", 4)}));

struct ByteCountCase {
    std::uint64_t count;
    std::array<std::uint8_t, 8> expected;
};

void PrintTo(const ByteCountCase& c, std::ostream* os) {
    *os << testing::PrintToString(c.count);
}

class WireByteCount : public testing::TestWithParam<ByteCountCase> {};

TEST_P(WireByteCount, IsLittleEndianInEightBytes) {
    EXPECT_EQ(GetParam().expected, wire_byte_count(GetParam().count));
}

// 258 is 1 * 256 + 2, so the bytes start 02 01. The value with eight different bytes shows a swap
// at any position, and the maximum shows that no upper bits are cut off.
INSTANTIATE_TEST_SUITE_P(
    Counts,
    WireByteCount,
    testing::Values(ByteCountCase{0, {0, 0, 0, 0, 0, 0, 0, 0}},
                    ByteCountCase{9, {9, 0, 0, 0, 0, 0, 0, 0}},
                    ByteCountCase{258, {0x02, 0x01, 0, 0, 0, 0, 0, 0}},
                    ByteCountCase{0x0102030405060708,
                                  {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}},
                    ByteCountCase{std::numeric_limits<std::uint64_t>::max(),
                                  {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}}));

} // namespace
