/*
 * Holds what compress_data returns against zlib itself: the stream's framing, its size limits, its
 * exact bytes and the way back through restore. The inputs run from nothing and single bytes
 * through noise to megabytes of one repeated value. A zlib stream does not record its input's
 * length, so restore is handed the original size as well.
 */
#include "compression.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <zlib.h>

namespace {

// Plain zlib turns zero bytes into an eight-byte stream, so an empty result sets this case apart
// from an ordinary compression.
TEST(CompressData, AnEmptyInputGivesAnEmptyResultSilently) {
    testing::internal::CaptureStderr();
    const Bytes result = compress_data(Bytes{});
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    EXPECT_TRUE(result.empty());
}

class OneByte : public testing::TestWithParam<std::uint8_t> {};

TEST_P(OneByte, IsANineByteStreamEndingInItsAdler32) {
    const std::uint8_t byte = GetParam();
    const Bytes result = compress_data(Bytes{byte});

    // Two header bytes, three of deflate data and four of checksum: 3 block bits, a literal of 8
    // or 9 bits and a 7-bit end code fit in three bytes.
    ASSERT_EQ(std::size_t{9}, result.size());
    EXPECT_EQ(0x78, result[0]);
    EXPECT_EQ(0x9C, result[1]);
    // For one byte b the two Adler-32 sums are both 1 + b.
    const unsigned sum = 1u + byte;
    // The checksum is stored high byte first. For 0xff the sum is 256, which gives 01 00 01 00.
    const Bytes adler{static_cast<std::uint8_t>(sum >> 8),
                      static_cast<std::uint8_t>(sum),
                      static_cast<std::uint8_t>(sum >> 8),
                      static_cast<std::uint8_t>(sum)};
    EXPECT_TRUE(Bytes(result.end() - 4, result.end()) == adler);
}

INSTANTIATE_TEST_SUITE_P(Values, OneByte, testing::Values(0x00, 'a', 0x7f, 0xfe, 0xff));

TEST(CompressData, IncompressibleInputGrowsButStaysWithinTheBound) {
    for (std::size_t length : {std::size_t{2}, std::size_t{1000}, std::size_t{100000}}) {
        SCOPED_TRACE(length);
        const Bytes input = random_bytes(length, 3);
        const Bytes result = compress_data(input);

        EXPECT_GT(result.size(), input.size());
        EXPECT_LE(result.size(), compressBound(input.size()));
        EXPECT_TRUE(restore(result, input.size()) == input);
    }
}

TEST(CompressData, RepetitiveInputGivesExactlyWhatCompressWrote) {
    const Bytes input(1 << 20, 'a');
    const Bytes result = compress_data(input);

    EXPECT_LT(result.size(), input.size() / 100);
    Bytes expected(compressBound(input.size()));
    // Goes in as the buffer's capacity and comes back as the count written, hence the resize
    // before the comparison.
    uLongf length = expected.size();
    ASSERT_EQ(Z_OK, compress(expected.data(), &length, input.data(), input.size()));
    expected.resize(length);
    EXPECT_TRUE(result == expected)
        << "result has " << result.size() << " bytes, compress wrote " << length;
}

TEST(CompressData, RestoresByteForByteThroughUncompress) {
    Bytes text_lines;
    for (int i = 0; i < 2000; ++i) {
        const std::string line = "line " + std::to_string(i) + "\r\n";
        text_lines.insert(text_lines.end(), line.begin(), line.end());
    }
    const Bytes inputs[] = {
        Bytes{0},
        to_bytes("hello"),
        to_bytes(std::string("\0\0\0\r\n\xff\0", 7)),
        text_lines,
        random_bytes(65536, 11),
        Bytes(3 * 1024 * 1024 + 5, 0),
    };

    for (const Bytes& input : inputs) {
        SCOPED_TRACE(input.size());
        const Bytes result = compress_data(input);

        // A shorter result must stop the test here, since the lines below index into it.
        ASSERT_GE(result.size(), std::size_t{6});
        EXPECT_EQ(0x78, result[0]);
        EXPECT_EQ(0x9C, result[1]);
        EXPECT_TRUE(restore(result, input.size()) == input);
    }
}

} // namespace
