// Reading the file that a "put" names, whole, into memory.
#pragma once

#include "bytes.h"

#include <optional>
#include <ostream>
#include <string>

// The whole content of the file at `path`, read in binary mode. On failure
// writes one line to `err` and returns nothing.
std::optional<Bytes> read_whole_file(const std::string& path, std::ostream& err);
