// The main window: it owns everything that runs — the window's terminal
// client, the callback server, the integration object (shared with the
// worker), the synchronisation worker, the settings and the logs — brings the
// program up, applies the settings, switches to editing them, and closes down
// in order.
//
// The command handlers of the tool bar, pop-up menu and side-bar buttons and
// the callback handling live in classes of their own; they reach what they
// need through the accessors below. Everything here belongs to the UI thread
// except FdCallBack, which the callback server calls on its own thread.
#pragma once

#include "AppPaths.h"
#include "ApplyConnect.h"
#include "BatchRunner.h"
#include "Form1Ui.h"
#include "SharedIntegration.h"
#include "ShellHost.h"
#include "SyncWorker.h"
#include "ZfFaceIntegrationDriverType.h"

#include <QMainWindow>
#include <QStringList>

#include <atomic>
#include <memory>

class QTimer;

namespace zv {

class TForm1Handlers;
class TCallbackQueue;
class TKeptTerminals;
class TLogger;
class TOwedRefills;
class TSettingsControls;
class TSettingsFile;
class TTerminalGrid;
class TZvFaceDriver;
class TZvFaceDriverHttpServer;

// What the program (or a test) chooses when it creates the window.
struct TForm1Options {
    AppPaths paths = AppPaths::Default();
    quint16 callbackPort = 8092;
    QString callbackHost = QStringLiteral("0.0.0.0");
    int startDelayMs = 1500;  // from creation to the first apply
    int clientTimeoutMs = 8000;  // the window's terminal client
    TSqlOpener opener = SqlOpen;
    TSyncWorker::TPauses pauses;
    // The sessions' command time-out: a refill waiting longer is said.
    int commandTimeoutMs = TZvFaceIntegrationDriver::ConnectParams(TFdDriverType::FdNone, {}, {}, {}, {}).commandTimeoutMs;
};

class TForm1 : public QMainWindow, public TShellHost {
    Q_OBJECT
public:
    // From "Yes" or a signal, the process ends by then whatever still waits
    // (the program's last resort, TCloseDeadline): the database requests and
    // terminal exchanges are cut after kWorkerGraceMs, one whose answer is
    // arriving is spared kAnsweringGraceMs more, connection attempts end at
    // their own bound; the rest is margin.
    static constexpr int kCloseDeadlineMs = 13000;
    // FormCreate: builds the window, reads the settings, lists the local
    // addresses, creates the folders and arms the start-up timer.
    explicit TForm1(TForm1Options options = {}, QWidget* parent = nullptr);
    ~TForm1() override;

    // ---- handlers of this window ----
    void Timer1Timer();
    // The apply sequence ("Сохр. настр." and the start-up timer). The
    // database is connected off the UI thread; the call returns once the
    // apply has ended (SettingsApplied), the window's events handled meanwhile.
    // Refused with the one-command message while a command runs.
    void BtSaveSettClick();
    // Edit mode ("Изм. настр."), refused likewise.
    void BtEditSettClick();
    void CmbDriverTypeCloseUp();
    // Brings the window back from the tray or the task bar and to the front.
    void BringToFront();
    // SIGTERM or SIGINT: closes as the close box does after "Yes", without
    // asking, since nobody may be at the screen. A question or message open
    // meanwhile is dismissed as if answered No or Cancel.
    void CloseOnSignal();

    // Callback server event (its own thread): the post is queued for the UI
    // thread and announced there by CallBackReceived; when too many wait, it
    // is dropped.
    void FdCallBack(TFdCallBackType CallBack, const QString& ip, const TFdCallBackData& Data, const QStringList& Body);

    // ---- for the command handlers and the callback handling ----
    // The current integration object (null before the first apply).
    std::shared_ptr<TZvFaceIntegrationDriver> Integration() const { return integration_.Get(); }
    void SetIntegration(std::shared_ptr<TZvFaceIntegrationDriver> integr) { integration_.Set(std::move(integr)); }
    // A new integration object set up from the controls as applying does.
    std::shared_ptr<TZvFaceIntegrationDriver> NewIntegration() const;
    // The window's terminal client (UI thread only).
    TZvFaceDriver& Client() { return *ZvFace; }
    // Null once the window has closed down.
    TZvFaceDriverHttpServer* ZvFaceServer() { return ZvFaceServer_.get(); }
    TTerminalGrid& Grid() { return *ui.AdvStringGrid1; }
    TSettingsControls& Controls() { return *controls_; }
    TSettingsFile& SettingsFile() { return *settings_; }
    TLogger& Logger() { return *log_; }
    const AppPaths& Paths() const { return options_.paths; }
    QWidget* Window() { return this; }
    TSyncWorker& Worker() { return *worker_; }
    TOwedRefills& OwedRefills() override { return *owed_; }
    bool DatabaseKnownDown() const override;
    // An apply that failed because of the database is tried again by itself
    // (TApplyRetry); these are its texts.
    bool ApplyRetryPending() const { return applyRetry_->Pending(); }
    static QString ApplyRetryText(int seconds) { return TApplyRetry::RetryText(seconds); }
    static QString ApplyRestoredText() { return TApplyRetry::RestoredText(); }
    // A renewal, upgrade or clear that gave way to the ACS is done again by
    // itself (TSchemaRetry).
    TSchemaRetry& SchemaRetry() { return *schemaRetry_; }
    // "Удалить инф. из БД": the clear, done again by itself if it gave way.
    void ClearDatabase() override;
    // Terminals kept in memory ("IP=Name") after the service data was removed
    // from the database; the next apply writes them back.
    QStringList& DriverList() { return FDriverList; }
    const QString& Fcurdir() const { return Fcurdir_; }
    const QString& FdirNorm() const { return FdirNorm_; }
    const QString& FdirWarn() const { return FdirWarn_; }

