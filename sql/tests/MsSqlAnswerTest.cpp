// A SQL Server session through the real unixODBC + FreeTDS stack against the
// stand-in: statements answered, and a server that goes silent mid-request,
// ended within the request's bound whatever FreeTDS does with its attention,
// or at once by the close, from another thread; a new session then works.
#include "AnswerWatch.h"
#include "MsSqlStandIn.h"
#include "SqlSession.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <future>

using namespace zv;
using zv::test::TMsSqlStandIn;

namespace {

// What a sanitizer build on a loaded machine may add to a bound.
constexpr qint64 kSlackMs = 6000;

SqlConnectParams Params(const TMsSqlStandIn& server, int commandTimeoutMs = 8000,
                        int graceMs = SqlConnectParams::kAnswerGraceMs) {
    SqlConnectParams p;
    p.driverName = "MSSQL";
    p.database = "ACS";
    p.userName = "sa";
    p.password = "secret";
    p.userSet = true;
    p.extra = {"Server=" + server.Server(), "LoginTimeout=5"};
    p.commandTimeoutMs = commandTimeoutMs;
    p.answerGraceMs = graceMs;
    return p;
}

TEST(MsSqlStandIn, AnAcceptedSessionRunsItsStatements) {
    TMsSqlStandIn server;
    const auto s = SqlOpen(Params(server));
    const SqlResult r = s->exec("SELECT 7");
    ASSERT_EQ(r.rows.size(), 1u);
    EXPECT_EQ(SqlToInt64(r.rows[0][0]), 7);
    EXPECT_THROW(s->exec("SELECT name FROM sys.tables"), SqlError);
    EXPECT_EQ(SqlToInt64(s->exec("SELECT 8").rows.at(0).at(0)), 8);
}

QString Named(const TMsSqlStandIn& server, int seconds) {
    return QStringLiteral("Сервер БД %1:%2 не ответил за %3 с, запрос прерван, соединение будет открыто заново: ")
        .arg(QString::fromStdString(server.Address()))
        .arg(server.Port())
        .arg(seconds);
}

// The request's bound ends it: the time-out and the grace when the grace is the
// shorter (the cut comes before FreeTDS gives up its attention), or FreeTDS's
// own drop after its time-out twice when that comes first. Either way the
// connection is gone, the text names the server and the time, and a new
// session works once the server answers again.
TEST(MsSqlSilence, ARequestEndsWithinItsBoundNamingTheServerAndANewSessionWorks) {
    const struct {
        const char* name;
        int timeoutMs;
        int graceMs;
        int endsAtSec;  // as the text says
    } cases[] = {
        {"cut at the time-out and the grace", 4000, 1000, 5},
        {"dropped by FreeTDS after its attention", 2000, 30000, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TMsSqlStandIn server;
        auto s = SqlOpen(Params(server, c.timeoutMs, c.graceMs));
        ASSERT_EQ(SqlToInt64(s->exec("SELECT 1").rows.at(0).at(0)), 1);
        server.SetSilent(true);
        QElapsedTimer clock;
        clock.start();
        try {
            s->exec("SELECT 2");
            ADD_FAILURE() << "a request to a silent server succeeded";
        } catch (const SqlNoAnswer& e) {
            const qint64 took = clock.elapsed();
            EXPECT_GE(took, c.endsAtSec * 1000 - 100);
            EXPECT_LT(took, c.endsAtSec * 1000 + kSlackMs);
            if (c.graceMs < c.timeoutMs) {  // FreeTDS would have waited for its attention until twice the time-out
                EXPECT_LT(took, 2 * c.timeoutMs);
            }
            // The whole seconds waited: those of the bound, or a few more on a busy machine.
            bool named = false;
            for (int seconds = c.endsAtSec; seconds <= c.endsAtSec + kSlackMs / 1000; ++seconds)
                named = named || e.text().startsWith(Named(server, seconds));
            EXPECT_TRUE(named) << e.text().toStdString();
        } catch (const SqlError& e) {
            ADD_FAILURE() << "not told as the server's silence: " << e.text().toStdString();
        }
        EXPECT_GE(server.Unanswered(), 1);
        // The connection is given up: the next request fails without waiting again.
        clock.restart();
        EXPECT_THROW(s->exec("SELECT 3"), SqlError);
        EXPECT_LT(clock.elapsed(), kSlackMs);
        s.reset();

        server.SetSilent(false);
        auto fresh = SqlOpen(Params(server, c.timeoutMs, c.graceMs));
        EXPECT_EQ(SqlToInt64(fresh->exec("SELECT 4").rows.at(0).at(0)), 4);
    }
}

// The close ends a request under way from its own thread, at once or at its
// closing bound, long before the request's own bound.
TEST(MsSqlSilence, TheCloseCutsARequestFromAnotherThread) {
    const struct {
        const char* name;
        std::function<void()> close;
        std::function<void()> after;
    } cases[] = {
        {"abandoned", [] { SqlAbandonRequests(); }, [] {}},
        {"closing", [] { SqlBeginClosing(std::chrono::milliseconds(500), std::chrono::milliseconds(500)); },
         [] { SqlEndClosing(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TMsSqlStandIn server;
        auto s = SqlOpen(Params(server, 60000));
        server.SetSilent(true);
        auto request = std::async(std::launch::async, [&] { return s->exec("SELECT 2"); });
        ASSERT_TRUE(server.WaitForUnanswered(1, std::chrono::seconds(30)));
        QElapsedTimer clock;
        clock.start();
        c.close();
        try {
            request.get();
            ADD_FAILURE() << "a request to a silent server succeeded";
        } catch (const SqlNoAnswer& e) {
            EXPECT_TRUE(e.text().startsWith(QStringLiteral("Сервер БД %1:%2 не ответил за ")
                                                .arg(QString::fromStdString(server.Address()))
                                                .arg(server.Port())))
                << e.text().toStdString();
        } catch (const SqlError& e) {
            ADD_FAILURE() << "not told as the server's silence: " << e.text().toStdString();
        }
        EXPECT_LT(clock.elapsed(), kSlackMs);
        c.after();
        s.reset();

        server.SetSilent(false);
        auto fresh = SqlOpen(Params(server));
        EXPECT_EQ(SqlToInt64(fresh->exec("SELECT 5").rows.at(0).at(0)), 5);
    }
}

}  // namespace
