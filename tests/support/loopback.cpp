// Loopback TCP ports for tests: bound to port 0, the system's choice read back.
#include "tests/support/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A socket bound to 127.0.0.1 at a fresh port, or -1.
int bound_socket(int* port) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        close(s);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return s;
}

}  // namespace

int loopback_free_port() {
    int port = 0;
    const int s = bound_socket(&port);
    if (s >= 0) close(s);
    return port;
}

int loopback_listen(int* port) {
    const int s = bound_socket(port);
    if (s >= 0 && listen(s, 1) != 0) {
        close(s);
        return -1;
    }
    return s;
}
