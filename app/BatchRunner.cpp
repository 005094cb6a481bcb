/*
 * Runs one numbered terminal operation over a list of rows, one terminal at a time, through a
 * single driver object whose IP is switched before each row. A static table maps each operation
 * number to a call on the driver and to the prefix of the state text shown for it, while operation
 * 0 reads device information instead. Run handles the progress and stop callbacks, and RunOne
 * turns each result into the text handed to OnRowUpdate.
 */
#include "BatchRunner.h"

#include "DateTimeText.h"
#include "SettingsControls.h"

#include <map>

namespace zv {

namespace {

// A null okPrefix means the row is never updated. Otherwise success shows okPrefix and failure
// shows kFailPrefix, each followed by the current time.
struct BatchOp {
    const char* okPrefix;  // nullptr: no state text either way
    std::function<bool(TZvFaceDriver&, TBatchSettings&)> run;
};

const char* const kFailPrefix = "Ошибка ";

// Operations 0 (device information, handled apart) and these; any other
// number addresses the terminal without sending anything.
const std::map<int, BatchOp>& BatchOps() {
    // Built once, on the first call.
    static const std::map<int, BatchOp> ops{
        {1, {"Перезагружен ", [](TZvFaceDriver& c, TBatchSettings&) { return c.RestartDevice(); }}},
        {3, {"Удал. сотруд. ", [](TZvFaceDriver& c, TBatchSettings&) { return c.PersonDelete(QString()); }}},
        {4, {nullptr, [](TZvFaceDriver& c, TBatchSettings&) { return c.GetDeviceConfig(); }}},
        {5, {"Уст. времени ",
             [](TZvFaceDriver& c, TBatchSettings&) {
                 c.DeviceSetTimeZone();  // the clock is worth setting even when the zone is refused
                 return c.SetTime();
             }}},
        {7, {"Время заставки ",
             [](TZvFaceDriver& c, TBatchSettings& s) {
                 return c.DeviceScreenSaverTime(static_cast<quint8>(s.ScreenSaverMinutes));
             }}},
        {12, {"Изм. конф. ",
              [](TZvFaceDriver& c, TBatchSettings& s) {
                  // The settings object lives for the whole run, so the full clear happens only on
                  // the first terminal processed and later rows just set the config.
                  if (s.ConfClear) {
                      c.ConfigClear();
                      s.ConfClear = false;
                  }
                  return c.SetConfig();
              }}},
        {13, {"Настр. темп. ",
              [](TZvFaceDriver& c, TBatchSettings& s) { return c.SetMaskConfig(s.MaskCheck, false); }}},
        {14, {"Настр. темп. ",
              [](TZvFaceDriver& c, TBatchSettings& s) {
                  // Unlike operation 12, the flag is left set here, so the temperature config is
                  // cleared on every row.
                  if (s.ConfClear)
                      c.TempConfigClear();
                  return c.SetTemperatureConfig();
              }}},
        {15, {"Удал. логов ", [](TZvFaceDriver& c, TBatchSettings&) { return c.DeleteRecord(); }}},
        {17, {"Смена пароля ", [](TZvFaceDriver& c, TBatchSettings& s) { return c.SetPassWord(s.NewPass); }}},
        {20, {"Установка пар. ",
              [](TZvFaceDriver& c, TBatchSettings& s) {
                  return c.SetHardWareInterface(false, static_cast<quint8>(s.Volume),
                                                static_cast<quint8>(s.Brightness));
              }}},
        {23, {nullptr,
              [](TZvFaceDriver& c, TBatchSettings& s) {
                  return c.SetIdentifyCallBack(s.LocalAddress, false, kCallbackPort);
              }}},
        {24, {nullptr,
              [](TZvFaceDriver& c, TBatchSettings& s) {
                  return c.SetImgRegCallBack(s.LocalAddress, false, kCallbackPort);
              }}},
        {25, {nullptr,
              [](TZvFaceDriver& c, TBatchSettings& s) { return c.SetDeviceHeartBeat(s.LocalAddress, kCallbackPort); }}},
        {37, {nullptr,
              [](TZvFaceDriver& c, TBatchSettings&) {
                  return c.SetAttendanceStatus(
                      true, QStringLiteral(R"([{"id":1,"status":"Сдать"},{"id":2,"status":"Забрать"}])"));
              }}},
    };
    return ops;
}

}  // namespace

// The values are read from the controls once, so the run keeps using them as they stood when it
// began.
TBatchSettings TBatchSettings::FromControls(const TSettingsControls& c, const QString& newPass, bool confClear) {
    TBatchSettings s;
    s.TermPass = c.EdFacePass->text();
    s.ScreenSaverMinutes = c.AdvSpinEdit5->value();
    s.MaskCheck = c.RzCheckBox7->isChecked();
    s.NewPass = newPass;
    s.Volume = c.AdvSpinEdit6->value();
    s.Brightness = c.AdvSpinEdit7->value();
    s.LocalAddress = c.CmbLocalIp->currentText();
    s.ConfClear = confClear;
    return s;
}

TBatchRunner::TBatchRunner(TZvFaceDriver& client, TBatchSettings settings)
    : client_(client), settings_(std::move(settings)) {}

// Returns an empty string when the row should not change: operation 0 failed, the number is not in
// the table, or the operation has no prefix.
QString TBatchRunner::RunOne(std::uint8_t op, TDriverInfo& info) {
    if (op == 0) {
        // The row is refreshed from the answer; a failure leaves it as it was.
        return client_.GetDeviceInfo(info) ? info.info : QString();
    }
    const auto it = BatchOps().find(op);
    if (it == BatchOps().end())
        return {};
    const bool ok = it->second.run(client_, settings_);
    if (!it->second.okPrefix)
        return {};
    // For example, operation 1 succeeding gives "Перезагружен " followed by NowText().
    return QString::fromUtf8(ok ? it->second.okPrefix : kFailPrefix) + NowText();
}

bool TBatchRunner::Run(std::uint8_t op, const QList<TBatchRow>& rows, bool all) {
    if (rows.isEmpty())
        return false;
    bool processed = false;
    // The password is set once for every row, and only the IP changes per row.
    client_.SetDrviverPass(settings_.TermPass);
    // The total is reported first, then each row's index with -1 as the second argument, and
    // finally (0, 0) once the loop ends.
    if (OnProgress)
        OnProgress(0, static_cast<int>(rows.size()));
    for (qsizetype r = 0; r < rows.size(); ++r) {
        if (Stopped && Stopped())
            break;
        if (OnProgress)
            OnProgress(static_cast<int>(r), -1);
        const TBatchRow& row = rows[r];
        if (!all && !row.checked)
            continue;
        processed = true;
        client_.SetDrviverIp(row.ip);
        TDriverInfo info;
        // A stop shows up as a rise in this counter across the row's requests.
        const quint64 refused = client_.RefusedRequests();
        const QString state = RunOne(op, info);
        // Cut short between its requests by a stop: the row's state is not known.
        if (client_.RefusedRequests() != refused)
            break;
        if (state.isEmpty())
            continue;
        // For any operation but 0, only the state text is reported, on an otherwise empty info.
        if (op != 0) {
            info = TDriverInfo();
            info.info = state;
        }
        // The row is found by the text of its IP cell, whatever the answer says.
        info.ip = row.ip;
        if (OnRowUpdate)
            OnRowUpdate(info);
    }
    if (OnProgress)
        OnProgress(0, 0);
    // True once any row was selected for the operation, even if a stop then cut it short. False
    // for an empty list or when no row was checked.
    return processed;
}

}  // namespace zv
