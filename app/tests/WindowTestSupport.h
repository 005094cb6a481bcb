// Test helpers for a main window on real servers: options that keep it to
// temporary folders and loopback, and its connection fields filled as the
// user fills them.
#pragma once

#include "AppTestSupport.h"
#include "MainWindow.h"
#include "SettingsControls.h"

#include <QComboBox>
#include <QLineEdit>

namespace zv::test {

// The folders in `dir`, the callback server on a free loopback port, the
// worker's pauses of a second, and no start-up apply before `startDelayMs`.
inline TForm1Options WindowOptions(const QTemporaryDir& dir, TSqlOpener opener, int startDelayMs = 3600 * 1000) {
    TForm1Options o;
    o.paths = PathsIn(dir);
    o.callbackPort = 0;
    o.callbackHost = QStringLiteral("127.0.0.1");
    o.startDelayMs = startDelayMs;
    o.pauses = {1, 1, 1};
    o.opener = std::move(opener);
    return o;
}

// The connection fields of `w` (in edit mode, or before the first apply).
inline void FillConnection(TForm1& w, TFdDriverType kind, const QString& server, const QString& database,
                           const QString& user, const QString& password) {
    TSettingsControls& c = w.Controls();
    c.CmbDriverType->setCurrentIndex(int(kind));
    w.CmbDriverTypeCloseUp();
    c.EdServer->setText(server);
    c.EdBd->setText(database);
    c.EdBdLogin->setText(user);
    c.EdBdPass->setText(password);
}

}  // namespace zv::test
