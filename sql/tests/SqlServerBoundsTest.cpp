// The bounds a session sets for a connection that goes silent, on the real
// servers: keep-alive probes on the connection's own socket (Firebird's client
// library sets none of its own), and the server's own bounds, which end a
// session of ours that holds an ACS lock and went silent behind a network that
// passes nothing, so that the ACS's writes go on within about half a minute.
#include "Loopback.h"
#include "SqlSession.h"
#include "TcpRelay.h"
#include "TestServers.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QRegularExpression>

#include <arpa/inet.h>
#include <dirent.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <list>
#include <optional>
#include <set>
#include <thread>

using namespace zv;
using namespace zv::testing;
using zv::test::SetLoopback;

namespace {

std::string NameOf(TestEngine e)
{
    return QString::fromLatin1(TestEngineName(e)).remove(QRegularExpression(QStringLiteral("[^A-Za-z0-9]"))).toStdString();
}

// The session's parameters pointed at the relay's port.
SqlConnectParams Relayed(const TestDatabase& db, const test::TTcpRelay& relay)
{
    SqlConnectParams p = db.connectParams();
    if (db.engine() == TestEngine::Firebird) {
        p.database = QStringLiteral("127.0.0.1/%1:%2").arg(relay.Port()).arg(p.database.section(':', 1));
    } else {
        for (QString& item : p.extra)
            if (item.startsWith(QLatin1String("Port=")))
                item = QStringLiteral("Port=%1").arg(relay.Port());
    }
    return p;
}

std::unique_ptr<test::TTcpRelay> RelayTo(TestEngine e)
{
    const TestServer s = TestServerOf(e);
    return std::make_unique<test::TTcpRelay>("127.0.0.1", 0, s.host.toStdString(), s.port);
}

// The descriptors of this process connected to 127.0.0.1:`port`, one per socket.
std::vector<int> SocketsTo(int port)
{
    std::vector<int> out;
    std::set<ino_t> seen;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr)
        return out;
    while (const dirent* e = readdir(dir)) {
        char* end = nullptr;
        const long fd = std::strtol(e->d_name, &end, 10);
        if (end == e->d_name || *end != '\0')
            continue;
        struct stat st {};
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        if (fstat(static_cast<int>(fd), &st) != 0 || !S_ISSOCK(st.st_mode)
            || getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &length) != 0
            || peer.sin_family != AF_INET || ntohs(peer.sin_port) != port || !seen.insert(st.st_ino).second)
            continue;
        out.push_back(static_cast<int>(fd));
    }
    closedir(dir);
    return out;
}

int IntOption(int fd, int level, int name)
{
    int value = -1;
    socklen_t length = sizeof value;
    return getsockopt(fd, level, name, &value, &length) == 0 ? value : -1;
}

class SqlAliveChecksTest : public ::testing::TestWithParam<TestEngine> {};

// Joins each connection accepted on `listener` (a socket of another network
// namespace) to a new connection to the server, made by the bridge's own
// threads in this one, and passes bytes both ways until it goes.
class TBridge {
public:
    TBridge(int listener, int serverPort) : listener_(listener), port_(serverPort), thread_([this] { Accept(); }) {}
    ~TBridge()
    {
        stop_ = true;
        thread_.join();
        for (std::thread& t : pumps_)
            t.join();
    }

private:
    void Accept()
    {
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<uint16_t>(port_));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                close(client);
                close(server);
                continue;
            }
            pumps_.emplace_back([this, client, server] { Pump(client, server); });
        }
    }

    void Pump(int client, int server)
    {
        char buffer[65536];
        while (!stop_) {
            pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            if (poll(p, 2, 100) <= 0)
                continue;
            bool ended = false;
            for (int i = 0; i < 2 && !ended; ++i) {
                if (p[i].revents == 0)
                    continue;
                const ssize_t n = recv(p[i].fd, buffer, sizeof buffer, 0);
                ended = n <= 0 || send(p[1 - i].fd, buffer, static_cast<size_t>(n), MSG_NOSIGNAL) != n;
            }
            if (ended)
                break;
        }
        close(client);
        close(server);
    }

    int listener_;
    int port_;
    std::atomic<bool> stop_{false};
    std::list<std::thread> pumps_;
    std::thread thread_;
};

