// The forms every Firebird kind's change triggers share.
#pragma once

#include "AcsServiceSql.h"
#include "SqlSession.h"

#include <QString>

namespace zv {

// The renewal of the person `key` (an expression of the trigger's row, such as
// "old.ID") on every terminal of `names`: a removal (State 0), then a creation
// (State 1), whatever the row held before; the hand-out's own check then
// decides. Two statements, each ending in ";\n".
QString FirebirdRenewal(const TAcsServiceNames& names, const QString& key);

// The same as one compound statement, for the branch of an IF.
QString FirebirdRenewalBlock(const TAcsServiceNames& names, const QString& key);

// The trigger DelDrv: a removed terminal's queue rows go with it.
QString FirebirdDelDrvTrigger(const TAcsServiceNames& names);

// What the log and the status line say after the triggers were made or
// renewed on `on`: ACS programs connected then keep the earlier triggers in
// the statements they prepared until they reconnect. Where this connection
// sees every other one, it says how many there are.
QString FirebirdReconnectNotice(SqlSession& on);

}  // namespace zv
