#include "ApplyConnect.h"

namespace zv {

TDriver DriverFromLine(const QString& line) {
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    if (eq < 0)
        return {line, QString()};
    return {line.left(eq), line.mid(eq + 1)};
}

void TApplyConnect::Run(const std::atomic_bool& stop) {
    if (stop)
        return;
    TSqlOpener attempt = opener;
    if (connecting) {
        attempt = [inner = opener, flag = connecting](const SqlConnectParams& p) {
            *flag = true;
            const std::shared_ptr<void> ended(nullptr, [flag](void*) { *flag = false; });
            return inner(p);
        };
    }
    std::shared_ptr<TZvFaceIntegrationDriver> integr = settings.NewIntegration(onError, attempt);
    bool NeedConf = false;
    if (!settings.CheckBd(*integr, msg, NeedConf)) {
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
    integration = std::move(integr);
}

}  // namespace zv
