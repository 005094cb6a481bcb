// A recording face terminal and the check that, once a terminal's queue is
// drained, it holds exactly what a fresh refill of an empty terminal gives.
//
// Works on the integration object (TZvFaceIntegrationDriver) and on a driver
// (TZvAcsDriver) alike. The terminal is applied to as the worker applies it:
// State 1 creates the person or replaces it (a person the terminal has already
// is deleted and created anew), State 0 removes it (one the terminal lacks is
// no change), a skipped row changes nothing.
//
//   TRecordingTerminal t1;
//   ... the ACS changes ...
//   EXPECT_TRUE(HoldsWhatRefillGives(acs.obj, "10.0.0.1", t1));
#pragma once

#include "QtPrinters.h"
#include "SqlSession.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <vector>

namespace zv::testing {

// One person as the terminal holds it.
struct TTerminalPerson {
    QString shortFio;
    QString identifier;
    QByteArray portret;
    bool operator==(const TTerminalPerson&) const = default;
};

// The persons on one terminal by the ACS key they came with.
using TRecordingTerminal = std::map<QString, TTerminalPerson>;

namespace drain_detail {

// The integration object takes an IsPhoto flag the driver does not.
template <class TDrv>
bool GetRec(TDrv& d, const QString& ip, QString& key, int& state, QString& fio, QString& id, QByteArray& photo) {
    if constexpr (requires { d.ProcessGetRec(ip, key, state, fio, id, photo, false); })
        return d.ProcessGetRec(ip, key, state, fio, id, photo, false);
    else
        return d.ProcessGetRec(ip, key, state, fio, id, photo);
}

template <class TDrv>
bool DelRec(TDrv& d, const QString& ip) {
    if constexpr (requires { d.ProcessDelRec(ip, false); })
        return d.ProcessDelRec(ip, false);
    else
        return d.ProcessDelRec(ip);
}

inline std::string Describe(const QString& key, const TTerminalPerson& p) {
    return key.toStdString() + " (" + p.shortFio.toStdString() + ", card " + p.identifier.toStdString() + ", photo " +
           QCryptographicHash::hash(p.portret, QCryptographicHash::Md5).toHex().left(8).toStdString() + ")";
}

}  // namespace drain_detail

// Hands out the terminal's whole queue into `terminal`, and lists in `handed`
// (when given) what it applied, "key:state" in the order handed out. It ends
// when nothing is queued twice in a row (a kind may fill the queue when it
// finds it empty); `limit` calls at most, a failure past it. False when a call
// failed.
template <class TDrv>
bool DrainInto(TDrv& d, const QString& ip, TRecordingTerminal& terminal, QStringList* handed, int limit = 10000) {
    for (int idle = 0, calls = 0; idle < 2; ++calls) {
        if (calls == limit) {
            ADD_FAILURE() << "the queue of " << ip.toStdString() << " did not drain in " << limit << " calls";
            return false;
        }
        QString key, fio, id;
        QByteArray photo;
        int state = -99;
        if (!drain_detail::GetRec(d, ip, key, state, fio, id, photo)) {
            ADD_FAILURE() << "ProcessGetRec failed for " << ip.toStdString();
            return false;
        }
        idle = state == -1 ? idle + 1 : 0;
        if (state != 0 && state != 1)
            continue;
        if (state == 1)
            terminal[key] = {fio, id, photo};
        else
            terminal.erase(key);
        if (handed)
            *handed << key + ':' + QString::number(state);
        if (!drain_detail::DelRec(d, ip)) {
            ADD_FAILURE() << "ProcessDelRec failed for " << ip.toStdString();
            return false;
        }
    }
    return true;
}

template <class TDrv>
bool DrainInto(TDrv& d, const QString& ip, TRecordingTerminal& terminal) {
    return DrainInto(d, ip, terminal, nullptr);
}

// What an empty terminal holds after a refill: SyncDriver for `refIp`, an
// address no terminal table lists (so no trigger writes for it), drained into
// a new terminal.
template <class TDrv>
TRecordingTerminal RefillOf(TDrv& d, const QString& refIp = QStringLiteral("10.255.255.254")) {
    TRecordingTerminal fresh;
    if (!d.SyncDriver(refIp))
        ADD_FAILURE() << "SyncDriver failed";
    else
        DrainInto(d, refIp, fresh);
    return fresh;
}

// Both terminals hold the same persons with the same values; the differences
// otherwise, person by person.
inline ::testing::AssertionResult SamePersons(const TRecordingTerminal& got, const TRecordingTerminal& expected) {
    std::ostringstream diff;
    for (const auto& [key, p] : got) {
        const auto it = expected.find(key);
        if (it == expected.end())
            diff << "\n  extra:   " << drain_detail::Describe(key, p);
        else if (!(it->second == p))
            diff << "\n  differs: " << drain_detail::Describe(key, p) << ", expected "
                 << drain_detail::Describe(key, it->second);
    }
    for (const auto& [key, p] : expected) {
        if (got.find(key) == got.end())
            diff << "\n  missing: " << drain_detail::Describe(key, p);
    }
    if (diff.str().empty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the terminal differs from a fresh refill:" << diff.str();
}

// Drains the terminal's queue into `terminal`, then compares it with what a
// fresh refill of an empty terminal gives.
template <class TDrv>
::testing::AssertionResult HoldsWhatRefillGives(TDrv& d, const QString& ip, TRecordingTerminal& terminal,
                                                const QString& refIp = QStringLiteral("10.255.255.254")) {
    if (!DrainInto(d, ip, terminal))
        return ::testing::AssertionFailure() << "the queue of " << ip.toStdString() << " could not be drained";
    return SamePersons(terminal, RefillOf(d, refIp));
}

// ---- a table of ACS changes, each checked after the queue drains ----

// One change of the ACS, and whether the person it is about is on the terminal afterwards.
template <class Fixture>
struct TDrainStep {
    const char* name;
    std::function<void(Fixture&)> change;
    qint64 person;
    bool held;
};

template <class Fixture>
struct TDrainCase {
    const char* name;
    std::vector<TDrainStep<Fixture>> steps;
};

template <class Fixture>
void PrintTo(const TDrainCase<Fixture>& c, std::ostream* os) {
    *os << c.name;
}

// A terminal filled by a refill of `ip` (SyncDriver already called), then
// after each step drained into: it holds exactly what a fresh refill of an
// empty terminal gives, and the step's person or not.
template <class TDrv, class Fixture>
void CheckDrainSteps(TDrv& d, const QString& ip, Fixture& db, const std::vector<TDrainStep<Fixture>>& steps) {
    TRecordingTerminal terminal;
    ASSERT_TRUE(HoldsWhatRefillGives(d, ip, terminal));
    for (const TDrainStep<Fixture>& step : steps) {
        SCOPED_TRACE(step.name);
        step.change(db);
        EXPECT_TRUE(HoldsWhatRefillGives(d, ip, terminal));
        EXPECT_EQ(terminal.count(QString::number(step.person)), step.held ? 1u : 0u);
    }
}

// The same for changes whose persons are not named: a terminal filled by a
// refill (not empty), then after each change drained into, it holds exactly
// what a fresh refill gives. `compare` false for a change leaves the check
// out after it (what no trigger watches reaches the terminal only later);
// missing entries count as true.
template <class TDrv, class Fixture>
void CheckDrainChanges(TDrv& d, const QString& ip, Fixture& db, const std::vector<std::function<void(Fixture&)>>& changes,
                       const std::vector<bool>& compare = {}) {
    TRecordingTerminal terminal;
    ASSERT_TRUE(HoldsWhatRefillGives(d, ip, terminal));
    ASSERT_FALSE(terminal.empty());
    for (std::size_t i = 0; i < changes.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i + 1));
        changes[i](db);
        if (i >= compare.size() || compare[i])
            EXPECT_TRUE(HoldsWhatRefillGives(d, ip, terminal));
    }
}

