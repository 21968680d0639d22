#include "bytes.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <utility>

namespace {

bool all_zero(const Bytes& bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t byte) { return byte == 0; });
}

// The sizes cover storage from the heap's own pages as well as a block
// large enough to come straight from the kernel.
TEST(Bytes, NewStorageReadsAllZero) {
    for (const std::size_t size : {std::size_t{1}, std::size_t{4096}, std::size_t{64} << 20}) {
        SCOPED_TRACE(size);
        // Used storage handed back first, so that a buffer made afterwards may get it again.
        {
            Bytes used(size);
            std::fill(used.begin(), used.end(), std::uint8_t{0xa5});
        }
        const Bytes fresh(size);
        EXPECT_EQ(size, fresh.size());
        EXPECT_TRUE(all_zero(fresh));

        Bytes grown;
        grown.resize(size);
        EXPECT_TRUE(all_zero(grown));
    }
}

TEST(Bytes, AnAreaOfTheCompressionBoundReadsAllZero) {
    const Bytes area(compressBound(uLong{48} << 20));
    EXPECT_TRUE(all_zero(area));
}

TEST(Bytes, AMoveKeepsTheBytesAndTheirStorage) {
    Bytes original(100000);
    for (std::size_t i = 0; i < original.size(); ++i) {
        original[i] = static_cast<std::uint8_t>(i * 31);
    }
    const Bytes copy = original;
    const std::uint8_t* storage = original.data();

    Bytes moved = std::move(original);
    EXPECT_EQ(storage, moved.data());
    EXPECT_TRUE(moved == copy);

    Bytes assigned;
    assigned = std::move(moved);
    EXPECT_EQ(storage, assigned.data());
    EXPECT_TRUE(assigned == copy);
}

} // namespace
