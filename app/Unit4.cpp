/*
 * Builds the modal extended-temperature window and turns its values into the client's temperature
 * configuration. The constructor makes ten one-decimal spin boxes and two ticked switches. It lays
 * out the measuring range and the switches in the top rows and the two compensation maps beneath
 * them. Pressing "Сохранить" clears the client's temperature configuration, fills it from the
 * controls as TempNumberText strings and ends the modal run with accept.
 */
#include "Unit4.h"

#include "TerminalSettings.h"
#include "ZvFaceDriver.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace zv {

namespace {

// Every spin box keeps one decimal in 0–100 and steps by 0.1, so the strings it yields through
// TempNumberText are at most one decimal long. Its object name repeats the field name given, such
// as "AdvSpinEdit3".
QDoubleSpinBox* Spin(QWidget* parent, const char* name, double value) {
    auto* s = new QDoubleSpinBox(parent);
    s->setObjectName(QString::fromLatin1(name));
    s->setDecimals(1);
    s->setRange(0.0, 100.0);
    s->setSingleStep(0.1);
    s->setValue(value);
    return s;
}

// Each switch starts ticked, so both compensation maps are on until the user clears them.
QCheckBox* Box(QWidget* parent, const char* name, const char* text) {
    auto* b = new QCheckBox(QString::fromUtf8(text), parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setChecked(true);
    return b;
}

// One map column: source range and target range.
QWidget* MapColumn(QWidget* parent, QDoubleSpinBox* srcMin, QDoubleSpinBox* srcMax, QDoubleSpinBox* dstMin,
                   QDoubleSpinBox* dstMax) {
    auto* w = new QWidget(parent);
    auto* f = new QFormLayout(w);
    f->addRow(QStringLiteral("Мин. порог"), srcMin);
    f->addRow(QStringLiteral("Макс. порог"), srcMax);
    f->addRow(QStringLiteral("Целевое знач. мин."), dstMin);
    f->addRow(QStringLiteral("Целевое знач. макс."), dstMax);
    return w;
}

}  // namespace

// client_ is a reference, so the driver must outlive this window.
TForm4::TForm4(TZvFaceDriver& client, QWidget* parent) : QDialog(parent), client_(client) {
    setObjectName(QStringLiteral("Form4"));
    setWindowTitle(QStringLiteral("Расширенные настройки измерения температуры"));
    setModal(true);

    // Defaults: measuring range 25–60; the low map sends 25–34 to 35.5–36.9 and the high map sends
    // 39–60 to 36.8–37.3.
    AdvSpinEdit1 = Spin(this, "AdvSpinEdit1", 25.0);
    AdvSpinEdit2 = Spin(this, "AdvSpinEdit2", 60.0);
    CheckBox1 = Box(this, "CheckBox1", "Компенсация пониженной темп.");
    AdvSpinEdit3 = Spin(this, "AdvSpinEdit3", 25.0);
    AdvSpinEdit4 = Spin(this, "AdvSpinEdit4", 34.0);
    AdvSpinEdit5 = Spin(this, "AdvSpinEdit5", 35.5);
    AdvSpinEdit6 = Spin(this, "AdvSpinEdit6", 36.9);
    CheckBox2 = Box(this, "CheckBox2", "Компенсация повышенной темп.");
    AdvSpinEdit7 = Spin(this, "AdvSpinEdit7", 39.0);
    AdvSpinEdit8 = Spin(this, "AdvSpinEdit8", 60.0);
    AdvSpinEdit9 = Spin(this, "AdvSpinEdit9", 36.8);
    AdvSpinEdit10 = Spin(this, "AdvSpinEdit10", 37.3);
    RzBitBtn1 = new QPushButton(QStringLiteral("Сохранить"), this);
    RzBitBtn1->setObjectName(QStringLiteral("RzBitBtn1"));
    connect(RzBitBtn1, &QPushButton::clicked, this, &TForm4::RzBitBtn1Click);

    // Range and switches on top; the maps below show when the window is made taller.
    auto* range = new QHBoxLayout;
    range->addWidget(new QLabel(QStringLiteral("Минимальное значение темп."), this));
    range->addWidget(AdvSpinEdit1);
    range->addWidget(new QLabel(QStringLiteral("Максимальное значение темп."), this));
    range->addWidget(AdvSpinEdit2);
    auto* switches = new QHBoxLayout;
    switches->addWidget(CheckBox1);
    switches->addWidget(CheckBox2);
    switches->addWidget(RzBitBtn1);
    auto* maps = new QHBoxLayout;
    maps->addWidget(MapColumn(this, AdvSpinEdit3, AdvSpinEdit4, AdvSpinEdit5, AdvSpinEdit6));
    maps->addWidget(MapColumn(this, AdvSpinEdit7, AdvSpinEdit8, AdvSpinEdit9, AdvSpinEdit10));
    auto* all = new QVBoxLayout(this);
    all->addLayout(range);
    all->addLayout(switches);
    all->addLayout(maps);
    all->addStretch();
    resize(557, 109);
}

// The configuration is cleared before any field is set, so a map whose switch is off contributes
// only its switch value.
void TForm4::RzBitBtn1Click() {
    client_.TempConfigClear();
    TAnsw_TempConfig& t = client_.TempConfig();
    t.TemperatureMeasureMin = TempNumberText(AdvSpinEdit1->value());
    t.TemperatureMeasureMax = TempNumberText(AdvSpinEdit2->value());
    // A switch is sent as 1 for on and 2 for off. With defaults and CheckBox1 ticked,
    // TemperatureCompensation is 1, LowTempMapSourceMin is "25" and LowTempMapTargetMin is "35.5",
    // because TempNumberText drops a trailing ".0".
    if (CheckBox1->isChecked()) {
        t.TemperatureCompensation = 1;
        t.LowTempMapSourceMin = TempNumberText(AdvSpinEdit3->value());
        t.LowTempMapSourceMax = TempNumberText(AdvSpinEdit4->value());
        t.LowTempMapTargetMin = TempNumberText(AdvSpinEdit5->value());
        t.LowTempMapTargetMax = TempNumberText(AdvSpinEdit6->value());
    } else {
        t.TemperatureCompensation = 2;
    }
    // The high map follows the same rule through TempMapSwitch, independently of the low map.
    if (CheckBox2->isChecked()) {
        t.TempMapSwitch = 1;
        t.HighTempMapSourceMin = TempNumberText(AdvSpinEdit7->value());
        t.HighTempMapSourceMax = TempNumberText(AdvSpinEdit8->value());
        t.HighTempMapTargetMin = TempNumberText(AdvSpinEdit9->value());
        t.HighTempMapTargetMax = TempNumberText(AdvSpinEdit10->value());
    } else {
        t.TempMapSwitch = 2;
    }
    // accept() ends the modal exec with the Accepted result once every field is written.
    accept();
}

}  // namespace zv
