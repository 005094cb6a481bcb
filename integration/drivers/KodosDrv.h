// Driver of the Kodos ACS (kind Fdkodos): the PERCo schema and statements, with
// a 32-bit queue key. A portrait row is handed out whether or not it is used in
// recognition, by the refill and the triggers alike. The integration object
// never hands it the guest-group switch.
#pragma once

#include "PercoDrv.h"

namespace zv {

class TZvKodosDrv : public TZvPercoDrv {
public:
    explicit TZvKodosDrv(SqlSession& connection);
};

}  // namespace zv
