/*
 * Creates the settings widgets as children of a parent window, guards the lists and spin edits
 * against unnoticed wheel changes, and copies values between the widgets and a TConf. Each list's
 * item index is the value stored in TConf, so the order of the items is part of what is stored.
 * The 14 items of CmbDriverType line up row by row with kKindDefaults, which
 * ApplyDriverTypeDefaults reads. ReadFrom and WriteTo are the two directions of the copy, and
 * SetDefaults and ApplyDriverTypeDefaults reset parts of it. The local address is only handed out
 * by ReadFrom; SelectLocalAddress sets the list's selection once the list has items.
 */
#include "SettingsControls.h"

#include <QEvent>
#include <QIntValidator>

#include <array>

namespace zv {

namespace {

// The widget is a child of parent, so the parent's destruction deletes it; the object name lets
// the window find it by name.
template <class W>
W* Make(QWidget* parent, const char* name) {
    auto* w = new W(parent);
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

QCheckBox* Box(QWidget* parent, const char* name, const char* text) {
    auto* b = Make<QCheckBox>(parent, name);
    b->setText(QString::fromUtf8(text));
    return b;
}

// The range is set before the value because setValue clamps to the current range: with the default
// range 0 to 99, a value of 1000 set first would become 99 and then rise only to the new minimum.
QSpinBox* Spin(QWidget* parent, const char* name, int min, int max, int step, int value) {
    auto* s = Make<QSpinBox>(parent, name);
    s->setRange(min, max);
    s->setSingleStep(step);
    s->setValue(value);
    return s;
}

// Items are added in the given order, so an item's position is the index stored in TConf.
QComboBox* List(QWidget* parent, const char* name, std::initializer_list<const char*> items) {
    auto* c = Make<QComboBox>(parent, name);
    for (const char* it : items)
        c->addItem(QString::fromUtf8(it));
    return c;
}

// A wheel turned over a list or spin edit that the user has not clicked into
// goes on to the side bar, which scrolls, instead of changing the setting
// under the pointer unnoticed.
class WheelNeedsFocus : public QObject {
public:
    using QObject::QObject;

    // One filter object serves every guarded widget.
    void Guard(QWidget* w) {
        // Without this the wheel itself would give the control the focus.
        w->setFocusPolicy(Qt::StrongFocus);
        w->installEventFilter(this);
    }

protected:
    // Events other than wheel events, and wheel events over a focused control, pass through
    // untouched.
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() != QEvent::Wheel || static_cast<QWidget*>(watched)->hasFocus())
            return false;
        // Filtered but not accepted: the event travels on to the parents.
        e->ignore();
        return true;
    }
};

// One row of connection presets; base2 fills the second database field.
struct KindDefaults {
    const char* server;
    const char* base;
    const char* base2;
    const char* login;
    const char* pass;
};

// Connection defaults per ACS kind, in the order of the kind list; an empty
// base means the local terminal list's default file.
const std::array<KindDefaults, 14> kKindDefaults{{
    {"", "", "", "", ""},
    {"", "C:\\SCD17K.FDB", "", "SYSDBA", "ravenhold"},
    {"localhost", "tc-db-main", "", "root", "73081"},
    {".\\", "intellect", "", "sa", "73081"},
    {".\\", "Parsec3", "", "sa", "73081"},
    {".\\", "Orion", "", "sa", "73081"},
    {".\\", "FLEX_DB", "", "sa", "73081"},
    {".\\", "PWNT_Russian", "", "sa", "73081"},
    {".\\", "KeeperMSSQL", "", "sysdba", "Kelpstone4817290"},
    {"localhost", "PostgreSql", "", "postgres", ""},
    {"localhost", "perco", "", "root", ""},
    {"", "C:\\CBASE.FDB", "C:\\GBASE.FDB", "SYSDBA", "ravenhold"},
    {"", "C:\\ACS\\Base\\Acs.fdb", "", "SYSDBA", "ravenhold"},
    {"", "c:\\Electra\\El-Ac\\Global.fdb", "", "SYSDBA", "ravenhold"},
}};

}  // namespace

