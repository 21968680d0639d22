// Faults on the connection: the server ending it at each point of the
// exchange, or going silent. The client must never crash or hang, must end
// with the status the failure calls for, and must leave the server only
// whole upload groups, with at most one cut off at the end.
#include "session.h"

#include <algorithm>

namespace {

// Far more than the socket buffers of both ends hold, so an upload of it is
// still being sent when the server goes, whatever the timing.
constexpr std::size_t large_size = 24u << 20;
const std::string large_name = "large.bin";

struct FaultCase {
    const char* name;
    Ending ending;
    std::size_t point;
    std::string input;
    int status;
    std::string out;                 // standard output; for a put of the large file, its start
    std::vector<std::string> errors; // what standard error may hold: one line, or nothing
};

const std::string put_large = "put " + large_name + "\n";
const std::string before_login = key_exchange_lines + authenticating_line;
const std::vector<std::string> key_lost = {key_lost_line};
const std::vector<std::string> upload_lost = {connection_lost_line};
const std::vector<std::string> no_answer = {refusal + "\n"};
// After a server that has closed, the first send still succeeds; whether a
// later one fails or the login's receive meets the end first is timing.
const std::vector<std::string> credentials_lost = {connection_lost_line, refusal + "\n"};
const std::vector<std::string> no_error = {""};

const FaultCase fault_cases[] = {
    {"BeforeAnyKeyByte", Ending::before_key, 0, "exit\n", 255, connected_line, key_lost},
    {"MidKey", Ending::within_key, 600, "exit\n", 255, connected_line, key_lost},
    {"AfterKeyBeforeCiphertext",
     Ending::after_received,
     0,
     "exit\n",
     255,
     before_login,
     credentials_lost},
    {"MidCiphertext", Ending::after_received, 500, "exit\n", 255, before_login, credentials_lost},
    {"AfterCredentialsWithoutAnswer",
     Ending::after_credentials,
     0,
     "exit\n",
     255,
     before_login,
     no_answer},
    {"RightAfterOkThenOnlyLocalCommands",
     Ending::after_answer,
     0,
     "get x\nexit\n",
     0,
     login_lines + "> GET command is not implemented in this example.\n> ",
     no_error},
    {"RightAfterOkThenPut",
     Ending::after_answer,
     0,
     put_large,
     255,
     login_lines + "> ",
     upload_lost},
    {"MidPayload",
     Ending::after_received,
     uploads_start + 100000,
     put_large,
     255,
     login_lines + "> ",
     upload_lost},
    {"StopsReadingMidPayloadThenCloses",
     Ending::stall_after_received,
     uploads_start + 100000,
     put_large,
     255,
     login_lines + "> ",
     upload_lost},
};

// The size line the client writes before it sends the large file's group;
// a lost connection leaves nothing more on standard output after it.
std::string size_line(const Bytes& large, const Bytes& group) {
    const std::size_t compressed = group.size() - (4 + large_name.size() + 1) - 8;
    return "Original size: " + std::to_string(large.size()) +
           " bytes, Compressed size: " + std::to_string(compressed) + " bytes.\n";
}

bool is_prefix(const Bytes& part, const Bytes& whole) {
    return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

class ConnectionFault : public testing::TestWithParam<FaultCase> {};

TEST_P(ConnectionFault, EndsWithOneLineAndNoBrokenGroup) {
    const FaultCase& fault = GetParam();
    const ScratchFolder folder;
    const Bytes large = random_bytes(large_size, 5);
    ASSERT_TRUE(write_file(folder.path / large_name, large));
    Scenario scenario;
    scenario.ending = fault.ending;
    scenario.ending_point = fault.point;
    ClientRun run = client_run(fault.input);
    run.working_directory = folder.path.string();

    const std::optional<Session> session = run_session(scenario, run);
    ASSERT_TRUE(session) << "port 2121 is taken";

    EXPECT_TRUE(ended_with(session->client, fault.status));
    EXPECT_TRUE(is_one_of(session->client.err, fault.errors));
    if (fault.ending == Ending::stall_after_received) {
        EXPECT_TRUE(session->server.held_up) << "the client's sends were never seen held up";
    }
    const Bytes& received = session->server.received;
    const UploadStream stream = parse_uploads(received, uploads_start);
    EXPECT_FALSE(stream.malformed);
    EXPECT_TRUE(stream.groups.empty()) << "no upload can have arrived whole";
    if (fault.input == put_large) {
        const Bytes group = upload_group(large_name, large);
        EXPECT_EQ(session->client.out, fault.out + size_line(large, group));
        const Bytes sent(received.begin() +
                             static_cast<std::ptrdiff_t>(std::min(uploads_start, received.size())),
                         received.end());
        EXPECT_TRUE(is_prefix(sent, group))
            << "the bytes after the login are not the group's start";
    } else {
        EXPECT_EQ(session->client.out, fault.out);
        EXPECT_LE(received.size(), uploads_start);
    }
}

INSTANTIATE_TEST_SUITE_P(Points, ConnectionFault, testing::ValuesIn(fault_cases), CaseName());

struct SmallFileCase {
    const char* name;
    Bytes content;
    std::string size_line;
};

const SmallFileCase small_files[] = {
    {"Empty", {}, "Original size: 0 bytes, Compressed size: 0 bytes.\n"},
    {"OneByte", {'x'}, "Original size: 1 bytes, Compressed size: 9 bytes.\n"},
};

class ClosedServer : public testing::TestWithParam<SmallFileCase> {};

// Even a group small enough for the socket buffer must not be reported as
// uploaded to a server that has closed. The server resets the connection
// and the client reads its command only once the reset has closed its
// socket, so every send of the group fails.
TEST_P(ClosedServer, ASmallUploadIsReportedLost) {
    const ScratchFolder folder;
    ASSERT_TRUE(write_file(folder.path / "small.bin", GetParam().content));
    Scenario scenario;
    scenario.ending = Ending::reset_after_answer;
    ClientRun run = client_run("put small.bin\nget x\n");
    run.working_directory = folder.path.string();

    const std::optional<Session> session = run_session(scenario, run, Input::once_answer_landed);
    ASSERT_TRUE(session) << "port 2121 is taken";

    EXPECT_TRUE(session->server.answer_landed);
    EXPECT_TRUE(ended_with(session->client, 255));
    EXPECT_EQ(session->client.out, login_lines + "> " + GetParam().size_line);
    EXPECT_EQ(session->client.err, connection_lost_line);
    EXPECT_EQ(session->server.received.size(), uploads_start);
}

INSTANTIATE_TEST_SUITE_P(Files, ClosedServer, testing::ValuesIn(small_files), CaseName());

// A server that accepts and then says nothing leaves the client waiting for
// the key without limit, which is the protocol's rule: the test sees it still
// waiting after a while, then stops it.
TEST(SilentServer, KeepsTheClientWaitingForTheKey) {
    Scenario scenario;
    scenario.ending = Ending::silent;
    ClientRun run = client_run("exit\n");
    run.limit = std::chrono::milliseconds(5000);

    const std::optional<Session> session = run_session(scenario, run);
    ASSERT_TRUE(session) << "port 2121 is taken";

    EXPECT_TRUE(session->client.killed);
    EXPECT_EQ(session->client.out, connected_line);
    EXPECT_EQ(session->client.err, "");
    EXPECT_TRUE(session->server.connected);
    EXPECT_TRUE(session->server.received.empty());
}

} // namespace
