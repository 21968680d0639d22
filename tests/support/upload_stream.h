// Reading back what a client sent after its login: groups of put text, size
// and payload, and the zlib stream each payload should be.
#pragma once

#include "socket_io.h"

#include <string>

// One whole upload group. The payload stays in the parsed bytes.
struct UploadGroup {
    std::string put_text;           // the text before its NUL: "put " and the upload name
    std::uint64_t size = 0;         // the value of the size message
    std::size_t payload_offset = 0; // where the payload starts in the parsed bytes
};

struct UploadStream {
    std::vector<UploadGroup> groups; // the whole groups, in order
    bool cut_off = false;            // the bytes end inside one more group
    bool malformed = false;          // a put text that does not start with "put "
};

// Splits `bytes` from `offset` on into upload groups. Parsing stops at the
// first malformed group.
UploadStream parse_uploads(const Bytes& bytes, std::size_t offset);

// The original of exactly one complete zlib stream that fills `length` bytes,
// or nothing when the bytes are anything else.
std::optional<Bytes> zlib_restore(const std::uint8_t* data, std::size_t length);

// The group as a client sends it for `content` uploaded as `name`: the put
// message, the size message and `content` compressed at zlib's default level.
Bytes upload_group(const std::string& name, const Bytes& content);
