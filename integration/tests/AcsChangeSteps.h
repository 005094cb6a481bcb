// Building blocks of the ACS changes that the MySQL and PostgreSQL kinds' drain
// tests make: two transactions at once in two sessions, and for the random
// runs (RunRandomChanges) picking rows and values and one change made of two
// others in one transaction of the fixture's session.
#pragma once

#include "DrainCompare.h"

#include <QStringList>

#include <functional>
#include <random>
#include <vector>

namespace zv::testing {

// The statements in one transaction of the fixture's session.
template <class Fixture>
std::function<void(Fixture&)> InOneTransaction(QStringList statements) {
    return [=](Fixture& db) {
        db.Sql().begin();
        for (const QString& s : statements)
            db.Sql().exec(s);
        db.Sql().commit();
    };
}

// Two ACS transactions at once, each in a session of its own: the fixture's
// session makes `first`, a second session `second` (both begun before either
// commits); then `first` commits and `second` after it, or the other way round.
template <class Fixture>
std::function<void(Fixture&)> Concurrently(QStringList first, QStringList second, bool firstCommitsFirst = true) {
    return [=](Fixture& db) {
        const auto other = db.Open();
        SqlSession& a = db.Sql();
        a.begin();
        other->begin();
        for (const QString& s : first)
            a.exec(s);
        for (const QString& s : second)
            other->exec(s);
        SqlSession& early = firstCommitsFirst ? a : *other;
        SqlSession& late = firstCommitsFirst ? *other : a;
        early.commit();
        late.commit();
    };
}

// Bytes as a value to bind, empty ones as NULL.
inline SqlValue BytesOrNull(const QByteArray& b) {
    return b.isEmpty() ? SqlValue{} : SqlValue{b};
}

// A whole number from `from` to `to`, both included.
inline qint64 Pick(std::mt19937& gen, qint64 from, qint64 to) {
    return std::uniform_int_distribution<qint64>(from, to)(gen);
}

template <class T>
const T& Pick(std::mt19937& gen, const std::vector<T>& values) {
    return values[static_cast<std::size_t>(Pick(gen, 0, static_cast<qint64>(values.size()) - 1))];
}

// Two of `ops`, picked at random, made in one transaction of the fixture's own
// session; a change the database refuses rolls the whole transaction back.
template <class Fixture>
TRandomOp<Fixture> TwoInOneTransaction(std::vector<TRandomOp<Fixture>> ops) {
    return {"two changes in one transaction", [ops = std::move(ops)](Fixture& db, std::mt19937& gen) {
                db.Sql().begin();
                try {
                    Pick(gen, ops).run(db, gen);
                    Pick(gen, ops).run(db, gen);
                } catch (...) {
                    db.Sql().rollback();
                    throw;
                }
                db.Sql().commit();
            }};
}

// The ops, and one that makes two of them in one transaction.
template <class Fixture>
std::vector<TRandomOp<Fixture>> WithTransactions(std::vector<TRandomOp<Fixture>> ops) {
    ops.push_back(TwoInOneTransaction(ops));
    return ops;
}

}  // namespace zv::testing
