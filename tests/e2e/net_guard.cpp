// Preloaded into the app under test: every attempt to reach beyond this
// machine (a connection or datagram to an address outside loopback, a name
// lookup of anything but localhost) is written to $QUILLON_NET_GUARD_LOG and
// refused, so a test can tell that nothing left and nothing could have.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void note(const char* what, const char* target) {
    const char* path = std::getenv("QUILLON_NET_GUARD_LOG");
    if (!path) return;
    char line[512];
    int n = std::snprintf(line, sizeof line, "%d %s %s\n", static_cast<int>(getpid()), what, target);
    if (n <= 0) return;
    if (n >= static_cast<int>(sizeof line)) n = sizeof line - 1;
    const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    [[maybe_unused]] const ssize_t written = write(fd, line, static_cast<size_t>(n));
    close(fd);
}

bool loopback4(const in_addr& address) {
    return (ntohl(address.s_addr) >> 24) == 127;
}

// True when the address stays on this machine (or is no internet address).
bool localAddress(const sockaddr* address, socklen_t length, char* text, socklen_t size) {
    text[0] = '\0';
    if (!address || length < static_cast<socklen_t>(sizeof(sa_family_t))) return true;
    if (address->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(address);
        inet_ntop(AF_INET, &in->sin_addr, text, size);
        return loopback4(in->sin_addr);
    }
    if (address->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
        inet_ntop(AF_INET6, &in6->sin6_addr, text, size);
        if (IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr)) return true;
        return IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr) && in6->sin6_addr.s6_addr[12] == 127;
    }
    return true;  // AF_UNIX, netlink: this machine
}

// The resolver's own sockets are out of reach (glibc calls them internally),
// so a lookup is judged by the name asked for.
bool localName(const char* node) {
    if (!node) return true;
    in_addr in{};
    in6_addr in6{};
    if (inet_pton(AF_INET, node, &in) == 1) return loopback4(in);
    if (inet_pton(AF_INET6, node, &in6) == 1) return IN6_IS_ADDR_LOOPBACK(&in6);
    size_t length = std::strlen(node);
    if (length && node[length - 1] == '.') --length;
    if (length == 9 && strncasecmp(node, "localhost", 9) == 0) return true;
    return length > 10 && strncasecmp(node + length - 10, ".localhost", 10) == 0;
}

int refused(const char* what, const char* target) {
    note(what, target);
    errno = ENETUNREACH;
    return -1;
}

template <typename Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int connect(int fd, const sockaddr* address, socklen_t length) {
    static const auto real = next<int (*)(int, const sockaddr*, socklen_t)>("connect");
    char text[INET6_ADDRSTRLEN];
    if (!localAddress(address, length, text, sizeof text)) return refused("connect", text);
    return real(fd, address, length);
}

ssize_t sendto(int fd, const void* data, size_t size, int flags, const sockaddr* address, socklen_t length) {
    static const auto real =
        next<ssize_t (*)(int, const void*, size_t, int, const sockaddr*, socklen_t)>("sendto");
    char text[INET6_ADDRSTRLEN];
    if (!localAddress(address, length, text, sizeof text)) return refused("sendto", text);
    return real(fd, data, size, flags, address, length);
}

ssize_t sendmsg(int fd, const msghdr* message, int flags) {
    static const auto real = next<ssize_t (*)(int, const msghdr*, int)>("sendmsg");
    char text[INET6_ADDRSTRLEN];
    if (message && !localAddress(static_cast<const sockaddr*>(message->msg_name), message->msg_namelen, text,
                                 sizeof text))
        return refused("sendmsg", text);
    return real(fd, message, flags);
}

int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result) {
    static const auto real =
        next<int (*)(const char*, const char*, const addrinfo*, addrinfo**)>("getaddrinfo");
    if (!localName(node)) {
        note("lookup", node);
        return EAI_NONAME;
    }
    return real(node, service, hints, result);
}

}  // extern "C"
