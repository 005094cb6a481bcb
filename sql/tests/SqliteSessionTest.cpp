// The SQLite session (the local terminal list) and what SqlOpen does with the
// "MSAcc" driver name.
#include "SqlSession.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace zv {
namespace {

// Each test gets a fresh database file in its own temporary directory, and that file is removed
// together with the directory.
class SqliteSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        // If the directory could not be made, SetUp stops here and the test body does not run with
        // an empty session_.
        ASSERT_TRUE(dir_.isValid());
        session_ = SqlOpen(params(dir_.filePath(QStringLiteral("ZvFace.db"))));
    }

    static SqlConnectParams params(const QString& file)
    {
        SqlConnectParams p;
        p.driverName = QStringLiteral("MSAcc");
        p.database = file;
        return p;
    }

    QTemporaryDir dir_;
    std::unique_ptr<SqlSession> session_;
};

TEST_F(SqliteSession, ValuesKeepTheirTypes)
{
    session_->exec(QStringLiteral("CREATE TABLE t (i INTEGER, d REAL, s TEXT, b BLOB, n TEXT)"));
    const QByteArray blob("\x00\x01\xFF photo", 9);
    session_->exec(QStringLiteral("INSERT INTO t VALUES (:i, :d, :s, :b, :n)"),
                   {qint64(1) << 40, 2.25, QStringLiteral("Иванов"), blob, std::monostate()});
    const SqlResult r = session_->exec(QStringLiteral("SELECT i, d, s, b, n FROM t"));
    ASSERT_EQ(r.rows.size(), 1u);
    EXPECT_EQ(r.columns, QStringList({"i", "d", "s", "b", "n"}));
    // 1 << 40 does not fit in 32 bits, so this shows that integers keep all 64 bits through the
    // database.
    EXPECT_EQ(r.rows[0][0], SqlValue(qint64(1) << 40));
    EXPECT_EQ(r.rows[0][1], SqlValue(2.25));
    EXPECT_EQ(r.rows[0][2], SqlValue(QStringLiteral("Иванов")));
    EXPECT_EQ(r.rows[0][3], SqlValue(blob));
    EXPECT_TRUE(SqlIsNull(r.rows[0][4]));
}

TEST_F(SqliteSession, DuplicateKeyIsKnownByItsCode)
{
    session_->exec(QStringLiteral("CREATE TABLE _Driver (IP TEXT PRIMARY KEY, Name TEXT)"));
    session_->exec(QStringLiteral("INSERT INTO _Driver VALUES (:ip, NULL)"), {QStringLiteral("10.0.0.1")});
    try {
        session_->exec(QStringLiteral("INSERT INTO _Driver VALUES (:ip, NULL)"), {QStringLiteral("10.0.0.1")});
        FAIL() << "no error";
    } catch (const SqlError& e) {
        EXPECT_FALSE(e.text().contains(QLatin1String("PRIMARY"))) << "the code must do it, not the text";
        EXPECT_TRUE(session_->isDuplicateKey(e)) << e.text().toStdString();
    }
    try {
        // A missing table also makes an INSERT fail, but that error must not count as a duplicate
        // key.
        session_->exec(QStringLiteral("INSERT INTO NoSuchTable VALUES (1)"));
        FAIL() << "no error";
    } catch (const SqlError& e) {
        EXPECT_FALSE(session_->isDuplicateKey(e));
    }
}

TEST_F(SqliteSession, SeveralStatementsInOneText)
{
    // One text holds three statements and a trailing comment. The single :x value goes to the
    // INSERT, and the result returned is the last SELECT's.
    const SqlResult r = session_->exec(
        QStringLiteral("CREATE TABLE a (x INTEGER); INSERT INTO a VALUES (:x); SELECT x FROM a; -- done"), {qint64(7)});
    ASSERT_EQ(r.rows.size(), 1u);
    EXPECT_EQ(r.rows[0][0], SqlValue(qint64(7)));
}

TEST_F(SqliteSession, DataSurvivesReopening)
{
    session_->exec(QStringLiteral("CREATE TABLE a (x TEXT)"));
    session_->exec(QStringLiteral("INSERT INTO a VALUES (:x)"), {QStringLiteral("kept")});
    // The first session is closed before the same file is opened again, so the row read back has
    // to come from the file.
    session_.reset();
    const auto again = SqlOpen(params(dir_.filePath(QStringLiteral("ZvFace.db"))));
    EXPECT_EQ(again->exec(QStringLiteral("SELECT x FROM a")).rows.at(0).at(0), SqlValue(QStringLiteral("kept")));
    EXPECT_TRUE(again->ping());
    EXPECT_EQ(again->family(), SqlFamily::Sqlite);
}

TEST_F(SqliteSession, AccessFilesAndUnknownDriversFailClearly)
{
    // Both extensions are refused, in either letter case, with a message that names MS Access and
    // says, in Russian, that it is not supported.
    for (const char* file : {"ZvFace.accdb", "old.MDB"}) {
        try {
            SqlOpen(params(dir_.filePath(QString::fromLatin1(file))));
            FAIL() << file;
        } catch (const SqlError& e) {
            EXPECT_TRUE(e.text().contains(QLatin1String("MS Access"))) << e.text().toStdString();
            EXPECT_TRUE(e.text().contains(QStringLiteral("не поддерживается"))) << e.text().toStdString();
        }
    }
    SqlConnectParams p = params(dir_.filePath(QStringLiteral("x.db")));
    p.driverName = QStringLiteral("Oracle");
    EXPECT_THROW(SqlOpen(p), SqlError);
    // A file inside a folder that does not exist must fail at SqlOpen rather than at the first
    // query.
    EXPECT_THROW(SqlOpen(params(dir_.filePath(QStringLiteral("no/such/folder/x.db")))), SqlError);
}

}  // namespace
}  // namespace zv
