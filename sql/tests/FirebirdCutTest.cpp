// Firebird sessions whose requests are cut, through a relay that freezes (a
// silent server) or goes away (a reset connection).
//
// The cut ends the request on a socket of the session's own: the descriptor
// the client library reads stays open, and stays that same socket, until the
// session is destroyed, while other threads open and close files all the time
// and would take over any number freed. Every failure names the server and
// what happened, and once the connection is gone every later request fails at
// once with that cause, the cut of the statements' release after an idle
// second included.
#include "SqlSession.h"
#include "AnswerWatch.h"
#include "TcpRelay.h"
#include "TestServers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <map>
#include <set>
#include <thread>

using namespace zv;
using namespace zv::testing;

namespace {

constexpr int kTimeoutMs = 1000;
constexpr int kGraceMs = 2000;
constexpr int kBoundMs = kTimeoutMs + kGraceMs;
// What a sanitizer build on a busy machine may add to a bound.
constexpr qint64 kSlackMs = 6000;
const QString kProbe = QStringLiteral("SELECT 1 FROM RDB$DATABASE");

// The descriptors of this process that are client sockets connected to
// 127.0.0.1:port, by socket (inode).
std::map<ino_t, std::set<int>> ClientSocketsTo(int port)
{
    std::map<ino_t, std::set<int>> found;
    for (const QString& name : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System)) {
        const int fd = name.toInt();
        struct stat st {};
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        if (fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode) &&
            getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 && peer.sin_family == AF_INET &&
            ntohs(peer.sin_port) == port)
            found[st.st_ino].insert(fd);
    }
    return found;
}

ino_t InodeOf(int fd)
{
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode) ? st.st_ino : 0;
}

bool WaitFor(const std::function<bool()>& condition, int ms = 30000)
{
    QElapsedTimer t;
    t.start();
    while (!condition()) {
        if (t.elapsed() > ms)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

class FirebirdCut : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZV_TEST_DATABASE(db_, TestEngine::Firebird);
        const TestServer s = TestServerOf(TestEngine::Firebird);
        relay_ = std::make_unique<test::TTcpRelay>("127.0.0.1", 0, s.host.toStdString(), s.port);
        ASSERT_TRUE(relay_->Listening());
        port_ = relay_->Port();
    }

    SqlConnectParams Params() const
    {
        SqlConnectParams p = db_->connectParams();
        p.database = QStringLiteral("127.0.0.1/%1:%2").arg(port_).arg(p.database.section(':', 1));
        p.commandTimeoutMs = kTimeoutMs;
        p.answerGraceMs = kGraceMs;
        return p;
    }
    QString Server() const { return QStringLiteral("127.0.0.1:%1").arg(port_); }

    std::unique_ptr<TestDatabase> db_;
    std::unique_ptr<test::TTcpRelay> relay_;
    int port_ = 0;
};

// Sessions cut by their bound and by the close's abandon, over and over,
// while two threads open and close sockets and files as fast as they can.
TEST_F(FirebirdCut, TheLibrarysDescriptorStaysTheSameSocketUntilTheSessionGoes)
{
    constexpr int kSessions = 6;
    constexpr int kRounds = 3;
    std::atomic<bool> churning{true};
    const auto churn = [&churning] {
        while (churning) {
            const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const int f = open("/dev/null", O_RDONLY | O_CLOEXEC);
            close(s);
            close(f);
        }
    };
    std::thread churners[] = {std::thread(churn), std::thread(churn)};

    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        relay_->Freeze(false);
        std::vector<std::unique_ptr<SqlSession>> sessions;
        std::map<ino_t, std::set<int>> descriptors;  // each session's socket: the library's number and ours
        for (int i = 0; i < kSessions; ++i) {
            const auto before = ClientSocketsTo(port_);
            sessions.push_back(SqlOpen(Params()));
            ASSERT_EQ(SqlToInt64(sessions.back()->exec(kProbe).rows.at(0).at(0)), 1);
            for (const auto& [inode, fds] : ClientSocketsTo(port_))
                if (!before.count(inode))
                    descriptors[inode] = fds;
        }
        ASSERT_EQ(descriptors.size(), std::size_t(kSessions));
        for (const auto& [inode, fds] : descriptors)
            ASSERT_EQ(fds.size(), 2u) << "the library's descriptor and the session's duplicate";

        relay_->Freeze(true);
        std::vector<std::future<QString>> requests;
        for (auto& s : sessions)
            requests.push_back(std::async(std::launch::async, [&s] {
                try {
                    s->exec(kProbe);
                    return QStringLiteral("answered");
                } catch (const SqlError& e) {
                    return e.text();
                }
            }));
        // Odd rounds: the close abandons them; even rounds: their bound cuts them.
        if (round % 2 == 1) {
            ASSERT_TRUE(WaitFor([&] { return SqlRequestsUnderWay() >= kSessions; }));
            SqlAbandonRequests();
        }
        for (auto& r : requests) {
            const QString text = r.get();
            EXPECT_TRUE(text.startsWith(QStringLiteral("Сервер БД %1 не ответил за ").arg(Server())))
                << text.toStdString();
        }
        // Cut and failed: every number is still open and still that socket.
        for (const auto& [inode, fds] : descriptors)
            for (int fd : fds)
                EXPECT_EQ(InodeOf(fd), inode) << "descriptor " << fd << " was closed under the session";
        // A request after the cut fails at once with the same cause.
        for (auto& s : sessions) {
            try {
                s->exec(kProbe);
                ADD_FAILURE() << "a cut connection answered";
            } catch (const SqlNoAnswer& e) {
                EXPECT_TRUE(e.text().startsWith(QStringLiteral("Сервер БД %1 не ответил за ").arg(Server())));
            }
        }
        for (const auto& [inode, fds] : descriptors)
            for (int fd : fds)
                EXPECT_EQ(InodeOf(fd), inode) << "descriptor " << fd << " was closed under the session";
        sessions.clear();
        // Gone with their sessions: neither number refers to those sockets any more.
        const auto left = ClientSocketsTo(port_);
        for (const auto& [inode, fds] : descriptors)
            EXPECT_EQ(left.count(inode), 0u);
    }
    churning = false;
    for (auto& t : churners)
        t.join();

    relay_->Freeze(false);
    EXPECT_EQ(SqlToInt64(SqlOpen(Params())->exec(kProbe).rows.at(0).at(0)), 1);
}

