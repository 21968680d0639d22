/*
 * Checks how a path becomes the name in the put message, and what upload_file sends and reports
 * for a given content. The upload tests run it on one end of a socket pair and read the other end
 * after it returns, so nobody takes bytes during the call and each group has to fit in the
 * socket's buffers. The first suite takes the sent bytes apart and restores the content, while the
 * exact-byte test compares the whole wire image. The last test closes the peer first to get the
 * loss result.
 */
#include "test_support.h"
#include "upload.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

struct NameCase {
    std::string path;
    std::string name;
};

// gtest finds this by argument-dependent lookup and uses it to show a failing case by its path,
// quoted and escaped.
void PrintTo(const NameCase& c, std::ostream* os) {
    *os << testing::PrintToString(c.path);
}

class UploadName : public testing::TestWithParam<NameCase> {};

TEST_P(UploadName, IsWhatFollowsTheLastSlashOrBackslash) {
    EXPECT_EQ(GetParam().name, upload_name(GetParam().path));
}

// Whichever separator comes last decides, so "a/b\\c.txt" and "a\\b/c.txt" both give "c.txt". A
// backslash counts even in "/tmp/odd\\name", where a POSIX file name could contain it. A path that
// ends in a separator gives an empty name, as does the empty path.
INSTANTIATE_TEST_SUITE_P(Paths,
                         UploadName,
                         testing::Values(NameCase{"a.txt", "a.txt"},
                                         NameCase{"..", ".."},
                                         NameCase{"dir/a.txt", "a.txt"},
                                         NameCase{"./a.txt", "a.txt"},
                                         NameCase{"../up/a.txt", "a.txt"},
                                         NameCase{"/abs/path/a.txt", "a.txt"},
                                         NameCase{"dir\\a.txt", "a.txt"},
                                         NameCase{"C:\\Users\\me\\a.txt", "a.txt"},
                                         NameCase{"a/b\\c.txt", "c.txt"},
                                         NameCase{"a\\b/c.txt", "c.txt"},
                                         NameCase{"/tmp/odd\\name", "name"},
                                         NameCase{"dir/", ""},
                                         NameCase{"dir\\", ""},
                                         NameCase{"name\\", ""},
                                         NameCase{"/", ""},
                                         NameCase{"", ""}));

struct UploadCase {
    std::string label;
    std::string path;
    Bytes content;
    std::string put_text;
};

void PrintTo(const UploadCase& c, std::ostream* os) {
    *os << testing::PrintToString(c.path);
}

class UploadFile : public testing::TestWithParam<UploadCase> {};

TEST_P(UploadFile, ReportsBothSizesAndSendsOneRestorableGroupOfMessages) {
    const UploadCase& upload = GetParam();
    SocketPair pair;
    std::ostringstream out;
    std::ostringstream err;

    // Messages belong in `out` and `err`, and the capture catches text written to the process's
    // own stderr instead. It has to be ended by GetCapturedStderr before another capture can
    // start.
    testing::internal::CaptureStderr();
    EXPECT_EQ(Link::open, upload_file(pair.client, upload.path, upload.content, out, err));
    EXPECT_EQ("", testing::internal::GetCapturedStderr());

    const UploadMessages messages = parse_upload(drain(pair.server));
    EXPECT_EQ(upload.put_text, messages.put_text);
    // The payload is everything after the size field, so this equality also fails when extra bytes
    // follow the compressed data.
    EXPECT_EQ(messages.payload.size(), messages.size);
    EXPECT_TRUE(restore(messages.payload, upload.content.size()) == upload.content);
    EXPECT_EQ("Original size: " + std::to_string(upload.content.size()) +
                  " bytes, Compressed size: " + std::to_string(messages.payload.size()) +
                  " bytes.\nFile uploaded successfully.\n",
              out.str());
    EXPECT_EQ("", err.str());
}

const std::string text = "The quick brown fox jumps over the lazy dog.\n"
                         "The quick brown fox jumps over the lazy dog again.\n";

// The label becomes the last part of the test's name, so it must be unique here and made of
// letters, digits or underscores. "Binary" passes its length of 4 because the content starts with
// a NUL. "NoName" shows that an empty name is still sent, as "put " with its trailing space.
INSTANTIATE_TEST_SUITE_P(
    Files,
    UploadFile,
    testing::Values(UploadCase{"Text", "/abs/dir\\notes.txt", to_bytes(text), "put notes.txt"},
                    UploadCase{
                        "Binary", "../b.bin", to_bytes(std::string("\0\r\n\xff", 4)), "put b.bin"},
                    UploadCase{"Random", "r.bin", random_bytes(5000, 5), "put r.bin"},
                    UploadCase{"NoName", "dir/", to_bytes("abc"), "put "}),
    [](const testing::TestParamInfo<UploadCase>& param_info) { return param_info.param.label; });

// An empty file sends 18 bytes: "put empty", its NUL and eight zero size bytes, with no payload.
// The one-byte file sends 16 bytes up to the end of the size field, which holds 9, and then nine
// payload bytes. Those nine are the compressor's exact output, so another compression level can
// change them although the content still restores.
TEST(UploadFile, SendsTheExactBytesForAnEmptyAndAOneByteFile) {
    struct ExactCase {
        std::string path;
        std::string content;
        std::string wire;
        std::string out;
    };
    const ExactCase cases[] = {
        {"a/empty",
         "",
         std::string("put empty\0", 10) + std::string(8, '\0'),
         "Original size: 0 bytes, Compressed size: 0 bytes.\nFile uploaded successfully.\n"},
        {"one",
         "x",
         std::string("put one\0\x09\0\0\0\0\0\0\0", 16) +
             std::string("\x78\x9c\xab\0\0\0\x79\0\x79", 9),
         "Original size: 1 bytes, Compressed size: 9 bytes.\nFile uploaded successfully.\n"},
    };

    for (const ExactCase& upload : cases) {
        SCOPED_TRACE(upload.path);
        SocketPair pair;
        std::ostringstream out;
        std::ostringstream err;

        EXPECT_EQ(Link::open,
                  upload_file(pair.client, upload.path, to_bytes(upload.content), out, err));

        EXPECT_EQ(upload.wire, to_string(drain(pair.server)));
        EXPECT_EQ(upload.out, out.str());
        EXPECT_EQ("", err.str());
    }
}

TEST(UploadFile, RandomContentIsSentInItsLargerCompressedForm) {
    SocketPair pair;
    std::ostringstream out;
    std::ostringstream err;
    const Bytes content = random_bytes(5000, 5);

    EXPECT_EQ(Link::open, upload_file(pair.client, "r.bin", content, out, err));

    // Random bytes do not shrink, so the compressed form is longer than the 5000 bytes of content;
    // a fallback to the raw content would fail here.
    EXPECT_GT(parse_upload(drain(pair.server)).size, content.size());
}

TEST(UploadFile, APeerThatHasGoneIsAConnectionLossWithoutTheSuccessLine) {
    SocketPair pair;
    pair.close_server();
    std::ostringstream out;
    std::ostringstream err;

    // The size line is expected even though the send fails, so the sizes must be reported before
    // the outcome of the send is known. The success line must wait for that outcome.
    EXPECT_EQ(Link::lost, upload_file(pair.client, "dir/a.txt", to_bytes("x"), out, err));

    EXPECT_EQ("Original size: 1 bytes, Compressed size: 9 bytes.\n", out.str());
    EXPECT_EQ("Error: the connection to the server was lost.\n", err.str());
}

} // namespace
