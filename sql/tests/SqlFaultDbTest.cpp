// The faults the real servers give, as the sessions tell them: logins refused
// for what only a person can change (not tried again) against those that may
// pass; a statement the server ended at its own time-out; a connection reset
// on the way or closed by the server, each named with its server; and a
// server-side setting a server refuses, which leaves the session working
// under its other bounds and is told once per server.
#include "QtPrinters.h"
#include "SqlFault.h"
#include "SqlSession.h"
#include "TcpRelay.h"
#include "TestServers.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpServer>

#include <functional>
#include <future>

using namespace zv;
using namespace zv::testing;

namespace {

constexpr int kTimeoutMs = 1000;
constexpr int kGraceMs = 2000;

std::string NameOf(TestEngine e)
{
    return GtestName(TestEngineName(e));
}

QString RandomName(const char* prefix)
{
    return QStringLiteral("%1_%2").arg(QLatin1String(prefix)).arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
}

// The database's parameters pointed at another port of the same host.
SqlConnectParams AtPort(const TestDatabase& db, int port)
{
    SqlConnectParams p = db.connectParams();
    if (db.engine() == TestEngine::Firebird) {
        p.database = QStringLiteral("127.0.0.1/%1:%2").arg(port).arg(p.database.section(':', 1));
    } else {
        for (QString& item : p.extra)
            if (item.startsWith(QLatin1String("Port=")))
                item = QStringLiteral("Port=%1").arg(port);
    }
    return p;
}

int ClosedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

std::unique_ptr<test::TTcpRelay> RelayTo(TestEngine e)
{
    const TestServer s = TestServerOf(e);
    return std::make_unique<test::TTcpRelay>("127.0.0.1", 0, s.host.toStdString(), s.port);
}

// The failure of an open, or an empty error when it opened.
SqlError OpenFailure(const SqlConnectParams& p)
{
    try {
        SqlOpen(p);
    } catch (const SqlError& e) {
        return e;
    }
    return SqlError(QString());
}

QString Probe(TestEngine e)
{
    return e == TestEngine::Firebird ? QStringLiteral("SELECT 1 FROM RDB$DATABASE") : QStringLiteral("SELECT 1");
}

// ---- logins refused, and what the apply makes of them ----

struct TLoginCase {
    const char* name;
    TestEngine engine;
    // Changes the parameters (and the server, undone by what it returns) so that the login fails.
    std::function<std::function<void()>(const TestDatabase&, SqlConnectParams&)> arrange;
    TSqlFault fault;
};

void PrintTo(const TLoginCase& c, std::ostream* os) { *os << c.name; }

std::function<void()> Nothing() { return [] {}; }

// A user of its own on the server, dropped again by what it returns.
std::function<void()> OwnUser(const TestDatabase& db, SqlConnectParams& p, const QString& create, const QString& drop,
                              const QString& name)
{
    const SqlConnectParams admin = db.connectParams();
    SqlOpen(admin)->exec(create);
    p.userName = name;
    p.password = QStringLiteral("zv-pw");
    return [admin, drop] { SqlOpen(admin)->exec(drop); };
}

const TLoginCase kLoginCases[] = {
    {"MariaDB wrong password", TestEngine::MySql,
     [](const TestDatabase&, SqlConnectParams& p) { p.password += QStringLiteral("-wrong"); return Nothing(); },
     TSqlFault::WrongSettings},
    {"MariaDB no such database", TestEngine::MySql,
     [](const TestDatabase&, SqlConnectParams& p) { p.database = RandomName("zv_none"); return Nothing(); },
     TSqlFault::WrongSettings},
    {"MariaDB locked account", TestEngine::MySql,
     [](const TestDatabase& db, SqlConnectParams& p) {
         const QString user = RandomName("zv_locked");
         return OwnUser(db, p, QStringLiteral("CREATE USER '%1'@'127.0.0.1' IDENTIFIED BY 'zv-pw' ACCOUNT LOCK").arg(user),
                        QStringLiteral("DROP USER '%1'@'127.0.0.1'").arg(user), user);
     },
     TSqlFault::WrongSettings},
    {"MariaDB closed port", TestEngine::MySql,
     [](const TestDatabase& db, SqlConnectParams& p) { p = AtPort(db, ClosedPort()); return Nothing(); },
     TSqlFault::Unreachable},
    {"PostgreSQL wrong password", TestEngine::PostgreSql,
     [](const TestDatabase&, SqlConnectParams& p) { p.password += QStringLiteral("-wrong"); return Nothing(); },
     TSqlFault::WrongSettings},
    {"PostgreSQL no such database", TestEngine::PostgreSql,
     [](const TestDatabase&, SqlConnectParams& p) { p.database = RandomName("zv_none"); return Nothing(); },
     TSqlFault::WrongSettings},
    {"PostgreSQL role not allowed to log in", TestEngine::PostgreSql,
     [](const TestDatabase& db, SqlConnectParams& p) {
         const QString role = RandomName("zv_locked");
         return OwnUser(db, p, QStringLiteral("CREATE ROLE %1 NOLOGIN PASSWORD 'zv-pw'").arg(role),
                        QStringLiteral("DROP ROLE %1").arg(role), role);
     },
     TSqlFault::WrongSettings},
    {"PostgreSQL closed port", TestEngine::PostgreSql,
     [](const TestDatabase& db, SqlConnectParams& p) { p = AtPort(db, ClosedPort()); return Nothing(); },
     TSqlFault::Other},
    {"Firebird wrong password", TestEngine::Firebird,
     [](const TestDatabase&, SqlConnectParams& p) { p.password += QStringLiteral("-wrong"); return Nothing(); },
     TSqlFault::WrongSettings},
    // As a database on a volume not mounted yet.
    {"Firebird file not there", TestEngine::Firebird,
     [](const TestDatabase&, SqlConnectParams& p) {
         p.database = p.database.section(':', 0, 0) + QStringLiteral(":/tmp/zv-not-mounted/%1.fdb").arg(RandomName("zv"));
         return Nothing();
     },
     TSqlFault::Unavailable},
    {"Firebird closed port", TestEngine::Firebird,
     [](const TestDatabase& db, SqlConnectParams& p) { p = AtPort(db, ClosedPort()); return Nothing(); },
     TSqlFault::Unreachable},
};

class SqlLoginFaultTest : public ::testing::TestWithParam<TLoginCase> {};

TEST_P(SqlLoginFaultTest, ARefusedLoginIsWrongSettingsAndAnythingElseIsTriedAgain)
{
    const TLoginCase& c = GetParam();
    std::unique_ptr<TestDatabase> db;
    ZV_TEST_DATABASE(db, c.engine);
    SqlConnectParams p = db->connectParams();
    const std::function<void()> undo = c.arrange(*db, p);
    const SqlError e = OpenFailure(p);
    undo();
    ASSERT_FALSE(e.text().isEmpty()) << "the login went through";
    std::cout << "[ fault ] " << c.name << ": " << e.nativeCode() << " " << e.sqlState().toStdString() << " "
              << e.text().toStdString() << "\n";
    const SqlFamily family = SqlFamilyOfDriver(p.driverName);
    EXPECT_EQ(SqlFaultOf(family, e), c.fault) << e.text().toStdString();
    EXPECT_EQ(SqlWrongSettings(family, e), c.fault == TSqlFault::WrongSettings) << e.text().toStdString();
    // A server that did not take the connection is named with its port.
    if (c.fault == TSqlFault::Unreachable && c.engine == TestEngine::MySql)
        EXPECT_TRUE(e.text().startsWith(QStringLiteral("Сервер БД 127.0.0.1:%1 не принял соединение: ")
                                            .arg(p.extra.filter(QStringLiteral("Port=")).value(0).mid(5))))
            << e.text().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Servers, SqlLoginFaultTest, ::testing::ValuesIn(kLoginCases),
                         [](const auto& info) { return GtestName(info.param.name); });

// A client host the server does not let in: MariaDB reached from a loopback
// address none of its accounts names. (Should another test's account for
// every host exist on the server meanwhile, the server says only "access
// denied": the same for the apply.)
TEST(SqlLoginFault, AHostTheServerDoesNotLetInIsWrongSettings)
{
    std::unique_ptr<TestDatabase> db;
    ZV_TEST_DATABASE(db, TestEngine::MySql2);
    const auto relay = RelayTo(TestEngine::MySql2);
    ASSERT_TRUE(relay->Listening());
    relay->SetSourceAddress("127.0.0.23");
    const SqlError e = OpenFailure(AtPort(*db, relay->Port()));
    std::cout << "[ fault ] host not allowed: " << e.nativeCode() << " " << e.text().toStdString() << "\n";
    EXPECT_TRUE(e.nativeCode() == 1130 || e.nativeCode() == 1045) << e.text().toStdString();
    EXPECT_EQ(SqlFaultOf(SqlFamily::MySql, e), TSqlFault::WrongSettings);
    EXPECT_TRUE(SqlWrongSettings(SqlFamily::MySql, e));
}

// ---- the server's own time-out ----

class SqlServerTimeoutTest : public ::testing::TestWithParam<TestEngine> {};

TEST_P(SqlServerTimeoutTest, AStatementTheServerEndsAtItsTimeOutNamesTheServerAndTheSessionGoesOn)
{
    std::unique_ptr<TestDatabase> db;
    ZV_TEST_DATABASE(db, GetParam());
    SqlConnectParams p = db->connectParams();
    p.commandTimeoutMs = kTimeoutMs;
    const auto s = SqlOpen(p);
    // Long enough for any server; ended at the statement's time-out.
    const QString slow = GetParam() == TestEngine::PostgreSql
                             ? QStringLiteral("SELECT pg_sleep(60)")
                             : QStringLiteral("SELECT COUNT(*) FROM seq_1_to_100000000 a, seq_1_to_100000000 b");
    try {
        s->exec(slow);
        FAIL() << "the statement was not ended";
    } catch (const SqlNoAnswer& e) {
        FAIL() << "told as the server's silence: " << e.text().toStdString();
    } catch (const SqlError& e) {
        const TestServer server = TestServerOf(GetParam());
        EXPECT_TRUE(e.text().startsWith(
            QStringLiteral("Сервер БД %1:%2 прервал запрос по своему ограничению времени (").arg(server.host).arg(server.port)))
            << e.text().toStdString();
        EXPECT_EQ(SqlFaultOf(SqlFamilyOfDriver(p.driverName), e), TSqlFault::ServerTimeout) << e.text().toStdString();
    }
    EXPECT_EQ(SqlToInt64(s->exec(QStringLiteral("SELECT 1")).rows.at(0).at(0)), 1);
}

INSTANTIATE_TEST_SUITE_P(Servers, SqlServerTimeoutTest, ::testing::Values(TestEngine::MySql, TestEngine::PostgreSql),
                         [](const auto& info) { return NameOf(info.param); });

// ---- a connection reset or closed under a request ----

class SqlLostConnectionTest : public ::testing::TestWithParam<TestEngine> {};

TEST_P(SqlLostConnectionTest, AResetConnectionIsNamedAsResetWithItsServerAndANewSessionWorks)
{
    std::unique_ptr<TestDatabase> db;
    ZV_TEST_DATABASE(db, GetParam());
    const auto relay = RelayTo(GetParam());
    ASSERT_TRUE(relay->Listening());
    SqlConnectParams p = AtPort(*db, relay->Port());
    p.commandTimeoutMs = kTimeoutMs;
    p.answerGraceMs = kGraceMs;
    auto s = SqlOpen(p);
    ASSERT_EQ(SqlToInt64(s->exec(Probe(GetParam())).rows.at(0).at(0)), 1);
    relay->Reset();
    try {
        s->exec(Probe(GetParam()));
        FAIL() << "a request on a reset connection succeeded";
    } catch (const SqlNoAnswer& e) {
        EXPECT_EQ(e.cause(), SqlNoAnswer::TCause::Reset) << e.text().toStdString();
        EXPECT_TRUE(e.text().startsWith(QStringLiteral("Соединение с сервером БД 127.0.0.1:%1 сброшено, запрос прерван").arg(relay->Port())))
            << e.text().toStdString();
        EXPECT_EQ(SqlFaultOf(SqlFamilyOfDriver(p.driverName), e), TSqlFault::Reset);
    }
    s = SqlOpen(p);
    EXPECT_EQ(SqlToInt64(s->exec(Probe(GetParam())).rows.at(0).at(0)), 1);
}

// The server ends the session: the next request finds the connection closed,
// or reset by the server's host as the request arrives.
TEST_P(SqlLostConnectionTest, AConnectionTheServerEndsIsNamedAsLostWithItsServer)
{
    std::unique_ptr<TestDatabase> db;
    ZV_TEST_DATABASE(db, GetParam());
    const bool pg = GetParam() == TestEngine::PostgreSql;
    const auto s = db->open();
    const SqlValue id = s->exec(pg ? QStringLiteral("SELECT pg_backend_pid()") : QStringLiteral("SELECT CONNECTION_ID()")).rows.at(0).at(0);
    db->open()->exec(pg ? QStringLiteral("SELECT pg_terminate_backend(%1)").arg(SqlToInt64(id))
                        : QStringLiteral("KILL CONNECTION %1").arg(SqlToInt64(id)));
    try {
        s->exec(QStringLiteral("SELECT 1"));
        FAIL() << "a request on a connection the server ended succeeded";
    } catch (const SqlNoAnswer& e) {
        const TestServer server = TestServerOf(GetParam());
        EXPECT_NE(e.cause(), SqlNoAnswer::TCause::Silence) << e.text().toStdString();
        EXPECT_TRUE(e.text().contains(QRegularExpression(
            QStringLiteral("^Соединение с сервером БД %1:%2 (сброшено|закрыто), запрос прерван").arg(server.host).arg(server.port))))
            << e.text().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, SqlLostConnectionTest, ::testing::Values(TestEngine::MySql, TestEngine::PostgreSql),
                         [](const auto& info) { return NameOf(info.param); });

// ---- a server-side setting the server refuses ----

// Every whole value the client gives `name` made one the server refuses
// (negative; the same length, so the protocol's lengths stay right).
std::function<void(std::string&)> RefusedValue(const std::string& name)
{
    return [name](std::string& bytes) {
        for (size_t at = bytes.find(name); at != std::string::npos; at = bytes.find(name, at + 1)) {
            size_t digit = bytes.find_first_of("0123456789", at + name.size());
            if (digit == std::string::npos || bytes.find_first_not_of(" =", at + name.size()) != digit)
                continue;
            bytes[digit++] = '-';
            for (; digit < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[digit])); ++digit)
                bytes[digit] = '9';
        }
    };
}