// A request under way when the connection goes: the relay closes it with the
// request unread, which resets it. The failure names the server and that the
// connection was reset, at once; the requests after it fail with the same text.
TEST_F(FirebirdCut, AConnectionResetMidRequestNamesTheServer)
{
    auto s = SqlOpen(Params());
    ASSERT_EQ(SqlToInt64(s->exec(kProbe).rows.at(0).at(0)), 1);
    relay_->Freeze(true);
    auto answer = std::async(std::launch::async, [&] { return s->exec(kProbe); });
    ASSERT_TRUE(WaitFor([&] { return relay_->Held() > 0; }));
    relay_.reset();
    QString first;
    try {
        answer.get();
        FAIL() << "a request on a reset connection succeeded";
    } catch (const SqlNoAnswer& e) {
        if (e.cause() == SqlNoAnswer::TCause::Silence)
            FAIL() << "a reset told as silence: " << e.text().toStdString();
        first = e.text();
    }
    EXPECT_TRUE(first.contains(QRegularExpression(
        QStringLiteral("^Соединение с сервером БД %1 (сброшено|закрыто), запрос прерван").arg(QRegularExpression::escape(Server())))))
        << first.toStdString();
    for (int i = 0; i < 2; ++i) {
        try {
            s->exec(kProbe);
            ADD_FAILURE() << "a reset connection answered";
        } catch (const SqlError& e) {
            EXPECT_EQ(e.text(), first);
        }
    }
}

// The server goes silent while the session lets go of its prepared statements
// after an idle second: that release is cut at its bound, and the next
// request, whether it came during the release or after it, fails with the
// server and the time waited, and no later than the release's bound.
TEST_F(FirebirdCut, TheReleasesCutIsToldByTheNextRequest)
{
    for (const bool during : {true, false}) {
        SCOPED_TRACE(during ? "a request waits behind the release" : "a request after the release");
        relay_->Freeze(false);
        auto s = SqlOpen(Params());
        ASSERT_EQ(SqlToInt64(s->exec(kProbe).rows.at(0).at(0)), 1);  // a prepared select, held
        relay_->Freeze(true);
        // The release is sent a second after the last request, and waits.
        ASSERT_TRUE(WaitFor([&] { return SqlRequestsUnderWay() == 1 && relay_->Held() > 0; }));
        if (!during)
            ASSERT_TRUE(WaitFor([&] { return SqlRequestsUnderWay() == 0; }));
        QElapsedTimer t;
        t.start();
        try {
            s->exec(kProbe);
            FAIL() << "a request to a silent server succeeded";
        } catch (const SqlNoAnswer& e) {
            EXPECT_TRUE(e.text().startsWith(QStringLiteral("Сервер БД %1 не ответил за 3 с").arg(Server())))
                << e.text().toStdString();
        }
        if (during)
            EXPECT_LT(t.elapsed(), kBoundMs + kSlackMs);
        try {
            s->exec(kProbe);
            ADD_FAILURE() << "a cut connection answered";
        } catch (const SqlNoAnswer& e) {
            EXPECT_TRUE(e.text().startsWith(QStringLiteral("Сервер БД %1 не ответил за 3 с").arg(Server())));
        }
    }
}

}  // namespace
