/*
 * Gives the host's shell actions a default behaviour, and builds the two photo folder paths under
 * the log folder.
 */
#include "ShellHost.h"

#include "RunOffUi.h"
#include "ZvFaceIntegrationDriver.h"

#include <QDesktopServices>
#include <QFileDialog>

namespace zv {

void TShellHost::OpenUrl(const QUrl& url) {
    QDesktopServices::openUrl(url);
}

QString TShellHost::ChooseFolder(const QString& current) {
    return QFileDialog::getExistingDirectory(Window(), QString(), current);
}

void TShellHost::ClearDatabase() {
    // Before the first apply there is no object, so nothing is cleared.
    if (const auto integration = Integration())
        RunOffUi([&integration] { integration->BDClear(); });
}

QString PhotoDirNorm(const AppPaths& paths) {
    return paths.LogDir() + QStringLiteral("/Photo_Norm");
}

QString PhotoDirWarn(const AppPaths& paths) {
    return paths.LogDir() + QStringLiteral("/Photo_Warn");
}

}  // namespace zv
