// The one database interface the drivers see: run a statement with bound values
// and a time-out, read its rows, ping, and learn the engine's own error code.
// Text crosses this boundary as QString: the session decodes and encodes the
// connection's code page.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <stdexcept>
#include <variant>
#include <vector>

namespace zv {

enum class SqlFamily { Firebird, MsSql, MySql, PostgreSql, Sqlite, Access };

// A value bound into a statement or read from a row. monostate is SQL NULL;
// QByteArray is binary (a blob).
using SqlValue = std::variant<std::monostate, qint64, double, QString, QByteArray>;

bool SqlIsNull(const SqlValue& v);
// The value as text: NULL gives empty text, numbers their decimal spelling,
// binary its bytes read as Latin-1.
QString SqlToText(const SqlValue& v);
// The value as a whole number; throws SqlError when it is not one.
qint64 SqlToInt64(const SqlValue& v);
// The value as bytes: binary as it is, text as UTF-8, NULL empty.
QByteArray SqlToBytes(const SqlValue& v);

struct SqlResult {
    QStringList columns;                      // column names as the engine gives them
    std::vector<std::vector<SqlValue>> rows;  // all rows, fetched at once

    // Index of a column by name, regardless of letter case; -1 when absent.
    int column(const QString& name) const;
};

// A failure of the engine (or of the connection), with its native code.
class SqlError : public std::runtime_error {
public:
    SqlError(const QString& text, long long nativeCode = 0, const QString& sqlState = QString())
        : std::runtime_error(text.toStdString()), text_(text), nativeCode_(nativeCode), sqlState_(sqlState) {}
    const QString& text() const { return text_; }
    long long nativeCode() const { return nativeCode_; }
    const QString& sqlState() const { return sqlState_; }

private:
    QString text_;
    long long nativeCode_;
    QString sqlState_;
};

// A request given up with its connection, which the session then replaces:
// the server did not answer within the request's bound (or the close gave the
// request up), or the connection was reset or closed under it.
class SqlNoAnswer : public SqlError {
public:
    enum class TCause {
        Silence,  // no answer within the bound
        Reset,    // a reset came (from the server, or a box on the path)
        Closed,   // the server closed the connection, or the client library dropped it
    };

    SqlNoAnswer(const QString& text, long long nativeCode = 0, const QString& sqlState = QString(),
                TCause cause = TCause::Silence)
        : SqlError(text, nativeCode, sqlState), cause_(cause) {}
    TCause cause() const { return cause_; }

private:
    TCause cause_;
};

// What the integration object asks to connect to: the kind's driver name
// ("FB", "MSSQL", "MySQL", "PG", "MSAcc"), the database, the user and password
// (empty when the kind sets none) and the kind's extra parameters in their order
// ("CharacterSet=WIN1251", "Server=...", "Port=3305", "LoginTimeout=5", ...).
struct SqlConnectParams {
    QString driverName;
    QString database;
    QString userName;
    QString password;
    bool userSet = false;
    QStringList extra;
    int commandTimeoutMs = 8000;
    // How long a request waits for the server's answer beyond its time-out
    // before the session gives it up (and its connection with it).
    int answerGraceMs = kAnswerGraceMs;

    static constexpr int kAnswerGraceMs = 30000;
};

class SqlSession {
public:
    virtual ~SqlSession() = default;

    virtual SqlFamily family() const = 0;

    // Runs one statement. Values bind to the placeholders ":name" in order of
    // appearance of `params`: each distinct name takes the next value, a name
    // used again takes the same value. Without values the text goes to the
    // engine as it is (so ":var" inside stored-code bodies stays untouched).
    // Each statement commits on its own. timeoutMs <= 0 uses the session's
    // command time-out. Throws SqlError on any failure, a lost connection too.
    virtual SqlResult exec(const QString& sql, const std::vector<SqlValue>& params = {}, int timeoutMs = 0) = 0;

    // An explicit transaction: after begin(), every exec of this session runs
    // in it, seen by no other session, until commit() or rollback(). Without
    // one, each statement commits on its own. An engine that commits schema
    // changes by itself (MySQL) ends the transaction at such a statement.
    // Throws SqlError.
    virtual void begin() = 0;
    // The same, where every wait of the transaction for a lock another one
    // holds ends after `lockWaitMs` (0: at once, without queueing for it)
    // with the engine's lock-conflict error, on engines that bound lock waits
    // per transaction (Firebird); the others bound them with session
    // settings, and this is begin().
    virtual void beginYielding(int lockWaitMs) {
        (void)lockWaitMs;
        begin();
    }
    virtual void commit() = 0;
    virtual void rollback() = 0;
    // Liveness check of the connection.
    virtual bool ping() = 0;

    // Whether a failure is the engine's duplicate-key error.
    virtual bool isDuplicateKey(const SqlError& e) const = 0;

    // The longest a request waits for the server's answer, in milliseconds,
    // in place of its time-out and the grace; 0 restores that. For statements
    // that may run long. Where the server bounds a statement itself
    // (PostgreSQL, MariaDB/MySQL, SQL Server's query time-out) it gets this
    // bound less the grace, so that it ends such a statement itself first;
    // the next statement after the bound is restored runs under its own again.
    virtual void setAnswerBoundMs(int) {}
    virtual int answerBoundMs() const { return 0; }

    // Whether text bound into a statement reaches the database unchanged, that
    // is whether the connection's code page holds every character of it.
    virtual bool canHoldText(const QString&) const { return true; }

    // What the session has the user know besides failures (a server-side
    // bound its server refused, which the session then does without), each
    // once; empty from then on.
    virtual QStringList takeNotices() { return {}; }
};

// Runs `work` in the transaction the caller has just begun on `s` and commits
// it; on any failure rolls it back and lets the failure go on. A rollback
// that fails too changes nothing: a lost connection has undone the
// transaction on the server already.
template <class F>
void SqlCommitOrRollBack(SqlSession& s, F&& work)
{
    try {
        work();
        s.commit();
    } catch (...) {
        try {
            s.rollback();
        } catch (const SqlError&) {
        }
        throw;
    }
}

// The answer bound of a session for as long as it lives: the statements that
// may legitimately run long (a refill, an installation) run under it, on the
// server and in our wait for its answer alike.
class SqlLongRequests {
public:
    // Ten minutes: the longest a refill or installation waits for the server.
    static constexpr int kBoundMs = 10 * 60 * 1000;

    explicit SqlLongRequests(SqlSession& s, int boundMs = kBoundMs) : s_(s), before_(s.answerBoundMs())
    {
        s_.setAnswerBoundMs(boundMs);
    }
    ~SqlLongRequests() { s_.setAnswerBoundMs(before_); }
    SqlLongRequests(const SqlLongRequests&) = delete;
    SqlLongRequests& operator=(const SqlLongRequests&) = delete;

private:
    SqlSession& s_;
    int before_;
};

// Opens a session on the real engine for the given parameters; throws SqlError
// when the connection fails. "MSAcc" opens an SQLite file (family Sqlite); an
// .accdb/.mdb file fails, as no MS Access driver exists here.
std::unique_ptr<SqlSession> SqlOpen(const SqlConnectParams& p);

}  // namespace zv
