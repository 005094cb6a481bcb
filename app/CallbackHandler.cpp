/*
 * Routes each post from the callback server by its kind. A recognition is matched to its grid row
 * by address, and its photo job goes to the downloader while photo logging is ticked; a
 * temperature state of 2 raises the alarm window only when the integration is of the FdNone kind.
 * A heartbeat becomes an update of the grid row for its address. Handled is emitted after every
 * post, including an unknown kind or a body that is JSON but no object, so a waiter sees each one.
 */
#include "CallbackHandler.h"

#include "SettingsControls.h"
#include "ShellHost.h"
#include "TerminalGrid.h"
#include "TemperatureAlarm.h"
#include "ZvFaceDriverApi.h"
#include "ZvFaceIntegrationDriver.h"

namespace zv {

TCallbackHandler::TCallbackHandler(TShellHost& host, quint16 ftpPort, QObject* parent)
    : QObject(parent),
      host_(host),
      downloader_(PhotoDirNorm(host.Paths()), PhotoDirWarn(host.Paths()), ftpPort),
      form3_(new TForm3(host.Window())) {}

TCallbackHandler::~TCallbackHandler() {
    // The window may already have destroyed its child; the QPointer is then null, and deleting
    // null does nothing.
    delete form3_.data();
}

TForm3& TCallbackHandler::AlarmWindow() {
    return *form3_;
}

void TCallbackHandler::FdCallBack(TFdCallBackType CallBack, const QString& ip, const TFdCallBackData& Data,
                                  const QStringList&) {
    try {
        if (CallBack == TFdCallBackType::IdentifyCallBack)
            Identify(ip, Data);
        else if (CallBack == TFdCallBackType::DeviceHeartBeat)
            HeartBeat(Data);
    } catch (const EJsonDTOError&) {
        // A body that is JSON but no object: the terminal has its answer, and
        // there is nothing to handle.
    }
    emit Handled(CallBack, ip);
}

void TCallbackHandler::Identify(const QString& ip, const TFdCallBackData& body) {
    host_.ToggleLogIndicator();
    const TTerminalGrid& grid = host_.Grid();
    // Takes the first row whose address matches. A post from an address not in the grid ends here,
    // after the indicator was already toggled.
    int row = -1;
    for (int r = 0; r < grid.rowCount() && row < 0; ++r)
        if (grid.RowIp(r) == ip)
            row = r;
    if (row < 0)
        return;

    TIdentifyCallBack rec;
    rec.SetAsJsonUtf8(body.Utf8());
    const QString name = grid.RowName(row);
    const TSettingsControls& controls = host_.Controls();
    // With RzCheckBox17 unticked, neither the photo download nor the alarm follows.
    if (!controls.RzCheckBox17->isChecked())
        return;

    TPhotoJob job;
    job.ip = ip;
    job.fpath = RemotePhotoPath(rec.Path);
    job.npath = PhotoFileName(Now(), rec.Temperature);
    job.temperatureState = rec.TemperatureState;
    job.password = controls.EdFacePass->text();
    downloader_.Start(std::move(job));

    const auto integration = host_.Integration();
    // A null integration means no alarm.
    if (integration && integration->DriverType() == TFdDriverType::FdNone && rec.TemperatureState == 2) {
        host_.RestoreIfMinimised();
        form3_->ShowAlarm(name, rec.Temperature);
    }
}

void TCallbackHandler::HeartBeat(const TFdCallBackData& body) {
    TheartBeatCallback beat;
    beat.SetAsJsonUtf8(body.Utf8());
    TDriverInfo info;
    info.ip = beat.Ip;
    info.faceCount = beat.FaceCount;
    info.personCount = beat.PersonCount;
    info.version = beat.Version;
    info.deviceKey = beat.DeviceKey;
    // Stamped through Now, so a test that sets the clock gets a fixed text.
    info.info = DriverInfoUpdatedText(Now());
    host_.Grid().UpdateGridRow(info, false, false);
}

}  // namespace zv
