// The database servers of the tests (scripts/test-servers.sh starts them on
// 127.0.0.1) and a fresh throw-away database on any of them.
//
// Settings come from the environment, then from the KEY=VALUE file named by
// ZV_TEST_ENV (run-tests.sh writes it into the build folder), then the defaults
// of test-servers.sh:
//   ZV_TEST_HOST            127.0.0.1
//   ZV_TEST_FB_PORT         3050          ZV_TEST_FB_USER     SYSDBA
//   ZV_TEST_FB_PASSWORD     zvtest        ZV_TEST_FB_DIR      /tmp/zv-test-servers/firebird/db
//   ZV_TEST_MYSQL_PORT      3305          ZV_TEST_MYSQL2_PORT 49001
//   ZV_TEST_MYSQL_LC_PORT   49002
//   ZV_TEST_MYSQL_USER      root          ZV_TEST_MYSQL_PASSWORD zvtest
//   ZV_TEST_PG_PORT         5432          ZV_TEST_PG_USER     postgres
//   ZV_TEST_PG_PASSWORD     zvtest
//   ZV_REQUIRE_SERVERS      1: a missing server fails the test instead of skipping it
//
// Use (link zv_integration, add ${PROJECT_SOURCE_DIR}/testing to the include path):
//
//   std::unique_ptr<zv::testing::TestDatabase> db_;
//   void SetUp() override { ZV_TEST_DATABASE(db_, zv::testing::TestEngine::Firebird); }
//   ... db_->open() gives a session; db_->server(), db_->database(), db_->userName()
//   and db_->password() are what the integration object's CheckBd takes.
#pragma once

#include "SqlClientSignals.h"
#include "SqlSession.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QRandomGenerator>
#include <QString>

#include <atomic>
#include <cstdlib>
#include <memory>

