// A statement text cut at its ":name" placeholders, so that each engine can put
// its own marker (or, for MySQL, the quoted value) in their place. Quoted text,
// quoted names, comments, PostgreSQL dollar-quoted bodies and casts ("::") are
// skipped, so a colon inside them is never taken for a placeholder.
#pragma once

#include "SqlSession.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace zv {

class SqlPlaceholders {
public:
    // Each distinct name takes the next value in order of first appearance; a
    // name used again takes the same value. Throws SqlError when the number of
    // distinct names differs from valueCount.
    static SqlPlaceholders parse(const QString& sql, SqlFamily family, int valueCount);

    // The text between the placeholders: one more piece than placeholders.
    const QStringList& pieces() const { return pieces_; }
    // For each placeholder in text order, the index of its value.
    const std::vector<int>& valueIndexes() const { return valueIndexes_; }
    // The text with numbered markers: `marker` and the value's number from 1
    // ("$1" for PostgreSQL, "?1" for SQLite).
    QString numbered(QChar marker) const;

private:
    QStringList pieces_;
    std::vector<int> valueIndexes_;
};

}  // namespace zv