// ---- transactions of the ACS ----

// `work` in one transaction of `session`: committed when it returns, rolled
// back when it throws.
template <class F>
void InTransaction(SqlSession& session, F&& work) {
    session.begin();
    try {
        work();
    } catch (...) {
        session.rollback();
        throw;
    }
    session.commit();
}

// Two ACS sessions each run one statement in a transaction of their own, both
// open at once, so that neither sees the other's change; `first` commits
// first unless `secondCommitsFirst`. Afterwards the persons `held` are on the
// terminals or not.
struct TConcurrentCase {
    const char* name;
    const char* first;
    const char* second;
    std::vector<std::pair<qint64, bool>> held;
};

inline void PrintTo(const TConcurrentCase& c, std::ostream* os) {
    *os << c.name;
}

// Runs the case on two new sessions, the terminals `after` (drained after
// both commits) and `between` (drained between them as well) filled by a
// refill first: both then hold what a refill gives.
template <class TDrv, class TOpen>
void CheckConcurrentChanges(TDrv& d, TOpen open, const TConcurrentCase& c, bool secondCommitsFirst,
                            const QString& after, const QString& between) {
    std::map<QString, TRecordingTerminal> terminals;
    for (const QString& t : {after, between}) {
        ASSERT_TRUE(d.SyncDriver(t));
        ASSERT_TRUE(HoldsWhatRefillGives(d, t, terminals[t]));
    }
    const std::unique_ptr<SqlSession> a = open(), b = open();
    a->begin();
    a->exec(c.first);
    b->begin();
    b->exec(c.second);
    (secondCommitsFirst ? b : a)->commit();
    EXPECT_TRUE(HoldsWhatRefillGives(d, between, terminals[between]));
    (secondCommitsFirst ? a : b)->commit();
    for (const QString& t : {after, between}) {
        SCOPED_TRACE(t.toStdString());
        EXPECT_TRUE(HoldsWhatRefillGives(d, t, terminals[t]));
        for (const auto& [key, held] : c.held)
            EXPECT_EQ(terminals[t].count(QString::number(key)), held ? 1u : 0u) << key;
    }
}