// `name` made a variable the server does not have (its last letter changed)
// where the client sets it.
std::function<void(std::string&)> UnknownName(const std::string& name)
{
    return [name](std::string& bytes) {
        if (bytes.find("SET SESSION ") == std::string::npos)
            return;
        for (size_t at = bytes.find(name); at != std::string::npos; at = bytes.find(name, at + 1))
            bytes[at + name.size() - 1] = 'x';
    };
}

struct TRefusedCase {
    const char* name;
    TestEngine engine;
    std::function<void(std::string&)> rewrite;
    const char* refused;                    // the setting the notice names
    std::vector<std::pair<QString, QString>> kept;  // what the session still runs under: a query and its answer
};

void PrintTo(const TRefusedCase& c, std::ostream* os) { *os << c.name; }

const TRefusedCase kRefusedCases[] = {
    // As PostgreSQL on Windows, which refuses any client connection check.
    {"PostgreSQL client_connection_check_interval", TestEngine::PostgreSql,
     RefusedValue("client_connection_check_interval"), "client_connection_check_interval",
     {{QStringLiteral("SELECT current_setting('idle_in_transaction_session_timeout')"), QStringLiteral("30s")},
      {QStringLiteral("SELECT current_setting('tcp_user_timeout')"), QStringLiteral("25000")},
      {QStringLiteral("SELECT current_setting('tcp_keepalives_idle')"), QStringLiteral("10")},
      {QStringLiteral("SELECT current_setting('client_connection_check_interval')"), QStringLiteral("0")}}},
    // As a server without the variable (a proxy, an older version).
    {"MariaDB net_read_timeout", TestEngine::MySql, UnknownName("net_read_timeout"), "net_read_timeout",
     {{QStringLiteral("SELECT @@SESSION.net_write_timeout"), QStringLiteral("30")},
      {QStringLiteral("SELECT @@SESSION.net_read_timeout = @@GLOBAL.net_read_timeout"), QStringLiteral("1")}}},
    {"MariaDB max_statement_time", TestEngine::MySql, UnknownName("max_statement_time"), "max_statement_time",
     {{QStringLiteral("SELECT @@SESSION.net_read_timeout"), QStringLiteral("30")},
      {QStringLiteral("SELECT @@SESSION.max_statement_time"), QStringLiteral("0")}}},
};

