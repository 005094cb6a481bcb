// The PostgreSQL forms of the program's triggers. A kind names, per watched
// table, the columns the refill reads and how a changed row finds the queue
// keys it belongs to; the family writes the PL/pgSQL function and the trigger.
//
// Every change trigger is a constraint trigger run at the commit of the ACS's
// transaction, one transaction at a time (a lock on a table of ours held until
// that commit): a key that a concurrent transaction adds is then either seen
// by the lookup or renewed by its own trigger once the change it depends on is
// visible. An update that changes no watched column renews nothing.
//
// Nothing of ours can be run, captured or held by another role: the functions
// run as their owner, the configuring user, who alone may execute them; they
// resolve names in the system catalogue only; the lock needs a right on our
// table that nobody else holds.
#pragma once

#include "AcsServiceSql.h"
#include "SqlSession.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace zv {

// The rows of `table` whose `column` holds the changed row's `own` column (old
// or new value) give the keys: a card finds the passes that hold it.
struct TPgKeyLookup {
    QString table;   // as written in SQL, schema-qualified: staff.pass
    QString column;  // unquoted, lower case
    QString own;
};

struct TPgChangeTrigger {
    QString name;         // of the trigger and of its function in the service schema
    QString table;        // the watched table as written in SQL: staff."card"
    QStringList watched;  // the columns the refill reads
    QString key;          // the key column: of `via`'s table, or of the changed row itself
    std::optional<TPgKeyLookup> via;
};

// The function (given to the installation's user, executable by nobody else)
// and trigger statements of each change trigger, then the service tables'
// DelDrv, in the order they are made; last what any other role was given on
// the functions is taken back.
QStringList PgCreateTriggers(const TAcsServiceNames& names, const std::vector<TPgChangeTrigger>& triggers);
// The DROP statements of the same triggers (the functions stay: the next
// installation replaces them).
QStringList PgDropTriggers(const TAcsServiceNames& names, const std::vector<TPgChangeTrigger>& triggers);

// The family's catalogue query of the triggers, narrowed to those of
// `triggers` and DelDrv on their own tables: a trigger of the same name on
// another table, any role's, is none of ours.
QString PgTriggerCatalogue(const TAcsServiceNames& names, const std::vector<TPgChangeTrigger>& triggers);

// The table whose lock the change triggers take (made where missing, and the
// queue counts as unordered without it) and the revocation of every right
// PUBLIC holds on our tables and the queue's numbering: the queue's upgrade
// steps of the family, between its order column and its index.
std::vector<TAcsServiceObject> PgServiceSteps(const TAcsServiceNames& names);
// The clear's drop of that table.
TAcsServiceObject PgCommitLockDrop(const TAcsServiceNames& names);

// What makes the installed functions unsafe or unable to write, each in the
// user's words (empty: nothing): an owner without a right its function uses
// when it runs, a function another role may execute, a trigger of ours
// renamed.
QStringList PgFaults(SqlSession& on, const TAcsServiceNames& names, const std::vector<TPgChangeTrigger>& triggers,
                     int timeoutMs = 0);
// Before an installation: the session's user, who will own the functions,
// holds every right they use when they run; one it took from itself on an
// object it owns is given back. Otherwise the refusal names the right, and
// nothing is changed.
void PgClaimOwnerRights(SqlSession& on, const TAcsServiceNames& names, const std::vector<TPgChangeTrigger>& triggers,
                        int timeoutMs = 0);

// One message per index that a lookup of `triggers` would need and the ACS's
// table lacks (an index whose first column is the lookup's column): without it
// every changed row reads the whole table. The index is not made here; that
// is the ACS owner's decision.
QStringList PgMissingIndexes(SqlSession& on, const std::vector<TPgChangeTrigger>& triggers, int timeoutMs = 0);

// What the catalogue keeps of a trigger, in the form the family's catalogue
// query reports it: the head (CONSTRAINT, timing, events sorted), the table,
// the tail (DEFERRABLE, INITIALLY DEFERRED, FOR EACH ROW or STATEMENT, WHEN)
// and the function, each line in that order; empty for a statement that is no
// CREATE TRIGGER.
QString PgTriggerForm(const QString& createTrigger);

}  // namespace zv
