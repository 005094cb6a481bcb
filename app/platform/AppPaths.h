// Where the program keeps its files: the program folder (logs, the local
// terminal list), the shared application-data folder (settings) and the
// per-user autostart location. One object holds every path so that tests can
// point all of them at temporary folders.
#pragma once

#include <QString>

namespace zv {

class AppPaths {
public:
    // Paths of the running program on this platform.
    static AppPaths Default();

    QString programDir;    // folder of the executable
    QString programFile;   // full path of the executable
    QString appDataDir;    // the all-users application-data folder (per user on Linux)
    QString autostartDir;  // Linux: XDG autostart folder; unused on Windows

    // "<appDataDir>/ZvFaceIntegrationDriver"
    QString SettingsDir() const;
    // "<SettingsDir>/Config.zvf"
    QString SettingsFile() const;
    // "<programDir>/Logs"
    QString LogDir() const;
    // Default file of the local terminal list, next to the program.
    QString DefaultLocalBase() const;
};

}  // namespace zv
