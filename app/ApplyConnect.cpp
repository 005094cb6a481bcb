#include "ApplyConnect.h"

#include "SqlFault.h"

#include <mutex>

namespace zv {

TDriver DriverFromLine(const QString& line) {
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    if (eq < 0)
        return {line, QString()};
    return {line.left(eq), line.mid(eq + 1)};
}

namespace {

// How the last connection attempt failed.
struct TOpenFailure {
    std::mutex lock;
    bool failed = false;
    bool wrongSettings = false;
};

// Connected, then a request failed: a fault that can pass (the server silent
// or busy, the connection reset, the statement ended by the server's own
// time-out, a lock of the ACS) is the database's; one the engine's codes do
// not tell is the database's while the connection no longer stands, anything
// else (a missing table, a right not granted) the settings'.
bool LostMeanwhile(TZvFaceIntegrationDriver& integr) {
    integr.TakeNoAnswer();
    if (const TSqlFault fault = integr.LastFault(); fault != TSqlFault::Other)
        return SqlFaultPasses(fault);
    return integr.HasDriver() && !integr.Ping();
}

}  // namespace

void TApplyConnect::Run(const std::atomic_bool& stop) {
    if (stop)
        return;
    const auto failure = std::make_shared<TOpenFailure>();
    TSqlOpener attempt = [inner = opener, failure](const SqlConnectParams& p) {
        try {
            return inner(p);
        } catch (const SqlError& e) {
            std::lock_guard g(failure->lock);
            failure->failed = true;
            failure->wrongSettings = SqlWrongSettings(SqlFamilyOfDriver(p.driverName), e);
            throw;
        } catch (...) {
            std::lock_guard g(failure->lock);
            failure->failed = true;
            failure->wrongSettings = true;
            throw;
        }
    };
    if (connecting) {
        attempt = [inner = attempt, flag = connecting](const SqlConnectParams& p) {
            *flag = true;
            const std::shared_ptr<void> ended(nullptr, [flag](void*) { *flag = false; });
            return inner(p);
        };
    }
    std::shared_ptr<TZvFaceIntegrationDriver> integr = settings.NewIntegration(onError, attempt);
    bool NeedConf = false;
    if (!settings.CheckBd(*integr, msg, NeedConf)) {
        {
            std::lock_guard g(failure->lock);
            if (failure->failed)
                transient = !failure->wrongSettings;
        }
        if (!failure->failed)
            transient = LostMeanwhile(*integr);
        // Kept as the current object all the same: its calls fail at once.
        integration = std::move(integr);
        return;
    }
    if (stop)
        return;
    connected = true;
    if (NeedConf && integr->BDConfig()) {
        if (const QString notice = integr->ConfigNotice(); !notice.isEmpty())
            msg += "; " + notice;
    }
    for (const QString& line : kept) {
        if (stop)
            return;
        const TDriver d = DriverFromLine(line);
        integr->AddDriver(d.Ip);
        integr->UpdDriver(d);
        written << line;
    }
    if (stop)
        return;
    listed = integr->GetDrivers(drivers);
    if (!listed)
        transient = LostMeanwhile(*integr);
    integration = std::move(integr);
}

}  // namespace zv
