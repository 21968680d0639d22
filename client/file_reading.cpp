#include "file_reading.h"

#include <cstdint>
#include <fstream>
#include <new>

namespace {

// A file too large for memory (or a directory reporting an absurd end) must
// not bring the client down.
bool allocate(Bytes& buffer, std::streamoff size) {
    if (static_cast<std::uintmax_t>(size) > buffer.max_size()) {
        return false;
    }
    try {
        buffer.resize(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

} // namespace

std::optional<Bytes> read_whole_file(const std::string& path, std::ostream& err) {
    // The file system would stop the path at a NUL while the upload name would
    // not, so such a path could upload one file under another's name.
    const bool has_nul = path.find('\0') != std::string::npos;

    // Opening at the end fails, and closes the file again, when its end
    // cannot be sought (a terminal, a pipe).
    std::ifstream file;
    if (!has_nul) {
        file.open(path, std::ios::in | std::ios::binary | std::ios::ate);
    }
    if (!file.is_open()) {
        err << "Error: Could not open file " << path << std::endl;
        return std::nullopt;
    }

    const std::streamoff size = file.tellg();
    file.seekg(0, std::ios::beg);

    Bytes content;
    if (size >= 0) {
        if (!allocate(content, size)) {
            err << "Error: Not enough memory to read file " << path << std::endl;
            return std::nullopt;
        }
        file.read(reinterpret_cast<char*>(content.data()), static_cast<std::streamsize>(size));
    }
    if (size < 0 || !file) {
        err << "Error reading file." << std::endl;
        return std::nullopt;
    }
    return content;
}