namespace zv::testing {

// The Firebird client library's threads end with the last test. Left to the
// library's exit handlers, they end while a sanitizer build's leak check stops
// every thread at exit, which that check does not always survive.
class TSqlClientsEnd : public ::testing::Environment {
public:
    void TearDown() override { SqlEndClientLibraries(); }
};
inline ::testing::Environment* const kSqlClientsEnd = ::testing::AddGlobalTestEnvironment(new TSqlClientsEnd);

enum class TestEngine {
    Firebird,    // Firebird 3, databases in WIN1251, as the Firebird kinds connect
    MySql,       // MariaDB on 3305 with a cp1251 connection (Sigur)
    MySql2,      // MariaDB on 49001 with a WIN1251 connection (PERCo-Web)
    MySqlLc,     // MariaDB on 49002 folding table names to lower case, as on Windows; cp1251 connection
    PostgreSql,  // PostgreSQL on 5432 (Bastion-2)
};

inline const char* TestEngineName(TestEngine e)
{
    switch (e) {
    case TestEngine::Firebird: return "Firebird";
    case TestEngine::MySql: return "MariaDB (3305)";
    case TestEngine::MySql2: return "MariaDB (49001)";
    case TestEngine::MySqlLc: return "MariaDB (49002, lower-case table names)";
    case TestEngine::PostgreSql: return "PostgreSQL";
    }
    return "?";
}

// One setting: the environment, else the ZV_TEST_ENV file, else `fallback`.
inline QString TestSetting(const char* key, const QString& fallback = QString())
{
    if (const char* value = std::getenv(key); value != nullptr && *value != '\0')
        return QString::fromUtf8(value);
    static const QHash<QString, QString> file = [] {
        QHash<QString, QString> values;
        const char* path = std::getenv("ZV_TEST_ENV");
        QFile f(QString::fromUtf8(path ? path : ""));
        if (path != nullptr && f.open(QIODevice::ReadOnly | QIODevice::Text)) {
            for (const QByteArray& line : f.readAll().split('\n')) {
                const qsizetype eq = line.indexOf('=');
                if (eq > 0)
                    values.insert(QString::fromUtf8(line.left(eq).trimmed()), QString::fromUtf8(line.mid(eq + 1).trimmed()));
            }
        }
        return values;
    }();
    return file.value(QString::fromLatin1(key), fallback);
}

inline bool TestServersRequired() { return TestSetting("ZV_REQUIRE_SERVERS") == QLatin1String("1"); }

struct TestServer {
    QString host;
    int port = 0;
    QString user;
    QString password;
};

inline TestServer TestServerOf(TestEngine e)
{
    const QString host = TestSetting("ZV_TEST_HOST", QStringLiteral("127.0.0.1"));
    const QString defaultPassword = QStringLiteral("zvtest");
    switch (e) {
    case TestEngine::Firebird:
        return {host, TestSetting("ZV_TEST_FB_PORT", QStringLiteral("3050")).toInt(),
                TestSetting("ZV_TEST_FB_USER", QStringLiteral("SYSDBA")), TestSetting("ZV_TEST_FB_PASSWORD", defaultPassword)};
    case TestEngine::MySql:
    case TestEngine::MySql2:
    case TestEngine::MySqlLc:
        return {host,
                e == TestEngine::MySql    ? TestSetting("ZV_TEST_MYSQL_PORT", QStringLiteral("3305")).toInt()
                : e == TestEngine::MySql2 ? TestSetting("ZV_TEST_MYSQL2_PORT", QStringLiteral("49001")).toInt()
                                          : TestSetting("ZV_TEST_MYSQL_LC_PORT", QStringLiteral("49002")).toInt(),
                TestSetting("ZV_TEST_MYSQL_USER", QStringLiteral("root")), TestSetting("ZV_TEST_MYSQL_PASSWORD", defaultPassword)};
    case TestEngine::PostgreSql:
        return {host, TestSetting("ZV_TEST_PG_PORT", QStringLiteral("5432")).toInt(),
                TestSetting("ZV_TEST_PG_USER", QStringLiteral("postgres")), TestSetting("ZV_TEST_PG_PASSWORD", defaultPassword)};
    }
    return {};
}

// Folder of the Firebird test databases; the server's own user writes there.
inline QString FirebirdTestDir()
{
    return TestSetting("ZV_TEST_FB_DIR", QStringLiteral("/tmp/zv-test-servers/firebird/db"));
}

// The connection parameters the kind table gives for `engine`, on `database`.
inline SqlConnectParams TestConnectParams(TestEngine e, const QString& database, const QString& password)
{
    const TestServer s = TestServerOf(e);
    SqlConnectParams p;
    p.database = database;
    p.userName = s.user;
    p.password = password;
    p.userSet = true;
    switch (e) {
    case TestEngine::Firebird:
        p.driverName = QStringLiteral("FB");
        p.extra = {QStringLiteral("CharacterSet=WIN1251")};
        break;
    case TestEngine::MySql:
    case TestEngine::MySql2:
    case TestEngine::MySqlLc:
        p.driverName = QStringLiteral("MySQL");
        p.extra = {QStringLiteral("Server=") + s.host, QStringLiteral("LoginTimeout=5"),
                   QStringLiteral("Port=%1").arg(s.port),
                   e == TestEngine::MySql2 ? QStringLiteral("CharacterSet=WIN1251") : QStringLiteral("CharacterSet=cp1251")};
        break;
    case TestEngine::PostgreSql:
        p.driverName = QStringLiteral("PG");
        p.extra = {QStringLiteral("Server=") + s.host, QStringLiteral("Port=%1").arg(s.port), QStringLiteral("LoginTimeout=5")};
        break;
    }
    return p;
}

// A fresh database, dropped again when the object goes. Firebird databases
// are files (default character set WIN1251) created through isql-fb; MariaDB
// (utf8mb4) and PostgreSQL (UTF8) databases are created by SQL.
class TestDatabase {
public:
    // nullptr, with the reason in `why`, when the server cannot be reached or
    // refuses to create the database. `sqlDialect` 1 makes a Firebird database of
    // SQL dialect 1, which connectParams() then asks for as well.
    static std::unique_ptr<TestDatabase> create(TestEngine engine, QString* why, int sqlDialect = 3)
    {
        static std::atomic<int> counter{0};
        const QString name = QStringLiteral("zvt_%1_%2_%3")
                                 .arg(QCoreApplication::applicationPid())
                                 .arg(++counter)
                                 .arg(QRandomGenerator::global()->bounded(0x10000), 4, 16, QLatin1Char('0'));
        std::unique_ptr<TestDatabase> db(new TestDatabase(engine, name, sqlDialect));
        const QString error = db->make();
        if (!error.isEmpty()) {
            db->dropOnExit_ = false;
            *why = QStringLiteral("%1 test server not usable: %2").arg(TestEngineName(engine), error);
            return nullptr;
        }
        return db;
    }

    ~TestDatabase()
    {
        if (!dropOnExit_)
            return;
        try {
            if (engine_ == TestEngine::Firebird) {
                runIsql(QStringLiteral("DROP DATABASE;\n"), database());
            } else {
                const auto admin = SqlOpen(adminParams());
                admin->exec(engine_ == TestEngine::PostgreSql
                                ? QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(name_)
                                : QStringLiteral("DROP DATABASE IF EXISTS %1").arg(name_));
            }
        } catch (const SqlError&) {
            // the data folder is thrown away with the servers anyway
        }
    }

    TestDatabase(const TestDatabase&) = delete;
    TestDatabase& operator=(const TestDatabase&) = delete;

