// What each engine's failure means, from the codes and states the servers and
// client libraries give: wrong settings (not tried again), a fault that may
// pass (tried again), a lost connection, the server's own time-out.
#include "SqlFault.h"

#include <gtest/gtest.h>

#include "QtPrinters.h"

using namespace zv;

namespace {

// One failure as an engine reports it. The name labels the test instance, family chooses which
// engine's rules read the error, code is the native code (0 in several rows that carry only a
// state), state is the SQLSTATE (empty where the client gives none), text is the message, and
// fault is the class the test expects.
struct TFaultCase {
    const char* name;
    SqlFamily family;
    long long code;
    const char* state;
    const char* text;
    TSqlFault fault;
};

// gtest finds this overload by argument-dependent lookup in the same namespace, so a failing case
// prints its name instead of the struct's raw bytes.
void PrintTo(const TFaultCase& c, std::ostream* os) { *os << c.name; }

// Rows are grouped by family, and within each family they run from wrong settings to unavailable,
// unreachable, reset, time-out, lock and other. Code and state alone do not always decide the
// class. "PostgreSQL: no password given" and "PostgreSQL: refused (no state)" both have code 0 and
// an empty state, yet the first expects WrongSettings and the second Other, so only the text tells
// them apart. The same native code can also mean different things in different families, which is
// why each row names its family.
const TFaultCase kFaultCases[] = {
    // Firebird
    {"Firebird: login", SqlFamily::Firebird, 335544472, "28000", "Your user name and password are not defined", TSqlFault::WrongSettings},
    {"Firebird: not a database", SqlFamily::Firebird, 335544323, "HY000", "file is not a valid database", TSqlFault::WrongSettings},
    {"Firebird: no rights to the database", SqlFamily::Firebird, 335544352, "28000", "no permission for CONNECT access to DATABASE", TSqlFault::Refused},
    {"Firebird: file not openable (volume not mounted)", SqlFamily::Firebird, 335544344, "08001",
     "I/O error during \"open\" operation for file \"D:\\ACS\\ACS.FDB\"", TSqlFault::Unavailable},
    {"Firebird: database shut down", SqlFamily::Firebird, 335544528, "HY000", "database shutdown", TSqlFault::Unavailable},
    {"Firebird: host unreachable", SqlFamily::Firebird, 335544721, "08006", "Unable to complete network request to host", TSqlFault::Unreachable},
    {"Firebird: read failed", SqlFamily::Firebird, 335544726, "08006", "Error reading data from the connection.", TSqlFault::Reset},
    {"Firebird: write failed", SqlFamily::Firebird, 335544727, "08006", "Error writing data to the connection.", TSqlFault::Reset},
    {"Firebird: lock conflict", SqlFamily::Firebird, 335544345, "40001", "lock conflict on no wait transaction", TSqlFault::LockConflict},
    {"Firebird: duplicate key", SqlFamily::Firebird, 335544665, "23000", "violation of PRIMARY or UNIQUE KEY constraint", TSqlFault::DuplicateKey},
    {"Firebird: table unknown", SqlFamily::Firebird, 335544569, "42S02", "Table unknown", TSqlFault::Other},
    // MariaDB / MySQL
    {"MySQL: access denied (password)", SqlFamily::MySql, 1045, "28000", "Access denied for user 'u'@'h' (using password: YES)", TSqlFault::WrongSettings},
    {"MySQL: unknown database", SqlFamily::MySql, 1049, "42000", "Unknown database 'acs'", TSqlFault::WrongSettings},
    {"MySQL: host not allowed", SqlFamily::MySql, 1130, "HY000", "Host '10.0.0.5' is not allowed to connect to this MariaDB server", TSqlFault::WrongSettings},
    {"MySQL: host blocked", SqlFamily::MySql, 1129, "HY000", "Host '10.0.0.5' is blocked because of many connection errors", TSqlFault::WrongSettings},
    {"MySQL: account locked (MySQL)", SqlFamily::MySql, 3118, "HY000", "Access denied for user 'u'@'h'. Account is locked.", TSqlFault::WrongSettings},
    {"MySQL: account locked (MariaDB)", SqlFamily::MySql, 4151, "HY000", "Access denied, this account is locked", TSqlFault::WrongSettings},
    {"MySQL: password expired", SqlFamily::MySql, 1862, "HY000", "Your password has expired", TSqlFault::WrongSettings},
    {"MySQL: too many connections", SqlFamily::MySql, 1040, "08004", "Too many connections", TSqlFault::Unavailable},
    {"MySQL: shutting down", SqlFamily::MySql, 1053, "08S01", "Server shutdown in progress", TSqlFault::Unavailable},
    {"MySQL: refused", SqlFamily::MySql, 2003, "HY000", "Can't connect to server on '127.0.0.1' (111)", TSqlFault::Unreachable},
    {"MySQL: gone away", SqlFamily::MySql, 2006, "HY000", "Server has gone away", TSqlFault::Reset},
    {"MySQL: lost during the query", SqlFamily::MySql, 2013, "HY000", "Lost connection to server during query", TSqlFault::Reset},
    {"MySQL: connection killed", SqlFamily::MySql, 1927, "70100", "Connection was killed", TSqlFault::Reset},
    {"MariaDB: max_statement_time", SqlFamily::MySql, 1969, "70100", "Query execution was interrupted (max_statement_time exceeded)", TSqlFault::ServerTimeout},
    {"MySQL: max_execution_time", SqlFamily::MySql, 3024, "HY000", "Query execution was interrupted, maximum statement execution time exceeded", TSqlFault::ServerTimeout},
    {"MySQL: lock wait", SqlFamily::MySql, 1205, "HY000", "Lock wait timeout exceeded", TSqlFault::LockConflict},
    {"MySQL: a right named", SqlFamily::MySql, 1142, "42000", "У пользователя БД нет права SELECT на таблицу «person». SELECT command denied", TSqlFault::Refused},
    {"MySQL: syntax", SqlFamily::MySql, 1064, "42000", "You have an error in your SQL syntax", TSqlFault::Other},
    // PostgreSQL
    {"PostgreSQL: password", SqlFamily::PostgreSql, 0, "28P01", "FATAL:  password authentication failed for user \"u\"", TSqlFault::WrongSettings},
    {"PostgreSQL: no login (a locked role)", SqlFamily::PostgreSql, 28000, "28000", "FATAL:  role \"u\" is not permitted to log in", TSqlFault::WrongSettings},
    {"PostgreSQL: no pg_hba.conf entry", SqlFamily::PostgreSql, 28000, "28000", "FATAL:  no pg_hba.conf entry for host \"10.0.0.5\"", TSqlFault::WrongSettings},
    {"PostgreSQL: no database", SqlFamily::PostgreSql, 0, "3D000", "FATAL:  database \"acs\" does not exist", TSqlFault::WrongSettings},
    {"PostgreSQL: no password given", SqlFamily::PostgreSql, 0, "", "connection to server at \"h\", port 5432 failed: fe_sendauth: no password supplied", TSqlFault::WrongSettings},
    {"PostgreSQL: starting up", SqlFamily::PostgreSql, 0, "57P03", "FATAL:  the database system is starting up", TSqlFault::Unavailable},
    {"PostgreSQL: in recovery", SqlFamily::PostgreSql, 0, "57P03", "FATAL:  the database system is in recovery mode", TSqlFault::Unavailable},
    {"PostgreSQL: too many connections", SqlFamily::PostgreSql, 53300, "53300", "FATAL:  sorry, too many clients already", TSqlFault::Unavailable},
    {"PostgreSQL: refused (no state)", SqlFamily::PostgreSql, 0, "", "connection to server at \"h\", port 5432 failed: Connection refused", TSqlFault::Other},
    {"PostgreSQL: terminated by the administrator", SqlFamily::PostgreSql, 0, "57P01", "FATAL:  terminating connection due to administrator command", TSqlFault::Reset},
    {"PostgreSQL: idle in a transaction too long", SqlFamily::PostgreSql, 0, "25P03", "FATAL:  terminating connection due to idle-in-transaction timeout", TSqlFault::Reset},
    {"PostgreSQL: statement time-out", SqlFamily::PostgreSql, 57014, "57014", "ERROR:  canceling statement due to statement timeout", TSqlFault::ServerTimeout},
    {"PostgreSQL: lock not available", SqlFamily::PostgreSql, 0, "55P03", "ERROR:  canceling statement due to lock timeout", TSqlFault::LockConflict},
    {"PostgreSQL: table missing", SqlFamily::PostgreSql, 0, "42P01", "ERROR:  relation \"person\" does not exist", TSqlFault::Other},
    // SQL Server through FreeTDS
    {"SQL Server: login failed", SqlFamily::MsSql, 18456, "42000", "Login failed for user 'sa'.", TSqlFault::WrongSettings},
    {"SQL Server: account locked out", SqlFamily::MsSql, 18486, "42000", "Login failed for user 'sa' because the account is currently locked out.", TSqlFault::WrongSettings},
    {"SQL Server: account disabled", SqlFamily::MsSql, 18470, "42000", "Login failed for user 'sa'. Reason: The account is disabled.", TSqlFault::WrongSettings},
    {"SQL Server: password expired", SqlFamily::MsSql, 18487, "42000", "Login failed for user 'sa'. Reason: The password of the account has expired.", TSqlFault::WrongSettings},
    // The same for a database that does not exist, may not be used, or is still being recovered after a reboot.
    {"SQL Server: database cannot be opened", SqlFamily::MsSql, 4060, "42000", "Cannot open database \"ACS\" requested by the login. The login failed.", TSqlFault::Unavailable},
    {"SQL Server: being recovered", SqlFamily::MsSql, 922, "42000", "Database 'ACS' is being recovered. Waiting until recovery is finished.", TSqlFault::Unavailable},
    {"SQL Server: not ready", SqlFamily::MsSql, 17187, "08004", "SQL Server is not ready to accept new client connections.", TSqlFault::Unavailable},
    {"SQL Server: unavailable (FreeTDS)", SqlFamily::MsSql, 20009, "08001", "Unable to connect: Adaptive Server is unavailable or does not exist", TSqlFault::Unreachable},
    {"SQL Server: read failed (FreeTDS)", SqlFamily::MsSql, 20004, "08S01", "Read from the server failed", TSqlFault::Reset},
    {"SQL Server: link failure", SqlFamily::MsSql, 0, "08S01", "Communication link failure", TSqlFault::Reset},
    {"SQL Server: query time-out", SqlFamily::MsSql, 0, "HYT00", "Query timeout expired", TSqlFault::ServerTimeout},
    {"SQL Server: lock request time-out", SqlFamily::MsSql, 1222, "HY000", "Lock request time out period exceeded.", TSqlFault::LockConflict},
    {"SQL Server: invalid object", SqlFamily::MsSql, 208, "42S02", "Invalid object name 'person'.", TSqlFault::Other},
};

// The fixture holds no state of its own; INSTANTIATE_TEST_SUITE_P turns each row of kFaultCases
// into one instance.
class SqlFaultTest : public ::testing::TestWithParam<TFaultCase> {};

// Each instance checks two things about one error: the class it gets, and whether it stops
// retrying.
TEST_P(SqlFaultTest, TheCodeMeansWhatTheServerMeant) {
    const TFaultCase& c = GetParam();
    // The error is built the way a session would throw it. The text is decoded from UTF-8 because
    // some rows are Cyrillic, such as the MySQL 1142 row. The state is read as Latin-1, since
    // SQLSTATE codes are plain ASCII.
    const SqlError e(QString::fromUtf8(c.text), c.code, QString::fromLatin1(c.state));
    // The class must come out of the family's rules applied to this code, state and text, with
    // nothing else to go on.
    EXPECT_EQ(SqlFaultOf(c.family, e), c.fault);
    // Only what a person must change stops the apply's retrying.
    const bool wrong = c.fault == TSqlFault::WrongSettings || c.fault == TSqlFault::Refused;
    // SqlWrongSettings must be true for exactly the two person-fixable classes. For example,
    // "Firebird: no rights to the database" is Refused and so expects true, while "MySQL: too many
    // connections" is Unavailable and expects false.
    EXPECT_EQ(SqlWrongSettings(c.family, e), wrong);
}

// The name generator builds each instance's name from the row name. gtest rejects duplicate
// parameter names, so every row's name must stay distinct after GtestName.
INSTANTIATE_TEST_SUITE_P(Engines, SqlFaultTest, ::testing::ValuesIn(kFaultCases),
                         [](const auto& info) { return GtestName(info.param.name); });

// A SqlNoAnswer carries a cause alongside its code and state, and this test expects the class to
// follow that cause.
TEST(SqlFault, ALostConnectionIsSilenceOrAResetByItsCause) {
    // This error is built without a cause argument, yet it is expected to be Silence. Both this
    // error and the reset below carry native code 2013. Since the code is the same, only the cause
    // can separate Silence from Reset.
    const SqlNoAnswer silent(QStringLiteral("Сервер БД h:1 не ответил за 38 с"), 2013);
    // The cause Reset is given explicitly, with an empty state.
    const SqlNoAnswer reset(QStringLiteral("Соединение с сервером БД h:1 сброшено"), 2013, QString(),
                            SqlNoAnswer::TCause::Reset);
    // The cause Closed comes with PostgreSQL state 57P01, the same state as the table's
    // "terminated by the administrator" row.
    const SqlNoAnswer closed(QStringLiteral("Соединение с сервером БД h:1 закрыто"), 0, QStringLiteral("57P01"),
                             SqlNoAnswer::TCause::Closed);
    // Even with MySQL code 2013, which the table classes as Reset on its own, this silent error
    // must still come out as Silence.
    EXPECT_EQ(SqlFaultOf(SqlFamily::MySql, silent), TSqlFault::Silence);
    EXPECT_EQ(SqlFaultOf(SqlFamily::MySql, reset), TSqlFault::Reset);
    // A connection the server closed is expected in the same class as a reset, so a caller handles
    // both alike.
    EXPECT_EQ(SqlFaultOf(SqlFamily::PostgreSql, closed), TSqlFault::Reset);
    // Taking the three locals by pointer lets one loop check each of them. No lost connection,
    // whatever its cause, counts as wrong settings.
    for (const SqlNoAnswer* e : {&silent, &reset, &closed})
        EXPECT_FALSE(SqlWrongSettings(SqlFamily::MySql, *e));
}

// SqlFaultPasses takes a class rather than an error, so the retry decision is checked for each
// class on its own. The final check expects SQLite code 5, "database is locked", to count as wrong
// settings, unlike the lock classes of the server engines.
TEST(SqlFault, WhatMayPassIsTriedAgainAndWhatAPersonMustChangeIsNot) {
    // These six classes may clear up by themselves, so each of them must pass.
    for (const TSqlFault f : {TSqlFault::LockConflict, TSqlFault::Unavailable, TSqlFault::Unreachable,
                              TSqlFault::Silence, TSqlFault::Reset, TSqlFault::ServerTimeout})
        EXPECT_TRUE(SqlFaultPasses(f)) << int(f);
    // These four must not pass. Together with the six above, this covers each of the ten classes
    // used in the table and the test just once.
    for (const TSqlFault f : {TSqlFault::Other, TSqlFault::Refused, TSqlFault::DuplicateKey, TSqlFault::WrongSettings})
        EXPECT_FALSE(SqlFaultPasses(f)) << int(f);
    // A local file has nothing to wait for.
    EXPECT_TRUE(SqlWrongSettings(SqlFamily::Sqlite, SqlError(QStringLiteral("database is locked"), 5)));
}

}  // namespace
