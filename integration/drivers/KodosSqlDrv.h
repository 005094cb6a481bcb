// Driver of the Kodos ACS on SQL Server (kind FdKodosSql): the Bolid schema and
// statements. The integration object never hands it the additional-code
// switch, so it always works on the main code.
#pragma once

#include "BolidDrv.h"

namespace zv {

class TZvKodosSqlDrv : public TZvBolidDrv {
public:
    using TZvBolidDrv::TZvBolidDrv;
};

}  // namespace zv
