// The command loop: prompts, reads one command a line and carries it out.
#pragma once

#include "wire.h"

#include <istream>
#include <optional>
#include <ostream>
#include <string>

struct Command {
    std::string word;
    std::string argument;
};

// The first two white-space separated words of a line; a missing word is
// empty. Nothing when memory runs out before the words are taken.
std::optional<Command> split_command(const std::string& line);

// Serves commands from `in` until "exit", the end of input or an unwritable
// `out`, uploading to the server on `fd`. Link::lost when an upload found the
// server gone, which ends the loop at once.
Link run_command_loop(int fd, std::istream& in, std::ostream& out, std::ostream& err);
