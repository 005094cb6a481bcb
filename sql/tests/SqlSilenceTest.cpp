// Sessions on each real server (Firebird, MariaDB, PostgreSQL) through a relay
// that freezes: it keeps both connections open and passes nothing, as a server
// that hangs or a box on the path that keeps the connection up. Every request
// ends within its answer bound with a text that names the server and the
// time waited; a raised bound lets a slow answer through; the close abandons
// a request at once; and a thawed relay serves a new session.
#include "SqlSession.h"
#include "AnswerWatch.h"
#include "TcpRelay.h"
#include "TestServers.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QRegularExpression>

#include <future>
#include <thread>

using namespace zv;
using namespace zv::testing;

namespace {

constexpr int kTimeoutMs = 1000;
constexpr int kGraceMs = 2000;
// What a sanitizer build may add to a bound before the request has ended.
constexpr qint64 kSlackMs = 6000;

struct TRelayed {
    std::unique_ptr<TestDatabase> db;
    std::unique_ptr<test::TTcpRelay> relay;

    // The database's parameters, pointed at the relay, with short bounds.
    SqlConnectParams Params() const
    {
        SqlConnectParams p = db->connectParams();
        if (db->engine() == TestEngine::Firebird) {
            p.database = QStringLiteral("127.0.0.1/%1:%2").arg(relay->Port()).arg(p.database.section(':', 1));
        } else {
            for (QString& item : p.extra)
                if (item.startsWith(QLatin1String("Port=")))
                    item = QStringLiteral("Port=%1").arg(relay->Port());
        }
        p.commandTimeoutMs = kTimeoutMs;
        p.answerGraceMs = kGraceMs;
        return p;
    }
    QString Server() const { return QStringLiteral("127.0.0.1:%1").arg(relay->Port()); }
};

QString ProbeOf(TestEngine e)
{
    return e == TestEngine::Firebird ? QStringLiteral("SELECT 1 FROM RDB$DATABASE") : QStringLiteral("SELECT 1");
}

class SqlSilenceTest : public ::testing::TestWithParam<TestEngine> {
protected:
    void SetUp() override
    {
        ZV_TEST_DATABASE(r.db, GetParam());
        const TestServer s = TestServerOf(GetParam());
        r.relay = std::make_unique<test::TTcpRelay>("127.0.0.1", 0, s.host.toStdString(), s.port);
        ASSERT_TRUE(r.relay->Listening());
    }

    TRelayed r;
};

TEST_P(SqlSilenceTest, AFrozenServerEndsEachRequestWithinItsBoundAndAThawedOneServesANewSession)
{
    const QString probe = ProbeOf(GetParam());
    auto cut = SqlOpen(r.Params());
    auto idle = SqlOpen(r.Params());
    ASSERT_EQ(SqlToInt64(cut->exec(probe).rows.at(0).at(0)), 1);
    ASSERT_EQ(SqlToInt64(idle->exec(probe).rows.at(0).at(0)), 1);

    r.relay->Freeze(true);
    QElapsedTimer t;
    t.start();
    try {
        cut->exec(probe);
        FAIL() << "a request to a silent server succeeded";
    } catch (const SqlError& e) {
        const qint64 took = t.elapsed();
        EXPECT_GE(took, kTimeoutMs + kGraceMs - 100);
        EXPECT_LT(took, kTimeoutMs + kGraceMs + kSlackMs);
        EXPECT_TRUE(e.text().startsWith(QStringLiteral("Сервер БД %1 не ответил за 3 с").arg(r.Server())))
            << e.text().toStdString();
    }
    // The connection is given up: the next request fails without waiting again.
    t.restart();
    EXPECT_THROW(cut->exec(probe), SqlError);
    EXPECT_LT(t.elapsed(), kTimeoutMs + kGraceMs + kSlackMs);

    // A session with nothing under way goes within the bound as well (a
    // Firebird detach waits for the server's answer).
    t.restart();
    idle.reset();
    cut.reset();
    EXPECT_LT(t.elapsed(), 2 * (kTimeoutMs + kGraceMs) + kSlackMs);

    r.relay->Freeze(false);
    auto fresh = SqlOpen(r.Params());
    EXPECT_EQ(SqlToInt64(fresh->exec(probe).rows.at(0).at(0)), 1);
}

TEST_P(SqlSilenceTest, ARaisedBoundLetsASlowAnswerThroughAndTheCloseAbandonsAtOnce)
{
    const QString probe = ProbeOf(GetParam());
    auto s = SqlOpen(r.Params());
    ASSERT_EQ(SqlToInt64(s->exec(probe).rows.at(0).at(0)), 1);

    // Held back longer than the plain bound, answered under the raised one.
    {
        SqlLongRequests longer(*s, 60000);
        r.relay->Freeze(true);
        auto answer = std::async(std::launch::async, [&] { return s->exec(probe); });
        std::this_thread::sleep_for(std::chrono::milliseconds(2 * (kTimeoutMs + kGraceMs)));
        r.relay->Freeze(false);
        EXPECT_EQ(SqlToInt64(answer.get().rows.at(0).at(0)), 1);
    }

    // The close does not wait for the bound.
    {
        SqlLongRequests longer(*s, 60000);
        r.relay->Freeze(true);
        QElapsedTimer t;
        t.start();
        auto answer = std::async(std::launch::async, [&] { return s->exec(probe); });
        while (SqlRequestsUnderWay() == 0 && t.elapsed() < 10000)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        SqlAbandonRequests();
        EXPECT_THROW(answer.get(), SqlError);
        EXPECT_LT(t.elapsed(), kSlackMs);
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, SqlSilenceTest,
                         ::testing::Values(TestEngine::Firebird, TestEngine::MySql, TestEngine::PostgreSql),
                         [](const auto& info) {
                             return QString::fromLatin1(TestEngineName(info.param))
                                 .remove(QRegularExpression(QStringLiteral("[^A-Za-z0-9]")))
                                 .toStdString();
                         });

}  // namespace
