// What the callback handling, the terminal settings and the terminal commands
// need of the main window. The main window implements it; tests use a small
// host of their own built on the same real widgets and objects.
//
// Everything here is called on the UI thread.
#pragma once

#include "AppPaths.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>

class QWidget;

namespace zv {

class TLogger;
class TOwedRefills;
class TSettingsControls;
class TTerminalGrid;
class TZvFaceDriver;
class TZvFaceIntegrationDriver;

class TShellHost {
public:
    virtual ~TShellHost() = default;

    // The current integration object; null before the settings were applied.
    virtual std::shared_ptr<TZvFaceIntegrationDriver> Integration() const = 0;
    // The window's terminal client (UI-thread commands only).
    virtual TZvFaceDriver& Client() = 0;
    virtual TTerminalGrid& Grid() = 0;
    virtual TSettingsControls& Controls() = 0;
    virtual TLogger& Logger() = 0;
    virtual const AppPaths& Paths() const = 0;
    // The window that parents dialogs and the small windows.
    virtual QWidget* Window() = 0;
    // Terminals ("IP=name") taken out of the grid when the service information
    // was removed from the database; the next apply writes them back.
    virtual QStringList& DriverList() = 0;

    // The refills owed to terminals, and the refill itself.
    virtual TOwedRefills& OwedRefills() = 0;
    // The program knows the database does not answer now (no connection, the
    // worker reconnecting, the apply retrying, a request waiting past its
    // time-out): nothing that needs it afterwards may be started.
    virtual bool DatabaseKnownDown() const = 0;

    // Removes the service information from the database ("Удалить инф. из БД").
    virtual void ClearDatabase();

    // Stops the synchronisation worker and returns once it has ended.
    virtual void StopWorker() = 0;
    virtual void StartWorker() = 0;

    // The upper (process) log pane: empty it, or add a bare line that does
    // not go to the log file.
    virtual void ClearProcessPane() = 0;
    virtual void AddPaneLine(const QString& line) = 0;

    // The status-bar glyph beside "Логи:" changes its enabled state.
    virtual void ToggleLogIndicator() = 0;
    // Brings the application back from the tray when its window is minimised.
    virtual void RestoreIfMinimised() = 0;

    // The shell's folder and URL opening and the folder dialog.
    virtual void OpenUrl(const QUrl& url);
    // The folder chosen, empty when the dialog was cancelled.
    virtual QString ChooseFolder(const QString& current);
};

// "<program folder>/Logs/Photo_Norm" and "/Photo_Warn": recognition photos at
// normal and at raised temperature.
QString PhotoDirNorm(const AppPaths& paths);
QString PhotoDirWarn(const AppPaths& paths);

}  // namespace zv
