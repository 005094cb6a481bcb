// Test helper: a main window stand-in built from the real shell pieces (grid,
// settings controls, terminal client, logger) in a temporary program folder,
// recording what the commands ask of the window itself.
#pragma once

#include "FakeSqlSession.h"
#include "Logger.h"
#include "OwedRefills.h"
#include "SettingsControls.h"
#include "ShellHost.h"
#include "TerminalGrid.h"
#include "ZvFaceDriver.h"
#include "ZvFaceIntegrationDriver.h"

#include <QTemporaryDir>
#include <QUrl>
#include <QWidget>

#include <memory>

namespace zv::test {

// Members are public so a test can set folderToChoose or databaseDown beforehand and read calls,
// opened, clientErrors and logToggles after running a command.
class ShellTestHost : public TShellHost {
public:
    // Members are built in declaration order: dir comes first, so its path exists before controls,
    // logger and paths use it, and window is built before grid, which is given it.
    ShellTestHost()
        : window(std::make_unique<QWidget>()),
          grid(new TTerminalGrid(window.get())),
          controls(window.get(), dir.path() + "/ZvFace.db"),
          client(2000),
          logger(dir.path() + "/Logs") {
        paths.programDir = dir.path();
        paths.programFile = dir.path() + "/ZvFaceIntegrationDriver";
        paths.appDataDir = dir.path() + "/appdata";
        // Each client error is kept as "ip code" for assertions and also passed on to the logger.
        client.SetOnError([this](const QString& ip, const QString& code, const QString& text) {
            clientErrors << ip + " " + code;
            logger.LogProcessError(ip, code, text);
        });
    }

    // An integration object of the local kind on a fake SQLite session.
    TZvFaceIntegrationDriver& UseLocalKind() {
        sql.family = SqlFamily::Sqlite;
        // Integration() returns null until this runs, and each call replaces the object from the
        // call before.
        integration = std::make_shared<TZvFaceIntegrationDriver>(TFdDriverType::FdNone, sql.opener());
        QString msg;
        bool need = false;
        // Opens the database file in the temporary folder through the fake opener, so Statements()
        // has a session to read.
        integration->CheckBd("", dir.path() + "/ZvFace.db", "", "", "", msg, need);
        return *integration;
    }
    // Statements the integration object's session has run.
    QStringList Statements() { return sql.sessions.empty() ? QStringList() : sql.last().statements(); }

    std::shared_ptr<TZvFaceIntegrationDriver> Integration() const override { return integration; }
    TZvFaceDriver& Client() override { return client; }
    TTerminalGrid& Grid() override { return *grid; }
    TSettingsControls& Controls() override { return controls; }
    TLogger& Logger() override { return logger; }
    const AppPaths& Paths() const override { return paths; }
    QWidget* Window() override { return window.get(); }
    QStringList& DriverList() override { return driverList; }
    TOwedRefills& OwedRefills() override { return owed; }
    bool DatabaseKnownDown() const override { return databaseDown; }
    // These window-level requests only append a label to calls, in the order a command makes them;
    // AddPaneLine and ChooseFolder also record their argument.
    void StopWorker() override { calls << "StopWorker"; }
    void StartWorker() override { calls << "StartWorker"; }
    void ClearProcessPane() override { calls << "ClearProcessPane"; }
    void AddPaneLine(const QString& line) override { calls << "Pane " + line; }
    // Counted rather than listed in calls.
    void ToggleLogIndicator() override { ++logToggles; }
    void RestoreIfMinimised() override { calls << "RestoreIfMinimised"; }
    void OpenUrl(const QUrl& url) override { opened << url; }
    QString ChooseFolder(const QString& current) override {
        calls << "ChooseFolder " + current;
        // Whatever the test put in folderToChoose, empty unless set.
        return folderToChoose;
    }

    QTemporaryDir dir;
    std::unique_ptr<QWidget> window;
    TTerminalGrid* grid;
    TSettingsControls controls;
    TZvFaceDriver client;
    TLogger logger;
    AppPaths paths;
    zv::testing::FakeSqlOpener sql;
    std::shared_ptr<TZvFaceIntegrationDriver> integration;
    // Declared after dir and logger, so both exist when this in-class initialiser runs.
    TOwedRefills owed{TOwedRefills::FileIn(dir.path() + "/appdata"), &logger};
    // DatabaseKnownDown reports this as is.
    bool databaseDown = false;

    QStringList driverList;
    QStringList calls;
    QStringList clientErrors;
    QList<QUrl> opened;
    QString folderToChoose;
    int logToggles = 0;
};

}  // namespace zv::test
