/*
 * Splits a byte stream into groups of a NUL-ended put text, an eight-byte little-endian size and
 * that many payload bytes, and builds one such group from a name and content. Parsing checks only
 * this framing, so a payload that is no zlib stream shows only when the caller passes its range to
 * zlib_restore. No state is kept between calls.
 */
#include "upload_stream.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

constexpr char put_prefix[] = "put ";
constexpr std::size_t put_prefix_length = sizeof put_prefix - 1;
constexpr std::size_t size_length = 8;

// Starts at the last byte, so the first ends up lowest whatever the host's byte order: 2C 01 and
// six zeros give 256 + 44 = 300.
std::uint64_t read_byte_count(const std::uint8_t* bytes) {
    std::uint64_t count = 0;
    for (std::size_t i = size_length; i > 0; --i) {
        count = (count << 8) | bytes[i - 1];
    }
    return count;
}

// Compares only the bytes there are, so "pu" passes; the caller must tell a short text that has
// ended from one cut off.
bool starts_like_put(const std::uint8_t* text, std::size_t length) {
    const std::size_t compared = std::min(length, put_prefix_length);
    return std::memcmp(text, put_prefix, compared) == 0;
}

} // namespace

UploadStream parse_uploads(const Bytes& bytes, std::size_t offset) {
    UploadStream stream;
    std::size_t at = std::min(offset, bytes.size());
    while (at < bytes.size()) {
        const auto text_end = std::find(
            bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end(), std::uint8_t{0});
        const std::size_t text_length = static_cast<std::size_t>(text_end - bytes.begin()) - at;
        const bool text_whole = text_end != bytes.end();
        if (!starts_like_put(bytes.data() + at, text_length) ||
            (text_whole && text_length < put_prefix_length)) {
            stream.malformed = true;
            return stream;
        }
        const std::size_t size_at = at + text_length + 1;
        // The order matters: without a NUL, size_at lies one past the end and the subtraction
        // would wrap.
        if (!text_whole || bytes.size() - size_at < size_length) {
            stream.cut_off = true;
            return stream;
        }
        UploadGroup group;
        group.put_text.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at), text_end);
        group.size = read_byte_count(bytes.data() + size_at);
        group.payload_offset = size_at + size_length;
        // Compared with the bytes left instead of added to the offset, so a huge size cannot
        // overflow; it also keeps the cast below lossless.
        if (bytes.size() - group.payload_offset < group.size) {
            stream.cut_off = true;
            return stream;
        }
        at = group.payload_offset + static_cast<std::size_t>(group.size);
        stream.groups.push_back(std::move(group));
    }
    return stream;
}

std::optional<Bytes> zlib_restore(const std::uint8_t* data, std::size_t length) {
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) {
        return std::nullopt;
    }
    Bytes restored;
    std::size_t consumed = 0;
    int status = Z_OK;
    while (status == Z_OK) {
        const std::size_t input = std::min<std::size_t>(length - consumed, UINT_MAX);
        stream.next_in = const_cast<std::uint8_t*>(data + consumed);
        stream.avail_in = static_cast<uInt>(input);
        const std::size_t produced = restored.size();
        // Offers 64 KiB at first, then doubles what has been produced; the unused part is trimmed
        // after each call.
        restored.resize(produced + std::max<std::size_t>(produced, 1 << 16));
        const std::size_t room = std::min<std::size_t>(restored.size() - produced, UINT_MAX);
        stream.next_out = restored.data() + produced;
        stream.avail_out = static_cast<uInt>(room);
        status = inflate(&stream, Z_NO_FLUSH);
        consumed += input - stream.avail_in;
        restored.resize(produced + room - stream.avail_out);
        // No progress with input left earns another round; with all input consumed it means a
        // truncated stream and ends the loop.
        if (status == Z_BUF_ERROR && consumed < length) {
            status = Z_OK;
        }
    }
    inflateEnd(&stream);
    if (status != Z_STREAM_END || consumed != length) {
        return std::nullopt;
    }
    return restored;
}

Bytes upload_group(const std::string& name, const Bytes& content) {
    const std::string put_text = put_prefix + name;
    Bytes group(put_text.begin(), put_text.end());
    group.push_back(0);

    Bytes compressed;
    // Empty content goes out as size 0 with no payload, not as the zlib stream of nothing.
    if (!content.empty()) {
        uLongf length = compressBound(content.size());
        compressed.resize(length);
        if (compress(compressed.data(), &length, content.data(), content.size()) == Z_OK) {
            compressed.resize(length);
        } else {
            compressed.clear();
        }
    }
    for (std::size_t i = 0; i < size_length; ++i) {
        group.push_back(static_cast<std::uint8_t>(std::uint64_t{compressed.size()} >> (8 * i)));
    }
    group.insert(group.end(), compressed.begin(), compressed.end());
    return group;
}
