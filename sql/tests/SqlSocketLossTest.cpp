// How a connection a client library gave up on ended, as its socket tells:
// silence only when the socket's own bound ran out with nothing answered; a
// reset, also one that comes while unanswered data is being sent again; a
// close by the server. Each case runs on a loopback of its own (a network
// namespace of the test's thread), which the test takes down to make the
// peer silent.
#include "SqlFault.h"

#include "Loopback.h"
#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <utility>

using namespace zv;
using zv::test::SetLoopback;

namespace {

tcp_info Info(int fd)
{
    tcp_info info{};
    socklen_t length = sizeof info;
    getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length);
    return info;
}

// Waits for a condition of the socket, within a limit far above what it needs.
bool WaitFor(const std::function<bool()>& done)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

void Abort(int& fd)
{
    const linger abort{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    close(std::exchange(fd, -1));
}

// One connection on loopback: the client's end, as a session pins it, with
// the bound on unacknowledged data our sessions set, and the server's.
struct TPair {
    int client = -1;
    int server = -1;
};

std::optional<TPair> Connected(unsigned unackedMs)
{
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    TPair p;
    p.client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    setsockopt(p.client, IPPROTO_TCP, TCP_USER_TIMEOUT, &unackedMs, sizeof unackedMs);
    if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 1) != 0
        || getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length) != 0
        || connect(p.client, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(listener);
        return std::nullopt;
    }
    p.server = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    close(listener);
    return p;
}

struct TLossCase {
    const char* name;
    unsigned unackedMs;
    // Ends the connection the case's way (closing the server's end sets it
    // to -1); false when that could not be done.
    std::function<bool(TPair&)> end;
    SqlNoAnswer::TCause cause;
};

void PrintTo(const TLossCase& c, std::ostream* os) { *os << c.name; }

bool Sent(int fd)
{
    return send(fd, "request", 7, MSG_NOSIGNAL) == 7;
}

const TLossCase kLossCases[] = {
    {"reset on an idle connection", 30000,
     [](TPair& p) {
         Abort(p.server);
         return WaitFor([&] { return Info(p.client).tcpi_state == TCP_CLOSE; });
     },
     SqlNoAnswer::TCause::Reset},
    {"closed by the server", 30000,
     [](TPair& p) {
         close(std::exchange(p.server, -1));
         return WaitFor([&] { return Info(p.client).tcpi_state == TCP_CLOSE_WAIT; });
     },
     SqlNoAnswer::TCause::Closed},
    {"request unanswered for the socket's bound", 1500,
     [](TPair& p) {
         return SetLoopback(false) && Sent(p.client) && WaitFor([&] { return Info(p.client).tcpi_state == TCP_CLOSE; });
     },
     SqlNoAnswer::TCause::Silence},
    // The server's end goes while nothing passes; the request, sent again
    // once the network is back, meets a reset.
    {"reset while the request is sent again", 30000,
     [](TPair& p) {
         if (!SetLoopback(false) || !Sent(p.client) || !WaitFor([&] { return Info(p.client).tcpi_retransmits >= 2; }))
             return false;
         Abort(p.server);
         if (!SetLoopback(true) || !WaitFor([&] { return Info(p.client).tcpi_state == TCP_CLOSE; }))
             return false;
         return Info(p.client).tcpi_retransmits > 0;
     },
     SqlNoAnswer::TCause::Reset},
};

class SqlSocketLossTest : public ::testing::TestWithParam<TLossCase> {};

TEST_P(SqlSocketLossTest, TheSocketTellsHowTheConnectionEnded)
{
    const TLossCase& c = GetParam();
    struct TOutcome {
        std::string skipped;
        bool arranged = false;
        SqlNoAnswer::TCause cause = SqlNoAnswer::TCause::Closed;
    };
    // On a thread of its own, whose network namespace alone loses its loopback.
    const TOutcome out = std::async(std::launch::async, [&] {
        TOutcome o;
        if (unshare(CLONE_NEWNET) != 0 || !SetLoopback(true)) {
            o.skipped = std::string("no network namespace of its own here: ") + std::strerror(errno);
            return o;
        }
        std::optional<TPair> p = Connected(c.unackedMs);
        if (!p) {
            o.skipped = "no connection on the namespace's loopback";
            return o;
        }
        o.arranged = c.end(*p);
        o.cause = SqlSocketLoss(p->client);
        close(p->client);
        if (p->server >= 0)
            close(p->server);
        return o;
    }).get();
    if (!out.skipped.empty())
        GTEST_SKIP() << out.skipped;
    ASSERT_TRUE(out.arranged) << "the connection did not end the case's way";
    EXPECT_EQ(out.cause, c.cause);
}

INSTANTIATE_TEST_SUITE_P(Cases, SqlSocketLossTest, ::testing::ValuesIn(kLossCases),
                         [](const auto& info) { return GtestName(info.param.name); });

}  // namespace
