// Driver of the local terminal list (kind FdNone): no foreign ACS, only the
// table _Driver of the application's own database, and no change queue.
#pragma once

#include "AcsDriver.h"

namespace zv {

class TZvLocalDrv : public TZvAcsDriver {
public:
    explicit TZvLocalDrv(SqlSession& connection);

    // Creates the table _Driver on first use; never asks for configuration.
    bool CheckBd(QString& msg, bool& NeedConf) override;
};

}  // namespace zv
