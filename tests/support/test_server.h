// A scripted Kyber768 server on 127.0.0.1:2121 for one client connection,
// run in a thread of the test while the real client runs as a process.
#pragma once

#include "socket_io.h"

#include <memory>
#include <thread>

// Where the server ends the connection (by closing its socket).
enum class Ending {
    at_end_of_stream,     // the whole exchange, then reads until the client closes
    before_key,           // right after accepting, before any key byte
    within_key,           // after `ending_point` bytes of the key
    after_received,       // once `ending_point` bytes from the client are in
    stall_after_received, // stops reading once `ending_point` bytes are in, closes once the
                          // client's sends are held up by the full window
    after_credentials,    // once both credential messages are in, without an answer
    after_answer,         // right after the answer's last byte
    reset_after_answer,   // with a reset instead of a FIN, once the answer has reached the client
    silent,               // sends nothing at all and reads until the client goes
};

struct Scenario {
    Ending ending = Ending::at_end_of_stream;
    std::size_t ending_point = 0;
    // Each piece of the key and of the answer goes out only once the client
    // has read all the ones before it, so the client meets them one by one.
    std::vector<std::size_t> key_pieces;             // sizes; empty sends the key whole
    std::vector<Bytes> answer_pieces = {{'O', 'K'}}; // the answer's pieces, in order
    bool answer_with_key = false; // the answer rides on the key's last piece, unasked
};

struct ServerRecord {
    bool connected = false;    // a connection was accepted
    bool key_sent = false;     // the whole public key went out
    bool early_bytes = false;  // a client byte came before the key was complete
    bool decapsulated = false; // a whole ciphertext came and liboqs took it
    // The whole answer lay in the client's socket (and for reset_after_answer
    // the reset had closed it) within the server's bound.
    bool answer_landed = false;
    bool held_up = false; // stall_after_received saw the client's sends held up
    Bytes received;       // every byte the client sent, in order
};

struct TestServer {
    FileDescriptor listener;
    FileDescriptor client_gone; // signalled by join_server: stop waiting for a connection
    // Signalled once the answer has landed (see ServerRecord), or once the
    // server has given up on it, so that a runner holding back the client's
    // input can let it go on then.
    FileDescriptor answer_landed;
    Scenario scenario;
    ServerRecord record;
    std::thread thread;

    TestServer() = default;
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;
    ~TestServer();
};

// Listens before it returns, so a client started afterwards finds the port
// open, then serves one connection in a thread. Nothing when the port cannot
// be had.
std::unique_ptr<TestServer> start_server(const Scenario& scenario);

// Waits for the server to finish, once the client process has ended, and
// hands over what it recorded.
ServerRecord join_server(TestServer& server);
