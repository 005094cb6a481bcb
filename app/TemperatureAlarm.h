// The temperature alarm window: the terminal's name and the raised temperature
// it measured, shown without blocking and closed by itself after the alarm
// time (10 s) since the last alarm.
#pragma once

#include <QDialog>

class QLabel;
class QTimer;

namespace zv {

class TForm3 : public QDialog {
    Q_OBJECT
public:
    static constexpr int kAlarmMs = 10000;

    // alarmMs: how long an alarm stays up (shorter in tests).
    explicit TForm3(QWidget* parent = nullptr, int alarmMs = kAlarmMs);

    // Shows (or, while showing, refreshes) the alarm and starts its time anew.
    void ShowAlarm(const QString& name, const QString& temperature);

    QLabel* RzLabel1;  // "Измерение температуры на терминале:"
    QLabel* RzLabel2;  // terminal name
    QLabel* RzLabel3;  // temperature
    QTimer* Timer1;    // closes the window when it fires

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    void Timer1Timer();
};

}  // namespace zv
