#include "AppPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

namespace zv {

AppPaths AppPaths::Default() {
    AppPaths p;
    p.programDir = QCoreApplication::applicationDirPath();
    p.programFile = QCoreApplication::applicationFilePath();
#ifdef Q_OS_WIN
    p.appDataDir = qEnvironmentVariable("ProgramData");
    if (p.appDataDir.isEmpty())
        p.appDataDir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
#else
    // No machine-wide writable data folder exists for a desktop user here; the
    // user's configuration folder takes its place.
    p.appDataDir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
#endif
    p.autostartDir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/autostart";
    return p;
}

QString AppPaths::SettingsDir() const {
    return appDataDir + "/ZvFaceIntegrationDriver";
}

QString AppPaths::SettingsFile() const {
    return SettingsDir() + "/Config.zvf";
}

QString AppPaths::LogDir() const {
    return programDir + "/Logs";
}

QString AppPaths::DefaultLocalBase() const {
    // The local terminal list is an SQLite file on every platform.
    return QDir::toNativeSeparators(programDir + "/ZvFace.db");
}

}  // namespace zv