// Used both for the constructor's preset and when ReadFrom finds the name empty.
QString TSettingsControls::DefaultUncFace() {
    return QStringLiteral("Неизвестный");
}

TSettingsControls::TSettingsControls(QWidget* parent, const QString& defaultBase) : defaultBase_(defaultBase) {
    // The position of each item here is the index into kKindDefaults.
    CmbDriverType = List(parent, "CmbDriverType",
                         {"Локальная", "PERCo [3.9.8.1 и старше]", "Sigur [1.0.60.1 и старше]", "ITV Интелект",
                          "Parsec 3 [3.10.325.21 и старше]", "Bolid", "Octagram\\Legos", "Honeywell PW", "Itrium",
                          "Bastion2", "PercoWeb", "ЭНТ", "TSS", "Электра-АС"});
    // A recognition distance of "No limit" is index 0; the stored value is the index, not the
    // distance.
    RzComboBox2 = List(parent, "RzComboBox2", {"No limit ", "0.5m ", "1m", "1.5m", "2m ", "3m", "4m"});
    AdvSpinEdit2 = Spin(parent, "AdvSpinEdit2", 50, 100, 1, 80);
    RzComboBox3 = List(parent, "RzComboBox3", {"No", "W-26", "W-34", "W-50", "W-66"});
    RzCheckBox2 = Box(parent, "RzCheckBox2", "Защита от фотографий");
    RzCheckBox8 = Box(parent, "RzCheckBox8", "Измерять температуру");
    RzCheckBox7 = Box(parent, "RzCheckBox7", "Определять наличие маски");
    RzCheckBox6 = Box(parent, "RzCheckBox6", "Проверка фото на уник.");
    RzCheckBox5 = Box(parent, "RzCheckBox5", "Переопределение лица");
    RzCheckBox4 = Box(parent, "RzCheckBox4", "Включ. реле при неуд. расп.");
    RzCheckBox13 = Box(parent, "RzCheckBox13", "Включ. реле при удачн. расп.");
    RzCheckBox14 = Box(parent, "RzCheckBox14", "Обрабатывать гостевую группу");
    RzCheckBox15 = Box(parent, "RzCheckBox15", "Обрабатывать доп. код а не осн.");
    RzCheckBox17 = Box(parent, "RzCheckBox17", "Сохранять фото при изм. темп");
    // The interval spin edits run from 1000 to 5000 in steps of 500.
    AdvSpinEdit3 = Spin(parent, "AdvSpinEdit3", 1000, 5000, 500, 1000);
    RzComboBox5 = List(parent, "RzComboBox5", {"Не отобр.", "Формат 1", "Формат 2"});
    AdvSpinEdit5 = Spin(parent, "AdvSpinEdit5", 1, 10, 1, 3);
    AdvSpinEdit4 = Spin(parent, "AdvSpinEdit4", 1000, 5000, 500, 1000);
    // Decimals are set before the range and value because the spin box rounds values to its
    // decimals.
    AdvSpinEdit1 = Make<QDoubleSpinBox>(parent, "AdvSpinEdit1");
    AdvSpinEdit1->setDecimals(1);
    AdvSpinEdit1->setRange(30.0, 45.0);
    AdvSpinEdit1->setSingleStep(0.1);
    AdvSpinEdit1->setValue(37.5);
    EdServer = Make<QLineEdit>(parent, "EdServer");
    EdBd = Make<QLineEdit>(parent, "EdBd");
    EdBdAdd = Make<QLineEdit>(parent, "EdBdAdd");
    EdBdLogin = Make<QLineEdit>(parent, "EdBdLogin");
    EdBdPass = Make<QLineEdit>(parent, "EdBdPass");
    // The text is stored as typed; only the display is masked.
    EdBdPass->setEchoMode(QLineEdit::Password);
    EdFacePass = Make<QLineEdit>(parent, "EdFacePass");
    EdFacePass->setText(QString::fromLatin1(kDefaultTermPass));
    // Left empty here: LocalAddressFor and SelectLocalAddress handle a list without items.
    CmbLocalIp = Make<QComboBox>(parent, "CmbLocalIp");
    Edit6 = Make<QLineEdit>(parent, "Edit6");
    Edit6->setReadOnly(true);
    RzCheckBox11 = Box(parent, "RzCheckBox11", "Реле при повыш. тепм.");
    RzCheckBox9 = Box(parent, "RzCheckBox9", "Wieg. при повыш. тепм.");
    RzCheckBox10 = Box(parent, "RzCheckBox10", "RS232 при повыш. тепм.");
    RzCheckBox3 = Box(parent, "RzCheckBox3", "Скрыть служ. инф.");
    RzCheckBox16 = Box(parent, "RzCheckBox16", "Код при неизв. сотруднике");
    AdvEdit2 = Make<QLineEdit>(parent, "AdvEdit2");
    AdvEdit2->setValidator(new QIntValidator(1, 16777215, AdvEdit2));
    // Volume and brightness both run from 0 to 100 and start at 100.
    AdvSpinEdit6 = Spin(parent, "AdvSpinEdit6", 0, 100, 1, 100);
    AdvSpinEdit7 = Spin(parent, "AdvSpinEdit7", 0, 100, 1, 100);
    RzCheckBox12 = Box(parent, "RzCheckBox12", "Звук при повыш. тепм.");
    CHbStartHude = Box(parent, "CHbStartHude", "Запускать свернутым");
    Edit1 = Make<QLineEdit>(parent, "Edit1");
    Edit1->setText(DefaultUncFace());
    Edit5 = Make<QLineEdit>(parent, "Edit5");
    Edit5->setReadOnly(true);
    ChbStartOnWin = Box(parent, "ChbStartOnWin", "Старт вместе с Windows");

    // The name display starts on its second item, the same index SetDefaults restores.
    CmbDriverType->setCurrentIndex(0);
    RzComboBox5->setCurrentIndex(1);

    // Parented to the window, so the filter lives as long as the widgets it guards.
    auto* wheel = new WheelNeedsFocus(parent);
    // Only lists and spin edits are guarded; check boxes and line edits get no wheel handling
    // here.
    for (QWidget* w : std::initializer_list<QWidget*>{CmbDriverType, RzComboBox2, RzComboBox3, RzComboBox5, CmbLocalIp,
                                                      AdvSpinEdit1, AdvSpinEdit2, AdvSpinEdit3, AdvSpinEdit4,
                                                      AdvSpinEdit5, AdvSpinEdit6, AdvSpinEdit7})
        wheel->Guard(w);

    // Widgets missing from this table have no caption: Caption then returns an empty string
    // through QHash::value.
    captions_ = {
        {RzComboBox2, QStringLiteral("Дальность распознавания")},
        {AdvSpinEdit2, QStringLiteral("Порог сравнения")},
        {RzComboBox3, QStringLiteral("Тип Wiegand")},
        {AdvSpinEdit3, QStringLiteral("Интервал переопред., с.")},
        {RzComboBox5, QStringLiteral("Отображение имени")},
        {AdvSpinEdit5, QStringLiteral("Заставка через, м.")},
        {AdvSpinEdit4, QStringLiteral("Время реле., с.")},
        {AdvSpinEdit1, QStringLiteral("Порог температуры")},
        {AdvSpinEdit6, QStringLiteral("Громкость")},
        {AdvSpinEdit7, QStringLiteral("Яркость подсветки")},
    };
}

