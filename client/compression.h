// Compressing a byte buffer into one zlib stream.
#pragma once

#include "bytes.h"

// One zlib stream of `input` at zlib's default level, or an empty buffer when
// `input` is empty or compression fails ("Compression failed!" on stderr).
// Throws std::bad_alloc when the output area cannot be had.
Bytes compress_data(const Bytes& input);
