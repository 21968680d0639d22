/*
 * Sizes the output for zlib's worst case, compresses in one call, then trims the buffer to the
 * length zlib reports.
 */
#include "compression.h"

#include <zlib.h>

#include <iostream>

Bytes compress_data(const Bytes& input) {
    if (input.empty()) {
        return {};
    }
    uLongf length = compressBound(input.size());
    Bytes output(length);
    if (compress(output.data(), &length, input.data(), input.size()) != Z_OK) {
        std::cerr << "Compression failed!" << std::endl;
        return {};
    }
    output.resize(length);
    return output;
}
