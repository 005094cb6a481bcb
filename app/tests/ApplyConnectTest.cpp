// What the apply makes of a failure of the database, by what the engine's code
// says, at the connection and after it stood: tried again (transient) when the
// fault can pass, reported once when only a person can mend it.
#include "ApplyConnect.h"
#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>

using namespace zv;

namespace {

// A session whose every request fails with the case's error; it answers a ping
// while its connection stands.
class TFailingSession : public SqlSession {
public:
    // Every request method calls fail_, which throws the case's error. ping returns stands_, so
    // one session can model a connection that is still up after a failure or one that is already
    // gone.
    TFailingSession(SqlFamily family, std::function<void()> fail, bool stands)
        : family_(family), fail_(std::move(fail)), stands_(stands) {}
    SqlFamily family() const override { return family_; }
    SqlResult exec(const QString&, const std::vector<SqlValue>&, int) override {
        fail_();
        return {};
    }
    void begin() override { fail_(); }
    void commit() override { fail_(); }
    void rollback() override { fail_(); }
    bool ping() override { return stands_; }
    bool isDuplicateKey(const SqlError&) const override { return false; }
    // std::exchange hands over the collected notices and leaves the list empty, so a second call
    // returns nothing.
    QStringList takeNotices() override { return std::exchange(notices_, QStringList()); }

