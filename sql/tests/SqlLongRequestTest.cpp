// A long request of a MariaDB session (a refill, an installation) waits for
// as long as its raised answer bound, past the client library's own read
// time-out of a minute: a slow statement is answered, and a silent server ends
// the request at the bound with the text that names the server and the time.
// Where the server bounds a statement itself (MariaDB, PostgreSQL), a long
// request has its bound there too, and the command time-out is back for the
// statements after it: the server then ends a slow one, and the text says so.
#include "SqlFault.h"
#include "SqlSession.h"
#include "TcpRelay.h"
#include "TestServers.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <future>

using namespace zv;
using namespace zv::testing;

namespace {

constexpr int kBoundMs = 70000;  // longer than the library's read time-out

TEST(SqlLongRequestTest, AMariaDbRequestWaitsForItsRaisedBoundNotForTheLibrarysReadTimeOut)
{
    std::unique_ptr<TestDatabase> db;
    ZV_TEST_DATABASE(db, TestEngine::MySql);
    const TestServer server = TestServerOf(TestEngine::MySql);
    test::TTcpRelay relay("127.0.0.1", 0, server.host.toStdString(), server.port);
    ASSERT_TRUE(relay.Listening());

    SqlConnectParams relayed = db->connectParams();
    for (QString& item : relayed.extra)
        if (item.startsWith(QLatin1String("Port=")))
            item = QStringLiteral("Port=%1").arg(relay.Port());
    auto silent = SqlOpen(relayed);
    auto slow = db->open();
    ASSERT_TRUE(silent->ping());

    // Both wait at once: a statement that runs longer than the library's read
    // time-out, and a request to a server that never answers.
    QElapsedTimer t;
    t.start();
    auto answered = std::async(std::launch::async, [&] {
        SqlLongRequests longer(*slow, kBoundMs);
        return SqlToInt64(slow->exec(QStringLiteral("SELECT SLEEP(65)"), {}, kBoundMs).rows.at(0).at(0));
    });
    relay.Freeze(true);
    auto given = std::async(std::launch::async, [&]() -> QString {
        SqlLongRequests longer(*silent, kBoundMs);
        try {
            silent->exec(QStringLiteral("SELECT 1"));
            return QStringLiteral("answered");
        } catch (const SqlNoAnswer& e) {
            return e.text();
        } catch (const SqlError& e) {
            return QStringLiteral("not as the server's silence: ") + e.text();
        }
    });

    EXPECT_EQ(answered.get(), 0);
    const QString text = given.get();
    EXPECT_TRUE(text.startsWith(QStringLiteral("Сервер БД 127.0.0.1:%1 не ответил за %2 с, запрос прерван")
                                    .arg(relay.Port())
                                    .arg(kBoundMs / 1000)))
        << text.toStdString();
    EXPECT_GE(t.elapsed(), kBoundMs - 1000);
}

class SqlServerSideBound : public ::testing::TestWithParam<TestEngine> {};

TEST_P(SqlServerSideBound, ALongRequestHasItsBoundOnTheServerTooAndGivesItBackAfterwards)
{
    std::unique_ptr<TestDatabase> db;
    ZV_TEST_DATABASE(db, GetParam());
    SqlConnectParams p = db->connectParams();
    p.commandTimeoutMs = 1000;
    // Ample for the server's own answer to come back however loaded the machine.
    p.answerGraceMs = 10000;
    auto s = SqlOpen(p);
    const QString slow = GetParam() == TestEngine::PostgreSql ? QStringLiteral("SELECT 1 FROM pg_sleep(3)")
                                                              : QStringLiteral("SELECT SLEEP(3)");
    {
        SqlLongRequests longer(*s, 25000);  // 15 s on the server
        EXPECT_NO_THROW(s->exec(slow));
    }
    const TestServer server = TestServerOf(GetParam());
    try {
        s->exec(slow);
        ADD_FAILURE() << "a statement past its time-out was answered";
    } catch (const SqlNoAnswer& e) {
        ADD_FAILURE() << "given up as the server's silence: " << e.text().toStdString();
    } catch (const SqlError& e) {
        EXPECT_EQ(SqlFaultOf(s->family(), e), TSqlFault::ServerTimeout) << e.text().toStdString();
        EXPECT_TRUE(e.text().startsWith(QStringLiteral("Сервер БД %1:%2 прервал запрос по своему ограничению времени (1 с): ")
                                            .arg(server.host)
                                            .arg(server.port)))
            << e.text().toStdString();
    }
    // The server ended the statement, not the connection.
    EXPECT_TRUE(s->ping());
}

INSTANTIATE_TEST_SUITE_P(Engines, SqlServerSideBound, ::testing::Values(TestEngine::MySql, TestEngine::PostgreSql),
                         [](const ::testing::TestParamInfo<TestEngine>& i) {
                             return i.param == TestEngine::PostgreSql ? std::string("PostgreSql") : std::string("MariaDb");
                         });

}  // namespace
