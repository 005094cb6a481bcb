// What the two side-bar groups that configure the ticked terminals send:
// "Основные настройки терминала" (recognition, display, relay, Wiegand;
// operations 12, 7 and 20) and "Параметры определения темп. и маски" (mask and
// body temperature; operations 13 and 14), read from the window's settings
// widgets (TSettingsControls), plus the extended temperature window. The
// groups' "Задать" and "Расшир. настройки" buttons are bound to the handlers.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

namespace zv {

class TAnsw_DeviceConfig;
class TAnsw_TempConfig;
class TForm4;
class TSettingsControls;
class TShellHost;

// A decimal setting as the terminal expects it: "." as separator whatever the
// locale, shortest form with up to 15 significant digits (37.5, 38, 36.6).
QString TempNumberText(double v);

// Copies the terminal group's controls into the device configuration; fields
// not shown in the group keep what the object holds.
void WriteDeviceConfig(const TSettingsControls& c, TAnsw_DeviceConfig& cfg);
// Copies the temperature group's switches and threshold into the temperature
// configuration.
void WriteTempConfig(const TSettingsControls& c, TAnsw_TempConfig& cfg);

class TTerminalSettings : public QObject {
    Q_OBJECT
public:
    // The extended temperature window is created as a child of host.Window().
    explicit TTerminalSettings(TShellHost& host, QObject* parent = nullptr);
    ~TTerminalSettings() override;

    TForm4& Form4();

    void RzBitBtn6Click();   // "Задать" of the terminal group
    void RzBitBtn5Click();   // "Задать" of the temperature group
    void RzBitBtn11Click();  // "Расшир. настройки": the extended window, modal

private:
    TShellHost& host_;
    QPointer<TForm4> form4_;  // a child of the window, which may go first
};

}  // namespace zv