// Check boxes, EdBdAdd, EdFacePass, Edit1, CmbLocalIp and the spin edits 2, 3 and 4 keep what they
// hold. The Wiegand list goes to its second item here, while the constructor leaves it on the
// first.
void TSettingsControls::SetDefaults() {
    CmbDriverType->setCurrentIndex(0);
    RzComboBox2->setCurrentIndex(0);
    RzComboBox3->setCurrentIndex(1);
    RzComboBox5->setCurrentIndex(1);
    AdvSpinEdit5->setValue(3);
    AdvSpinEdit6->setValue(100);
    AdvSpinEdit7->setValue(100);
    AdvEdit2->setText(QString::fromLatin1(kDefaultCodForAnyVal));
    AdvSpinEdit1->setValue(37.5);
    EdServer->clear();
    EdBdLogin->clear();
    EdBdPass->clear();
    Edit5->clear();
    Edit6->clear();
    EdBd->setText(defaultBase_);
}

void TSettingsControls::ApplyDriverTypeDefaults() {
    const int kind = CmbDriverType->currentIndex();
    // Any index outside 1 to 13, including -1 when nothing is selected, falls back to row 0.
    const KindDefaults& d = kKindDefaults[kind > 0 && kind < int(kKindDefaults.size()) ? kind : 0];
    EdServer->setText(QString::fromUtf8(d.server));
    // A base whose first character is the terminator counts as empty and takes defaultBase_.
    EdBd->setText(*d.base ? QString::fromUtf8(d.base) : defaultBase_);
    EdBdAdd->setText(QString::fromUtf8(d.base2));
    EdBdLogin->setText(QString::fromUtf8(d.login));
    EdBdPass->setText(QString::fromUtf8(d.pass));
    Edit5->clear();
    Edit6->clear();
}

