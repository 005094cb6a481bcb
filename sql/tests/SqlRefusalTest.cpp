// The engines' refusals for want of a right, as the user reads them. SQL
// Server cannot run here, so its texts are the server's own as documented;
// PostgreSQL names only the object, so the refused statement tells the right.
#include "SqlRefusal.h"

#include <gtest/gtest.h>

using namespace zv;

namespace {

// One refusal as an engine reports it, with the refused statement that the PostgreSQL cases need
// to tell which right was missing. `named` is the phrase expected after the fixed prefix.
struct TRefusalCase {
    const char* what;
    SqlFamily family;
    SqlError error;
    QString statement;
    QString named;  // after "нет права "; empty: left as it is
};

// Lets gtest show a failing case by its `what` instead of dumping the struct's bytes.
void PrintTo(const TRefusalCase& c, std::ostream* os) {
    *os << c.what;
}

// For PostgreSQL the right comes from the statement. A DELETE with a WHERE reads the table too, so
// it needs DELETE and SELECT. An INSERT ... SELECT refused on `person` needs SELECT there. A
// refusal on a schema means CREATE for a CREATE TABLE and USAGE for a trigger. Cases whose `named`
// is empty are errors that are not refusals.
const TRefusalCase kCases[] = {
    {"SQL Server: an object", SqlFamily::MsSql,
     SqlError("[FreeTDS][SQL Server]The SELECT permission was denied on the object '_Driver', database 'acs', schema 'dbo'.", 229, "42000"),
     {}, "SELECT на объект «_Driver»"},
    {"SQL Server: a column", SqlFamily::MsSql,
     SqlError("The UPDATE permission was denied on the column 'Name' of the object '_Driver', database 'acs', schema 'dbo'.", 230, "42000"),
     {}, "UPDATE на столбец «Name» объекта «_Driver»"},
    {"SQL Server: the database", SqlFamily::MsSql,
     SqlError("CREATE TABLE permission denied in database 'acs'.", 262, "42000"), {}, "CREATE TABLE в базе данных «acs»"},
    {"SQL Server: access to the database", SqlFamily::MsSql,
     SqlError("The server principal \"zv\" is not able to access the database \"acs\" under the current security context.", 916, "08004"),
     {}, "доступа к базе данных «acs»"},
    {"SQL Server: anything else", SqlFamily::MsSql, SqlError("Invalid object name '_Driver'.", 208, "42S02"), {}, {}},
    {"MariaDB: a column", SqlFamily::MySql,
     SqlError("UPDATE command denied to user 'zv'@'localhost' for column 'Name' in table '_Driver'", 1143, "42000"), {},
     "UPDATE на столбец «Name» таблицы «_Driver»"},
    {"MariaDB: a server privilege", SqlFamily::MySql,
     SqlError("Access denied; you need (at least one of) the SUPER privilege(s) for this operation", 1227, "42000"), {},
     "SUPER"},
    {"PostgreSQL: a condition reads the table too", SqlFamily::PostgreSql,
     SqlError("ERROR:  permission denied for table _KeysState", 42501, "42501"),
     "DELETE FROM staff.\"_KeysState\"\nWHERE \"Driver\"=$1", "DELETE и SELECT на таблицу «_KeysState»"},
    {"PostgreSQL: the table an insert reads", SqlFamily::PostgreSql,
     SqlError("ERROR:  permission denied for table person", 42501, "42501"),
     "INSERT INTO staff.\"_KeysState\" (\"AcsKey\")\nSELECT personid FROM staff.person", "SELECT на таблицу «person»"},
    {"PostgreSQL: a trigger put on a table", SqlFamily::PostgreSql,
     SqlError("ERROR:  permission denied for table card", 42501, "42501"),
     "CREATE CONSTRAINT TRIGGER AddCard\nAFTER INSERT ON staff.\"card\"", "TRIGGER на таблицу «card»"},
    {"PostgreSQL: a table made in a schema", SqlFamily::PostgreSql,
     SqlError("ERROR:  permission denied for schema staff", 42501, "42501"), "CREATE TABLE staff.\"_Driver\" (x int)",
     "CREATE на схему «staff»"},
    {"PostgreSQL: a trigger on a table of a schema", SqlFamily::PostgreSql,
     SqlError("ERROR:  permission denied for schema staff", 42501, "42501"),
     "CREATE CONSTRAINT TRIGGER AddCard\nAFTER INSERT ON staff.\"card\"", "USAGE на схему «staff»"},
    {"PostgreSQL: a function of another owner", SqlFamily::PostgreSql,
     SqlError("ERROR:  must be owner of function addcard", 42501, "42501"), "CREATE OR REPLACE FUNCTION staff.addcard()",
     "владельца функции «addcard» (изменять её и её триггеры может только владелец)"},
    {"PostgreSQL: another error", SqlFamily::PostgreSql,
     SqlError("ERROR:  relation \"staff._Driver\" does not exist", 42, "42P01"), "SELECT 1", {}},
    {"Firebird: a statement refused whole", SqlFamily::Firebird,
     SqlError("unsuccessful metadata update\nRECREATE TABLE _Driver failed\nThere is no privilege for this operation", 335544351, "28000"),
     {}, "CREATE TABLE"},
};

class SqlRefusal : public ::testing::TestWithParam<TRefusalCase> {};

TEST_P(SqlRefusal, NamesTheRightAndTheObjectThenTheServersText) {
    const TRefusalCase& c = GetParam();
    const SqlError named = SqlRefusalNamed(c.family, c.error, c.statement);
    // Errors that are not refusals must come back with their text unchanged and must not be marked
    // as named.
    if (c.named.isEmpty()) {
        EXPECT_EQ(named.text(), c.error.text());
        EXPECT_FALSE(SqlRefusalIsNamed(named));
        return;
    }
    // The named text is the prefix, the right, ". " and then the server's own text. Code and
    // SQLSTATE are kept, so checks that go by them still see the same error.
    EXPECT_EQ(named.text(), "У пользователя БД нет права " + c.named + ". " + c.error.text());
    EXPECT_EQ(named.nativeCode(), c.error.nativeCode());
    EXPECT_EQ(named.sqlState(), c.error.sqlState());
    // Naming an error that is already named must not add a second prefix.
    EXPECT_EQ(SqlRefusalNamed(c.family, named, c.statement).text(), named.text()) << "named once";
}

// Without a name generator the instances are numbered in array order.
INSTANTIATE_TEST_SUITE_P(Engines, SqlRefusal, ::testing::ValuesIn(kCases));

}  // namespace
