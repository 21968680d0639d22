// The least work an upload of a file can cost the client: read the file whole
// and make the one zlib compress call into a compressBound-sized area. The
// benchmark holds the client's whole session against this, and takes the
// compressed size it prints.
//
// Both areas come from malloc and stay uninitialised, and the file goes
// straight into its area with read(2): no byte is touched that the read or
// the compression does not write.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: floor <file>\n");
        return 2;
    }
    const int fd = open(argv[1], O_RDONLY);
    struct stat status {};
    if (fd < 0 || fstat(fd, &status) != 0) {
        std::fprintf(stderr, "floor: cannot open %s\n", argv[1]);
        return 1;
    }
    const auto size = static_cast<std::size_t>(status.st_size);

    // malloc(0) may give null; one byte more keeps an empty file from
    // reading as a failed allocation.
    auto* content = static_cast<std::uint8_t*>(std::malloc(size + 1));
    if (content == nullptr) {
        std::fprintf(stderr, "floor: no memory for %zu bytes\n", size);
        return 1;
    }
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = read(fd, content + done, size - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            std::fprintf(stderr, "floor: cannot read %s\n", argv[1]);
            return 1;
        }
        done += static_cast<std::size_t>(n);
    }
    close(fd);

    uLongf length = compressBound(size);
    auto* compressed = static_cast<std::uint8_t*>(std::malloc(length));
    if (compressed == nullptr) {
        std::fprintf(stderr, "floor: no memory for %lu bytes\n", length);
        return 1;
    }
    if (compress(compressed, &length, content, size) != Z_OK) {
        std::fprintf(stderr, "floor: compress failed\n");
        return 1;
    }
    std::printf("%lu\n", length);
    return 0;
}
