#include "command_loop.h"

#include "file_reading.h"
#include "upload.h"

#include <locale>
#include <sstream>

Command split_command(const std::string& line) {
    Command command;
    std::stringstream words(line);
    // Words split at the classic white-space bytes alone, whatever the
    // user's locale.
    words.imbue(std::locale::classic());
    words >> command.word >> command.argument;
    return command;
}

namespace {

enum class Outcome { go_on, connection_lost };

Outcome put(const std::string& argument, std::ostream& out, std::ostream& err, int fd) {
    std::optional<Bytes> content = read_whole_file(argument, err);
    if (!content) {
        return Outcome::go_on;
    }
    return upload_file(fd, argument, *content, out, err) ? Outcome::go_on
                                                         : Outcome::connection_lost;
}

Outcome carry_out(const std::string& line, std::ostream& out, std::ostream& err, int fd) {
    const Command command = split_command(line);
    if (command.word == "put") {
        return put(command.argument, out, err, fd);
    }
    if (command.word == "get") {
        out << "GET command is not implemented in this example." << std::endl;
    } else {
        out << "Unknown command: " << command.word << std::endl;
    }
    return Outcome::go_on;
}

} // namespace

LoopEnd run_command_loop(std::istream& in, std::ostream& out, std::ostream& err, int fd) {
    std::string line;
    for (;;) {
        out << "> " << std::flush;
        if (!out || !std::getline(in, line) || line == "exit") {
            return LoopEnd::finished;
        }
        if (line.empty()) {
            continue;
        }
        if (carry_out(line, out, err, fd) == Outcome::connection_lost) {
            return LoopEnd::connection_lost;
        }
    }
}
