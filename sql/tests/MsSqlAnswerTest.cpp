// A SQL Server session through the real unixODBC + FreeTDS stack against the
// stand-in: statements answered, and a server that goes silent mid-request,
// ended within the request's bound whatever FreeTDS does with its attention,
// or at once by the close, from another thread; a new session then works. A
// connection reset, a login refused; sessions opened on several threads.
#include "AnswerWatch.h"
#include "MsSqlStandIn.h"
#include "RawTcpPeer.h"
#include "SqlFault.h"
#include "SqlSession.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <future>
#include <thread>
#include <vector>

using namespace zv;
using zv::test::TMsSqlStandIn;
using zv::test::TRawTcpPeer;

namespace {

// What a sanitizer build on a loaded machine may add to a bound.
constexpr qint64 kSlackMs = 6000;

// `server` as the kinds name it ("host,port").
SqlConnectParams Params(const QString& server, int commandTimeoutMs = 8000,
                        int graceMs = SqlConnectParams::kAnswerGraceMs) {
    SqlConnectParams p;
    p.driverName = "MSSQL";
    p.database = "ACS";
    p.userName = "sa";
    p.password = "secret";
    p.userSet = true;
    p.extra = {"Server=" + server, "LoginTimeout=5"};
    p.commandTimeoutMs = commandTimeoutMs;
    p.answerGraceMs = graceMs;
    return p;
}

SqlConnectParams Params(const TMsSqlStandIn& server, int commandTimeoutMs = 8000,
                        int graceMs = SqlConnectParams::kAnswerGraceMs) {
    return Params(server.Server(), commandTimeoutMs, graceMs);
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

// A connection reset under a request is told as a reset, with its server, not
// as silence; a new session works.
TEST(MsSqlLostConnection, AResetConnectionIsNamedAsResetWithItsServer) {
    TMsSqlStandIn server;
    auto s = SqlOpen(Params(server));
    ASSERT_EQ(SqlToInt64(s->exec("SELECT 1").rows.at(0).at(0)), 1);
    server.SetResetting(true);
    try {
        s->exec("SELECT 2");
        ADD_FAILURE() << "a request on a reset connection succeeded";
    } catch (const SqlNoAnswer& e) {
        EXPECT_EQ(e.cause(), SqlNoAnswer::TCause::Reset) << e.text().toStdString();
        EXPECT_TRUE(e.text().startsWith(QStringLiteral("Соединение с сервером БД %1:%2 сброшено, запрос прерван")
                                            .arg(QString::fromStdString(server.Address()))
                                            .arg(server.Port())))
            << e.text().toStdString();
        EXPECT_EQ(SqlFaultOf(SqlFamily::MsSql, e), TSqlFault::Reset);
    }
    server.SetResetting(false);
    EXPECT_EQ(SqlToInt64(SqlOpen(Params(server))->exec("SELECT 3").rows.at(0).at(0)), 3);
}

// A login the server refuses, as FreeTDS reports it: a wrong login is not
// tried again; a database the server cannot open for the login (one that does
// not exist, or one still being recovered after the server started: the
// server says the same) is.
TEST(MsSqlLogin, ARefusedLoginIsWrongSettingsAndADatabaseNotOpenYetIsTriedAgain) {
    const QString loginFailed = QStringLiteral("Login failed for user 'sa'.");
    const struct {
        const char* name;
        std::vector<test::TdsError> errors;
        long long code;
        bool wrongSettings;
    } cases[] = {
        {"login failed", {{18456, 14, loginFailed}}, 18456, true},
        {"locked out", {{18486, 14, QStringLiteral("Login failed for user 'sa' because the account is currently locked out. "
                                                   "The system administrator can unlock it.")}},
         18486, true},
        {"database cannot be opened",
         {{4060, 11, QStringLiteral("Cannot open database \"ACS\" requested by the login. The login failed.")}, {18456, 14, loginFailed}},
         4060, false},
        {"being recovered", {{922, 14, QStringLiteral("Database 'ACS' is being recovered. Waiting until recovery is finished.")}},
         922, false},
    };
    // Nothing listening: tried again, the server named.
    {
        SqlConnectParams closed;
        QString named;
        {
            const TMsSqlStandIn gone;
            closed = Params(gone);
            named = QStringLiteral("Сервер БД %1:%2 не принял соединение: ")
                        .arg(QString::fromStdString(gone.Address()))
                        .arg(gone.Port());
        }
        try {
            SqlOpen(closed);
            ADD_FAILURE() << "a connection to a closed port opened";
        } catch (const SqlError& e) {
            EXPECT_TRUE(e.text().startsWith(named)) << e.text().toStdString();
            EXPECT_FALSE(SqlWrongSettings(SqlFamily::MsSql, e)) << e.text().toStdString();
        }
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TMsSqlStandIn::TOptions o;
        o.loginRefusal = c.errors;
        TMsSqlStandIn server(o);
        try {
            SqlOpen(Params(server));
            ADD_FAILURE() << "the login went through";
        } catch (const SqlError& e) {
            EXPECT_EQ(e.nativeCode(), c.code) << e.text().toStdString();
            EXPECT_TRUE(e.text().contains(c.errors.front().text)) << e.text().toStdString();
            EXPECT_EQ(SqlWrongSettings(SqlFamily::MsSql, e), c.wrongSettings) << e.text().toStdString();
        }
    }
}

// SQL Server sessions open one at a time in the process (unixODBC's driver
// manager shares unguarded buffers between opens): opens on several threads at
// once all succeed, each after the other (worth running in a ThreadSanitizer
// build too: there, opens at once showed the driver manager's race before they
// took turns); an open waiting for its turn behind one that hangs is ended by
// the program's close at once.
TEST(MsSqlOpen, SessionsOpenedOnSeveralThreadsAtOnceAllWorkAndClose) {
    // Servers on hosts of their own, so that nothing else makes the opens take turns.
    TMsSqlStandIn::TOptions other;
    other.address = test::OtherLoopbackAddress();
    TMsSqlStandIn servers[] = {TMsSqlStandIn(), TMsSqlStandIn(other)};
    for (int round = 0; round < 3; ++round) {
        std::vector<std::future<std::unique_ptr<SqlSession>>> opens;
        for (int i = 0; i < 4; ++i)
            opens.push_back(std::async(std::launch::async, [&, i] { return SqlOpen(Params(servers[i % 2])); }));
        std::vector<std::unique_ptr<SqlSession>> sessions;
        for (auto& open : opens)
            sessions.push_back(open.get());
        std::vector<std::future<qint64>> answers;
        for (size_t i = 0; i < sessions.size(); ++i)
            answers.push_back(std::async(std::launch::async, [&, i] {
                return SqlToInt64(sessions[i]->exec(QStringLiteral("SELECT %1").arg(i + 1)).rows.at(0).at(0));
            }));
        for (size_t i = 0; i < answers.size(); ++i)
            EXPECT_EQ(answers[i].get(), qint64(i + 1));
        std::vector<std::future<void>> closes;
        for (auto& s : sessions)
            closes.push_back(std::async(std::launch::async, [&s] { s.reset(); }));
        for (auto& close : closes)
            close.get();
    }
}

// One open hangs on a server that never answers its login; the next one,
// waiting for its turn, is ended by the close at once, long before the first
// one's bound.
TEST(MsSqlOpen, TheCloseEndsAnOpenWaitingForItsTurn) {
    TRawTcpPeer silent(TRawTcpPeer::Silent(), test::OtherLoopbackAddress(), 0);
    TMsSqlStandIn answering;
    auto hanging = std::async(std::launch::async, [&] {
        return SqlOpen(Params(QStringLiteral("%1,%2").arg(QString::fromStdString(silent.Address())).arg(silent.Port())));
    });
    while (silent.Accepted() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto waiting = std::async(std::launch::async, [&] { return SqlOpen(Params(answering)); });
    while (SqlRequestsUnderWay() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    SqlAbandonRequests();
    try {
        waiting.get();
        ADD_FAILURE() << "the open went on after the close";
    } catch (const SqlError& e) {
        EXPECT_EQ(e.text(), QStringLiteral("Подключение к БД прервано: программа завершается"));
    }
    EXPECT_EQ(answering.Accepted(), 0);
    EXPECT_THROW(hanging.get(), SqlError);
    // Once the turn is free, opens go on as ever.
    EXPECT_EQ(SqlToInt64(SqlOpen(Params(answering))->exec("SELECT 9").rows.at(0).at(0)), 9);
}

}  // namespace