class SqlRefusedSettingTest : public ::testing::TestWithParam<TRefusedCase> {};

TEST_P(SqlRefusedSettingTest, SessionsOpenAndStayBoundedAndTheRefusalIsToldOncePerServer)
{
    const TRefusedCase& c = GetParam();
    std::unique_ptr<TestDatabase> db;
    ZV_TEST_DATABASE(db, c.engine);
    const auto relay = RelayTo(c.engine);
    ASSERT_TRUE(relay->Listening());
    relay->SetRewrite(c.rewrite);
    SqlConnectParams p = AtPort(*db, relay->Port());
    p.commandTimeoutMs = kTimeoutMs;
    p.answerGraceMs = kGraceMs;

    for (int session = 0; session < 2; ++session) {
        SCOPED_TRACE(session);
        auto s = SqlOpen(p);
        const QStringList notices = s->takeNotices();
        if (session == 0) {
            ASSERT_EQ(notices.size(), 1) << notices.join('\n').toStdString();
            EXPECT_TRUE(notices.front().startsWith(QStringLiteral("Сервер БД 127.0.0.1:%1 отклонил настройку сеанса %2 = ")
                                                       .arg(relay->Port())
                                                       .arg(QLatin1String(c.refused))))
                << notices.front().toStdString();
        } else {
            EXPECT_TRUE(notices.isEmpty()) << notices.join('\n').toStdString();
        }
        EXPECT_TRUE(s->takeNotices().isEmpty());
        for (const auto& [query, answer] : c.kept)
            EXPECT_EQ(SqlToText(s->exec(query).rows.at(0).at(0)), answer) << query.toStdString();
        // A transaction of ours still runs under the server's idle bound.
        s->begin();
        s->exec(QStringLiteral("SELECT 1"));
        s->commit();
    }

    // Requests are bounded as before: a server gone silent ends one at its bound.
    auto s = SqlOpen(p);
    relay->Freeze(true);
    try {
        s->exec(Probe(c.engine));
        ADD_FAILURE() << "a request to a silent server succeeded";
    } catch (const SqlNoAnswer& e) {
        EXPECT_EQ(e.cause(), SqlNoAnswer::TCause::Silence);
        EXPECT_TRUE(e.text().startsWith(QStringLiteral("Сервер БД 127.0.0.1:%1 не ответил за 3 с").arg(relay->Port())))
            << e.text().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, SqlRefusedSettingTest, ::testing::ValuesIn(kRefusedCases),
                         [](const auto& info) { return GtestName(info.param.name); });

}  // namespace