    QStringList notices_;

private:
    SqlFamily family_;
    std::function<void()> fail_;
    bool stands_;
};

// AtTheLogin throws from the opener before any session exists. AfterIt opens a session whose first
// request throws while ping still answers true. AfterItWithTheConnectionGone is the same, except
// that ping answers false.
enum class TWhen { AtTheLogin, AfterIt, AfterItWithTheConnectionGone };

// transient is the value apply.transient must hold after Run. kind selects the engine whose codes
// the apply judges.
struct TApplyCase {
    const char* name;
    TFdDriverType kind;
    TWhen when;
    std::function<void()> fail;
    bool transient;
};

// Lets gtest show a failing case by its name instead of its raw bytes.
void PrintTo(const TApplyCase& c, std::ostream* os) { *os << c.name; }

// The returned thrower captures the text, engine code and SQLSTATE by value. The state defaults to
// empty, as in the "PostgreSQL refused" row with code 0.
std::function<void()> Throws(const char* text, long long code, const char* state = "") {
    return [=] { throw SqlError(QString::fromUtf8(text), code, QString::fromLatin1(state)); };
}

// Throws a lost-connection error with code 0, no state and the given cause; both Reset and Silence
// rows expect transient.
std::function<void()> Lost(SqlNoAnswer::TCause cause) {
    return [=] { throw SqlNoAnswer(QStringLiteral("Соединение с сервером БД h:1 сброшено"), 0, QString(), cause); };
}

using K = TFdDriverType;
using W = TWhen;

// Each row holds a name, an engine, when the fault strikes, the fault itself and the expected
// transient flag. For example, "SQL Server login failed" at login expects false, while "SQL Server
// database not open yet" at login expects true.
const TApplyCase kApplyCases[] = {
    // SQL Server
    {"SQL Server login failed", K::FdBolid, W::AtTheLogin, Throws("Login failed for user 'sa'.", 18456, "42000"), false},
    {"SQL Server account locked out", K::FdBolid, W::AtTheLogin, Throws("Login failed for user 'sa' because the account is currently locked out.", 18486, "42000"), false},
    {"SQL Server database not open yet", K::FdBolid, W::AtTheLogin, Throws("Cannot open database \"ACS\" requested by the login.", 4060, "42000"), true},
    {"SQL Server login timed out", K::FdBolid, W::AtTheLogin, Throws("Сервер БД не ответил за 5 с: Unable to connect", 20009, "08001"), true},
    {"SQL Server query time-out", K::FdBolid, W::AfterIt, Throws("Query timeout expired", 0, "HYT00"), true},
    {"SQL Server connection reset", K::FdBolid, W::AfterIt, Lost(SqlNoAnswer::TCause::Reset), true},
    {"SQL Server silent", K::FdBolid, W::AfterIt, Lost(SqlNoAnswer::TCause::Silence), true},
    {"SQL Server lock of the ACS", K::FdBolid, W::AfterIt, Throws("Lock request time out period exceeded.", 1222), true},
    {"SQL Server table missing", K::FdBolid, W::AfterIt, Throws("Invalid object name 'person'.", 208, "42S02"), false},
    {"SQL Server right not granted", K::FdBolid, W::AfterIt,
     Throws("У пользователя БД нет права SELECT на объект «person». The SELECT permission was denied", 229, "42000"), false},
    {"SQL Server unknown failure, connection gone", K::FdBolid, W::AfterItWithTheConnectionGone, Throws("Unknown error", 0, "HY000"), true},
    // MariaDB / MySQL
    {"MySQL access denied", K::FdSigur, W::AtTheLogin, Throws("Access denied for user 'u'@'h'", 1045, "28000"), false},
    {"MySQL host not allowed", K::FdSigur, W::AtTheLogin, Throws("Host '10.0.0.5' is not allowed to connect", 1130, "HY000"), false},
    {"MySQL account locked", K::FdSigur, W::AtTheLogin, Throws("Access denied, this account is locked", 4151, "HY000"), false},
    {"MySQL server down", K::FdSigur, W::AtTheLogin, Throws("Can't connect to server on '10.0.0.5' (111)", 2003, "HY000"), true},
    {"MySQL statement time-out", K::FdSigur, W::AfterIt, Throws("Query execution was interrupted (max_statement_time exceeded)", 1969, "70100"), true},
    // PostgreSQL
    {"PostgreSQL password", K::Fdbast2, W::AtTheLogin, Throws("FATAL:  password authentication failed", 0, "28P01"), false},
    {"PostgreSQL no database", K::Fdbast2, W::AtTheLogin, Throws("FATAL:  database \"acs\" does not exist", 0, "3D000"), false},
    {"PostgreSQL starting up", K::Fdbast2, W::AtTheLogin, Throws("FATAL:  the database system is starting up", 0, "57P03"), true},
    {"PostgreSQL refused", K::Fdbast2, W::AtTheLogin, Throws("connection to server failed: Connection refused", 0), true},
    {"PostgreSQL statement time-out", K::Fdbast2, W::AfterIt, Throws("ERROR:  canceling statement due to statement timeout", 57014, "57014"), true},
    // Firebird
    {"Firebird login", K::FdPerco, W::AtTheLogin, Throws("Your user name and password are not defined", 335544472, "28000"), false},
    {"Firebird volume not mounted", K::FdPerco, W::AtTheLogin, Throws("I/O error during \"open\" operation for file", 335544344, "08001"), true},
    {"Firebird connection lost", K::FdPerco, W::AfterIt, Throws("Error reading data from the connection.", 335544726, "08006"), true},
};

class ApplyConnectTest : public ::testing::TestWithParam<TApplyCase> {};

// For every case, the connection never counts as established, transient matches the row, and the
// fault is reported at least once.
TEST_P(ApplyConnectTest, AFailureIsTriedAgainOnlyWhenItCanPass) {
    const TApplyCase& c = GetParam();
    TApplyConnect apply;
    apply.settings.DriverType = c.kind;
    apply.settings.Server = QStringLiteral("acs-server");
    apply.settings.Database = QStringLiteral("acs");
    apply.settings.UserName = QStringLiteral("user");
    apply.settings.Password = QStringLiteral("password");
    int reports = 0;
    apply.onError = [&](const QString&, const QString&, const QString&) { ++reports; };
    // Replaces the real connection step. For AtTheLogin cases, the throw leaves the opener, so no
    // session is returned.
    apply.opener = [&](const SqlConnectParams&) -> std::unique_ptr<SqlSession> {
        if (c.when == W::AtTheLogin)
            c.fail();
        return std::make_unique<TFailingSession>(SqlFamily::MsSql, c.fail, c.when != W::AfterItWithTheConnectionGone);
    };
    // stop stays false, so Run ends only through its own handling of the failure.
    const std::atomic_bool stop = false;
    apply.Run(stop);
    EXPECT_FALSE(apply.connected);
    EXPECT_EQ(apply.transient, c.transient);
    // At least one report is required rather than exactly one, so repeated reports during retries
    // are accepted.
    EXPECT_GE(reports, 1);
}

// Each instance is named from GtestName applied to the row's name.
INSTANTIATE_TEST_SUITE_P(Engines, ApplyConnectTest, ::testing::ValuesIn(kApplyCases),
                         [](const auto& info) { return GtestName(info.param.name); });

// What a session has the user know (a server-side bound its server refused)
// reaches the error log once, as a notice, whatever the apply meets after it.
TEST(ApplyConnect, ASessionsNoticeIsLoggedOnce) {
    const QString notice = QStringLiteral("Сервер БД h:5432 отклонил настройку сеанса client_connection_check_interval = 5000");
    TApplyConnect apply;
    apply.settings.DriverType = K::Fdbast2;
    apply.settings.Database = QStringLiteral("acs");
    QStringList logged;
    apply.onError = [&](const QString& op, const QString& code, const QString& text) {
        // Only reports with code "Info" are collected, so the failure's own error report does not
        // count.
        if (code == QLatin1String("Info"))
            logged << op + ": " + text;
    };
    apply.opener = [&](const SqlConnectParams&) -> std::unique_ptr<SqlSession> {
        // The session opens and stands (ping true), carries one notice, and then fails every
        // request with SQLSTATE 42P01.
        auto s = std::make_unique<TFailingSession>(SqlFamily::PostgreSql, Throws("ERROR:  relation does not exist", 0, "42P01"), true);
        s->notices_ << notice;
        return s;
    };
    const std::atomic_bool stop = false;
    apply.Run(stop);
    // Exactly one entry is expected: the operation "Сеанс БД", then ": ", then the notice, even
    // though the apply meets a failure afterwards.
    EXPECT_EQ(logged, QStringList{QStringLiteral("Сеанс БД: ") + notice});
}

}  // namespace
