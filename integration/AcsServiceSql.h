// The statements every ACS driver runs on its two service tables (the terminal
// table and the per-terminal change queue), in the dialect of its database.
//
// A driver describes its tables once (TAcsServiceNames) and receives the whole
// set; where its kind writes a statement differently it replaces that one text.
// Values are never pasted: every statement takes them as the placeholders
// named in the comments, bound in the order they appear.
#pragma once

#include "SqlSession.h"

#include <QString>
#include <QStringList>

namespace zv {

struct TAcsServiceNames {
    SqlFamily family = SqlFamily::Firebird;
    QString schema;                     // schema of both tables (PostgreSQL "staff"), empty: the default
    QString driverTable = "_Driver";    // the name as the catalogue stores it
    QString queueTable = "_KeysState";  // empty: the kind keeps no queue (local terminal list)
    bool quoted = true;                 // table and column names written in double quotes
    QString acsKeyType = "integer";     // SQL type of the queue's AcsKey column
};

struct TAcsServiceSql {
    QString driverTableLookup;  // a row when the terminal table exists
    QString queueTableLookup;   // a row when the queue table exists; empty without a queue
    QString createDriverTable;
    QString createQueueTable;
    QStringList dropTables;     // the terminal table, then the queue table

    QString selectDrivers;  // rows (IP, Name)
    QString insertDriver;   // :ip
    QString deleteDriver;   // :ip
    QString updateDriver;   // :name, :ip

    // The terminal's first queue row in the table's natural order: (AcsKey, State, Driver).
    QString firstQueueRow;  // :drv
    // Exactly one row equal to the one handed out, however many twins it has.
    QString deleteQueueRow;  // :drv, :key, :state
    // Every row of the terminal but its pending removals (State 0), before a refill.
    QString clearQueue;  // :drv
};

TAcsServiceSql AcsServiceSql(const TAcsServiceNames& names);

}  // namespace zv
