// Inside of SqlOpen: what every engine's session shares, and one opener per
// engine. Internal to the SQL layer (sql/ and its tests): everything else
// opens its sessions through SqlOpen.
//
// The sessions talk to each engine through its own client library (libfbclient,
// libmariadb, libpq, libsqlite3, unixODBC with FreeTDS), the same libraries the
// SOCI backends wrap. SOCI 4.0 itself is not used for this layer: its Firebird
// session throws from its destructor when the connection is gone (which ends
// the program), its dynamic rows cannot read Firebird BLOB columns, it returns
// PostgreSQL bytea as escaped text, binds no binary values, cannot set the ODBC
// login time-out, and rewrites any ":word" outside quotes, even inside comments
// and stored-code bodies.
#pragma once

#include "AnswerWatch.h"
#include "SqlFault.h"
#include "SqlSession.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace zv {

enum class SqlTextEncoding { Utf8, Win1251 };

// Where and how to connect, taken from the kind's parameters.
struct SqlEngineConfig {
    QString host;          // "Server=" (MySQL, PostgreSQL, SQL Server)
    int port = 0;          // "Port=", 0 for the engine's default
    QString database;      // database name, or file (with "host:" for Firebird)
    QString userName;
    QString password;
    bool userSet = false;
    QString charset;       // "CharacterSet=", as given
    int loginTimeoutSec = 0;  // "LoginTimeout=", 0 for the library's default
    int sqlDialect = 3;    // "SQLDialect=" (Firebird)
    int commandTimeoutMs = 8000;
    int answerGraceMs = SqlConnectParams::kAnswerGraceMs;
};

// The common part of every engine's session: family, text encoding, command
// time-out, ping and duplicate-key detection.
class SqlSessionBase : public SqlSession {
public:
    SqlFamily family() const override { return family_; }
    // The engine's own BEGIN, COMMIT and ROLLBACK statements.
    void begin() override;
    void commit() override;
    void rollback() override;
    bool ping() override;
    bool isDuplicateKey(const SqlError& e) const override;
    bool canHoldText(const QString& text) const override;
    void setAnswerBoundMs(int ms) override { answerBoundMs_ = ms; }
    int answerBoundMs() const override { return answerBoundMs_; }
    QStringList takeNotices() override;

protected:
    SqlSessionBase(SqlFamily family, SqlTextEncoding encoding, const SqlEngineConfig& c)
        : family_(family), encoding_(encoding), commandTimeoutMs_(c.commandTimeoutMs), answerGraceMs_(c.answerGraceMs)
    {
    }
    // Closes the pinned socket: after the engine's own close, which ran in the
    // engine's destructor.
    ~SqlSessionBase() override;

    // Pins the library's socket with a duplicate of our own and lets the answer
    // watch cut and time it: a cut reaches this connection's socket even if the
    // library closed its own number and another file took it over. Returns the
    // duplicate (-1 when none could be made: the watch then cannot cut).
    int pinSocket(int libraryFd);
    // The same with a duplicate made already, which the session then owns.
    int adoptSocket(int duplicate);
    int pinnedSocket() const { return pinned_; }

    // A setting of the session the server may lack or refuse (a platform
    // without the feature, an older version, a server in front that does
    // not pass it on): "name = value" in the engine's SET.
    struct TOptionalSetting {
        QByteArray name;
        QByteArray value;
    };
    using TOptionalSettings = std::vector<TOptionalSetting>;
    // Applies the settings the server has not refused to an earlier session,
    // in one statement that `statement` makes of them and `run` runs; where
    // the server refuses it, each on its own. A setting refused is left out
    // from then on, for this session and every later one to the same server,
    // and the first refusal of each is a notice (takeNotices). A lost
    // connection fails as always. True when every setting given was applied.
    bool applyOptional(const TOptionalSettings& settings,
                       const std::function<QByteArray(const TOptionalSettings&)>& statement,
                       const std::function<void(const QByteArray&)>& run);

