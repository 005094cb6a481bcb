// The integration object of the PERCo or Kodos kind on a fixture database,
// connected as the application connects it, recording its error events.
#pragma once

#include "AcsHarness.h"
#include "PercoFixture.h"

namespace zv::testing {

// Declares `name`, a TPercoFixture& on a fresh database, or ends the test
// when the Firebird server is missing.
#define ZV_PERCO_DB(name, schema, seed)                  \
    std::unique_ptr<TPercoFixture> name##Owner_;         \
    ZV_PERCO_DATABASE(name##Owner_, (schema), (seed));   \
    TPercoFixture& name = *name##Owner_

class TPercoAcs : public TAcsHarness {
public:
    explicit TPercoAcs(TPercoFixture& db, std::uint8_t wigType = 1, bool guestGr = false)
        : TAcsHarness(db.DriverType(), db, wigType, guestGr) {}
};

inline const char* SchemaName(TPercoSchema s) {
    switch (s) {
    case TPercoSchema::PortraitTable:
        return "PortraitTable";
    case TPercoSchema::StaffPortrait:
        return "StaffPortrait";
    case TPercoSchema::Kodos:
        return "Kodos";
    }
    return "?";
}

inline void PrintTo(TPercoSchema s, std::ostream* os) {
    *os << SchemaName(s);
}

}  // namespace zv::testing