    TestEngine engine() const { return engine_; }
    QString name() const { return name_; }
    QString server() const { return TestServerOf(engine_).host; }
    // The database argument of CheckBd: the name, or for Firebird "host[/port]:file".
    QString database() const
    {
        if (engine_ != TestEngine::Firebird)
            return name_;
        const TestServer s = TestServerOf(engine_);
        const QString host = s.port == 3050 ? s.host : QStringLiteral("%1/%2").arg(s.host).arg(s.port);
        return QStringLiteral("%1:%2/%3.fdb").arg(host, FirebirdTestDir(), name_);
    }
    QString userName() const { return TestServerOf(engine_).user; }
    QString password() const { return TestServerOf(engine_).password; }

    SqlConnectParams connectParams() const
    {
        SqlConnectParams p = TestConnectParams(engine_, database(), password());
        if (sqlDialect_ == 1)
            p.extra << QStringLiteral("SQLDialect=1");
        return p;
    }
    std::unique_ptr<SqlSession> open() const { return SqlOpen(connectParams()); }

private:
    TestDatabase(TestEngine engine, QString name, int sqlDialect)
        : engine_(engine), name_(std::move(name)),
          sqlDialect_(engine == TestEngine::Firebird && sqlDialect == 1 ? 1 : 3) {}

    SqlConnectParams adminParams() const
    {
        return TestConnectParams(engine_, engine_ == TestEngine::PostgreSql ? QStringLiteral("postgres") : QString(),
                                 password());
    }

    // The error text, empty on success.
    QString make() const
    {
        try {
            if (engine_ == TestEngine::Firebird) {
                const QString dialect = sqlDialect_ == 1 ? QStringLiteral("SET SQL DIALECT 1;\n") : QString();
                return runIsql(dialect + QStringLiteral("CREATE DATABASE '%1' DEFAULT CHARACTER SET WIN1251;\n").arg(database()),
                               QString());
            }
            const auto admin = SqlOpen(adminParams());
            admin->exec(engine_ == TestEngine::PostgreSql
                            ? QStringLiteral("CREATE DATABASE %1 ENCODING 'UTF8'").arg(name_)
                            : QStringLiteral("CREATE DATABASE %1 CHARACTER SET utf8mb4").arg(name_));
            return QString();
        } catch (const SqlError& e) {
            return e.text();
        }
    }

    // Runs an isql-fb script, connected to `connectTo` when given; the error text or empty.
    QString runIsql(const QString& script, const QString& connectTo) const
    {
        const TestServer s = TestServerOf(TestEngine::Firebird);
        QStringList args{QStringLiteral("-q"), QStringLiteral("-bail"), QStringLiteral("-user"), s.user,
                         QStringLiteral("-password"), s.password};
        if (!connectTo.isEmpty())
            args << connectTo;
        QProcess isql;
        isql.setProcessChannelMode(QProcess::MergedChannels);
        isql.start(QStringLiteral("isql-fb"), args);
        if (!isql.waitForStarted(10000))
            return QStringLiteral("cannot start isql-fb: ") + isql.errorString();
        isql.write(script.toUtf8() + "QUIT;\n");
        isql.closeWriteChannel();
        if (!isql.waitForFinished(30000)) {
            isql.kill();
            isql.waitForFinished();
            return QStringLiteral("isql-fb did not finish");
        }
        const QString output = QString::fromUtf8(isql.readAll()).trimmed();
        if (isql.exitStatus() != QProcess::NormalExit || isql.exitCode() != 0 || output.contains(QLatin1String("Statement failed")))
            return output.isEmpty() ? QStringLiteral("isql-fb failed") : output;
        return QString();
    }

    TestEngine engine_;
    QString name_;
    int sqlDialect_;
    bool dropOnExit_ = true;
};

}  // namespace zv::testing

// Ends the current test (or SetUp) when a test server is missing: skipped
// normally, failed when ZV_REQUIRE_SERVERS=1 (as run-tests.sh sets it).
#define ZV_SKIP_OR_FAIL_NO_SERVER(why)                          \
    do {                                                        \
        if (::zv::testing::TestServersRequired())               \
            FAIL() << (why).toStdString();                      \
        else                                                    \
            GTEST_SKIP() << (why).toStdString();                \
    } while (0)

// Makes `var` (a std::unique_ptr<zv::testing::TestDatabase>) a fresh database on
// `engine`, or ends the test as ZV_SKIP_OR_FAIL_NO_SERVER does.
#define ZV_TEST_DATABASE(var, engine)                                       \
    do {                                                                    \
        QString zvWhyNot_;                                                  \
        (var) = ::zv::testing::TestDatabase::create((engine), &zvWhyNot_);  \
        if (!(var))                                                         \
            ZV_SKIP_OR_FAIL_NO_SERVER(zvWhyNot_);                           \
    } while (0)
