// Uploads: the console lines and the exact upload groups on the wire.
#include "session.h"

#include <algorithm>

namespace {

const std::string uploaded_line = "File uploaded successfully.\n";

std::string size_line(std::size_t original, std::size_t compressed) {
    return "Original size: " + std::to_string(original) +
           " bytes, Compressed size: " + std::to_string(compressed) + " bytes.\n";
}

// The payload's length in a group made by upload_group: all of it after the
// put message and the 8-byte size.
std::size_t payload_length(const Bytes& group, const std::string& name) {
    return group.size() - (4 + name.size() + 1) - 8;
}

Bytes tail_after_login(const Session& session) {
    const Bytes& received = session.server.received;
    const std::size_t start = std::min(uploads_start, received.size());
    return Bytes(received.begin() + static_cast<std::ptrdiff_t>(start), received.end());
}

class Upload : public testing::Test {
  protected:
    ScratchFolder folder;

    ClientRun run_in_folder(const std::string& input) {
        ClientRun run = client_run(input);
        run.working_directory = folder.path.string();
        return run;
    }
};

struct FileCase {
    const char* name;
    std::string file_name;
    Bytes content;
};

const FileCase file_cases[] = {
    {"EmptyFile", "empty.txt", {}},
    {"OneByte", "one.bin", {'x'}},
    {"Text",
     "notes.txt",
     to_bytes("A text file that repeats itself, a text file that repeats itself.\n"
              "A text file that repeats itself, a text file that repeats itself.\n")},
    {"Random", "noise.bin", random_bytes(65536, 7)},
};

class OneUpload : public Upload, public testing::WithParamInterface<FileCase> {};

TEST_P(OneUpload, SendsTheFileCompressedUnderItsName) {
    const FileCase& file = GetParam();
    ASSERT_TRUE(write_file(folder.path / file.file_name, file.content));

    const std::optional<Session> session =
        run_session(Scenario{}, run_in_folder("put " + file.file_name + "\n"));
    ASSERT_TRUE(session) << "port 2121 is taken";

    const Bytes group = upload_group(file.file_name, file.content);
    const std::size_t compressed = payload_length(group, file.file_name);
    EXPECT_TRUE(ended_with(session->client, 0));
    EXPECT_EQ(session->client.out,
              login_lines + "> " + size_line(file.content.size(), compressed) + uploaded_line +
                  "> ");
    EXPECT_EQ(session->client.err, "");
    EXPECT_EQ(tail_after_login(*session), group);
}

INSTANTIATE_TEST_SUITE_P(Files, OneUpload, testing::ValuesIn(file_cases), CaseName());

// The expected groups above come from the same zlib; these pin the sizes
// that follow from the format itself.
TEST(UploadSizes, EmptyFileHasNoPayloadAndOneByteCompressesToNine) {
    EXPECT_EQ(upload_group("e", {}), to_bytes(std::string("put e\0\0\0\0\0\0\0\0\0", 14)));
    EXPECT_EQ(payload_length(upload_group("o", {'x'}), "o"), 9u);
    EXPECT_GT(payload_length(upload_group("r", random_bytes(65536, 7)), "r"), 65536u);
}

TEST_F(Upload, TwoUploadsGoBackToBack) {
    const Bytes first = to_bytes("first file\n");
    const Bytes second = random_bytes(1000, 3);
    ASSERT_TRUE(write_file(folder.path / "a.txt", first));
    ASSERT_TRUE(write_file(folder.path / "b.bin", second));

    const std::optional<Session> session =
        run_session(Scenario{}, run_in_folder("put a.txt\nput b.bin\n"));
    ASSERT_TRUE(session) << "port 2121 is taken";

    const Bytes first_group = upload_group("a.txt", first);
    const Bytes second_group = upload_group("b.bin", second);
    Bytes groups = first_group;
    groups.insert(groups.end(), second_group.begin(), second_group.end());
    EXPECT_TRUE(ended_with(session->client, 0));
    EXPECT_EQ(session->client.out,
              login_lines + "> " + size_line(first.size(), payload_length(first_group, "a.txt")) +
                  uploaded_line + "> " +
                  size_line(second.size(), payload_length(second_group, "b.bin")) + uploaded_line +
                  "> ");
    EXPECT_EQ(tail_after_login(*session), groups);
}

TEST_F(Upload, NameIsThePartAfterTheLastSlashOrBackslash) {
    const Bytes content = to_bytes("nested\n");
    std::filesystem::create_directories(folder.path / "sub" / "deeper");
    ASSERT_TRUE(write_file(folder.path / "sub" / "deeper" / "odd\\name.txt", content));
    const std::string absolute = (folder.path / "sub" / "deeper" / "odd\\name.txt").string();

    const std::optional<Session> session = run_session(
        Scenario{}, run_in_folder("put sub/deeper/odd\\name.txt\nput " + absolute + "\n"));
    ASSERT_TRUE(session) << "port 2121 is taken";

    Bytes groups = upload_group("name.txt", content);
    const Bytes again = groups;
    groups.insert(groups.end(), again.begin(), again.end());
    const std::string one_upload =
        size_line(content.size(), payload_length(again, "name.txt")) + uploaded_line;
    EXPECT_TRUE(ended_with(session->client, 0));
    EXPECT_EQ(session->client.out, login_lines + "> " + one_upload + "> " + one_upload + "> ");
    EXPECT_EQ(tail_after_login(*session), groups);
}

// Blocks of four kinds, so that every path through deflate is taken.
Bytes mixed_bytes(std::size_t size) {
    constexpr std::size_t block = 1 << 20;
    const std::string words[] = {"alpha ", "beta ", "gamma\n", "delta, ", "epsilon. "};
    Bytes bytes;
    bytes.reserve(size);
    const Bytes noise = random_bytes(block, 11);
    for (std::size_t n = 0; bytes.size() < size; ++n) {
        const std::size_t length = std::min(block, size - bytes.size());
        switch (n % 4) {
        case 0:
            bytes.insert(
                bytes.end(), noise.begin(), noise.begin() + static_cast<std::ptrdiff_t>(length));
            bytes[bytes.size() - length] = static_cast<std::uint8_t>(n);
            break;
        case 1:
            for (std::size_t i = 0; i < length; ++i) {
                const std::string& word = words[(i / 7 + n) % 5];
                bytes.push_back(static_cast<std::uint8_t>(word[i % word.size()]));
            }
            break;
        case 2:
            bytes.insert(bytes.end(), length, 0);
            break;
        default:
            for (std::size_t i = 0; i < length; ++i) {
                bytes.push_back(static_cast<std::uint8_t>((i * n) >> 3));
            }
            break;
        }
    }
    return bytes;
}

TEST_F(Upload, LargeMixedFileArrivesWholeAndRestoresExactly) {
    const Bytes content = mixed_bytes(300u << 20);
    ASSERT_TRUE(write_file(folder.path / "large.bin", content));
    ClientRun run = run_in_folder("put large.bin\n");
    run.limit = std::chrono::milliseconds(90000);

    const std::optional<Session> session = run_session(Scenario{}, run);
    ASSERT_TRUE(session) << "port 2121 is taken";

    const Bytes& received = session->server.received;
    const UploadStream stream = parse_uploads(received, uploads_start);
    ASSERT_EQ(stream.groups.size(), 1u);
    EXPECT_FALSE(stream.cut_off);
    const UploadGroup& group = stream.groups[0];
    EXPECT_EQ(group.put_text, "put large.bin");
    EXPECT_EQ(group.payload_offset + group.size, received.size());
    EXPECT_TRUE(ended_with(session->client, 0));
    EXPECT_EQ(session->client.out,
              login_lines + "> " + size_line(content.size(), group.size) + uploaded_line + "> ");
    const std::optional<Bytes> restored =
        zlib_restore(received.data() + group.payload_offset, group.size);
    ASSERT_TRUE(restored) << "the payload is not one zlib stream";
    EXPECT_EQ(restored->size(), content.size());
    EXPECT_TRUE(*restored == content) << "the restored file differs from the original";
}

struct UnreadableCase {
    const char* name;
    std::string argument;
    std::string error; // the one line it writes to standard error
};

const UnreadableCase unreadable_cases[] = {
    {"MissingFile", "missing.txt", "Error: Could not open file missing.txt\n"},
    {"NoArgument", "", "Error: Could not open file \n"},
};

class Unreadable : public Upload, public testing::WithParamInterface<UnreadableCase> {};

TEST_P(Unreadable, WritesOneLineAndSendsNothing) {
    const std::optional<Session> session =
        run_session(Scenario{}, run_in_folder("put " + GetParam().argument + "\nget x\n"));
    ASSERT_TRUE(session) << "port 2121 is taken";

    EXPECT_TRUE(ended_with(session->client, 0));
    EXPECT_EQ(session->client.out, login_lines + "> > " + get_answer + "> ");
    EXPECT_EQ(session->client.err, GetParam().error);
    EXPECT_EQ(session->server.received.size(), uploads_start);
}

INSTANTIATE_TEST_SUITE_P(Paths, Unreadable, testing::ValuesIn(unreadable_cases), CaseName());

// Only a guard against a crash: what a directory gives depends on the file
// system (ext4 reports an enormous end position, tmpfs refuses to seek it,
// others refuse the read), so this checks no more than that the client
// survives it with one of the lines it has for a file it cannot read, stays
// in the loop and sends nothing.
TEST_F(Upload, ADirectoryOnlyLeavesTheClientInTheLoop) {
#if defined(__SANITIZE_ADDRESS__)
    // The enormous end that ext4 reports for a directory makes the client
    // allocate, and AddressSanitizer aborts where std::bad_alloc would be thrown.
    GTEST_SKIP() << "a failed allocation aborts under AddressSanitizer";
#endif
    std::filesystem::create_directory(folder.path / "sub");

    const std::optional<Session> session =
        run_session(Scenario{}, run_in_folder("put sub\nget x\n"));
    ASSERT_TRUE(session) << "port 2121 is taken";

    EXPECT_TRUE(ended_with(session->client, 0));
    EXPECT_EQ(session->client.out, login_lines + "> > " + get_answer + "> ");
    EXPECT_TRUE(is_one_of(session->client.err,
                          {"Error: Could not open file sub\n",
                           "Error reading file.\n",
                           "Error: Not enough memory to read file sub\n"}));
    EXPECT_EQ(session->server.received.size(), uploads_start);
}

// What the server sent and the client never read (it reads only the one
// answer after the login) must not cost the last upload its tail when the
// client ends the connection: Linux answers the close of a socket holding
// unread bytes with a reset, and drops whatever is still queued to send.
// The client reads its commands only once those bytes lie in its socket.
struct UnreadCase {
    std::string name;
    std::vector<Bytes> answer;
    std::string file_name;
    Bytes content;
    std::string ending; // what follows the put: "exit", or the end of input
};

std::vector<UnreadCase> unread_cases() {
    const std::string junk(20, '\x5a');
    const struct {
        const char* name;
        std::vector<Bytes> answer;
    } answers[] = {
        // 23 bytes in one piece: the receive of at most 10 leaves 13.
        {"OkNulAndMoreInOnePiece", {to_bytes(std::string("OK\0", 3) + junk)}},
        // Sent once the client has read the "OK".
        {"MoreAfterTheAnswer", {to_bytes("OK"), to_bytes(junk)}},
    };
    const struct {
        const char* name;
        std::string file_name;
        Bytes content;
    } files[] = {
        {"Small", "small.txt", to_bytes("twenty-five bytes of text")},
        {"Large", "large.bin", random_bytes(8u << 20, 13)},
    };
    const struct {
        const char* name;
        std::string input;
    } endings[] = {{"ThenExit", "exit\n"}, {"ThenEndOfInput", ""}};

    std::vector<UnreadCase> cases;
    for (const auto& answer : answers) {
        for (const auto& file : files) {
            for (const auto& ending : endings) {
                cases.push_back({std::string(answer.name) + file.name + ending.name,
                                 answer.answer,
                                 file.file_name,
                                 file.content,
                                 ending.input});
            }
        }
    }
    return cases;
}

class UnreadBytes : public Upload, public testing::WithParamInterface<UnreadCase> {};

TEST_P(UnreadBytes, LeaveTheLastUploadWhole) {
    const UnreadCase& unread = GetParam();
    ASSERT_TRUE(write_file(folder.path / unread.file_name, unread.content));
    Scenario scenario;
    scenario.answer_pieces = unread.answer;

    const std::optional<Session> session =
        run_session(scenario,
                    run_in_folder("put " + unread.file_name + "\n" + unread.ending),
                    Input::once_answer_landed);
    ASSERT_TRUE(session) << "port 2121 is taken";

    EXPECT_TRUE(session->server.answer_landed);
    const Bytes group = upload_group(unread.file_name, unread.content);
    EXPECT_TRUE(ended_with(session->client, 0));
    EXPECT_EQ(session->client.out,
              login_lines + "> " +
                  size_line(unread.content.size(), payload_length(group, unread.file_name)) +
                  uploaded_line + "> ");
    EXPECT_EQ(session->client.err, "");
    const Bytes& received = session->server.received;
    const UploadStream stream = parse_uploads(received, uploads_start);
    EXPECT_FALSE(stream.cut_off) << "the server got " << received.size() - uploads_start
                                 << " of the group's " << group.size() << " bytes";
    ASSERT_EQ(stream.groups.size(), 1u);
    const UploadGroup& arrived = stream.groups[0];
    const std::optional<Bytes> restored =
        zlib_restore(received.data() + arrived.payload_offset, arrived.size);
    ASSERT_TRUE(restored) << "the payload is not one zlib stream";
    EXPECT_TRUE(*restored == unread.content) << "the restored file differs from the original";
    EXPECT_TRUE(tail_after_login(*session) == group)
        << "the bytes after the login are not exactly the group";
}

INSTANTIATE_TEST_SUITE_P(Answers, UnreadBytes, testing::ValuesIn(unread_cases()), CaseName());

} // namespace
