// Linked with -Wl,--wrap=compress: every compression in this binary fails as when zlib
// cannot get memory for its working state.
#include "compression.h"
#include "test_support.h"
#include "upload.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <sstream>

extern "C" int __wrap_compress(Bytef*, uLongf*, const Bytef*, uLong) {
    return Z_MEM_ERROR;
}

namespace {

TEST(CompressionFailure, WritesOneLineAndGivesAnEmptyResult) {
    const Bytes input = to_bytes("some content");

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const Bytes result = compress_data(input);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_TRUE(result.empty());
    EXPECT_EQ("Compression failed!\n", err);
    EXPECT_EQ("", out);
    EXPECT_EQ("some content", to_string(input));
}

TEST(CompressionFailure, AnEmptyInputDoesNotReachZlib) {
    testing::internal::CaptureStderr();
    const Bytes result = compress_data(Bytes{});
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    EXPECT_TRUE(result.empty());
}

TEST(CompressionFailure, TheUploadGoesOnWithACompressedSizeOfZero) {
    SocketPair pair;
    std::ostringstream out;
    std::ostringstream err;

    testing::internal::CaptureStderr();
    const bool uploaded = upload_file(pair.client, "dir/a.txt", to_bytes("hello"), out, err);
    const std::string stderr_text = testing::internal::GetCapturedStderr();

    EXPECT_TRUE(uploaded);
    EXPECT_EQ("Compression failed!\n", stderr_text);
    EXPECT_EQ("", err.str());
    EXPECT_EQ("Original size: 5 bytes, Compressed size: 0 bytes.\nFile uploaded successfully.\n",
              out.str());
    EXPECT_EQ(std::string("put a.txt\0", 10) + std::string(8, '\0'), to_string(drain(pair.server)));
}

} // namespace
