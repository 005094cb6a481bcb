/*
 * Shows a non-modal, fixed-size alarm window made of three labels and a single-shot timer.
 * ShowAlarm fills the name and temperature, restarts the timer, and, if the window is hidden,
 * centres it on the primary screen and shows it. When the timer fires, the window closes. Any
 * close also stops the timer, so the next alarm always gets its full time.
 */
#include "TemperatureAlarm.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTimer>

namespace zv {

namespace {

// Each label gets its own font and palette, and only the text colour is changed in that palette.
QLabel* MakeLabel(QWidget* parent, const char* name, const QRect& geometry, int pixelSize, const QColor& colour,
                  Qt::Alignment align) {
    auto* l = new QLabel(parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setGeometry(geometry);
    QFont f(QStringLiteral("Times New Roman"));
    f.setPixelSize(pixelSize);
    l->setFont(f);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, colour);
    l->setPalette(p);
    l->setAlignment(align);
    return l;
}

}  // namespace

TForm3::TForm3(QWidget* parent, int alarmMs) : QDialog(parent) {
    setObjectName(QStringLiteral("Form3"));
    setWindowTitle(QStringLiteral("Измерение температуры"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setModal(false);
    setFixedSize(365, 164);
    RzLabel1 = MakeLabel(this, "RzLabel1", QRect(8, 8, 349, 30), 21, Qt::blue, Qt::AlignLeft | Qt::AlignVCenter);
    RzLabel1->setText(QStringLiteral("Измерение температуры на терминале:"));
    RzLabel2 = MakeLabel(this, "RzLabel2", QRect(0, 44, 365, 52), 43, Qt::blue, Qt::AlignCenter);
    RzLabel3 = MakeLabel(this, "RzLabel3", QRect(0, 100, 365, 52), 43, Qt::red, Qt::AlignCenter);
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setSingleShot(true);
    Timer1->setInterval(alarmMs);
    connect(Timer1, &QTimer::timeout, this, &TForm3::Timer1Timer);
}

void TForm3::ShowAlarm(const QString& name, const QString& temperature) {
    // Stopping before starting makes a refresh restart the full alarm time. For example, with
    // 10000 ms, alarms at 0 s and 7 s close the window at 17 s.
    Timer1->stop();
    RzLabel2->setText(name);
    RzLabel3->setText(temperature);
    Timer1->start();
    // The window is centred only when it appears, so a refresh leaves an open window where it is.
    // With no primary screen it is shown wherever it was.
    if (!isVisible()) {
        if (const QScreen* s = QGuiApplication::primaryScreen())
            move(s->availableGeometry().center() - rect().center());
        show();
    }
    // Brings an already visible window in front of others as well.
    raise();
}

void TForm3::Timer1Timer() {
    Timer1->stop();
    close();
}

void TForm3::closeEvent(QCloseEvent* e) {
    // A close by the user or by the timer leaves no pending timeout behind.
    Timer1->stop();
    QDialog::closeEvent(e);
}

}  // namespace zv
