// The integration object of a kind on the PERCo schema (PERCo, Kodos, Bastion)
// on a fixture database.
#pragma once

#include "AcsTriggerCases.h"
#include "PercoFixture.h"

#include <gtest/gtest.h>

#include <optional>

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
        : TAcsHarness(db.DriverType(), LoginOf(db), wigType, guestGr) {}
};

inline const char* SchemaName(TPercoSchema s) {
    switch (s) {
    case TPercoSchema::PortraitTable:
        return "PortraitTable";
    case TPercoSchema::StaffPortrait:
        return "StaffPortrait";
    case TPercoSchema::Kodos:
        return "Kodos";
    case TPercoSchema::Bastion:
        return "Bastion";
    }
    return "?";
}

inline void PrintTo(TPercoSchema s, std::ostream* os) {
    *os << SchemaName(s);
}

}  // namespace zv::testing
