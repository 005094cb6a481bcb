// How each engine family keeps, compares and replaces the program's triggers in
// the ACS database. A kind lists only its tables, keys and watched columns; the
// rules that hold for every trigger of an engine (how a renewal yields to the
// ACS's own transactions, how the catalogue reports a trigger back and when
// that is the trigger we make) live in that engine family's file, once.
#pragma once

#include "AcsServiceSql.h"
#include "SqlSession.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <map>

namespace zv {

struct TTriggerDialect {
    // Rows naming the triggers in the service tables' database (schema): the
    // name first, then whatever the engine keeps of the trigger.
    QString (*catalogue)(const TAcsServiceNames& names);
    // Whether what the catalogue reports of a trigger (its columns after the
    // name, joined by line breaks) is what `statement` makes; `statement` is
    // followed by the function the trigger executes where the engine keeps
    // the body there.
    bool (*same)(const QString& statement, const QString& stored);
    // Drops those of `drops` that are there, then runs `creates`, with no
    // moment between in which the ACS could write unwatched, yielding to the
    // ACS's transactions (RenewYielding; `gaveWay` is the message after the
    // last try). A failure leaves the triggers as they were.
    void (*renew)(SqlSession& on, const TAcsServiceSql& sql, const QStringList& drops, const QStringList& creates,
                  int timeoutMs, const QString& gaveWay);
    // Where a renewal makes a trigger under a standby name first (the name and
    // this ending, in lower case), a standby left by a renewal cut short fires
    // beside the trigger until the next renewal; null where none is made.
    const char* standbySuffix = nullptr;
    // Runs one schema statement on a table the ACS's statements reach (a step
    // of the queue's upgrade, the drop of a service table) yielding as a
    // renewal does: its lock waits short, asked again after pauses, and after
    // the last try it throws `gaveWay` having changed nothing.
    void (*schemaStep)(SqlSession& on, const QString& statement, int timeoutMs, const QString& gaveWay) = nullptr;
    // A refusal of the server in the user's words, naming the missing
    // privilege; null where the family's statements name their own.
    SqlError (*refusal)(const SqlError& e) = nullptr;
    // Before an installation makes anything: mends what the present triggers
    // run as where it may, and throws a refusal naming the right when a
    // trigger it is about to make would run without a right its statements
    // need (each ACS write it fires on would fail). Null where a trigger
    // carries its rights itself.
    void (*checkRunAs)(SqlSession& on, const TAcsServiceSql& sql, const QStringList& creates, int timeoutMs) = nullptr;
    // The statement that drops the trigger the catalogue names `name`, where
    // what the catalogue reports of it (`stored`) writes the queue of `names`;
    // empty for any other trigger. Null where the catalogue does not tell.
    QString (*dropIfQueueing)(const QString& name, const QString& stored, const TAcsServiceNames& names) = nullptr;
};

// What a yielding step says after its last try: %1 the number of tries, %2
// the server's own text.
extern const QString kRenewalGaveWay;

const TTriggerDialect& TriggerDialectOf(SqlFamily family);

// The triggers `on` holds, by lower-case name, with what the catalogue reports
// of each (empty where the engine keeps nothing).
std::map<QString, QString> StoredTriggers(SqlSession& on, const TAcsServiceSql& sql, int timeoutMs = 0);

// The drops of the triggers of `on` that write the queue under a name that
// none of `ours` (the statements that make or drop the kind's triggers) nor
// a standby of one gives: one of ours renamed, or copied, by hand. It queues
// every change again beside ours, writes on after a clear removed the queue
// (failing each ACS write then), and on Firebird it lacks the rights ours
// hold (failing each one at once).
QStringList StrayTriggerDrops(SqlSession& on, const TAcsServiceSql& sql, const QStringList& ours, int timeoutMs = 0);

// Whether `body` (a trigger's text) inserts into, deletes from or updates
// `table` (written bare, quoted or bracketed, with or without a schema).
bool WritesTable(const QString& body, const QString& table);

// Drops the present ones of `drops` and runs `creates` in one transaction,
// after `settings` (statements that bound its lock waits); rolled back whole
// on a failure. `lockWaitMs` > 0: the transaction itself waits at most that
// long for a lock (SqlSession::beginYielding).
void RenewInOneTransaction(SqlSession& on, const TAcsServiceSql& sql, const QStringList& drops,
                           const QStringList& creates, int timeoutMs, const QStringList& settings = {},
                           int lockWaitMs = 0);

// Runs `attempt` (one whole renewal or schema step, which changes nothing when
// it fails) again, after a pause, while it fails only because a lock it asked
// for could not be had within its short bound (`lockConflict`): the ACS's
// transactions go first. After the last try the failure goes on as `gaveWay`
// says (%1 the number of tries, %2 the server's text).
void RenewYielding(const std::function<void()>& attempt, const std::function<bool(const SqlError&)>& lockConflict,
                   const QString& gaveWay = kRenewalGaveWay);

// A schema step that needs no yielding: the statement run as it is.
void PlainSchemaStep(SqlSession& on, const QString& statement, int timeoutMs, const QString& gaveWay);

// The form most engines report a trigger in: the whole statement or its body,
// with line breaks of its own. Nothing reported tells nothing against it.
bool SameTriggerText(const QString& statement, const QString& stored);

// Each engine family's dialect.
const TTriggerDialect& FirebirdTriggerDialect();
const TTriggerDialect& MySqlTriggerDialect();
const TTriggerDialect& PgTriggerDialect();
const TTriggerDialect& MsSqlTriggerDialect();
const TTriggerDialect& SqliteTriggerDialect();

}  // namespace zv
