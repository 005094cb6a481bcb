// The form every SQL Server kind's change triggers share.
#pragma once

#include <QString>
#include <QStringList>

namespace zv {

// A change trigger that renews every key `keys` selects: a removal (State 0)
// of each for every terminal, then an addition (State 1) of each, whatever
// the rows held before; the hand-out's own check then decides. The trigger
// fires once per statement, so `keys` selects from the whole of `inserted`
// and `deleted` (both are there on every event, one of them empty), one
// column named AcsKey; NULL keys are left out.
//   head: the first line, "CREATE TRIGGER Name ON Table";
//   events: "INSERT, UPDATE" or "DELETE";
//   watched: the columns whose update counts: an update that sets none of
//   them renews nothing (an insert sets every column). Never a column of a
//   type an AFTER trigger cannot read in `inserted` and `deleted` (image,
//   text): only UPDATE() looks at them.
// The first statement of every trigger: the ACS's own statements report the
// rows they changed, not also those the trigger wrote.
inline QString MsSqlNoCount() {
    return QStringLiteral("SET NOCOUNT ON;");
}

QString MsSqlRenewalTrigger(const QString& head, const QString& events, const QStringList& watched,
                            const QStringList& keys);

// The keys of a row of the trigger's table, before and after: `column` of
// `inserted` and of `deleted`, "AcsKey" the first.
QStringList MsSqlChangedKeys(const QString& column);

}  // namespace zv