// ---- a seeded run of random ACS changes ----

// One kind of ACS change; `run` picks its rows and values from the generator.
// A change the database refuses (a key taken already, a row that is gone)
// throws SqlError and counts as no change.
template <class Fixture>
struct TRandomOp {
    const char* name;
    std::function<void(Fixture&, std::mt19937&)> run;
};

// What a random run found: after how many changes the drained terminal
// differed from a fresh refill, and the first differences in words.
struct TRandomRunResult {
    int changes = 0;
    int refused = 0;
    int differences = 0;
    std::string firstDifferences;
};

// `count` changes picked by a generator seeded with `seed`, each followed by
// draining the terminal and comparing it with a fresh refill. A terminal that
// differs is set to the refill, so each difference is counted on its own.
template <class TDrv, class Fixture>
TRandomRunResult RunRandomChanges(TDrv& d, const QString& ip, Fixture& db, const std::vector<TRandomOp<Fixture>>& ops,
                                  unsigned seed, int count) {
    TRandomRunResult result;
    std::mt19937 gen(seed);
    TRecordingTerminal terminal;
    if (!DrainInto(d, ip, terminal))
        return result;
    terminal = RefillOf(d);
    for (int i = 0; i < count; ++i) {
        const TRandomOp<Fixture>& op = ops[std::uniform_int_distribution<std::size_t>(0, ops.size() - 1)(gen)];
        try {
            op.run(db, gen);
        } catch (const SqlError&) {
            ++result.refused;
            continue;
        }
        ++result.changes;
        if (!DrainInto(d, ip, terminal))
            return result;
        const TRecordingTerminal fresh = RefillOf(d);
        if (const ::testing::AssertionResult same = SamePersons(terminal, fresh); !same) {
            if (++result.differences <= 5)
                result.firstDifferences += "\nafter change " + std::to_string(i + 1) + " (" + op.name +
                                           "): " + same.message();
            terminal = fresh;
        }
    }
    return result;
}

// A run found no difference, and at least `minChanges` of its changes were
// made; its figures are printed.
inline void ExpectNoDifferences(const TRandomRunResult& r, int minChanges) {
    EXPECT_EQ(r.differences, 0) << r.firstDifferences;
    EXPECT_GE(r.changes, minChanges) << r.refused << " refused";
    std::cout << "[ random run ] " << r.changes << " changes, " << r.refused << " refused, " << r.differences
              << " differences\n";
}

}  // namespace zv::testing
