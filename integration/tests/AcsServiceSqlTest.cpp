// SQL Server cannot run here: its service-table statements are compared with
// their exact text. The other dialects run against real engines
// (AcsDriverContractTest).
#include "AcsDriver.h"
#include "AcsServiceSql.h"
#include "FakeSqlSession.h"

#include <gtest/gtest.h>

#include "QtPrinters.h"

using namespace zv;
using namespace zv::testing;

TEST(AcsServiceSql, SqlServerForms) {
    const TAcsServiceSql s = AcsServiceSql({SqlFamily::MsSql, {}, "_Driver", "_KeysState", false, "uniqueidentifier"});
    EXPECT_EQ(s.queueTableLookup, "select * from information_schema.tables\nwhere TABLE_NAME='_KeysState'");
    EXPECT_EQ(s.driverTableLookup, "select * from information_schema.tables\nwhere TABLE_NAME='_Driver'");
    EXPECT_EQ(s.createQueueTable,
              "CREATE TABLE _KeysState (\nAcsKey uniqueidentifier,\nDriver nvarchar(255),\nState smallint\n)");
    EXPECT_EQ(s.createDriverTable, "CREATE TABLE _Driver (\nIP nvarchar(255) PRIMARY KEY,\nName nvarchar(50)\n)");
    EXPECT_EQ(s.dropTables, QStringList({"DROP TABLE _Driver", "DROP TABLE _KeysState"}));
    EXPECT_EQ(s.selectDrivers, "SELECT IP,Name from _Driver");
    EXPECT_EQ(s.insertDriver, "INSERT INTO _Driver\nVALUES (:ip,NULL)");
    EXPECT_EQ(s.deleteDriver, "DELETE FROM _Driver\nWHERE IP=:ip");
    EXPECT_EQ(s.updateDriver, "UPDATE _Driver\nSET Name=:name\nWHERE IP=:ip");
    EXPECT_EQ(s.firstQueueRow, "SELECT top (1) AcsKey,State,Driver FROM _KeysState\nwhere Driver=:drv");
    EXPECT_EQ(s.deleteQueueRow, "DELETE TOP (1) FROM _KeysState\nWHERE Driver=:drv AND (AcsKey=:key OR AcsKey IS NULL "
                                "AND :key IS NULL) AND (State=:state OR State IS NULL AND :state IS NULL)");
    EXPECT_EQ(s.clearQueue, "DELETE FROM _KeysState\nWHERE Driver=:drv AND State<>0");
    EXPECT_EQ(s.createDelDrvTrigger, "CREATE TRIGGER DelDrv ON _Driver\nAFTER DELETE AS\nbegin\nDELETE FROM _KeysState\n"
                                     "WHERE Driver= (select IP from deleted)\nend");
}

TEST(AcsServiceSql, KindWithoutQueueHasNoQueueStatements) {
    const TAcsServiceSql s = AcsServiceSql({SqlFamily::Sqlite, {}, "_Driver", {}, false, {}});
    EXPECT_TRUE(s.queueTableLookup.isEmpty());
    EXPECT_TRUE(s.firstQueueRow.isEmpty());
    EXPECT_TRUE(s.deleteQueueRow.isEmpty());
    EXPECT_EQ(s.dropTables, QStringList{"DROP TABLE _Driver"});
}

namespace {

class TSqlServerDrv : public TZvAcsDriver {
public:
    explicit TSqlServerDrv(SqlSession& s) : TZvAcsDriver(s, {SqlFamily::MsSql, {}, "_Driver", "_KeysState", false, "int"}) {}
};

}  // namespace

// The GUID keys of SQL Server kinds are handed out and deleted as read.
TEST(AcsDriverOnSqlServer, DeletesTheHandedOutRowByItsOwnValues) {
    FakeSqlSession s(SqlFamily::MsSql);
    const QString guid = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
    s.answer("SELECT top (1)", Rows({"AcsKey", "State", "Driver"}, {{guid, qint64(0), QString("10.0.0.1")}}));
    TSqlServerDrv d(s);
    QString key, fio, id;
    int state = -5;
    QByteArray photo;
    ASSERT_TRUE(d.ProcessGetRec("10.0.0.1", key, state, fio, id, photo));
    EXPECT_EQ(key, guid);
    EXPECT_EQ(state, 0);
    ASSERT_TRUE(d.ProcessDelRec("10.0.0.1"));
    const auto calls = s.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].params, (std::vector<SqlValue>{QString("10.0.0.1"), guid, qint64(0)}));
    // Removed once: a second call has nothing outstanding.
    ASSERT_TRUE(d.ProcessDelRec("10.0.0.1"));
    EXPECT_EQ(s.calls().size(), 2u);
}

namespace {

class TTriggerDrv : public TSqlServerDrv {
public:
    using TSqlServerDrv::TSqlServerDrv;

protected:
    QStringList DropTriggers() const override { return {"DROP TRIGGER UpdPers", "DROP TRIGGER DelDrv"}; }
};

}  // namespace

TEST(AcsDriverOnSqlServer, BDClearIgnoresMissingObjectsOnlyWhileConnected) {
    FakeSqlSession s(SqlFamily::MsSql);
    s.fail("DROP", SqlError("Cannot drop the trigger 'UpdPers', because it does not exist", 3701));
    TTriggerDrv d(s);
    EXPECT_TRUE(d.BDClear(false));
    EXPECT_EQ(s.statements(),
              QStringList({"DROP TRIGGER UpdPers", "DROP TRIGGER DelDrv", "DROP TABLE _Driver", "DROP TABLE _KeysState"}));
    s.kill();
    EXPECT_THROW(d.BDClear(true), SqlError);
}