void TSettingsControls::ReadFrom(const TConf& c, QString& locAdr) {
    // The order matters: the kind's connection defaults come in after the
    // database names and before the user, password and photo folder.
    AdvSpinEdit1->setValue(c.TempAbn);
    RzCheckBox8->setChecked(c.EnTemp);
    RzCheckBox7->setChecked(c.EnMask);
    CmbDriverType->setCurrentIndex(c.DriverType);
    RzComboBox5->setCurrentIndex(c.DisplFormat);
    RzCheckBox3->setChecked(c.HideInfo);
    RzCheckBox16->setChecked(c.CodForAny);
    AdvEdit2->setText(c.CodForAnyVal);
    EdServer->setText(c.ServerName);
    EdBd->setText(c.BaseName);
    EdBdAdd->setText(c.BaseName2);
    // Trace when the file has no database name: the kind's server, database and second database
    // stay, but the login and password taken from the kind are overwritten at once by the file's
    // values. Edit6, cleared by the call, gets the file's folder back just below.
    if (EdBd->text().isEmpty())
        ApplyDriverTypeDefaults();
    EdBdLogin->setText(c.Login);
    EdBdPass->setText(c.Pass);
    EdFacePass->setText(c.TermPass);
    Edit6->setText(c.path);
    RzComboBox2->setCurrentIndex(c.IdentDist);
    Edit1->setText(c.UncFace);
    RzComboBox3->setCurrentIndex(c.WType);
    // A spin edit clamps what it gets: a stored IdentScore of 120 shows as 100, and WriteTo then
    // writes 100.
    AdvSpinEdit2->setValue(c.IdentScore);
    AdvSpinEdit5->setValue(c.Scrtime);
    RzCheckBox2->setChecked(c.RecRank);
    // Handed out rather than selected, since CmbLocalIp may still be empty at this point.
    locAdr = c.LocAdr;
    RzCheckBox4->setChecked(c.ReleOnEr);
    RzCheckBox13->setChecked(c.ReleOnSuc);
    RzCheckBox5->setChecked(c.ReIdent);
    RzCheckBox6->setChecked(c.UnicImg);
    AdvSpinEdit3->setValue(c.ReIdentInt);
    AdvSpinEdit4->setValue(c.ReleTime);
    AdvSpinEdit6->setValue(c.Volum);
    AdvSpinEdit7->setValue(c.Brightness);
    RzCheckBox12->setChecked(c.VoiceOnTempEr);
    RzCheckBox9->setChecked(c.wgSwitchOnTempFail);
    RzCheckBox10->setChecked(c.serialSwitchOnTempFail);
    RzCheckBox11->setChecked(c.relaySwitchOnTempFail);
    RzCheckBox14->setChecked(c.PercoGuestGr);
    RzCheckBox15->setChecked(c.BolidCodeAdd);
    RzCheckBox17->setChecked(c.LogPhoto);
    CHbStartHude->setChecked(c.HideOnStart);
    if (Edit1->text().isEmpty())
        Edit1->setText(DefaultUncFace());
}

