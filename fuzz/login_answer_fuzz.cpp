// Whatever the server answers to the credentials, the client must take the
// text of its one receive up to the first NUL and accept exactly "OK".
#include "fuzz_support.h"
#include "login.h"
#include "password.h"
#include "wire.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

namespace {

// The most the client takes in its one receive of the answer.
constexpr std::size_t answer_capacity = 10;

// The whole answer must fit into the socket pair's buffer, since it is
// written before the client starts reading.
constexpr std::size_t largest_answer = 64 * 1024;

std::size_t length_before_nul(const std::uint8_t* data, std::size_t size) {
    const void* nul = std::memchr(data, 0, size);
    return nul == nullptr ? size
                          : static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - data);
}

void check_answer_text(const std::uint8_t* data, std::size_t size) {
    const std::string text = login_answer_text(data, size);
    const std::size_t expected_length = length_before_nul(data, size);
    require(text.size() == expected_length);
    require(std::memcmp(text.data(), data, expected_length) == 0);
}

// The whole login against a server that sends `data` and then ends its side.
void check_log_in(const std::uint8_t* data, std::size_t size) {
    SocketPair pair;
    require(send_all(pair.server, data, size));
    require(shutdown(pair.server, SHUT_WR) == 0);

    Password password;
    password.text = "secret";
    std::ostringstream out;
    std::ostringstream err;
    const bool accepted = log_in(pair.client, password, out, err);

    const std::size_t received = std::min(size, answer_capacity);
    const bool answer_is_ok =
        length_before_nul(data, received) == 2 && data[0] == 'O' && data[1] == 'K';
    require(accepted == answer_is_ok);
    require(err.str().empty() == accepted);

    static constexpr char credentials[] = "user\0secret";
    std::uint8_t sent[sizeof credentials] = {};
    require(receive_exact(pair.server, sent, sizeof sent));
    require(std::memcmp(sent, credentials, sizeof sent) == 0);
    close(pair.client);
    pair.client = -1;
    std::uint8_t more = 0;
    require(receive_once(pair.server, &more, 1) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > largest_answer) {
        return -1;
    }
    check_answer_text(data, size);
    check_log_in(data, size);
    return 0;
}
