#include "console.h"

#include <csignal>
#include <fcntl.h>

bool prepare_console() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0) {
            continue;
        }
        // open() takes the lowest free descriptor, which is `fd` itself here.
        const int opened = fd == 0 ? open("/dev/null", O_RDONLY) : open("/dev/full", O_WRONLY);
        if (opened != fd) {
            return false;
        }
    }
    return std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
}
