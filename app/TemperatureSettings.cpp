/*
 * Builds a modal dialog of ten one-decimal spin boxes and two switches: the temperature measuring
 * range and the low and high correction maps. "Сохранить" clears the client's temperature
 * configuration, writes the range as text, then writes each checked map's four values, and
 * accepts. The values live only in the widgets, so each new dialog starts from the presets. Only a
 * reference to the client is kept, so the client must outlive the dialog.
 */
#include "TemperatureSettings.h"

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

#include <array>

namespace zv {

namespace {

// Every field shares the range 0 to 100 in steps of 0.1, and every preset below lies inside it.
QDoubleSpinBox* Spin(QWidget* parent, const char* name, double value) {
    auto* s = new QDoubleSpinBox(parent);
    s->setObjectName(QString::fromLatin1(name));
    s->setDecimals(1);
    s->setRange(0.0, 100.0);
    s->setSingleStep(0.1);
    s->setValue(value);
    return s;
}

QCheckBox* Box(QWidget* parent, const char* name, const char* text) {
    auto* b = new QCheckBox(QString::fromUtf8(text), parent);
    b->setObjectName(QString::fromLatin1(name));
    // Both maps start ticked, so both are written unless the user unticks them.
    b->setChecked(true);
    return b;
}

// One map column: source range and target range.
QWidget* MapColumn(QWidget* parent, QDoubleSpinBox* srcMin, QDoubleSpinBox* srcMax, QDoubleSpinBox* dstMin,
                   QDoubleSpinBox* dstMax) {
    // The rows run source min, source max, target min, target max. The callers pass WriteMap the
    // same spin boxes in the same order.
    auto* w = new QWidget(parent);
    auto* f = new QFormLayout(w);
    f->addRow(QStringLiteral("Мин. порог"), srcMin);
    f->addRow(QStringLiteral("Макс. порог"), srcMax);
    f->addRow(QStringLiteral("Целевое знач. мин."), dstMin);
    f->addRow(QStringLiteral("Целевое знач. макс."), dstMax);
    return w;
}

}  // namespace

TForm4::TForm4(TZvFaceDriver& client, QWidget* parent) : QDialog(parent), client_(client) {
    setObjectName(QStringLiteral("Form4"));
    setWindowTitle(QStringLiteral("Расширенные настройки измерения температуры"));
    setModal(true);

    // The presets: range 25–60, low map 25–34 onto 35.5–36.9, high map 39–60 onto 36.8–37.3.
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
    // Passing this makes the outer layout the dialog's own. The three row layouts join it through
    // addLayout.
    auto* all = new QVBoxLayout(this);
    all->addLayout(range);
    all->addLayout(switches);
    all->addLayout(maps);
    all->addStretch();
    resize(557, 109);
}

namespace {

// A map's switch and its four fields; an unchecked map keeps the presets.
void WriteMap(const QCheckBox* on, int& mapSwitch, const std::array<const QDoubleSpinBox*, 4>& spins,
              const std::array<QString*, 4>& fields) {
    // The switch is 1 when ticked and 2 when not. For example, with CheckBox2 unticked,
    // TempMapSwitch becomes 2 and the high map fields keep what TempConfigClear left in them.
    mapSwitch = on->isChecked() ? 1 : 2;
    if (!on->isChecked())
        return;
    // Spin box i is written into field i, so the order of both arrays decides which value lands
    // where.
    for (std::size_t i = 0; i < spins.size(); ++i)
        *fields[i] = TempNumberText(spins[i]->value());
}

}  // namespace

void TForm4::RzBitBtn1Click() {
    // Clearing first means an unticked map holds the cleared values rather than ones from an
    // earlier save.
    client_.TempConfigClear();
    TAnsw_TempConfig& t = client_.TempConfig();
    t.TemperatureMeasureMin = TempNumberText(AdvSpinEdit1->value());
    t.TemperatureMeasureMax = TempNumberText(AdvSpinEdit2->value());
    // The low map's switch goes into TemperatureCompensation and the high map's into
    // TempMapSwitch, each decided by its own check box.
    WriteMap(CheckBox1, t.TemperatureCompensation, {AdvSpinEdit3, AdvSpinEdit4, AdvSpinEdit5, AdvSpinEdit6},
             {&t.LowTempMapSourceMin, &t.LowTempMapSourceMax, &t.LowTempMapTargetMin, &t.LowTempMapTargetMax});
    WriteMap(CheckBox2, t.TempMapSwitch, {AdvSpinEdit7, AdvSpinEdit8, AdvSpinEdit9, AdvSpinEdit10},
             {&t.HighTempMapSourceMin, &t.HighTempMapSourceMax, &t.HighTempMapTargetMin, &t.HighTempMapTargetMax});
    // Closes the modal dialog with the Accepted result once the configuration is written.
    accept();
}

}  // namespace zv
