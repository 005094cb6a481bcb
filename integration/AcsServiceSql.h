// The statements every ACS driver runs on its two service tables (the terminal
// table and the per-terminal change queue), in the dialect of its database.
//
// A driver describes its tables once (TAcsServiceNames) and receives the whole
// set; where its kind writes a statement differently it replaces that one text.
// Values are never pasted: every statement takes them as the placeholders
// named in the comments, bound in the order they appear.
//
// The queue keeps the order of the changes: a column Seq that the engine fills
// at insert (a generator and a numbering trigger on Firebird, identity on
// PostgreSQL, a sequence default on SQL Server, auto-increment on MySQL, the
// rowid on SQLite) with
// an index on (Driver, Seq). Writers never name Seq, so every trigger and
// insert-select names its columns. A queue table made without Seq by an earlier
// version is brought to this shape in place by the order steps.
#pragma once

#include "SqlSession.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace zv {

struct TAcsServiceNames {
    SqlFamily family = SqlFamily::Firebird;
    QString schema;                     // schema of both tables (PostgreSQL "staff"), empty: the default
    QString driverTable = "_Driver";    // the name as the catalogue stores it
    QString queueTable = "_KeysState";  // empty: the kind keeps no queue (local terminal list)
    bool quoted = true;                 // table and column names written in double quotes
    QString acsKeyType = "integer";     // SQL type of the queue's AcsKey column
    QString seqType;                    // SQL type of Seq where it is not the family's own (Firebird dialect 1)
};

// A service object: the catalogue question whether it exists, and the statement
// that makes it or drops it.
struct TAcsServiceObject {
    QString lookup;  // a row when the object exists; empty: not asked
    QString statement;
};

struct TAcsServiceSql {
    TAcsServiceNames names;     // what the set is made for
    QString driverTableLookup;  // a row when the terminal table exists
    QString queueTableLookup;   // a row when the queue table exists; empty without a queue
    QString createDriverTable;
    QString createQueueTable;   // the columns every version made: AcsKey, Driver, State
    // What brings a queue table of any shape to the ordered one, in order: each
    // step runs when its lookup finds nothing (a step without a lookup always
    // runs and may run again). The queue is ordered when every step's lookup
    // finds a row. The last one makes the index. PostgreSQL also makes the
    // table whose lock the triggers take, and takes back PUBLIC's rights.
    std::vector<TAcsServiceObject> orderSteps;
    QString orderLookup;  // a row when the index on (Driver, Seq) exists
    // What BDClear(false) drops, in order: the terminal table, the queue table
    // and what its order left beside it.
    std::vector<TAcsServiceObject> dropTables;
    // The catalogue query of the triggers in the tables' database (schema): a
    // row per trigger, its name first, then what the engine keeps of it (its
    // family's dialect says what).
    QString triggerCatalogue;
    // Firebird: the rights a trigger that queues changes is given, each
    // statement with %1 for the trigger's name. The trigger carries them, so
    // the ACS's users need none on our tables, and get none.
    QStringList queueTriggerGrants;
    // Firebird: rights PUBLIC holds on our tables (an earlier version gave it
    // some; a hand may give any): the lookup finds a row while PUBLIC holds
    // one, the statement revokes them all.
    std::vector<TAcsServiceObject> publicGrants;

    QString selectDrivers;  // rows (IP, Name)
    QString insertDriver;   // :ip
    QString deleteDriver;   // :ip
    QString updateDriver;   // :name, :ip

    // The terminal's oldest queue row: (AcsKey, State, Driver, Seq).
    QString firstQueueRow;  // :drv
    // The row handed out, found by its order value; its key and state must
    // still be the same.
    QString deleteQueueRow;  // :drv, :seq, :key, :state
    // Every row of the terminal but its pending removals (State 0), before a
    // refill, in one statement that passes by the rows of transactions still
    // open (the ACS's triggers write the queue): it neither waits for them nor
    // removes them, since the refill's read does not see what they changed.
    QString clearQueue;  // :drv
    // Where that one statement would wait instead (MySQL locks every row its
    // delete looks at, even at READ COMMITTED, and one past a range): the
    // refill reads the rows to clear without locking (clearQueueSeen gives
    // their Seq) and removes exactly those, each found by its primary key
    // (clearQueueBySeq, %1 the values: clearQueueSeqRow per value, %1 its
    // placeholder, joined by UNION ALL). Empty: clearQueue does it.
    QString clearQueueSeen;    // :drv
    QString clearQueueBySeq;   // %1
    QString clearQueueSeqRow;  // %1
    // SQL Server: the trigger DelDrv, which removes a deleted terminal's queue
    // rows; the other dialects' kinds each write their own.
    QString createDelDrvTrigger;
};

TAcsServiceSql AcsServiceSql(const TAcsServiceNames& names);

// The trigger that a CREATE or DROP TRIGGER statement names, without quotes,
// brackets or schema; empty for any other statement.
QString SqlTriggerName(const QString& statement);
// The table a CREATE TRIGGER statement puts its trigger on, as written
// (quotes kept); empty for anything else.
QString SqlTriggerTable(const QString& statement);
// The function a CREATE TRIGGER statement executes, and the function a CREATE
// FUNCTION statement makes: without quotes, schema kept, in lower case; empty
// for any other statement.
QString SqlTriggerFunction(const QString& statement);
QString SqlFunctionName(const QString& statement);

}  // namespace zv
