// The viewer of a terminal's configuration and callback addresses as indented
// JSON, shown modally by the grid's pop-up menu.
#pragma once

#include <QDialog>

class QPlainTextEdit;

namespace zv {

class TForm2 : public QDialog {
    Q_OBJECT
public:
    explicit TForm2(QWidget* parent = nullptr);

    QPlainTextEdit* Memo1;
};

}  // namespace zv
