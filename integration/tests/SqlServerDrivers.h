// Shared by the tests of the SQL Server kinds. No SQL Server runs here: the
// drivers run on the recording fake session, and their statements are compared
// with the exact texts the ACS database must receive.
#pragma once

#include "AcsDriverRegistry.h"
#include "FakeSqlSession.h"

#include <gtest/gtest.h>

#include "QtPrinters.h"

#include <memory>

namespace zv::testing {

// The driver the kind registered, on `session`.
inline std::unique_ptr<TZvAcsDriver> MakeDriver(TFdDriverType kind, SqlSession& session) {
    const TAcsDriverFactory factory = TAcsDriverRegistry::Instance().Find(kind);
    return factory ? factory(session, nullptr) : nullptr;
}

// The answer of the queue read: one row of the terminal.
inline SqlResult QueueRow(SqlValue key, qint64 state, const QString& drv) {
    return Rows({"AcsKey", "State", "Driver"}, {{std::move(key), state, drv}});
}

inline const QString kFirstQueueRow = "SELECT top (1) AcsKey,State,Driver FROM _KeysState\nwhere Driver=:drv";
inline const QString kDeleteHandedRow =
    "DELETE TOP (1) FROM _KeysState\nWHERE Driver=:drv AND (AcsKey=:key OR AcsKey IS NULL AND :key IS NULL) AND "
    "(State=:state OR State IS NULL AND :state IS NULL)";
inline const QString kQueueLookup = "select * from information_schema.tables\nwhere TABLE_NAME='_KeysState'";
inline const QString kDriverLookup = "select * from information_schema.tables\nwhere TABLE_NAME='_Driver'";

// What ProcessGetRec handed out; the var arguments start as markers, so that a
// value left untouched shows.
struct TGot {
    bool ok = false;
    QString key = "untouched";
    int state = 99;
    QString fio = "untouched";
    QString id = "untouched";
    QByteArray photo = "untouched";
};

inline TGot GetRec(TZvAcsDriver& d, const QString& drv) {
    TGot g;
    g.ok = d.ProcessGetRec(drv, g.key, g.state, g.fio, g.id, g.photo);
    return g;
}

// The terminal list of the kinds with the tables _Driver and _KeysState:
// values bound, a registered terminal counted as added, a name with a quote
// stored as it is.
inline void ExpectTerminalListStatements(TFdDriverType kind) {
    FakeSqlSession s;
    s.answer("SELECT IP,Name", Rows({"IP", "Name"}, {{QString("10.0.0.1"), QString("Hall")},
                                                      {QString("10.0.0.2"), SqlValue()}}));
    s.fail("INSERT INTO _Driver", SqlError("Violation of PRIMARY KEY constraint 'PK___Driver'", 2627), 1);
    auto d = MakeDriver(kind, s);
    ASSERT_TRUE(d);
    QStringList list;
    EXPECT_TRUE(d->GetDrivers(list));
    EXPECT_EQ(list, QStringList({"10.0.0.1=Hall", "10.0.0.2="}));
    EXPECT_TRUE(d->AddDriver("10.0.0.1"));
    EXPECT_TRUE(d->AddDriver("10.0.0.3"));
    EXPECT_TRUE(d->UpdDriver({"10.0.0.3", "O'Neil"}));
    EXPECT_TRUE(d->DelDriver("10.0.0.3"));
    EXPECT_FALSE(d->AddDriver(""));
    EXPECT_FALSE(d->UpdDriver({"", "x"}));
    EXPECT_FALSE(d->DelDriver(""));
    const auto calls = s.calls();
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(s.statements(), QStringList({"SELECT IP,Name from _Driver", "INSERT INTO _Driver\nVALUES (:ip,NULL)",
                                           "INSERT INTO _Driver\nVALUES (:ip,NULL)",
                                           "UPDATE _Driver\nSET Name=:name\nWHERE IP=:ip",
                                           "DELETE FROM _Driver\nWHERE IP=:ip"}));
    EXPECT_EQ(calls[3].params, (std::vector<SqlValue>{QString("O'Neil"), QString("10.0.0.3")}));
    EXPECT_EQ(calls[4].params, std::vector<SqlValue>{QString("10.0.0.3")});
}

}  // namespace zv::testing
