#include "private_network.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

bool write_file(const char* path, const std::string& text) {
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool whole = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return close(fd) == 0 && whole;
}

std::string identity_map(unsigned long id) {
    return std::to_string(id) + ' ' + std::to_string(id) + " 1\n";
}

// Without privileges a network namespace can only be had inside a user
// namespace, whose owner gets the rights over it.
bool enter_user_and_network_namespaces() {
    const uid_t user = getuid();
    const gid_t group = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
        return false;
    }
    // The kernel takes a group map from an unprivileged process only once it
    // has given up setgroups.
    return write_file("/proc/self/setgroups", "deny") &&
           write_file("/proc/self/uid_map", identity_map(user)) &&
           write_file("/proc/self/gid_map", identity_map(group));
}

// A new network namespace has a loopback interface, but down. The ioctl does
// what `ip link set lo up` would, without needing that program.
bool bring_loopback_up() {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", sizeof request.ifr_name - 1);
    bool up = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (up) {
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
        up = ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    close(fd);
    return up;
}

bool move_to_private_network() {
    const bool entered = unshare(CLONE_NEWNET) == 0 || enter_user_and_network_namespaces();
    return entered && bring_loopback_up();
}

} // namespace

bool enter_private_network() {
    // A move that unshare has begun cannot be undone: a later step that fails
    // (a map the system refuses, loopback left down) would leave the process
    // cut off from every network. So the whole move is tried in a child first.
    const pid_t probe = fork();
    if (probe < 0) {
        return false;
    }
    if (probe == 0) {
        _exit(move_to_private_network() ? 0 : 1);
    }
    int status = 0;
    if (waitpid(probe, &status, 0) != probe || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return false;
    }
    return move_to_private_network();
}