// ChbStartOnWin and Edit5 have no member in TConf and are not written.
void TSettingsControls::WriteTo(TConf& c) const {
    c.TempAbn = AdvSpinEdit1->value();
    c.EnTemp = RzCheckBox8->isChecked();
    c.EnMask = RzCheckBox7->isChecked();
    c.HideInfo = RzCheckBox3->isChecked();
    c.CodForAny = RzCheckBox16->isChecked();
    c.CodForAnyVal = AdvEdit2->text();
    // A list with no selection gives -1 here.
    c.DriverType = CmbDriverType->currentIndex();
    c.DisplFormat = RzComboBox5->currentIndex();
    c.Scrtime = AdvSpinEdit5->value();
    c.ServerName = EdServer->text();
    c.BaseName = EdBd->text();
    c.BaseName2 = EdBdAdd->text();
    c.path = Edit6->text();
    c.Login = EdBdLogin->text();
    c.Pass = EdBdPass->text();
    c.TermPass = EdFacePass->text();
    c.IdentDist = RzComboBox2->currentIndex();
    c.UncFace = Edit1->text();
    c.WType = RzComboBox3->currentIndex();
    c.IdentScore = AdvSpinEdit2->value();
    c.RecRank = RzCheckBox2->isChecked();
    // An empty list gives an empty address.
    c.LocAdr = CmbLocalIp->currentText();
    c.ReleOnEr = RzCheckBox4->isChecked();
    c.ReleOnSuc = RzCheckBox13->isChecked();
    c.PercoGuestGr = RzCheckBox14->isChecked();
    c.BolidCodeAdd = RzCheckBox15->isChecked();
    c.LogPhoto = RzCheckBox17->isChecked();
    c.ReIdent = RzCheckBox5->isChecked();
    c.UnicImg = RzCheckBox6->isChecked();
    c.ReIdentInt = AdvSpinEdit3->value();
    c.ReleTime = AdvSpinEdit4->value();
    c.wgSwitchOnTempFail = RzCheckBox9->isChecked();
    c.serialSwitchOnTempFail = RzCheckBox10->isChecked();
    c.relaySwitchOnTempFail = RzCheckBox11->isChecked();
    c.Volum = AdvSpinEdit6->value();
    c.Brightness = AdvSpinEdit7->value();
    c.VoiceOnTempEr = RzCheckBox12->isChecked();
    c.HideOnStart = CHbStartHude->isChecked();
}

// Example: with items "A" and "B", "B" gives "B" and "C" gives "A"; with no items, itemText(0)
// returns an empty string.
QString TSettingsControls::LocalAddressFor(const QString& wanted) const {
    const int i = CmbLocalIp->findText(wanted);
    return CmbLocalIp->itemText(i >= 0 ? i : 0);
}

// qMax turns the -1 of a missing address into the first item; the count check keeps an empty list
// untouched.
void TSettingsControls::SelectLocalAddress(const QString& wanted) {
    if (CmbLocalIp->count() > 0)
        CmbLocalIp->setCurrentIndex(qMax(0, CmbLocalIp->findText(wanted)));
}

}  // namespace zv
