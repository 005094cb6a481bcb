/*
 * Copies the settings controls into the window client's device and temperature configs, then
 * pushes them to the ticked terminals as a series of waiting grid batches, one per operation.
 * OnOff turns each check box into the pair of codes its field takes, and combo-box indices map to
 * fields directly or through a table. The client's config must be written before the batches run,
 * since the batches send from it. The class also owns the TForm4 dialog.
 */
#include "TerminalSettings.h"

#include "BatchRunner.h"
#include "SettingsControls.h"
#include "ShellHost.h"
#include "TerminalGrid.h"
#include "TemperatureSettings.h"
#include "ZvFaceDriver.h"

#include <iterator>

namespace zv {

namespace {

// Returns on when the box is ticked, off otherwise.
int OnOff(const QCheckBox* b, int on, int off) {
    return b->isChecked() ? on : off;
}

}  // namespace

QString TempNumberText(double v) {
    // Uses up to 15 significant digits without trailing zeros, so 37.5 gives "37.5" and 38.0 gives
    // "38".
    return QString::number(v, 'g', 15);
}

void WriteDeviceConfig(const TSettingsControls& c, TAnsw_DeviceConfig& cfg) {
    cfg.touchTone = 1;
    cfg.DisplayModStrangerContent = c.Edit1->text();
    cfg.RecRank = OnOff(c.RzCheckBox2, 3, 1);
    struct NameDisplay {
        int modType;
        const char* modContent;
        int text2Type;
        const char* text2Content;
    };
    // "Не отобр.", "Формат 1", "Формат 2"; no item leaves the four fields alone.
    static const NameDisplay kNameDisplay[] = {{100, "Успешно", 100, " "}, {2, " ", 100, "{name}"}, {1, " ", 100, " "}};
    const int display = c.RzComboBox5->currentIndex();
    if (display >= 0 && display < int(std::size(kNameDisplay))) {
        const NameDisplay& d = kNameDisplay[display];
        cfg.DisplayModType = d.modType;
        cfg.DisplayModContent = QString::fromUtf8(d.modContent);
        cfg.RecSucDisplayText2Type = d.text2Type;
        cfg.RecSucDisplayText2Content = QString::fromUtf8(d.text2Content);
    }
    // One box drives all four Show fields: ticked gives 1, unticked gives 2.
    const int hide = OnOff(c.RzCheckBox3, 1, 2);
    cfg.ShowDeviceKey = hide;
    cfg.ShowIp = hide;
    cfg.ShowPeopleNum = hide;
    cfg.ShowSettingMenu = hide;
    cfg.RegInterval = c.AdvSpinEdit3->value();
    cfg.RepeatRegEnable = OnOff(c.RzCheckBox5, 2, 1);
    cfg.RelaySwitch = OnOff(c.RzCheckBox4, 1, 2);
    cfg.UniquenessRegImage = OnOff(c.RzCheckBox6, 1, 2);
    cfg.IsOpenRelay = OnOff(c.RzCheckBox13, 1, 2);
    cfg.RecStrangerType = OnOff(c.RzCheckBox16, 2, 1);
    cfg.ComModType = 4;
    cfg.RecSucWiegandContent = QStringLiteral("{idcardNum}");
    cfg.RecFailWiegandContent = c.AdvEdit2->text();
    cfg.DelayTimeForCloseDoor = c.AdvSpinEdit4->value();
    cfg.IdentifyScores = c.AdvSpinEdit2->value();
    cfg.IdentifyDistance = c.RzComboBox2->currentIndex();
    // Combo index plus one: index 0 gives 1, and no selection (-1) gives 0. All three Wiegand
    // types share it.
    const int wiegand = c.RzComboBox3->currentIndex() + 1;
    cfg.RecSucWiegandType = wiegand;
    cfg.RecFailWiegandType = wiegand;
    cfg.RecNoPerWiegandType = wiegand;
}

void WriteTempConfig(const TSettingsControls& c, TAnsw_TempConfig& cfg) {
    cfg.IsTemperatureOpen = OnOff(c.RzCheckBox8, 1, 2);
    cfg.WgSwitchOnTempFail = OnOff(c.RzCheckBox9, 1, 2);
    cfg.SerialSwitchOnTempFail = OnOff(c.RzCheckBox10, 1, 2);
    cfg.RelaySwitchOnTempFail = OnOff(c.RzCheckBox11, 1, 2);
    cfg.IsVoiceOpen = OnOff(c.RzCheckBox12, 1, 2);
    cfg.ErrorTemperature = TempNumberText(c.AdvSpinEdit1->value());
}

TTerminalSettings::TTerminalSettings(TShellHost& host, QObject* parent)
    : QObject(parent), host_(host), form4_(new TForm4(host.Client(), host.Window())) {}

TTerminalSettings::~TTerminalSettings() {
    delete form4_.data();
}

TForm4& TTerminalSettings::Form4() {
    return *form4_;
}

void TTerminalSettings::RzBitBtn6Click() {
    TZvFaceDriver& client = host_.Client();
    WriteDeviceConfig(host_.Controls(), client.Config());
    // The passes use the ticked rows only and are not quiet, so with nothing ticked each of the
    // three shows the error box.
    const TBatchSettings s = TBatchSettings::FromControls(host_.Controls(), QString(), false);
    // Each pass runs whatever the previous one gave.
    for (std::uint8_t op : {12, 7, 20})
        host_.Grid().RunDriverCommand(client, op, false, false, s);
}

void TTerminalSettings::RzBitBtn5Click() {
    TZvFaceDriver& client = host_.Client();
    WriteTempConfig(host_.Controls(), client.TempConfig());
    const TBatchSettings s = TBatchSettings::FromControls(host_.Controls(), QString(), false);
    // Same as above for the temperature config: with nothing ticked, each of the two passes shows
    // the error box.
    for (std::uint8_t op : {13, 14})
        host_.Grid().RunDriverCommand(client, op, false, false, s);
}

void TTerminalSettings::RzBitBtn11Click() {
    // Modal: returns when the dialog closes.
    form4_->exec();
}

}  // namespace zv
