// The least work an upload of a file can cost the client: read the file whole
// and make the one zlib compress call into a compressBound-sized buffer. The
// benchmark holds the client's whole session against this.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdint>
#include <iostream>
#include <memory>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: floor <file>" << std::endl;
        return 2;
    }
    const int fd = open(argv[1], O_RDONLY);
    struct stat status {};
    if (fd < 0 || fstat(fd, &status) != 0) {
        std::cerr << "floor: cannot open " << argv[1] << std::endl;
        return 1;
    }
    const auto size = static_cast<std::size_t>(status.st_size);

    // Left uninitialised: the read and the compression write every byte used.
    const std::unique_ptr<std::uint8_t[]> content(new std::uint8_t[size]);
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = read(fd, content.get() + done, size - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            std::cerr << "floor: cannot read " << argv[1] << std::endl;
            return 1;
        }
        done += static_cast<std::size_t>(n);
    }
    close(fd);

    uLongf length = compressBound(size);
    const std::unique_ptr<std::uint8_t[]> compressed(new std::uint8_t[length]);
    if (compress(compressed.get(), &length, content.get(), size) != Z_OK) {
        std::cerr << "floor: compress failed" << std::endl;
        return 1;
    }
    std::cout << length << std::endl;
    return 0;
}
