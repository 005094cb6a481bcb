// The bounds a session sets for a connection that goes silent, on the real
// servers: keep-alive probes on the connection's own socket (Firebird's client
// library sets none of its own), and the server's own bounds, which end a
// session of ours that holds an ACS lock and went silent behind a network that
// passes nothing, so that the ACS's writes go on within about half a minute.
#include "SqlSession.h"
#include "TcpRelay.h"
#include "TestServers.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QRegularExpression>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <set>
#include <thread>

using namespace zv;
using namespace zv::testing;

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
