// What the Firebird session shares with the rest of the library: the
// client's failures as SqlError and the reading of an attachment name.
#pragma once

#include "SqlEngines.h"

#include <ibase.h>

namespace zv {

// The text of a failure status vector, in the connection's encoding.
QString FirebirdStatusText(const ISC_STATUS* status, SqlTextEncoding encoding);

// Throws the failure as SqlError: the first code of the vector, its SQLSTATE,
// and a refusal's missing privilege said in Russian in front of the text.
[[noreturn]] void FirebirdThrowStatus(const ISC_STATUS* status, SqlTextEncoding encoding);

}  // namespace zv
