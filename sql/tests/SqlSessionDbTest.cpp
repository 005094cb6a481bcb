// Sessions against the real test servers (scripts/test-servers.sh), each test
// on a fresh database of its own, with the connection parameters the kinds use:
// Firebird (WIN1251), MariaDB on 3305 (cp1251) and on 49001 (WIN1251 named the
// Firebird way), PostgreSQL. SQL Server cannot run here: only its failing
// connection is tested.
#include "SqlSession.h"
#include "TestServers.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QRandomGenerator>

#include <chrono>
#include <thread>

// Readable QString values in failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << s.toStdString(); }
inline std::ostream& operator<<(std::ostream& os, const QString& s) { return os << s.toStdString(); }

namespace zv {
namespace {

using testing::TestDatabase;
using testing::TestEngine;

struct EngineSql {
    const char* binaryType;
    const char* longTextType;
    std::vector<long long> duplicateCodes;
    const char* connectionId;                 // the session's own connection id
    const char* killConnection;               // drops connection :id (run from another session)
    const char* slowStatement;                // sleeps 3 s; nullptr where no statement time-out exists
};

EngineSql sqlOf(TestEngine e)
{
    switch (e) {
    case TestEngine::Firebird:
        return {"BLOB SUB_TYPE 0", "BLOB SUB_TYPE 1", {335544665, 335544349},
                "SELECT CURRENT_CONNECTION FROM RDB$DATABASE",
                "DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = :id", nullptr};
    case TestEngine::MySql:
    case TestEngine::MySql2:
    case TestEngine::MySqlLc:
        return {"LONGBLOB", "LONGTEXT", {1062}, "SELECT CONNECTION_ID()", "KILL :id", "SELECT SLEEP(3)"};
    case TestEngine::PostgreSql:
        return {"BYTEA", "TEXT", {23505}, "SELECT pg_backend_pid()", "SELECT pg_terminate_backend(:id)",
                "SELECT pg_sleep(3)"};
    }
    return {};
}

class SqlSessionDb : public ::testing::TestWithParam<TestEngine> {
protected:
    void SetUp() override
    {
        ZV_TEST_DATABASE(db_, GetParam());
        session_ = db_->open();
    }
    void TearDown() override { session_.reset(); }

