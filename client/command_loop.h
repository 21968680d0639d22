// The command loop: prompts, reads one command a line and carries it out.
#pragma once

#include <istream>
#include <ostream>
#include <string>

struct Command {
    std::string word;
    std::string argument;
};

// The first two white-space separated words of a line; a missing word is empty.
Command split_command(const std::string& line);

enum class LoopEnd {
    finished,        // "exit", the end of input, or an unwritable `out`
    connection_lost, // an upload could not reach the server
};

// Serves commands from `in` until one of the loop's ends; uploads go to `fd`.
LoopEnd run_command_loop(std::istream& in, std::ostream& out, std::ostream& err, int fd);
