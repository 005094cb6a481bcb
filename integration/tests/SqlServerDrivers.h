// Shared by the tests of the SQL Server kinds. No SQL Server runs here: the
// drivers run on the recording session (FakeSqlServer keeps the catalogue of
// what they make), and the tests look at what runs, in which order, with which
// values, and what a failure does. A statement is told by its role (what it
// starts with and which table it names), never by a copy of its text.
#pragma once

#include "AcsDriverRegistry.h"
#include "FakeSqlServer.h"

#include <gtest/gtest.h>

#include "QtPrinters.h"

#include <memory>

namespace zv::testing {

// The driver the kind registered, on `session`.
inline std::unique_ptr<TZvAcsDriver> MakeDriver(TFdDriverType kind, SqlSession& session) {
    const TAcsDriverFactory factory = TAcsDriverRegistry::Instance().Find(kind);
    return factory ? factory(session, nullptr) : nullptr;
}

// ---- roles of statements ----

// The read of the terminal's next queue row.
inline bool IsQueueRead(const QString& sql) {
    return sql.startsWith("SELECT", Qt::CaseInsensitive) && sql.contains("FROM _KeysState");
}
// The delete of the row handed out: it binds terminal, order value, key and state.
inline bool IsHandedRowDelete(const FakeSqlSession::Call& c) {
    return c.sql.startsWith("DELETE FROM _KeysState") && c.params.size() == 4;
}
// A catalogue question.
inline bool IsLookup(const QString& sql) {
    return sql.contains("information_schema", Qt::CaseInsensitive) || sql.contains("sys.", Qt::CaseInsensitive);
}

// The answer of the queue read: one row of the terminal.
inline SqlResult QueueRow(SqlValue key, qint64 state, const QString& drv, qint64 seq = 41) {
    return Rows({"AcsKey", "State", "Driver", "Seq"}, {{std::move(key), state, drv, seq}});
}

// One row queued for the terminal, answered by the next queue read.
inline void QueueOne(FakeSqlSession& s, const SqlValue& key, qint64 state, const QString& drv, qint64 seq = 41) {
    s.answer(IsQueueRead, QueueRow(key, state, drv, seq), 1);
}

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

// The terminal list of the kinds with the tables _Driver and _KeysState: the
// list read, values bound, a registered terminal counted as added, a name with
// a quote stored as it is, empty addresses refused before any statement.
inline void ExpectTerminalList(TFdDriverType kind) {
    FakeSqlSession s;
    s.answer([](const QString& sql) { return sql.startsWith("SELECT", Qt::CaseInsensitive) && sql.contains("_Driver"); },
             Rows({"IP", "Name"}, {{QString("10.0.0.1"), QString("Hall")}, {QString("10.0.0.2"), SqlValue()}}));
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
    const QString verbs[] = {"SELECT", "INSERT", "INSERT", "UPDATE", "DELETE"};
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_TRUE(calls[i].sql.startsWith(verbs[i], Qt::CaseInsensitive)) << calls[i].sql.toStdString();
        EXPECT_TRUE(calls[i].sql.contains("_Driver")) << calls[i].sql.toStdString();
    }
    EXPECT_EQ(calls[1].params, std::vector<SqlValue>{QString("10.0.0.1")});
    EXPECT_EQ(calls[2].params, std::vector<SqlValue>{QString("10.0.0.3")});
    EXPECT_EQ(calls[3].params, (std::vector<SqlValue>{QString("O'Neil"), QString("10.0.0.3")}));
    EXPECT_EQ(calls[4].params, std::vector<SqlValue>{QString("10.0.0.3")});
}

}  // namespace zv::testing
