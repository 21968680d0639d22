#include "upload.h"

#include "compression.h"

#include <new>
#include <optional>

std::string upload_name(const std::string& path) {
    const std::size_t separator = path.find_last_of("/\\");
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

namespace {

std::optional<Bytes> compress_content(const Bytes& content) {
    try {
        return compress_data(content);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

bool send_upload(int fd, const std::string& path, const Bytes& compressed) {
    const auto size_message = wire_byte_count(compressed.size());
    return send_all(fd, wire_text("put " + upload_name(path))) &&
           send_all(fd, size_message.data(), size_message.size()) && send_all(fd, compressed);
}

} // namespace

Link upload_file(
    int fd, const std::string& path, const Bytes& content, std::ostream& out, std::ostream& err) {
    const std::optional<Bytes> compressed = compress_content(content);
    if (!compressed) {
        err << "Error: Not enough memory to compress file " << path << std::endl;
        return Link::open;
    }
    // A zlib stream is never empty, so an empty result for a non-empty file
    // is a failed compression: sending it would replace the server's copy of
    // the file with an empty one.
    if (compressed->empty() && !content.empty()) {
        return Link::open;
    }
    out << "Original size: " << content.size() << " bytes, Compressed size: " << compressed->size()
        << " bytes." << std::endl;

    if (!send_upload(fd, path, *compressed)) {
        err << "Error: the connection to the server was lost." << std::endl;
        return Link::lost;
    }
    out << "File uploaded successfully." << std::endl;
    return Link::open;
}
