// Uploading a file's content to the server under its base name.
#pragma once

#include "wire.h"

#include <ostream>
#include <string>

// The part of `path` after its last slash or backslash, or all of it.
std::string upload_name(const std::string& path);

// Compresses `content`, reports both sizes and sends the put, size and payload
// messages. A compression that fails sends nothing, after compress_data's
// line on stderr. Link::lost, after one line on `err`, when the server can no longer
// be reached.
Link upload_file(
    int fd, const std::string& path, const Bytes& content, std::ostream& out, std::ostream& err);
