// Inside of the Firebird session: the status texts of the client library and
// the attach, which has a file of its own.
#pragma once

#include "SqlEngines.h"

#include <ibase.h>

namespace zv {

QString FirebirdStatusText(const ISC_STATUS* status, SqlTextEncoding encoding);
[[noreturn]] void FirebirdThrowStatus(const ISC_STATUS* status, SqlTextEncoding encoding);

// Attaches the database of `c` (an attach string as FirebirdAttachName gives),
// bounded as a whole; throws SqlError.
isc_db_handle FirebirdAttach(const SqlEngineConfig& c, unsigned short dialect, SqlTextEncoding encoding);

}  // namespace zv