    // Stops the worker and returns once it has ended, the window's events
    // handled meanwhile.
    void StopWorker();
    // Starts the worker with the current terminals and settings (unless it runs).
    void StartWorker();
    bool WorkerRunning() const;
    // A command or a batch over the terminals is running.
    bool CommandRunning() const;
    // What the window says when a close has to wait for the request under way
    // of a command (to a terminal, or to the database), or of an apply.
    static QString ClosingText();
    static QString ClosingDbText();
    static QString ClosingApplyText();
    // ... of the worker's request to a terminal, and of its connection attempt.
    // The close during the start-up apply's connection attempt.
    static QString ClosingApplyConnectText();
    static QString ClosingWorkerText();
    static QString ClosingWorkerConnectText();
    // What the status field says while an apply connects to the database.
    static QString ConnectingText();
    // What a batch over the terminals sends, read from the controls now.
    TBatchSettings BatchSettings(const QString& newPass = {}, bool confClear = false) const;

    // The upper (process) log pane: emptied, or a bare line that is not logged.
    void ClearProcessPane();
    void AddPaneLine(const QString& line);
    void SetStatus(const QString& text);
    QString Status() const;
    void SetChangeIndicator(bool on);
    void SetDbIndicator(bool on);
    void SetLogIndicator(bool on);
    bool LogIndicator() const;
    void ToggleLogIndicator() { SetLogIndicator(!LogIndicator()); }
    // Back from the tray or the task bar, when the window is minimised.
    void RestoreIfMinimised();

    // The widgets by their component names.
    TForm1Ui ui;
    // Terminal posts, terminal settings and terminal commands, bound to ui.
    TForm1Handlers& Handlers() { return *handlers_; }

signals:
    // A terminal's post, on the UI thread.
    void CallBackReceived(zv::TFdCallBackType CallBack, const QString& ip, const zv::TFdCallBackData& Data,
                          const QStringList& Body);
    // The apply sequence ended: ok is false when connecting or reading the
    // terminal list failed.
    void SettingsApplied(bool ok);
    // The close was confirmed (or asked for by a signal); the settings are saved
    // or could not be.
    void CloseBegun();
    // The close wrote the settings file.
    void CloseSettingsSaved();

protected:
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    // Connection settings enabled (edit mode) or the running commands.
    void SetEditing(bool editing);
    void ConnectSwitches();
    void PushWorkerTerminals();
    void PushWorkerSettings();
    void FillLocalAddresses();
    void CreateFolders();
    // Steps of closing after the question was answered Yes.
    void CloseDown();
    // Writes the settings file (CloseSettingsSaved); a failure goes to the error log.
    void SaveSettings();
    // What the close waits for: status line and process log.
    void SayClosing(const QString& text);
    // What a close that waits for a command or an apply waits for now.
    QString CommandClosingText() const;
    // Says it again whenever it changes, until the command has ended.
    void FollowCommandClosing();
    // `retry`: tried again by itself after a failure of the database; what it
    // reports again of the same outage is not logged.
    void ApplySettings(bool retry = false);
    // Ends the apply's retry and the schema steps' (waiting for an attempt under way).
    void StopRetries();
    // The owed refills on the status line and in the grid.
    void ShowOwedRefills();
    // Stops the worker and waits for it on this thread.
    void JoinWorker();

    TForm1Options options_;
    QString Fcurdir_;
    QString FdirNorm_;
    QString FdirWarn_;
    std::unique_ptr<TLogger> log_;
    std::unique_ptr<TSettingsControls> controls_;
    std::unique_ptr<TSettingsFile> settings_;
    QStringList FDriverList;
    std::unique_ptr<TZvFaceDriver> ZvFace;
    // Before the server: it takes posts until the server is gone.
    std::unique_ptr<TCallbackQueue> callbackQueue_;
    std::unique_ptr<TZvFaceDriverHttpServer> ZvFaceServer_;
    TSharedIntegration integration_;
    std::unique_ptr<TSyncWorker> worker_;
    std::unique_ptr<TOwedRefills> owed_;
    TApplyRetry* applyRetry_ = nullptr;
    TSchemaRetry* schemaRetry_ = nullptr;
    std::unique_ptr<TKeptTerminals> keptList_;
    TIntegrationSettings applied_;  // what the last apply connected to
    bool gridListed_ = false;       // the grid shows the list the database gave
    bool gridKept_ = false;         // the grid shows the kept list
    bool keptSaid_ = false;         // the error log said that it does
    QTimer* keepGrid_ = nullptr;
    QString owedShown_;         // what the status line says of the owed refills
    QTimer* Timer1 = nullptr;
    QObject* workerReports_ = nullptr;
    QObject* bindings_ = nullptr;
    TForm1Handlers* handlers_ = nullptr;
    bool closing_ = false;
    QString saidClosing_;
    QTimer* closingText_ = nullptr;
    bool signalled_ = false;
    bool closedDown_ = false;
    bool applying_ = false;
    std::atomic<bool> applyConnecting_{false};  // the apply's connection attempt is under way
    // Read by the apply's own thread between its steps.
    std::atomic_bool applyStop_{false};
};

}  // namespace zv