    QString decode(const QByteArray& bytes) const;
    QByteArray encode(const QString& text) const;
    // The time-out a statement runs under, in milliseconds.
    int effectiveTimeoutMs(int timeoutMs) const { return timeoutMs > 0 ? timeoutMs : commandTimeoutMs_; }
    // The time-out the server itself applies to a statement: its own, or
    // under a long answer bound that bound less the grace, so that the server
    // ends such a statement itself, and says so, before we stop waiting.
    int serverTimeoutMs(int timeoutMs) const
    {
        const int bound = answerBoundMs_.load();
        return bound > 0 ? std::max(effectiveTimeoutMs(timeoutMs), bound - answerGraceMs_) : effectiveTimeoutMs(timeoutMs);
    }
    // Runs one request of the library under the answer bound of a statement of
    // this time-out: past it, `cutConnection` (set by the engine) ends the
    // connection and the library's failure is reported as the server's silence.
    template <class F>
    decltype(auto) answered(int timeoutMs, F&& body)
    {
        TAnswerWatch watch(answerBound(timeoutMs), cutConnection_, quietMs_);
        try {
            return body();
        } catch (const SqlError& e) {
            if (!watch.Cut())
                throw;
            givenUp_ = true;
            throw SqlNoAnswer(NoAnswerText(server_, watch.Seconds(), e.text()), e.nativeCode(), e.sqlState());
        }
    }
    // As answered(); besides, a failure after which `gone` tells how the
    // connection went (std::nullopt: it stands) is told by what happened: the
    // server's silence, which ended the wait before the bound (keep-alive
    // probes, data left unacknowledged, the library's own time-out), with the
    // server and the time waited; a reset or a close, with the server. A
    // statement the server ended at its own time-out names the server and that
    // time-out.
    template <class F, class Gone>
    auto answeredOrGone(int timeoutMs, F&& body, Gone&& gone) -> decltype(body())
    {
        const auto started = std::chrono::steady_clock::now();
        try {
            return answered(timeoutMs, body);
        } catch (const SqlNoAnswer&) {
            throw;
        } catch (const SqlError& e) {
            const auto seconds = static_cast<int>(
                std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count());
            // A connection given up before fails every request at once: that
            // was told already.
            if (givenUp_)
                throw;
            if (const std::optional<SqlNoAnswer::TCause> cause = gone(e)) {
                givenUp_ = true;
                if (*cause == SqlNoAnswer::TCause::Silence)
                    throw SqlNoAnswer(NoAnswerText(server_, seconds, e.text()), e.nativeCode(), e.sqlState());
                throw SqlNoAnswer(SqlLostText(server_, *cause, e.text()), e.nativeCode(), e.sqlState(), *cause);
            }
            if (SqlFaultOf(family_, e) == TSqlFault::ServerTimeout)
                throw SqlError(SqlServerTimeoutText(server_, (serverTimeoutMs(timeoutMs) + 999) / 1000, e.text()),
                               e.nativeCode(), e.sqlState());
            throw;
        }
    }
    // How long a statement of this time-out waits for the server's answer.
    std::chrono::milliseconds answerBound(int timeoutMs) const
    {
        const int bound = answerBoundMs_.load();
        return std::chrono::milliseconds(bound > 0 ? bound : effectiveTimeoutMs(timeoutMs) + answerGraceMs_);
    }

private:
    SqlFamily family_;
    SqlTextEncoding encoding_;
    int commandTimeoutMs_;
    int answerGraceMs_;
    std::atomic<int> answerBoundMs_{0};  // read by a session's own threads too

protected:
    QString server_;                      // "host:port", as the texts name it
    std::function<void()> cutConnection_;  // must not wait for the thread in the library
    std::function<long long()> quietMs_;   // SocketQuietMs of the connection, where known
    bool givenUp_ = false;                 // a request gave the connection up

private:
    int pinned_ = -1;
    QStringList notices_;
};

QString SqlDecode(const QByteArray& bytes, SqlTextEncoding encoding);
QByteArray SqlEncode(const QString& text, SqlTextEncoding encoding);

// The attach string for a Firebird database parameter (exposed for its test).
QString FirebirdAttachName(const QString& database);
// The server of a Firebird attach string and its port (0: a service name not
// known here); false for a local attach.
bool FirebirdServerOf(const QString& attach, QString& host, int& port);
std::unique_ptr<SqlSession> SqlOpenFirebird(const SqlEngineConfig& c);
std::unique_ptr<SqlSession> SqlOpenMySql(const SqlEngineConfig& c);
std::unique_ptr<SqlSession> SqlOpenPostgreSql(const SqlEngineConfig& c);
std::unique_ptr<SqlSession> SqlOpenSqlite(const SqlEngineConfig& c);
std::unique_ptr<SqlSession> SqlOpenMsSql(const SqlEngineConfig& c);

}  // namespace zv
