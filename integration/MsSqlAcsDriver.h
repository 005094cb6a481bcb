// The SQL Server kinds that keep their terminals in _Driver and their change
// queue in _KeysState, with the DelDrv trigger they all install: it takes a
// removed terminal's queue rows along. Also the form every SQL Server kind's
// change triggers share.
#pragma once

#include "AcsDriver.h"

#include <initializer_list>

namespace zv {

// A statement as the list of its lines.
QString SqlLines(std::initializer_list<const char*> lines);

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
QString MsSqlRenewalTrigger(const QString& head, const QString& events, const QStringList& watched,
                            const QStringList& keys);

// The keys of a row of the trigger's table, before and after: `column` of
// `inserted` and of `deleted`, "AcsKey" the first.
QStringList MsSqlChangedKeys(const QString& column);

class TZvMsSqlAcsDriver : public TZvAcsDriver {
protected:
    // acsKeyType: SQL type of the queue's AcsKey column.
    TZvMsSqlAcsDriver(SqlSession& connection, const QString& acsKeyType);

    // The DelDrv trigger of the service tables' dialect form.
    QString DelDrvTrigger() const { return FSql.createDelDrvTrigger; }
};

}  // namespace zv