    std::unique_ptr<TestDatabase> db_;
    std::unique_ptr<SqlSession> session_;
};

TEST_P(SqlSessionDb, RightPasswordConnectsAndPings)
{
    EXPECT_TRUE(session_->ping());
    const SqlResult r = session_->exec(GetParam() == TestEngine::Firebird ? "SELECT 1 AS ONE FROM RDB$DATABASE" : "SELECT 1 AS one");
    ASSERT_EQ(r.rows.size(), 1u);
    EXPECT_EQ(r.rows[0][0], SqlValue(qint64(1)));
    EXPECT_EQ(r.column(QStringLiteral("one")), 0);
}

TEST_P(SqlSessionDb, WrongPasswordThrows)
{
    SqlConnectParams p = db_->connectParams();
    p.password += QStringLiteral("-wrong");
    try {
        SqlOpen(p);
        FAIL() << "connected with a wrong password";
    } catch (const SqlError& e) {
        EXPECT_FALSE(e.text().isEmpty());
    }
}

// Terminal names as the grid may hold them, bound as values: each is stored as
// it is and nothing else changes.
TEST_P(SqlSessionDb, TextRoundTripsThroughTheConnectionCodePage)
{
    QStringList names = {
        QStringLiteral("Проходная №1 — Ёлкин"), QStringLiteral("O'Neil"), QStringLiteral("name\\"),
        QStringLiteral("x'; DROP TABLE t_text; --"), QStringLiteral(":name ? $1 %s"), QString(),
    };
    // The byte Windows-1251 leaves unassigned comes back as it went. MariaDB
    // itself refuses it when converting to the table's utf8mb4.
    if (GetParam() == TestEngine::Firebird || GetParam() == TestEngine::PostgreSql)
        names.append(QChar(0x98) + QStringLiteral("x"));
    session_->exec(QStringLiteral("CREATE TABLE t_text (id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(200))"));
    for (int i = 0; i < names.size(); ++i)
        session_->exec(QStringLiteral("INSERT INTO t_text (id, name) VALUES (:id, :name)"), {qint64(i), names[i]});

    const SqlResult all = session_->exec(QStringLiteral("SELECT id, name FROM t_text ORDER BY id"));
    ASSERT_EQ(all.rows.size(), static_cast<std::size_t>(names.size()));
    for (int i = 0; i < names.size(); ++i)
        EXPECT_EQ(SqlToText(all.rows[i][1]), names[i]) << i;

    for (int i = 0; i < names.size(); ++i) {
        const SqlResult one = session_->exec(QStringLiteral("SELECT id FROM t_text WHERE name = :name"), {names[i]});
        ASSERT_EQ(one.rows.size(), 1u) << names[i].toStdString();
        EXPECT_EQ(one.rows[0][0], SqlValue(qint64(i)));
    }
}

TEST_P(SqlSessionDb, ValueTypesAndNulls)
{
    session_->exec(QStringLiteral("CREATE TABLE t_num (i INTEGER, b BIGINT, d DOUBLE PRECISION, n NUMERIC(10,2), s VARCHAR(10))"));
    session_->exec(QStringLiteral("INSERT INTO t_num VALUES (:i, :b, :d, :n, :s)"),
                   {qint64(-7), qint64(1) << 40, 0.5, 12.25, std::monostate()});
    const SqlResult r = session_->exec(QStringLiteral("SELECT i, b, d, n, s FROM t_num"));
    ASSERT_EQ(r.rows.size(), 1u);
    EXPECT_EQ(r.rows[0][0], SqlValue(qint64(-7)));
    EXPECT_EQ(r.rows[0][1], SqlValue(qint64(1) << 40));
    EXPECT_EQ(r.rows[0][2], SqlValue(0.5));
    EXPECT_EQ(r.rows[0][3], SqlValue(12.25));
    EXPECT_TRUE(SqlIsNull(r.rows[0][4]));
}

TEST_P(SqlSessionDb, BinaryAndLongTextRoundTrip)
{
    const EngineSql sql = sqlOf(GetParam());
    session_->exec(QStringLiteral("CREATE TABLE t_blob (id INTEGER NOT NULL PRIMARY KEY, photo %1, note %2)")
                       .arg(sql.binaryType, sql.longTextType));
    QByteArray photo;
    for (int i = 0; i < 256; ++i)
        photo.append(static_cast<char>(i));
    photo.append(QByteArray(200000, '\0'));
    for (int i = 0; i < 70000; ++i)
        photo.append(static_cast<char>(QRandomGenerator::global()->bounded(256)));
    const QString note = QStringLiteral("Фото сотрудника. ").repeated(3000);  // beyond the 32 KB of a VARCHAR
    session_->exec(QStringLiteral("INSERT INTO t_blob VALUES (:id, :photo, :note)"), {qint64(1), photo, note});
    session_->exec(QStringLiteral("INSERT INTO t_blob VALUES (:id, :photo, :note)"),
                   {qint64(2), QByteArray(), std::monostate()});

    const SqlResult r = session_->exec(QStringLiteral("SELECT photo, note FROM t_blob ORDER BY id"));
    ASSERT_EQ(r.rows.size(), 2u);
    ASSERT_TRUE(std::holds_alternative<QByteArray>(r.rows[0][0]));
    EXPECT_EQ(std::get<QByteArray>(r.rows[0][0]), photo);
    EXPECT_EQ(r.rows[0][1], SqlValue(note));
    EXPECT_EQ(SqlToBytes(r.rows[1][0]), QByteArray());
    EXPECT_TRUE(SqlIsNull(r.rows[1][1]));
}

TEST_P(SqlSessionDb, DuplicateKeyIsDetectedByTheEngineCode)
{
    session_->exec(QStringLiteral("CREATE TABLE t_dup (ip VARCHAR(15) NOT NULL, CONSTRAINT u_ip UNIQUE (ip))"));
    session_->exec(QStringLiteral("INSERT INTO t_dup (ip) VALUES (:ip)"), {QStringLiteral("10.0.0.1")});
    try {
        session_->exec(QStringLiteral("INSERT INTO t_dup (ip) VALUES (:ip)"), {QStringLiteral("10.0.0.1")});
        FAIL() << "no error";
    } catch (const SqlError& e) {
        EXPECT_TRUE(session_->isDuplicateKey(e)) << e.text().toStdString();
        const std::vector<long long> codes = sqlOf(GetParam()).duplicateCodes;
        EXPECT_NE(std::find(codes.begin(), codes.end(), e.nativeCode()), codes.end()) << e.nativeCode();
        // The code alone suffices, whatever the message says.
        EXPECT_TRUE(session_->isDuplicateKey(SqlError(QStringLiteral("duplicate"), e.nativeCode(), e.sqlState())));
    }
    try {
        session_->exec(QStringLiteral("INSERT INTO no_such_table (ip) VALUES (:ip)"), {QStringLiteral("10.0.0.2")});
        FAIL() << "no error";
    } catch (const SqlError& e) {
        EXPECT_FALSE(session_->isDuplicateKey(e)) << e.text().toStdString();
    }
    // The failed statements left nothing open: the session goes on.
    EXPECT_EQ(session_->exec(QStringLiteral("SELECT ip FROM t_dup")).rows.size(), 1u);
}

TEST_P(SqlSessionDb, LostConnectionGivesErrorsNotACrash)
{
    const EngineSql sql = sqlOf(GetParam());
    const qint64 id = SqlToInt64(session_->exec(QString::fromLatin1(sql.connectionId)).rows.at(0).at(0));
    const auto admin = db_->open();
    admin->exec(QString::fromLatin1(sql.killConnection), {id});

    EXPECT_THROW(session_->exec(QStringLiteral("SELECT 1 FROM t_none")), SqlError);
    EXPECT_FALSE(session_->ping());
    session_.reset();  // closing a dead connection must not end the program
    EXPECT_TRUE(admin->ping());
}

TEST_P(SqlSessionDb, StatementTimeOutStopsALongStatement)
{
    const EngineSql sql = sqlOf(GetParam());
    if (sql.slowStatement == nullptr)
        GTEST_SKIP() << "Firebird 3 has no statement time-out";
    EXPECT_THROW(session_->exec(QString::fromLatin1(sql.slowStatement), {}, 500), SqlError);
    // The next statement runs under the session's own time-out again.
    EXPECT_TRUE(session_->ping());
}

// Two connections of the application, or the application and the ACS: what
// one commits, the other's very next read sees, in both directions.
TEST_P(SqlSessionDb, WhatOneSessionCommitsTheOthersNextReadSees)
{
    session_->exec(QStringLiteral("CREATE TABLE t_seen (id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(20))"));
    const auto other = db_->open();
    const auto names = [](SqlSession& s) {
        QStringList list;
        for (const auto& row : s.exec(QStringLiteral("SELECT id, name FROM t_seen ORDER BY id")).rows)
            list << SqlToText(row[0]) + '=' + SqlToText(row[1]);
        return list;
    };
    EXPECT_EQ(names(*session_), QStringList());
    EXPECT_EQ(names(*other), QStringList());

    other->exec(QStringLiteral("INSERT INTO t_seen (id, name) VALUES (:id, :name)"), {qint64(1), QStringLiteral("a")});
    EXPECT_EQ(names(*session_), QStringList({"1=a"}));
    session_->exec(QStringLiteral("UPDATE t_seen SET name = :name WHERE id = :id"), {QStringLiteral("b"), qint64(1)});
    EXPECT_EQ(names(*other), QStringList({"1=b"}));
    other->exec(QStringLiteral("INSERT INTO t_seen (id, name) VALUES (:id, :name)"), {qint64(2), QStringLiteral("c")});
    other->exec(QStringLiteral("DELETE FROM t_seen WHERE id = :id"), {qint64(1)});
    EXPECT_EQ(names(*session_), QStringList({"2=c"}));
    session_->exec(QStringLiteral("DELETE FROM t_seen"));
    EXPECT_EQ(names(*other), QStringList());
}

// An explicit transaction: its changes are its own until the commit (its
// reads see them, another session does not), a rollback undoes them, and two
// sessions can hold one each at once.
TEST_P(SqlSessionDb, ExplicitTransactionsCommitOrRollBackWhole)
{
    session_->exec(QStringLiteral("CREATE TABLE t_tx (id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(20))"));
    const auto other = db_->open();
    const auto names = [](SqlSession& s) {
        QStringList list;
        for (const auto& row : s.exec(QStringLiteral("SELECT id, name FROM t_tx ORDER BY id")).rows)
            list << SqlToText(row[0]) + '=' + SqlToText(row[1]);
        return list;
    };
    const QString insert = QStringLiteral("INSERT INTO t_tx (id, name) VALUES (:id, :name)");

    session_->begin();
    session_->exec(insert, {qint64(1), QStringLiteral("a")});
    session_->exec(insert, {qint64(2), QStringLiteral("b")});
    EXPECT_EQ(names(*session_), QStringList({"1=a", "2=b"}));
    other->begin();
    other->exec(insert, {qint64(3), QStringLiteral("c")});
    EXPECT_EQ(names(*other), QStringList({"3=c"}));
    session_->commit();
    other->commit();
    EXPECT_EQ(names(*other), QStringList({"1=a", "2=b", "3=c"}));

    session_->begin();
    session_->exec(QStringLiteral("DELETE FROM t_tx WHERE id = :id"), {qint64(1)});
    session_->exec(insert, {qint64(4), QStringLiteral("d")});
    session_->rollback();
    EXPECT_EQ(names(*session_), QStringList({"1=a", "2=b", "3=c"}));

    // A statement the database refuses inside the transaction: the rollback
    // still ends it.
    session_->begin();
    session_->exec(insert, {qint64(6), QStringLiteral("f")});
    EXPECT_THROW(session_->exec(insert, {qint64(6), QStringLiteral("f")}), SqlError);
    session_->rollback();
    EXPECT_EQ(names(*session_), QStringList({"1=a", "2=b", "3=c"}));
    // Back to a commit per statement.
    session_->exec(insert, {qint64(5), QStringLiteral("e")});
    EXPECT_EQ(names(*other), QStringList({"1=a", "2=b", "3=c", "5=e"}));
}

INSTANTIATE_TEST_SUITE_P(Servers, SqlSessionDb,
                         ::testing::Values(TestEngine::Firebird, TestEngine::MySql, TestEngine::MySql2, TestEngine::PostgreSql),
                         [](const ::testing::TestParamInfo<TestEngine>& info) {
                             switch (info.param) {
                             case TestEngine::Firebird: return std::string("Firebird");
                             case TestEngine::MySql: return std::string("MariaDB3305");
                             case TestEngine::MySql2: return std::string("MariaDB49001");
                             case TestEngine::MySqlLc: return std::string("MariaDB49002");
                             case TestEngine::PostgreSql: return std::string("PostgreSQL");
                             }
                             return std::string();
                         });

class FirebirdSessionDb : public ::testing::Test {
protected:
    void SetUp() override { ZV_TEST_DATABASE(db_, TestEngine::Firebird); }

