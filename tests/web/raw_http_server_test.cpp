#include "raw_http_server.h"

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qelvanto {
namespace {

// 0 when a socket could connect to 127.0.0.1:port, else the errno of the attempt.
int ConnectError(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return errno;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    const int error =
        ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

// 0 when a server's socket could bind 127.0.0.1:port, asking to reuse the address and the port
// as cpp-httplib does, else the errno of the attempt. The socket is closed again at once.
int ServerBindError(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return errno;
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    const int error = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

// Tests that need a refused connection run beside tests that start servers: the port must stay
// out of every server's reach for as long as the object holds it, also after a move.
TEST(ClosedLoopbackPort, RefusesConnectsAndKeepsItsPortFromServersWhileItLives) {
    std::optional<tools::ClosedLoopbackPort> closed(std::in_place);
    const int port = closed->port();
    ASSERT_GT(port, 0);
    EXPECT_EQ(closed->Url("/x"), "http://127.0.0.1:" + std::to_string(port) + "/x");
    EXPECT_EQ(ConnectError(port), ECONNREFUSED);
    EXPECT_EQ(ServerBindError(port), EADDRINUSE);

    tools::ClosedLoopbackPort moved(std::move(*closed));
    EXPECT_EQ(closed->port(), 0);
    closed.reset();  // the moved-from object gives nothing back
    EXPECT_EQ(moved.port(), port);
    EXPECT_EQ(ConnectError(port), ECONNREFUSED);
    EXPECT_EQ(ServerBindError(port), EADDRINUSE);

    tools::ClosedLoopbackPort other;
    ASSERT_GT(other.port(), 0);
    EXPECT_NE(other.port(), port);
    other = std::move(moved);  // gives its own port back, which any test may take from now on
    EXPECT_EQ(moved.port(), 0);
    EXPECT_EQ(other.port(), port);
    EXPECT_EQ(ConnectError(port), ECONNREFUSED);
    EXPECT_EQ(ServerBindError(port), EADDRINUSE);
}

}  // namespace
}  // namespace qelvanto