// A server host that drops off the network while a long request waits: the
// session runs in a network namespace of its own, joined to the server by a
// bridge, whose loopback then goes down (nothing is acknowledged or refused
// any more). The connection's keep-alive and its bound on unacknowledged data
// end the request long before its own bound.
TEST_P(SqlAliveChecksTest, ALongRequestToAHostThatDropsOffEndsWithinAboutHalfAMinute)
{
    std::unique_ptr<TestDatabase> db;
    ZV_TEST_DATABASE(db, GetParam());
    constexpr int kLongBoundMs = 180000;
    std::promise<int> listening;  // the namespace's listener, or -1
    std::promise<void> bridged;
    struct TOutcome {
        QString skipped;
        QString text;
        qint64 ms = -1;
    };
    auto client = std::async(std::launch::async, [&]() -> TOutcome {
        if (unshare(CLONE_NEWNET) != 0 || !SetLoopback(true)) {
            listening.set_value(-1);
            return {QStringLiteral("no network namespace of its own here: %1").arg(QString::fromLocal8Bit(std::strerror(errno)))};
        }
        const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 4) != 0
            || getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
            listening.set_value(-1);
            return {QStringLiteral("no listener in the namespace")};
        }
        listening.set_value(listener);
        bridged.get_future().wait();
        TOutcome out;
        SqlConnectParams p = db->connectParams();
        const int port = ntohs(a.sin_port);
        if (db->engine() == TestEngine::Firebird) {
            p.database = QStringLiteral("127.0.0.1/%1:%2").arg(port).arg(p.database.section(':', 1));
        } else {
            for (QString& item : p.extra)
                if (item.startsWith(QLatin1String("Port=")))
                    item = QStringLiteral("Port=%1").arg(port);
        }
        auto s = SqlOpen(p);
        if (!s->ping())
            return {QString(), QStringLiteral("no answer before the drop")};
        SqlLongRequests longer(*s, kLongBoundMs);
        SetLoopback(false);
        QElapsedTimer t;
        t.start();
        try {
            s->exec(db->engine() == TestEngine::Firebird ? QStringLiteral("SELECT 1 FROM RDB$DATABASE")
                                                         : QStringLiteral("SELECT 1"));
            out.text = QStringLiteral("answered");
        } catch (const SqlError& e) {
            out.text = e.text();
        }
        out.ms = t.elapsed();
        close(listener);
        return out;
    });
    const int listener = listening.get_future().get();
    std::optional<TBridge> bridge;
    if (listener >= 0)
        bridge.emplace(listener, TestServerOf(GetParam()).port);
    bridged.set_value();
    const TOutcome out = client.get();
    if (!out.skipped.isEmpty())
        GTEST_SKIP() << out.skipped.toStdString();
    std::cout << "[ measure ] " << TestEngineName(GetParam()) << ": a request to a host that dropped off ended after "
              << out.ms << " ms: " << out.text.toStdString() << "\n";
    EXPECT_NE(out.text, QStringLiteral("answered"));
    // The text says which server and how long, as for any other bound, also
    // where the client library itself says only that it could not read.
    EXPECT_TRUE(out.text.contains(QRegularExpression(QStringLiteral("^Сервер БД 127\\.0\\.0\\.1:\\d+ не ответил за \\d+ с"))))
        << out.text.toStdString();
    EXPECT_GE(out.ms, 0);
    EXPECT_LT(out.ms, kLongBoundMs / 2) << "the drop was noticed only by the request's own bound";
}

