// Inside of the Firebird session: the attach, which has a file of its own.
#pragma once

#include "FirebirdClient.h"
#include "SqlEngines.h"

#include <ibase.h>

namespace zv {

// Attaches the database of `c` (an attach string as FirebirdAttachName gives),
// bounded as a whole, with keep-alive probes on its socket; throws SqlError.
// `socketCopy` receives a duplicate of the attachment's socket for the caller
// to close (-1: none found).
isc_db_handle FirebirdAttach(const SqlEngineConfig& c, unsigned short dialect, SqlTextEncoding encoding,
                             int& socketCopy);

}  // namespace zv
