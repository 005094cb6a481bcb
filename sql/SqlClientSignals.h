// What a database client library does on its own when the process receives
// SIGINT or SIGTERM, turned off: the program alone decides what a signal does.
//
// libfbclient catches both signals once a database is attached (keeping any
// handler installed before it, which it calls as well) and shuts every
// attachment of the process down, without ending the process: the program
// would go on cut off from the database for good, every reconnection refused
// with "connection shutdown". The library asks its shutdown callbacks first;
// one that declines a shutdown for a signal keeps the attachments whole.
#pragma once

namespace zv {

// Once per process, before the first database is attached. The program
// installs its own handling of SIGINT and SIGTERM; without one, the signals
// are then ignored once a Firebird database has been attached.
void SqlLeaveSignalsToTheProgram();

// Ends the threads the database client libraries keep (detaching whatever is
// still attached), once, at the end of the process after every session is
// gone. Left to the libraries' exit handlers, they end while the process is
// already tearing down.
void SqlEndClientLibraries();

}  // namespace zv
