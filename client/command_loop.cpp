#include "command_loop.h"

#include "file_reading.h"
#include "upload.h"

#include <locale>
#include <new>
#include <sstream>

std::optional<Command> split_command(const std::string& line) {
    try {
        Command command;
        std::stringstream words(line);
        // Streams follow the global locale, which the client never sets; the
        // classic one keeps the words split at C's white-space bytes (of which
        // a line holds five: no line feed) whatever a later change does to it.
        words.imbue(std::locale::classic());
        words >> command.word >> command.argument;
        // An extraction that cannot grow its word marks the stream bad
        // instead of throwing; the word it leaves is cut short.
        if (words.bad()) {
            return std::nullopt;
        }
        return command;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

namespace {

Link put(int fd, const std::string& argument, std::ostream& out, std::ostream& err) {
    std::optional<Bytes> content = read_whole_file(argument, err);
    if (!content) {
        return Link::open;
    }
    return upload_file(fd, argument, *content, out, err);
}

Link carry_out(int fd, const std::string& line, std::ostream& out, std::ostream& err) {
    const std::optional<Command> command = split_command(line);
    if (!command) {
        err << "Error: Not enough memory for the command line." << std::endl;
        return Link::open;
    }
    if (command->word == "put") {
        return put(fd, command->argument, out, err);
    }
    if (command->word == "get") {
        out << "GET command is not implemented in this example." << std::endl;
    } else {
        out << "Unknown command: " << command->word << std::endl;
    }
    return Link::open;
}

} // namespace

Link run_command_loop(int fd, std::istream& in, std::ostream& out, std::ostream& err) {
    std::string line;
    for (;;) {
        out << "> " << std::flush;
        // A line too long for memory fails the read like a read error.
        if (!out || !std::getline(in, line) || line == "exit") {
            return Link::open;
        }
        if (line.empty()) {
            continue;
        }
        if (carry_out(fd, line, out, err) == Link::lost) {
            return Link::lost;
        }
    }
}
