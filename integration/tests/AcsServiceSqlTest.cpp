// The service-table statements of every dialect, where their shape carries a
// rule the engines cannot check for SQL Server: values bound in the order the
// base passes them, the queue's order made last. They run against the real
// engines in AcsDriverContractTest and on the recording SQL Server session in
// MsSqlDriversTest.
#include "AcsServiceSql.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include "QtPrinters.h"

using namespace zv;

namespace {

// The placeholder names of a statement in order of first appearance.
QStringList Placeholders(const QString& sql) {
    QStringList names;
    static const QRegularExpression kName(R"((?<![:\w]):(\w+))");
    for (auto it = kName.globalMatch(sql); it.hasNext();) {
        const QString name = it.next().captured(1);
        if (!names.contains(name))
            names << name;
    }
    return names;
}

const SqlFamily kFamilies[] = {SqlFamily::Firebird, SqlFamily::MsSql, SqlFamily::MySql, SqlFamily::PostgreSql,
                               SqlFamily::Sqlite};

}  // namespace

TEST(AcsServiceSql, QueueStatementsBindInTheOrderTheDriverPasses) {
    for (SqlFamily f : kFamilies) {
        SCOPED_TRACE(static_cast<int>(f));
        const TAcsServiceSql s = AcsServiceSql({f, {}, "_Driver", "_KeysState", f != SqlFamily::MsSql, "int"});
        EXPECT_EQ(Placeholders(s.firstQueueRow), QStringList{"drv"});
        EXPECT_EQ(Placeholders(s.deleteQueueRow), QStringList({"drv", "seq", "key", "state"}));
        EXPECT_EQ(Placeholders(s.clearQueue), QStringList{"drv"});
        EXPECT_EQ(Placeholders(s.updateDriver), QStringList({"name", "ip"}));
        // The index comes last (once it is there, the queue is complete),
        // but on Firebird right after the order column: built before any row
        // is numbered, it holds the ACS's writes about half as long.
        ASSERT_GE(s.orderSteps.size(), f == SqlFamily::Firebird ? 2u : 1u);
        const TAcsServiceObject& index = f == SqlFamily::Firebird ? s.orderSteps[1] : s.orderSteps.back();
        EXPECT_EQ(index.lookup, s.orderLookup);
        EXPECT_TRUE(index.statement.startsWith("CREATE INDEX"));
    }
}

TEST(AcsServiceSql, KindWithoutQueueHasNoQueueStatements) {
    const TAcsServiceSql s = AcsServiceSql({SqlFamily::Sqlite, {}, "_Driver", {}, false, {}});
    EXPECT_TRUE(s.queueTableLookup.isEmpty());
    EXPECT_TRUE(s.firstQueueRow.isEmpty());
    EXPECT_TRUE(s.deleteQueueRow.isEmpty());
    EXPECT_TRUE(s.orderSteps.empty());
    ASSERT_EQ(s.dropTables.size(), 1u);
    EXPECT_EQ(s.dropTables[0].lookup, s.driverTableLookup);
}

TEST(SqlTriggerName, OfEveryFormTheKindsWrite) {
    const std::pair<QString, QString> cases[] = {
        {"CREATE TRIGGER UpdPers ON OBJ_PERSON\nAFTER UPDATE AS", "UpdPers"},
        {"CREATE TRIGGER [dbo].[UpdPersI] ON [dbo].[ta_variant_property]", "UpdPersI"},
        {"CREATE OR ALTER TRIGGER \"UpdEmp\"\nACTIVE AFTER UPDATE ON \"STAFF\" AS", "UpdEmp"},
        {"CREATE or ALTER TRIGGER \"AddCard\" ACTIVE\nAFTER UPDATE ON \"FB_KEY\" AS", "AddCard"},
        {"CREATE OR ALTER TRIGGER UPDPHOTO\nACTIVE AFTER UPDATE ON USERS AS", "UPDPHOTO"},
        {"CREATE TRIGGER AddCard\nAFTER INSERT OR UPDATE ON staff.\"card\"", "AddCard"},
        {"CREATE CONSTRAINT TRIGGER UpdPass\nAFTER INSERT ON staff.\"pass\"", "UpdPass"},
        {"  create trigger x after insert on t", "x"},
        {"DROP TRIGGER \"AddCard\";", "AddCard"},
        {"DROP TRIGGER IF EXISTS UpdPers", "UpdPers"},
        {"DROP TRIGGER AddCard ON staff.\"card\";", "AddCard"},
        {"DROP TRIGGER DelDrv", "DelDrv"},
        {"CREATE OR REPLACE FUNCTION staff.AddCard() RETURNS TRIGGER AS $$", ""},
        {"DROP TABLE \"_Driver\"", ""},
        {"SELECT 'CREATE TRIGGER x'", ""},
    };
    for (const auto& [statement, name] : cases)
        EXPECT_EQ(SqlTriggerName(statement), name) << statement.toStdString();
}

TEST(SqlTriggerTable, OfTheCreateStatementsOnly) {
    const std::pair<QString, QString> cases[] = {
        {"CREATE TRIGGER UpdPers\nAFTER UPDATE ON personal FOR EACH ROW", "personal"},
        {"CREATE TRIGGER InsPhoto AFTER INSERT ON `photo` FOR EACH ROW", "`photo`"},
        {"CREATE TRIGGER x AFTER UPDATE OF PHOTO ON staff.\"person\"\nFOR EACH ROW", "staff.\"person\""},
        {"CREATE TRIGGER [dbo].[UpdPersI] ON [dbo].[ta_variant_property]", "[dbo].[ta_variant_property]"},
        {"CREATE TRIGGER UpdOn\nAFTER DELETE ON user_image FOR EACH ROW", "user_image"},
        {"DROP TRIGGER UpdPers", ""},
        {"CREATE INDEX i ON t (a)", ""},
    };
    for (const auto& [statement, table] : cases)
        EXPECT_EQ(SqlTriggerTable(statement), table) << statement.toStdString();
}

// A PostgreSQL trigger and the function it executes are found by the same name
// however each statement quotes or spells it.
TEST(SqlTriggerFunction, MatchesTheFunctionStatement) {
    EXPECT_EQ(SqlTriggerFunction("CREATE TRIGGER AddCard\nAFTER UPDATE ON staff.\"card\"\n"
                                 "FOR EACH ROW EXECUTE FUNCTION staff.AddCard()"),
              "staff.addcard");
    EXPECT_EQ(SqlTriggerFunction("create trigger x after insert on t for each row execute procedure \"F\" ()"), "f");
    EXPECT_EQ(SqlTriggerFunction("CREATE TRIGGER DelDrv\nAFTER DELETE ON _Driver FOR EACH ROW\nDELETE FROM q"), "");
    EXPECT_EQ(SqlFunctionName("CREATE OR REPLACE FUNCTION staff.AddCard() RETURNS TRIGGER AS $$"), "staff.addcard");
    EXPECT_EQ(SqlFunctionName("  create function \"staff\".\"F\" (a int)"), "staff.f");
    EXPECT_EQ(SqlFunctionName("CREATE TRIGGER f AFTER INSERT ON t EXECUTE FUNCTION f()"), "");
}
