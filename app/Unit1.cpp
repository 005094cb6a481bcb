/*
 * Builds the main window with the driver's versioned title and a 1100×700 starting size.
 */
#include "Unit1.h"

namespace zv {

TForm1::TForm1(QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(QStringLiteral("Kelvora Face Integration Driver ver. 8.5"));
    resize(1100, 700);
}

}  // namespace zv
