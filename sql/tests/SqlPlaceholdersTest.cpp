/*
 * Tests how SqlPlaceholders::parse cuts a statement's text at its named placeholders for one SQL
 * dialect and gives each placeholder a value index. Each case joins the parsed pieces with '?' and
 * compares the result with the text where only real placeholders are marked. A colon inside
 * quotes, quoted names, comments, casts, assignments or dollar-quoted bodies must stay inside a
 * piece. A repeated name, also in other letter case, reuses its first index. parse throws SqlError
 * when the value count differs from the number of distinct names.
 */
#include "SqlPlaceholders.h"

#include <gtest/gtest.h>

namespace zv {
namespace {

// One dialect case: `values` is the count handed to parse, and `indexes` gives the expected value
// index of each placeholder, in text order.
struct PlaceholderCase {
    const char* name;
    SqlFamily family;
    const char* sql;
    int values;
    const char* marked;  // the text with every placeholder as '?'
    std::vector<int> indexes;
};

class SqlPlaceholdersCases : public ::testing::TestWithParam<PlaceholderCase> {};

TEST_P(SqlPlaceholdersCases, CutsAtPlaceholdersOnly)
{
    const PlaceholderCase& c = GetParam();
    const SqlPlaceholders parts = SqlPlaceholders::parse(QString::fromUtf8(c.sql), c.family, c.values);
    // n placeholders leave n+1 pieces, so joining with '?' puts one mark at each cut; ":IP" and
    // ":ip" in one text give {0, 1, 0}.
    EXPECT_EQ(parts.pieces().join('?'), QString::fromUtf8(c.marked));
    EXPECT_EQ(parts.valueIndexes(), c.indexes);
}

INSTANTIATE_TEST_SUITE_P(
    Dialects, SqlPlaceholdersCases,
    ::testing::Values(
        PlaceholderCase{"InOrder", SqlFamily::Firebird, "UPDATE T SET A=:name WHERE B=:ip", 2,
                        "UPDATE T SET A=? WHERE B=?", {0, 1}},
        PlaceholderCase{"RepeatedNameTakesTheSameValue", SqlFamily::MySql, "SELECT :ip, :key, :IP", 2, "SELECT ?, ?, ?",
                        {0, 1, 0}},
        PlaceholderCase{"InsideQuotes", SqlFamily::Firebird, "SELECT ':no', 'it''s :no', :yes FROM X", 1,
                        "SELECT ':no', 'it''s :no', ? FROM X", {0}},
        PlaceholderCase{"QuotedNames", SqlFamily::PostgreSql, "SELECT \":no\" FROM t WHERE a=:a", 1,
                        "SELECT \":no\" FROM t WHERE a=?", {0}},
        PlaceholderCase{"MySqlBackslashInString", SqlFamily::MySql, "SELECT 'a\\' :no', `b:c`, :yes", 1,
                        "SELECT 'a\\' :no', `b:c`, ?", {0}},
        PlaceholderCase{"Comments", SqlFamily::Firebird, "SELECT 1 -- at 10:30\n/* :no */ FROM X WHERE A=:a", 1,
                        "SELECT 1 -- at 10:30\n/* :no */ FROM X WHERE A=?", {0}},
        PlaceholderCase{"MySqlHashComment", SqlFamily::MySql, "SELECT 1 # :no\n, :a", 1, "SELECT 1 # :no\n, ?", {0}},
        PlaceholderCase{"CastAndAssignment", SqlFamily::PostgreSql, "SELECT :a::int, x := 1", 1, "SELECT ?::int, x := 1",
                        {0}},
        PlaceholderCase{"DollarQuotedBody", SqlFamily::PostgreSql,
                        "CREATE FUNCTION f() AS $body$ BEGIN v := :no; END $body$; SELECT $$ :no $$, :a, $1", 1,
                        "CREATE FUNCTION f() AS $body$ BEGIN v := :no; END $body$; SELECT $$ :no $$, ?, $1", {0}},
        PlaceholderCase{"FirebirdDollarIsAName", SqlFamily::Firebird, "SELECT :a FROM RDB$DATABASE", 1,
                        "SELECT ? FROM RDB$DATABASE", {0}},
        PlaceholderCase{"SqlServerBrackets", SqlFamily::MsSql, "SELECT [a:b] FROM t WHERE Driver=:ip", 1,
                        "SELECT [a:b] FROM t WHERE Driver=?", {0}},
        PlaceholderCase{"TimeLiteralAndBareColon", SqlFamily::MySql, "SELECT '12:30', a : b, :c", 1,
                        "SELECT '12:30', a : b, ?", {0}}),
    [](const ::testing::TestParamInfo<PlaceholderCase>& info) { return std::string(info.param.name); });

TEST(SqlPlaceholders, NumberedMarkersFollowTheValues)
{
    // :a appears twice but is one name, so two values match the two distinct names.
    const SqlPlaceholders parts =
        SqlPlaceholders::parse(QStringLiteral("SELECT :a, :b WHERE x = :a"), SqlFamily::PostgreSql, 2);
    // numbered() writes the marker followed by the value index plus one: index 0 becomes $1 at
    // both :a, and index 1 becomes $2.
    EXPECT_EQ(parts.numbered('$'), QStringLiteral("SELECT $1, $2 WHERE x = $1"));
}

TEST(SqlPlaceholders, ValueCountMustMatchTheNames)
{
    // Two distinct names with one value; then :a twice is one name against two values; then no
    // names against one value.
    EXPECT_THROW(SqlPlaceholders::parse(QStringLiteral("SELECT :a, :b"), SqlFamily::Sqlite, 1), SqlError);
    EXPECT_THROW(SqlPlaceholders::parse(QStringLiteral("SELECT :a, :a"), SqlFamily::Sqlite, 2), SqlError);
    EXPECT_THROW(SqlPlaceholders::parse(QStringLiteral("SELECT 1"), SqlFamily::Sqlite, 1), SqlError);
}

}  // namespace
}  // namespace zv
