// Linked into a binary of its own: it takes the place of the C library's free
// for the whole process (operator delete and the byte buffers included), so
// that every block handed back can be searched for the password.
#include "login.h"
#include "password.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <sstream>

extern "C" void __libc_free(void* block);

namespace {

// The start of the password, which no other data of the process holds.
constexpr char marker[] = "wipe-check-7f3a9c";
std::atomic<bool> watching{false};
std::atomic<int> blocks_holding_the_password{0};

} // namespace

extern "C" void free(void* block) {
    if (block != nullptr && watching.load()) {
        if (memmem(block, malloc_usable_size(block), marker, sizeof marker - 1) != nullptr) {
            ++blocks_holding_the_password;
        }
    }
    __libc_free(block);
}

namespace {

// Longer than any room reserved up front, so that storage holding its start
// is outgrown and handed back. On the stack: a heap copy of the test's own
// would be found too.
struct LongPassword {
    char text[1500];

    LongPassword() {
        std::memset(text, 'p', sizeof text - 1);
        std::memcpy(text, marker, sizeof marker - 1);
        text[sizeof text - 1] = '\0';
    }
};

class PasswordWipe : public testing::Test {
  protected:
    void SetUp() override {
        blocks_holding_the_password = 0;
    }
};

TEST_F(PasswordWipe, NoFreedBlockHoldsAPasswordFromTheEnvironmentAfterALogin) {
    const LongPassword password;
    ASSERT_EQ(0, setenv(password_variable, password.text, 1));
    SocketPair pair;
    const char answer[] = "OK";
    ASSERT_EQ(2, write(pair.server, answer, 2));
    std::ostringstream out;
    std::ostringstream err;

    watching = true;
    {
        Password secret;
        EXPECT_TRUE(obtain_password(secret, err));
        EXPECT_TRUE(log_in(pair.client, secret, out, err));
    }
    watching = false;

    EXPECT_EQ(0, blocks_holding_the_password);
    EXPECT_EQ("", err.str());
}

TEST_F(PasswordWipe, NoFreedBlockHoldsATypedPasswordThatOutgrewItsRoom) {
    const LongPassword password;
    int ends[2];
    ASSERT_EQ(0, pipe(ends));
    const std::size_t length = std::strlen(password.text);
    ASSERT_EQ(static_cast<ssize_t>(length), write(ends[1], password.text, length));
    ASSERT_EQ(1, write(ends[1], "\n", 1));

    watching = true;
    {
        SecretText typed;
        EXPECT_TRUE(read_hidden_line(ends[0], typed));
        EXPECT_EQ(length, typed.size());
    }
    watching = false;
    close(ends[0]);
    close(ends[1]);

    EXPECT_EQ(0, blocks_holding_the_password);
}

} // namespace
