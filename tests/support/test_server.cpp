#include "test_server.h"

#include "kyber_keys.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

namespace {

// Bounds on every wait, so a broken client fails its test instead of hanging
// it. The client runner kills a client well before these run out.
constexpr int accept_limit_ms = 120000;
constexpr int quiet_limit_ms = 120000;
// Bounds the waits for the client's side to catch up, which take a moment
// even on a loaded machine; well within the runner's limit on the client.
constexpr int settle_limit_ms = 10000;
constexpr std::size_t no_cap = std::numeric_limits<std::size_t>::max();
constexpr std::size_t chunk_size = 1 << 16;

enum class Flow { go_on, stop };

struct Link {
    int fd;
    std::size_t cap; // the server reads no byte past this many
    ServerRecord& record;
};

Flow receive_more(Link& link) {
    Bytes& received = link.record.received;
    if (received.size() >= link.cap) {
        return Flow::stop;
    }
    std::uint8_t chunk[chunk_size];
    const std::size_t wanted = std::min(chunk_size, link.cap - received.size());
    const std::optional<std::size_t> count = receive_within(link.fd, chunk, wanted, quiet_limit_ms);
    if (!count || *count == 0) {
        return Flow::stop;
    }
    received.insert(received.end(), chunk, chunk + *count);
    return Flow::go_on;
}

Flow receive_until(Link& link, std::size_t total) {
    while (link.record.received.size() < total) {
        if (receive_more(link) == Flow::stop) {
            return Flow::stop;
        }
    }
    return Flow::go_on;
}

// The user-name and password messages: two NUL-ended texts after the ciphertext.
Flow receive_credentials(Link& link, std::size_t ciphertext_length) {
    for (;;) {
        const Bytes& received = link.record.received;
        const auto user_end =
            std::find(received.begin() + static_cast<std::ptrdiff_t>(ciphertext_length),
                      received.end(),
                      std::uint8_t{0});
        if (user_end != received.end()) {
            const auto password_end = std::find(user_end + 1, received.end(), std::uint8_t{0});
            if (password_end != received.end()) {
                return Flow::go_on;
            }
        }
        if (receive_more(link) == Flow::stop) {
            return Flow::stop;
        }
    }
}

void receive_to_end(Link& link) {
    while (receive_more(link) == Flow::go_on) {
    }
}

// Sends the key as the scenario cuts it; false once the scenario ends the
// connection within it, or the client has gone or not read a piece in time.
bool send_key(const Scenario& scenario, int fd, const Bytes& key, ServerRecord& record) {
    std::vector<std::size_t> pieces = scenario.key_pieces;
    if (pieces.empty()) {
        pieces.push_back(key.size());
    }
    const std::size_t budget = scenario.ending == Ending::within_key
                                   ? std::min(scenario.ending_point, key.size())
                                   : key.size();
    std::size_t sent = 0;
    for (std::size_t i = 0; i < pieces.size() && sent < budget; ++i) {
        if (i > 0 && !wait_taken(fd, settle_limit_ms)) {
            return false;
        }
        record.early_bytes = record.early_bytes || has_unread_bytes(fd);
        const std::size_t length = std::min(pieces[i], budget - sent);
        Bytes piece(key.begin() + static_cast<std::ptrdiff_t>(sent),
                    key.begin() + static_cast<std::ptrdiff_t>(sent + length));
        if (scenario.answer_with_key && sent + length == key.size()) {
            for (const Bytes& answer : scenario.answer_pieces) {
                piece.insert(piece.end(), answer.begin(), answer.end());
            }
        }
        if (!send_bytes(fd, piece.data(), piece.size())) {
            return false;
        }
        sent += length;
    }
    record.key_sent = sent == key.size();
    return record.key_sent && scenario.ending != Ending::within_key;
}

// True once the whole answer lies in the client's socket.
bool send_answer(const Scenario& scenario, int fd) {
    for (std::size_t i = 0; i < scenario.answer_pieces.size(); ++i) {
        const Bytes& piece = scenario.answer_pieces[i];
        if ((i > 0 && !wait_taken(fd, settle_limit_ms)) ||
            !send_bytes(fd, piece.data(), piece.size())) {
            return false;
        }
    }
    return wait_delivered(fd, settle_limit_ms);
}

// An abortive close: the client's socket gets a reset at once, without the
// FIN that a later send of the client's would have to provoke it first.
// True once the reset has closed the client's socket.
bool reset(FileDescriptor& connection) {
    const std::optional<ConnectionPorts> ports = connection_ports(connection.fd);
    const linger abortive{1, 0};
    const bool set =
        setsockopt(connection.fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive) == 0;
    close_now(connection);
    return ports && set && wait_peer_closed(*ports, settle_limit_ms);
}

void signal_event(const FileDescriptor& event) {
    const std::uint64_t one = 1;
    // Cannot fail: the counter is nowhere near full after a write or two.
    [[maybe_unused]] const ssize_t written = write(event.fd, &one, sizeof one);
}

void converse(const Scenario& scenario, FileDescriptor& connection, TestServer& server) {
    const int fd = connection.fd;
    ServerRecord& record = server.record;
    const bool capped = scenario.ending == Ending::after_received ||
                        scenario.ending == Ending::stall_after_received;
    Link link{fd, capped ? scenario.ending_point : no_cap, record};
    if (scenario.ending == Ending::silent) {
        receive_to_end(link);
        return;
    }
    if (scenario.ending == Ending::before_key) {
        return;
    }

    KyberKeys keys;
    if (!make_kyber_keys(keys) || !send_key(scenario, fd, keys.public_key, record)) {
        return;
    }
    if (receive_until(link, keys.ciphertext_length) == Flow::go_on) {
        record.decapsulated = decapsulate(keys, record.received.data()).has_value();
        if (receive_credentials(link, keys.ciphertext_length) == Flow::go_on &&
            scenario.ending != Ending::after_credentials) {
            record.answer_landed = scenario.answer_with_key ? wait_delivered(fd, settle_limit_ms)
                                                            : send_answer(scenario, fd);
            if (scenario.ending == Ending::reset_after_answer) {
                record.answer_landed = reset(connection) && record.answer_landed;
                return;
            }
            signal_event(server.answer_landed);
            if (scenario.ending != Ending::after_answer) {
                receive_to_end(link);
            }
        }
    }
    if (scenario.ending == Ending::stall_after_received && record.received.size() >= link.cap) {
        record.held_up = wait_peer_held_up(fd, settle_limit_ms);
    }
}

// A connection, unless the client has gone without making one, or none came
// in time.
FileDescriptor accept_connection(const TestServer& server) {
    pollfd entries[2] = {{server.listener.fd, POLLIN, 0}, {server.client_gone.fd, POLLIN, 0}};
    int ready;
    do {
        ready = poll(entries, 2, accept_limit_ms);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0 || (entries[0].revents & POLLIN) == 0) {
        return FileDescriptor();
    }
    return FileDescriptor(accept4(server.listener.fd, nullptr, nullptr, SOCK_CLOEXEC));
}

void serve(TestServer& server) {
    FileDescriptor connection = accept_connection(server);
    close_now(server.listener);
    if (connection.fd < 0) {
        return;
    }
    server.record.connected = true;
    converse(server.scenario, connection, server);
}

void serve_and_release(TestServer& server) {
    serve(server);
    // Also when the conversation ended before its answer landed: a runner
    // holding back the client's input must not wait for it in vain.
    signal_event(server.answer_landed);
}

} // namespace

TestServer::~TestServer() {
    if (thread.joinable()) {
        signal_event(client_gone);
        thread.join();
    }
}

std::unique_ptr<TestServer> start_server(const Scenario& scenario) {
    auto server = std::make_unique<TestServer>();
    server->listener = listen_on_server_port();
    server->client_gone = FileDescriptor(eventfd(0, EFD_CLOEXEC));
    server->answer_landed = FileDescriptor(eventfd(0, EFD_CLOEXEC));
    if (server->listener.fd < 0 || server->client_gone.fd < 0 || server->answer_landed.fd < 0) {
        return nullptr;
    }
    server->scenario = scenario;
    server->thread = std::thread(serve_and_release, std::ref(*server));
    return server;
}

ServerRecord join_server(TestServer& server) {
    signal_event(server.client_gone);
    server.thread.join();
    return std::move(server.record);
}
