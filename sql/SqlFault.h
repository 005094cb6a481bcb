// What a failure of the engine means, read from each engine's own codes in
// one place. The refusal wording, the apply's decision to try again, the
// refill's and the renewal's yielding to the ACS's locks and the duplicate-key
// test all ask here, so that one code never means two things in two places.
#pragma once

#include "SqlSession.h"

#include <QString>

namespace zv {

enum class TSqlFault {
    Other,          // none of the below: a data or syntax error, a missing table, ...
    Refused,        // refused for want of a right
    LockConflict,   // a lock wait ended by its bound, or the transaction was a deadlock's victim
    DuplicateKey,   // a unique or primary key already holds the value
    ServerTimeout,  // the server ended the statement at its own statement time-out
};

// The family whose sessions a kind's driver name opens ("FB", "MySQL", "PG",
// "MSSQL", "MSAcc"); SQLite for anything else (the local kinds).
SqlFamily SqlFamilyOfDriver(const QString& driverName);

TSqlFault SqlFaultOf(SqlFamily family, const SqlError& e);

// Shorthands of SqlFaultOf.
bool SqlLockConflict(SqlFamily family, const SqlError& e);
bool SqlDuplicateKey(SqlFamily family, const SqlError& e);
// Whether a failure to open a connection says its settings are wrong: such a
// failure is not tried again by itself. Local files (SQLite) have nothing to
// wait for: every failure there is the settings'.
bool SqlWrongSettings(SqlFamily family, const SqlError& e);
// Whether a failure of a request says the connection itself is gone: reset or
// closed by the server or on the way (engines that tell it by a code).
bool SqlConnectionLost(SqlFamily family, const SqlError& e);

// A statement the server ended at its own time-out of `seconds`: the server
// and the engine's text.
QString SqlServerTimeoutText(const QString& server, int seconds, const QString& engineText);

}  // namespace zv