// The probes notice a host that drops off within about half a minute: idle
// time, then the probes; data left unacknowledged ends the connection as soon.
TEST_P(SqlAliveChecksTest, TheSessionsOwnSocketNoticesAHostThatDropsOffWithinHalfAMinute)
{
    std::unique_ptr<TestDatabase> db;
    ZV_TEST_DATABASE(db, GetParam());
    const auto relay = RelayTo(GetParam());
    ASSERT_TRUE(relay->Listening());
    auto s = SqlOpen(Relayed(*db, *relay));
    s->ping();

    const std::vector<int> sockets = SocketsTo(relay->Port());
    ASSERT_EQ(sockets.size(), 1u) << "one connection of the session to the server";
    const int fd = sockets.front();
    EXPECT_EQ(IntOption(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
    const int idle = IntOption(fd, IPPROTO_TCP, TCP_KEEPIDLE);
    const int interval = IntOption(fd, IPPROTO_TCP, TCP_KEEPINTVL);
    const int count = IntOption(fd, IPPROTO_TCP, TCP_KEEPCNT);
    EXPECT_GT(idle, 0);
    EXPECT_GT(interval, 0);
    EXPECT_GT(count, 0);
    EXPECT_LE(idle + interval * count, 35);
    const int unacked = IntOption(fd, IPPROTO_TCP, TCP_USER_TIMEOUT);
    EXPECT_GT(unacked, 0);
    EXPECT_LE(unacked, 35000);
}

INSTANTIATE_TEST_SUITE_P(Engines, SqlAliveChecksTest,
                         ::testing::Values(TestEngine::Firebird, TestEngine::MySql, TestEngine::PostgreSql),
                         [](const auto& info) { return NameOf(info.param); });

// A step of ours that holds a lock on an ACS table until its transaction
// ends, and a write of the ACS that needs that lock.
struct TLockCase {
    TestEngine engine;
    const char* holdLock;  // run by our session inside its transaction
    const char* acsWrite;
    const char* acsId;     // the ACS session's own connection id
    const char* waiting;   // whether connection :id waits for a lock
    int queued;            // the rows the step leaves in the queue once committed
};

TLockCase LockCaseOf(TestEngine e)
{
    if (e == TestEngine::PostgreSql)
        return {e, "LOCK TABLE acs IN SHARE ROW EXCLUSIVE MODE", "INSERT INTO acs (id, name) VALUES (10, 'new')",
                "SELECT pg_backend_pid()", "SELECT COUNT(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock' AND pid = :id",
                0};
    // A refill's queueing reads the ACS table under shared row locks.
    return {e, "INSERT INTO queue (id) SELECT id FROM acs", "UPDATE acs SET name = 'renamed' WHERE id = 2", "SELECT CONNECTION_ID()",
            "SELECT COUNT(*) FROM information_schema.INNODB_TRX WHERE trx_state = 'LOCK WAIT' AND trx_mysql_thread_id = :id",
            3};
}

class SqlSilentLockTest : public ::testing::TestWithParam<TestEngine> {};

TEST_P(SqlSilentLockTest, TheServerDropsASilentSessionOfOursAndItsLocksWithinHalfAMinute)
{
    const TLockCase c = LockCaseOf(GetParam());
    std::unique_ptr<TestDatabase> db;
    ZV_TEST_DATABASE(db, c.engine);
    const auto relay = RelayTo(c.engine);
    ASSERT_TRUE(relay->Listening());

    SqlConnectParams acsParams = db->connectParams();
    acsParams.commandTimeoutMs = 120000;
    const auto acs = SqlOpen(acsParams);
    acs->exec(QStringLiteral("CREATE TABLE acs (id INTEGER PRIMARY KEY, name VARCHAR(40))"));
    acs->exec(QStringLiteral("CREATE TABLE queue (id INTEGER)"));
    acs->exec(QStringLiteral("INSERT INTO acs (id, name) VALUES (1, 'a'), (2, 'b'), (3, 'c')"));
    if (c.engine != TestEngine::PostgreSql)
        acs->exec(QStringLiteral("SET SESSION innodb_lock_wait_timeout = 120"));
    const auto monitor = db->open();
    const SqlValue acsId = acs->exec(QString::fromLatin1(c.acsId)).rows.at(0).at(0);

    SqlConnectParams oursParams = Relayed(*db, *relay);
    oursParams.commandTimeoutMs = 2000;
    oursParams.answerGraceMs = 2000;
    const QString server = QStringLiteral("127.0.0.1:%1").arg(relay->Port());
    auto ours = SqlOpen(oursParams);
    ours->begin();
    ours->exec(QString::fromLatin1(c.holdLock));

    // The network passes nothing from here on; the ACS writes meanwhile.
    relay->Freeze(true);
    QElapsedTimer waited;
    waited.start();
    auto write = std::async(std::launch::async, [&] { acs->exec(QString::fromLatin1(c.acsWrite)); });
    bool blocked = false;
    while (!blocked && waited.elapsed() < 20000
           && write.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
        blocked = SqlToInt64(monitor->exec(QString::fromLatin1(c.waiting), {acsId}).rows.at(0).at(0)) > 0;
    EXPECT_TRUE(blocked) << "the ACS's write did not wait for our lock";

    // Our side gives up by its own bound and names the server.
    try {
        ours->commit();
        ADD_FAILURE() << "a commit through a silent network succeeded";
    } catch (const SqlNoAnswer& e) {
        EXPECT_TRUE(e.text().startsWith(QStringLiteral("Сервер БД %1 не ответил за").arg(server))) << e.text().toStdString();
    }

    // The server ends our session by itself, and the ACS's write goes through.
    ASSERT_EQ(write.wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << "the ACS's write still waits behind a silent session of ours";
    EXPECT_NO_THROW(write.get());
    std::cout << "[ measure ] " << TestEngineName(c.engine) << ": the ACS's write waited " << waited.elapsed()
              << " ms behind a silent session of ours\n";

    // Once the network passes again, a new session does the step as before.
    relay->Freeze(false);
    ours.reset();
    ours = SqlOpen(oursParams);
    ours->begin();
    ours->exec(QString::fromLatin1(c.holdLock));
    ours->commit();
    EXPECT_EQ(SqlToInt64(ours->exec(QStringLiteral("SELECT COUNT(*) FROM queue")).rows.at(0).at(0)), c.queued);
    acs->exec(QStringLiteral("UPDATE acs SET name = 'again' WHERE id = 3"));
}

INSTANTIATE_TEST_SUITE_P(Engines, SqlSilentLockTest, ::testing::Values(TestEngine::PostgreSql, TestEngine::MySql),
                         [](const auto& info) { return NameOf(info.param); });

}  // namespace
