// The integration object of a kind on the PERCo schema (PERCo, Kodos, Bastion)
// on a fixture database.
#pragma once

#include "AcsHarness.h"
#include "PercoFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <tuple>
#include <vector>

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

inline std::vector<TQueueRow> Rows(qint64 key, const QStringList& terminals, std::initializer_list<int> states,
                                   int repeat = 1) {
    std::vector<TQueueRow> v;
    for (int state : states) {
        for (int i = 0; i < repeat; ++i) {
            for (const QString& t : terminals)
                v.push_back({key, t, state});
        }
    }
    return v;
}

// Queue rows as a multiset: where several terminals and cards meet, the
// engine's join order decides the order of the rows.
inline std::vector<TQueueRow> Sorted(std::vector<TQueueRow> v) {
    std::sort(v.begin(), v.end(), [](const TQueueRow& a, const TQueueRow& b) {
        return std::tie(a.acsKey, a.driver, a.state) < std::tie(b.acsKey, b.driver, b.state);
    });
    return v;
}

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

inline void PrintTo(const TQueueRow& r, std::ostream* os) {
    *os << "{" << r.acsKey << ", " << r.driver.toStdString() << ", " << r.state << "}";
}

}  // namespace zv::testing
