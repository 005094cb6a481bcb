// The extended temperature settings: measuring range and the two maps that
// correct low and high readings. "Сохранить" writes them into the window
// client's temperature configuration; the next temperature "Задать" sends them.
// The values are not stored: every program start begins with the defaults.
#pragma once

#include <QDialog>

class QCheckBox;
class QDoubleSpinBox;
class QPushButton;

namespace zv {

class TZvFaceDriver;

class TForm4 : public QDialog {
    Q_OBJECT
public:
    // client: the window's terminal client, whose TempConfig "Сохранить" fills.
    explicit TForm4(TZvFaceDriver& client, QWidget* parent = nullptr);

    QDoubleSpinBox* AdvSpinEdit1;  // "Минимальное значение темп."
    QDoubleSpinBox* AdvSpinEdit2;  // "Максимальное значение темп."
    QCheckBox* CheckBox1;          // "Компенсация пониженной темп."
    QDoubleSpinBox* AdvSpinEdit3;  // low map: "Мин. порог"
    QDoubleSpinBox* AdvSpinEdit4;  // low map: "Макс. порог"
    QDoubleSpinBox* AdvSpinEdit5;  // low map: "Целевое знач. мин."
    QDoubleSpinBox* AdvSpinEdit6;  // low map: "Целевое знач. макс."
    QCheckBox* CheckBox2;          // "Компенсация повышенной темп."
    QDoubleSpinBox* AdvSpinEdit7;  // high map: "Мин. порог"
    QDoubleSpinBox* AdvSpinEdit8;  // high map: "Макс. порог"
    QDoubleSpinBox* AdvSpinEdit9;  // high map: "Целевое знач. мин."
    QDoubleSpinBox* AdvSpinEdit10;  // high map: "Целевое знач. макс."
    QPushButton* RzBitBtn1;        // "Сохранить"

    // Writes the fields into a fresh temperature configuration and closes.
    void RzBitBtn1Click();

private:
    TZvFaceDriver& client_;
};

}  // namespace zv
