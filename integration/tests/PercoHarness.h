// The integration object of the PERCo or Kodos kind on a fixture database,
// connected as the application connects it, recording its error events.
#pragma once

#include "ErrorEvents.h"
#include "PercoFixture.h"
#include "QtPrinters.h"
#include "ZvFaceIntegrationDriver.h"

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

// What ProcessGetRec handed out.
struct TRec {
    bool ok = false;
    QString acsKey;
    int state = -99;
    QString shortFio;
    QString identifier;
    QByteArray portret;
};

class TPercoAcs {
public:
    explicit TPercoAcs(TPercoFixture& db, std::uint8_t wigType = 1, bool guestGr = false)
        : obj(db.DriverType()), db_(db) {
        obj.SetWigType(wigType);
        obj.SetGuestGr(guestGr);
        obj.SetOnError(events.Recorder());
    }

    bool Connect(QString* msg = nullptr, bool* needConf = nullptr) {
        QString m;
        bool n = false;
        const bool ok = obj.CheckBd(db_.Server(), db_.Database(), {}, db_.UserName(), db_.Password(), m, n);
        if (msg)
            *msg = m;
        if (needConf)
            *needConf = n;
        return ok;
    }

    // Connected, service tables and triggers installed, the terminals registered.
    bool Install(const QStringList& terminals = {}) {
        if (!Connect() || !obj.BDConfig())
            return false;
        for (const QString& t : terminals) {
            if (!obj.AddDriver(t))
                return false;
        }
        return true;
    }

    // One ProcessGetRec with fresh out-values.
    TRec Get(const QString& drv) {
        TRec r;
        r.ok = obj.ProcessGetRec(drv, r.acsKey, r.state, r.shortFio, r.identifier, r.portret, true);
        return r;
    }

    // ProcessGetRec then, for what was handed out, ProcessDelRec.
    TRec Take(const QString& drv) {
        TRec r = Get(drv);
        if (r.ok && (r.state == 0 || r.state == 1))
            EXPECT_TRUE(obj.ProcessDelRec(drv, true));
        return r;
    }

    TErrorEvents events;
    TZvFaceIntegrationDriver obj;

private:
    TPercoFixture& db_;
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
