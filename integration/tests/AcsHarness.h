// The integration object of one ACS kind on a test database, connected as the
// application connects it, recording its error events, with the calls the
// driver tests make over and over.
#pragma once

#include "ErrorEvents.h"
#include "QtPrinters.h"
#include "ZvFaceIntegrationDriver.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace zv::testing {

// What CheckBd takes.
struct TAcsLogin {
    QString server;
    QString database;
    QString database2;
    QString userName;
    QString password;
};

// The login of a fixture database (and of the second one of a two-database kind).
template <class Db>
TAcsLogin LoginOf(const Db& db, const QString& database2 = {}) {
    return {db.Server(), db.Database(), database2, db.UserName(), db.Password()};
}

// What ProcessGetRec handed out.
struct TRec {
    bool ok = false;
    QString acsKey;
    int state = -99;
    QString shortFio;
    QString identifier;
    QByteArray portret;
};

// ProcessGetRec succeeded and handed out State 1 with exactly these values.
inline ::testing::AssertionResult HandedOut(const TRec& r, const QString& key, const QString& shortFio,
                                            const QString& card, const QByteArray& photo) {
    if (!r.ok || r.state != 1)
        return ::testing::AssertionFailure() << "ok " << r.ok << ", state " << r.state;
    if (r.acsKey != key || r.shortFio != shortFio || r.identifier != card)
        return ::testing::AssertionFailure() << "key " << r.acsKey.toStdString() << ", name "
                                             << r.shortFio.toStdString() << ", card " << r.identifier.toStdString();
    if (r.portret != photo)
        return ::testing::AssertionFailure() << "photo of " << r.portret.size() << " bytes, not " << photo.size();
    return ::testing::AssertionSuccess();
}

class TAcsHarness {
public:
    TAcsHarness(TFdDriverType kind, TAcsLogin login, std::uint8_t wigType = 1, bool guestGr = false)
        : obj(kind), login_(std::move(login)) {
        obj.SetWigType(wigType);
        obj.SetGuestGr(guestGr);
        obj.SetOnError(events.Recorder());
    }
    // `db`: any fixture with Server(), Database(), UserName() and Password().
    template <class TFixture>
    TAcsHarness(TFdDriverType kind, const TFixture& db, std::uint8_t wigType = 1, bool guestGr = false)
        : TAcsHarness(kind, LoginOf(db), wigType, guestGr) {}

    bool Connect(QString* msg = nullptr, bool* needConf = nullptr) {
        QString m;
        bool n = false;
        const bool ok =
            obj.CheckBd(login_.server, login_.database, login_.database2, login_.userName, login_.password, m, n);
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

    // Connected, CheckBd asked for configuration, BDConfig gave it, and a new
    // CheckBd asks no more.
    ::testing::AssertionResult Reconfigures() {
        bool need = false;
        if (!Connect(nullptr, &need) || !need)
            return ::testing::AssertionFailure() << "configuration not asked for";
        if (!obj.BDConfig())
            return ::testing::AssertionFailure() << "BDConfig failed";
        if (!Connect(nullptr, &need) || need)
            return ::testing::AssertionFailure() << "configuration still asked for";
        return ::testing::AssertionSuccess();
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

    // The terminal's whole queue handed out as the worker does, "key:state" in
    // the order handed out (skipped rows left out). It ends when nothing is
    // queued twice in a row: a kind may fill the queue when it finds it empty.
    QStringList Drain(const QString& drv) {
        QStringList out;
        for (int idle = 0; idle < 2;) {
            const TRec r = Take(drv);
            if (!r.ok) {
                ADD_FAILURE() << "ProcessGetRec failed";
                break;
            }
            idle = r.state == -1 ? idle + 1 : 0;
            if (r.state == 0 || r.state == 1)
                out << r.acsKey + ':' + QString::number(r.state);
        }
        return out;
    }

    // The terminal list as GetDrivers gives it.
    QStringList Drivers() {
        QStringList list;
        EXPECT_TRUE(obj.GetDrivers(list));
        return list;
    }

    TErrorEvents events;
    TZvFaceIntegrationDriver obj;

private:
    TAcsLogin login_;
};

}  // namespace zv::testing
