// Shared checks of the driver tests: the terminal list, and the queue rows a
// change in the ACS must leave through the kind's triggers.
#pragma once

#include "AcsHarness.h"
#include "PercoFixture.h"

#include <algorithm>
#include <functional>
#include <tuple>
#include <utility>
#include <vector>

namespace zv::testing {

// On installed, empty service tables: the terminal list is read, added to
// (an address listed already is no failure), renamed (a name with a quote kept
// as it is) and refuses empty addresses.
inline void ExpectTerminalList(TAcsHarness& acs) {
    const QString ip = "10.0.0.1";
    QStringList drivers{"stale"};
    ASSERT_TRUE(acs.obj.GetDrivers(drivers));
    EXPECT_TRUE(drivers.isEmpty());
    EXPECT_TRUE(acs.obj.AddDriver(ip));
    EXPECT_TRUE(acs.obj.AddDriver(ip)) << "an address listed already is no failure";
    EXPECT_FALSE(acs.obj.AddDriver(""));
    EXPECT_TRUE(acs.obj.UpdDriver({ip, "Вход О'Нил"}));
    EXPECT_TRUE(acs.obj.UpdDriver({"10.9.9.9", "нет такого"}));
    EXPECT_FALSE(acs.obj.UpdDriver({"", "x"}));
    ASSERT_TRUE(acs.obj.GetDrivers(drivers));
    EXPECT_EQ(drivers, QStringList{ip + "=Вход О'Нил"});
    EXPECT_TRUE(acs.events.empty());
}

inline std::vector<TQueueRow> Rows(qint64 key, const QStringList& terminals, std::initializer_list<int> states,
                                   int repeat = 1) {
    std::vector<TQueueRow> v;
    for (int state : states) {
        for (int i = 0; i < repeat; ++i) {
            for (const QString& t : terminals)
                v.push_back({key, t, state});
        }
    }
    return v;
}

// The renewal (a removal, then a creation) of each key on every terminal.
inline std::vector<TQueueRow> Renewals(std::initializer_list<qint64> keys, const QStringList& terminals) {
    std::vector<TQueueRow> v;
    for (qint64 key : keys) {
        for (const TQueueRow& r : Rows(key, terminals, {0, 1}))
            v.push_back(r);
    }
    return v;
}

// Queue rows as a multiset: where several terminals and cards meet, the
// engine's join order decides the order of the rows.
inline std::vector<TQueueRow> Sorted(std::vector<TQueueRow> v) {
    std::sort(v.begin(), v.end(), [](const TQueueRow& a, const TQueueRow& b) {
        return std::tie(a.acsKey, a.driver, a.state) < std::tie(b.acsKey, b.driver, b.state);
    });
    return v;
}

// The states queued for each terminal, in queue order.
template <class TFixture>
std::vector<int> States(TFixture& db, const QString& drv) {
    std::vector<int> states;
    for (const TQueueRow& r : db.Queue(drv))
        states.push_back(r.state);
    return states;
}

// A change the ACS makes with plain SQL on a fixture, and the queue rows its
// triggers must leave.
template <class TFixture>
struct TTriggerCase {
    const char* name;
    std::function<void(TFixture&)> change;
    std::vector<TQueueRow> expected;
};

template <class TFixture>
void PrintTo(const TTriggerCase<TFixture>& c, std::ostream* os) {
    *os << c.name;
}

template <class TFixture>
std::function<void(TFixture&)> SqlChange(const char* sql) {
    return [=](TFixture& db) { db.Exec(sql); };
}

// Installs the kind with the terminals, makes the change and compares the
// queue; a removal and an addition of one change reach each terminal in that order.
template <class TFixture>
void ExpectTriggerQueues(TFixture& db, const TTriggerCase<TFixture>& c, const QStringList& terminals) {
    TAcsHarness acs(db.DriverType(), db);
    ASSERT_TRUE(acs.Install(terminals));
    c.change(db);
    EXPECT_EQ(Sorted(db.Queue()), Sorted(c.expected));
    for (const QString& t : terminals) {
        const auto states = States(db, t);
        EXPECT_TRUE(std::is_sorted(states.begin(), states.end())) << t.toStdString();
    }
    EXPECT_TRUE(acs.events.empty());
}

// ---- one watched column, from one value to another ----

// A change of one watched column of one row, from `from` to `to` (an empty
// SqlValue is NULL), and the (key, state) rows it must queue for each terminal,
// in this order.
struct TColumnChange {
    const char* name;
    SqlValue from;
    SqlValue to;
    std::vector<std::pair<qint64, int>> queued;
};

inline QString KeyText(qint64 key) {
    return QString::number(key);
}

inline QString KeyText(const QString& key) {
    return key;
}

// On installed service tables with the terminals registered, one change after
// the other: the terminals are taken off (their queue rows go with them),
// `set(from)` then queues nothing, the terminals come back, and `set(to)` must
// leave exactly the change's rows in each terminal's queue (`queue()`: all rows,
// in queue order).
template <class TSet, class TQueue>
void ExpectColumnChanges(TAcsHarness& acs, const QStringList& terminals, const std::vector<TColumnChange>& changes,
                         TSet set, TQueue queue) {
    using TRows = std::vector<std::pair<QString, int>>;
    for (const TColumnChange& c : changes) {
        SCOPED_TRACE(c.name);
        for (const QString& t : terminals)
            ASSERT_TRUE(acs.obj.DelDriver(t));
        set(c.from);
        for (const QString& t : terminals)
            ASSERT_TRUE(acs.obj.AddDriver(t));
        ASSERT_TRUE(queue().empty());
        set(c.to);
        TRows expected;
        for (const auto& [key, state] : c.queued)
            expected.emplace_back(KeyText(key), state);
        std::size_t rows = 0;
        const auto queued = queue();
        for (const QString& t : terminals) {
            TRows got;
            for (const auto& r : queued) {
                if (r.driver == t)
                    got.emplace_back(KeyText(r.acsKey), r.state);
            }
            EXPECT_EQ(got, expected) << t.toStdString();
            rows += got.size();
        }
        EXPECT_EQ(rows, queued.size()) << "rows for no terminal";
    }
    EXPECT_TRUE(acs.events.empty());
}

// The same on a fixture that runs plain SQL (Exec) and reads its queue (Queue):
// `update` writes the column from its placeholder :v.
template <class TFixture>
void ExpectColumnChanges(TAcsHarness& acs, TFixture& db, const QStringList& terminals, const char* update,
                         const std::vector<TColumnChange>& changes) {
    ExpectColumnChanges(
        acs, terminals, changes, [&](const SqlValue& v) { db.Exec(update, {v}); }, [&] { return db.Queue(); });
}

inline void PrintTo(const TQueueRow& r, std::ostream* os) {
    *os << "{" << r.acsKey << ", " << r.driver.toStdString() << ", " << r.state << "}";
}

}  // namespace zv::testing
