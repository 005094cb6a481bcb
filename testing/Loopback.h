// The loopback of the calling thread's network namespace, for tests that give
// a thread a network of its own (unshare(CLONE_NEWNET)) and then take it down:
// a peer that drops off, whose packets go nowhere.
#pragma once

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace zv::test {

// Sets the loopback up or down; false when that cannot be done here.
inline bool SetLoopback(bool up)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq r{};
    std::strncpy(r.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &r) == 0;
    if (ok) {
        r.ifr_flags = static_cast<short>(up ? (r.ifr_flags | IFF_UP) : (r.ifr_flags & ~IFF_UP));
        ok = ioctl(fd, SIOCSIFFLAGS, &r) == 0;
    }
    if (fd >= 0)
        close(fd);
    return ok;
}

}  // namespace zv::test
