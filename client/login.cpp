/*
 * Sends the user name, then the password, and lets the session go on only if a single read of the
 * answer spells OK.
 */
#include "login.h"

#include "wire.h"

#include <oqs/common.h>

#include <algorithm>
#include <array>

namespace {

constexpr const char* user_name = "user";
constexpr std::size_t answer_capacity = 10;

bool send_credentials(int fd, const Password& password) {
    Bytes password_message = wire_text(password.text);
    const bool sent = send_all(fd, wire_text(user_name)) && send_all(fd, password_message);
    // Runs whether or not the sends succeeded, so this second copy of the password never outlives
    // the call unwiped.
    OQS_MEM_cleanse(password_message.data(), password_message.size());
    return sent;
}

} // namespace

std::string login_answer_text(const std::uint8_t* received, std::size_t count) {
    // Without a NUL, find returns the end of the received bytes: "OK", NUL, "x" gives "OK", but
    // "OK" and a line feed stays three characters and is refused.
    const std::uint8_t* end = std::find(received, received + count, std::uint8_t{0});
    return std::string(received, end);
}

bool log_in(int fd, const Password& password, std::ostream& out, std::ostream& err) {
    out << "Authenticating..." << std::endl;
    if (!send_credentials(fd, password)) {
        err << "Error: the connection to the server was lost." << std::endl;
        return false;
    }

    std::array<std::uint8_t, answer_capacity> answer{};
    const std::size_t received = receive_once(fd, answer.data(), answer.size());
    // If nothing was received, the text is empty and counts as a refusal.
    const std::string text = login_answer_text(answer.data(), received);
    if (text != "OK") {
        err << "Authentication failed. Server responded: " << text << std::endl;
        return false;
    }
    out << "Authentication successful!" << std::endl;
    out << "Commands: put <filepath>, get <filename>, exit" << std::endl;
    return true;
}
