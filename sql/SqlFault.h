// What a failure of the engine means, read from each engine's own codes in
// one place. The refusal wording, the sessions' texts for a lost connection or
// a statement the server ended, the apply's decision to try again, the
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
    // The login refused for what only a person can change: the user or the
    // password, a host the server does not let in, an account locked, disabled
    // or expired, a database that does not exist.
    WrongSettings,
    // The server answers, its database does not for the moment: starting, in
    // recovery, shut down, its file's volume not mounted, no connection free.
    Unavailable,
    Unreachable,    // no connection to the server: refused, no route, its name not resolved
    Silence,        // the server did not answer within the request's bound (or the close gave the request up)
    Reset,          // the connection was reset or closed under the request
    ServerTimeout,  // the server ended the statement at its own time-out
};

// The family whose sessions a kind's driver name opens ("FB", "MySQL", "PG",
// "MSSQL", "MSAcc"); SQLite for anything else (the local kinds).
SqlFamily SqlFamilyOfDriver(const QString& driverName);

TSqlFault SqlFaultOf(SqlFamily family, const SqlError& e);

// Whether the engine's code says a right was refused (SqlRefusalNamed then
// names the right from the text).
bool SqlRefusalCode(SqlFamily family, const SqlError& e);

// Shorthands of SqlFaultOf.
bool SqlLockConflict(SqlFamily family, const SqlError& e);
bool SqlDuplicateKey(SqlFamily family, const SqlError& e);
// Whether a failure to open a connection says its settings are wrong: such a
// failure is not tried again by itself. Local files (SQLite) have nothing to
// wait for: every failure there is the settings'.
bool SqlWrongSettings(SqlFamily family, const SqlError& e);
// Whether a fault can pass by itself, so that trying again later may succeed.
bool SqlFaultPasses(TSqlFault fault);

// How the connection of a socket whose client library gave up on it ended:
// Silence when the system gave it up for want of an answer (data left
// unacknowledged or keep-alive probes unanswered for the socket's bound), Reset
// when a reset came, Closed when the server closed it or it still stands (the
// library dropped it). `fd` must pin the socket (a duplicate of our own).
SqlNoAnswer::TCause SqlSocketLoss(int fd);

// The text of a request whose connection was reset or closed (`cause` not
// Silence): the server, what happened, the engine's own text.
QString SqlLostText(const QString& server, SqlNoAnswer::TCause cause, const QString& engineText);
// The text of a connection the server did not take (refused, or no way to it).
QString SqlUnreachableText(const QString& server, const QString& engineText);
// The text of a statement the server ended at its own time-out, `seconds`
// after it was sent.
QString SqlServerTimeoutText(const QString& server, int seconds, const QString& engineText);

}  // namespace zv
