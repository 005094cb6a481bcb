// The settings controls of the main window: one widget per setting of TConf,
// with the window's component names, item lists, ranges and defaults, and the
// copying between them and a TConf in the order the window has always used.
// The main window creates one set and places the widgets in its own layout;
// the controls, not TConf, are the working copy of the settings at run time.
#pragma once

#include "ZfFaceIntegrationDriverType.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QHash>
#include <QLineEdit>
#include <QSpinBox>
#include <QString>

namespace zv {

class TSettingsControls {
public:
    // Widgets are created as children of `parent`; `defaultBase` is the local
    // terminal list's default file (database field default of the local kind).
    TSettingsControls(QWidget* parent, const QString& defaultBase);

    // Default terminal API password (also the preset of a new TConf).
    static constexpr const char* kDefaultTermPass = "90817263";
    // Default code sent for an unrecognised person.
    static constexpr const char* kDefaultCodForAnyVal = "12345";
    // Text shown for an unrecognised face when none is set.
    static QString DefaultUncFace();

    // Puts the defaults into the lists, spin edits and text fields and empties
    // the server, user, password, status and photo-folder fields.
    void SetDefaults();
    // Fills the connection fields with the defaults of the selected ACS kind
    // (no selection: the local kind); empties status, photo folder and second
    // database (the Era kind fills the latter).
    void ApplyDriverTypeDefaults();
    // Copies a loaded TConf into the controls; the local address goes to
    // `locAdr` (it is selected once the address list is filled).
    void ReadFrom(const TConf& conf, QString& locAdr);
    // Copies every control into `conf`; the local address is the list's text.
    void WriteTo(TConf& conf) const;
    // The address the local address list takes for `wanted`: that one when
    // the list holds it, else its first (empty for an empty list).
    QString LocalAddressFor(const QString& wanted) const;
    void SelectLocalAddress(const QString& wanted);

    // The caption shown beside a list or spin edit (check boxes carry their own).
    QString Caption(const QWidget* w) const { return captions_.value(w); }

    QComboBox* CmbDriverType;   // ACS kind, item index = TFdDriverType
    QComboBox* RzComboBox2;     // recognition distance
    QSpinBox* AdvSpinEdit2;     // "Порог сравнения"
    QComboBox* RzComboBox3;     // "Тип Wiegand"
    QCheckBox* RzCheckBox2;     // "Защита от фотографий"
    QCheckBox* RzCheckBox8;     // "Измерять температуру"
    QCheckBox* RzCheckBox7;     // "Определять наличие маски"
    QCheckBox* RzCheckBox6;     // "Проверка фото на уник."
    QCheckBox* RzCheckBox5;     // "Переопределение лица"
    QCheckBox* RzCheckBox4;     // "Включ. реле при неуд. расп."
    QCheckBox* RzCheckBox13;    // "Включ. реле при удачн. расп."
    QCheckBox* RzCheckBox14;    // "Обрабатывать гостевую группу"
    QCheckBox* RzCheckBox15;    // "Обрабатывать доп. код а не осн."
    QCheckBox* RzCheckBox17;    // "Сохранять фото при изм. темп"
    QSpinBox* AdvSpinEdit3;     // "Интервал переопред., с."
    QComboBox* RzComboBox5;     // "Отображение имени"
    QSpinBox* AdvSpinEdit5;     // "Заставка через, м."
    QSpinBox* AdvSpinEdit4;     // "Время реле., с."
    QDoubleSpinBox* AdvSpinEdit1;  // "Порог температуры"
    QLineEdit* EdServer;
    QLineEdit* EdBd;
    QLineEdit* EdBdAdd;
    QLineEdit* EdBdLogin;
    QLineEdit* EdBdPass;
    QLineEdit* EdFacePass;      // terminal API password
    QComboBox* CmbLocalIp;      // local address towards the terminals
    QLineEdit* Edit6;           // photo folder, read only
    QCheckBox* RzCheckBox11;    // "Реле при повыш. тепм."
    QCheckBox* RzCheckBox9;     // "Wieg. при повыш. тепм."
    QCheckBox* RzCheckBox10;    // "RS232 при повыш. тепм."
    QCheckBox* RzCheckBox3;     // "Скрыть служ. инф."
    QCheckBox* RzCheckBox16;    // "Код при неизв. сотруднике"
    QLineEdit* AdvEdit2;        // code for an unrecognised person, 1 to 16777215
    QSpinBox* AdvSpinEdit6;     // "Громкость"
    QSpinBox* AdvSpinEdit7;     // "Яркость подсветки"
    QCheckBox* RzCheckBox12;    // "Звук при повыш. тепм."
    QCheckBox* CHbStartHude;    // "Запускать свернутым"
    QLineEdit* Edit1;           // text shown for an unrecognised face
    QLineEdit* Edit5;           // status field (not a setting)
    QCheckBox* ChbStartOnWin;   // "Старт вместе с Windows" (autostart, not in TConf)

private:
    QString defaultBase_;
    QHash<const QWidget*, QString> captions_;
};

}  // namespace zv