    SqlResult run(const SqlConnectParams& p, const char* sql) { return SqlOpen(p)->exec(QString::fromLatin1(sql)); }

    std::unique_ptr<TestDatabase> db_;
};

TEST_F(FirebirdSessionDb, ABareFileIsOpenedThroughTheServer)
{
    SqlConnectParams p = db_->connectParams();
    p.database = p.database.mid(p.database.indexOf(':') + 1);
    ASSERT_TRUE(p.database.startsWith('/')) << p.database;
    const SqlResult r = run(p, "SELECT MON$REMOTE_PROTOCOL FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = CURRENT_CONNECTION");
    EXPECT_EQ(SqlToText(r.rows.at(0).at(0)).trimmed(), QStringLiteral("TCPv4"));
}

TEST_F(FirebirdSessionDb, SqlDialectOneIsHonoured)
{
    SqlConnectParams p = db_->connectParams();
    p.extra = {QStringLiteral("SQLDialect=1")};
    // In dialect 1 double quotes delimit text, in dialect 3 names.
    EXPECT_EQ(run(p, "SELECT \"abc\" FROM RDB$DATABASE").rows.at(0).at(0), SqlValue(QStringLiteral("abc")));
    EXPECT_THROW(run(db_->connectParams(), "SELECT \"abc\" FROM RDB$DATABASE"), SqlError);
}

// The reads' transaction holds back no garbage collection: while it is open,
// the oldest active transaction and the oldest snapshot, below which old
// record versions are collected, have already moved past it.
TEST_F(FirebirdSessionDb, TheReadsTransactionHoldsBackNoGarbageCollection)
{
    const auto reader = db_->open();
    const auto other = db_->open();
    // The monitoring tables show one moment; the reader may have let go of its
    // transaction before it when this machine paused for a second: try again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const qint64 reading = SqlToInt64(reader->exec(QStringLiteral("SELECT CURRENT_TRANSACTION FROM RDB$DATABASE")).rows.at(0).at(0));
        const SqlResult r = other->exec(QStringLiteral(
            "SELECT d.MON$OLDEST_ACTIVE, d.MON$OLDEST_SNAPSHOT, t.MON$TRANSACTION_ID FROM MON$DATABASE d\n"
            "LEFT JOIN MON$TRANSACTIONS t ON t.MON$TRANSACTION_ID = :id"), {reading});
        if (SqlIsNull(r.rows.at(0).at(2)))
            continue;
        EXPECT_GT(SqlToInt64(r.rows[0][0]), reading);
        EXPECT_GT(SqlToInt64(r.rows[0][1]), reading);
        return;
    }
    FAIL() << "the reads' transaction was never seen open";
}

// The monitoring tables keep one snapshot per transaction: a session that
// reads them twice must see what changed in between.
TEST_F(FirebirdSessionDb, MonitoringTablesAreReadAfresh)
{
    const auto session = db_->open();
    const QString count = QStringLiteral("SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$SYSTEM_FLAG = 0");
    const qint64 before = SqlToInt64(session->exec(count).rows.at(0).at(0));
    const auto other = db_->open();
    EXPECT_EQ(SqlToInt64(session->exec(count).rows.at(0).at(0)), before + 1);
}

// A selectable procedure that writes runs as any select does, and what it
// wrote is committed.
TEST_F(FirebirdSessionDb, ASelectThatWritesRunsAndCommits)
{
    const auto session = db_->open();
    session->exec(QStringLiteral("CREATE TABLE t_log (id INTEGER)"));
    session->exec(QStringLiteral("CREATE PROCEDURE p_log (id INTEGER) RETURNS (n INTEGER) AS\n"
                                 "BEGIN\nINSERT INTO t_log (id) VALUES (:id);\n"
                                 "SELECT COUNT(*) FROM t_log INTO :n;\nSUSPEND;\nEND"));
    EXPECT_EQ(session->exec(QStringLiteral("SELECT COUNT(*) FROM t_log")).rows.at(0).at(0), SqlValue(qint64(0)));
    const SqlResult r = session->exec(QStringLiteral("SELECT n FROM p_log(:id)"), {qint64(7)});
    ASSERT_EQ(r.rows.size(), 1u);
    EXPECT_EQ(r.rows[0][0], SqlValue(qint64(1)));
    EXPECT_EQ(db_->open()->exec(QStringLiteral("SELECT id FROM t_log")).rows.at(0).at(0), SqlValue(qint64(7)));
    EXPECT_EQ(session->exec(QStringLiteral("SELECT COUNT(*) FROM t_log")).rows.at(0).at(0), SqlValue(qint64(1)));
}

// What this session keeps between statements (its reads' transaction, its
// prepared statements) keeps the tables they name in use. It must not keep
// them from being dropped: by this session at once (removing the service
// tables), by another attachment (the ACS's own upgrade, a second
// installation) once this session is idle. Closing the session ends its
// attachment on the server.
TEST_F(FirebirdSessionDb, TablesThisSessionUsedCanBeDropped)
{
    auto session = db_->open();
    const auto other = db_->open();
    for (const char* table : {"t_mine", "t_theirs"}) {
        session->exec(QStringLiteral("CREATE TABLE %1 (id INTEGER)").arg(table));
        for (qint64 id : {1, 2}) {
            session->exec(QStringLiteral("INSERT INTO %1 (id) VALUES (:id)").arg(table), {id});
            EXPECT_EQ(session->exec(QStringLiteral("SELECT id FROM %1 WHERE id = :id").arg(table), {id}).rows.size(), 1u);
        }
    }
    EXPECT_NO_THROW(session->exec(QStringLiteral("DROP TABLE t_mine")));
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(session->exec(QStringLiteral("SELECT id FROM t_theirs WHERE id = :id"), {qint64(1)}).rows.size(), 1u);

    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    // With a lock time-out of one second: the drop must not wait for this session.
    try {
        other->exec(QStringLiteral("DROP TABLE t_theirs"), {}, 1000);
    } catch (const SqlError& e) {
        ADD_FAILURE() << e.text();
    }
    EXPECT_THROW(session->exec(QStringLiteral("SELECT id FROM t_theirs WHERE id = :id"), {qint64(1)}), SqlError);
    EXPECT_TRUE(session->ping());

    const qint64 id = SqlToInt64(session->exec(QStringLiteral("SELECT CURRENT_CONNECTION FROM RDB$DATABASE")).rows.at(0).at(0));
    session.reset();
    EXPECT_TRUE(other->exec(QStringLiteral("SELECT 1 FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = :id"), {id}).rows.empty());
}

// A trigger that another attachment makes (BDConfig of a second installation,
// the ACS's own upgrade) fires for this session's very next write, however
// often the same write ran before.
TEST_F(FirebirdSessionDb, AnotherAttachmentsNewTriggerFiresForTheNextWrite)
{
    const auto session = db_->open();
    const auto other = db_->open();
    session->exec(QStringLiteral("CREATE TABLE t_src (id INTEGER)"));
    session->exec(QStringLiteral("CREATE TABLE t_copy (id INTEGER)"));
    const QString insert = QStringLiteral("INSERT INTO t_src (id) VALUES (:id)");
    const QString copies = QStringLiteral("SELECT COUNT(*) FROM t_copy");
    for (qint64 id : {1, 2}) {
        session->exec(insert, {id});
        EXPECT_EQ(session->exec(copies).rows.at(0).at(0), SqlValue(qint64(0)));
    }
    other->exec(QStringLiteral("CREATE TRIGGER t_src_copy FOR t_src AFTER INSERT AS\n"
                               "BEGIN\nINSERT INTO t_copy (id) VALUES (NEW.id);\nEND"));
    session->exec(insert, {qint64(3)});
    EXPECT_EQ(session->exec(copies).rows.at(0).at(0), SqlValue(qint64(1)));
}

// SQL Server through FreeTDS, where nothing listens: an orderly failure from
// the driver itself (not a missing driver) within about the 5 s login time-out.
TEST(SqlSessionMsSql, NothingListeningFailsWithinTheLoginTimeOut)
{
    SqlConnectParams p;
    p.driverName = QStringLiteral("MSSQL");
    p.database = QStringLiteral("ACS");
    p.userName = QStringLiteral("sa");
    p.password = QStringLiteral("x");
    p.userSet = true;
    p.extra = {QStringLiteral("Server=127.0.0.1"), QStringLiteral("LoginTimeout=5")};
    QElapsedTimer timer;
    timer.start();
    try {
        SqlOpen(p);
        FAIL() << "connected to nothing";
    } catch (const SqlError& e) {
        // Class 08, a connection failure: the driver was found and tried.
        EXPECT_TRUE(e.sqlState().startsWith(QLatin1String("08"))) << e.sqlState() << " " << e.text();
    }
    EXPECT_LT(timer.elapsed(), 15000);
}

}  // namespace
}  // namespace zv
