// Applying the settings, the part that waits on the database, and what is
// tried again by itself afterwards.
//
// TApplyConnect is the waiting part of an apply: a new integration object is
// created and connected, the service tables are installed when missing, the
// terminals kept in memory are written back and the terminal list is read.
// It runs on a thread of its own with the values taken when the apply began,
// and touches nothing of the window: what it made goes back in the outcome.
//
// TApplyRetry tries an apply again that failed because of the database, and
// TSchemaRetry a renewal, upgrade or clear that gave way to the ACS's
// transactions; the window drives both and ends them ("Сохр. настр.",
// "Изм. настр.", the close).
#pragma once

#include "SharedIntegration.h"

#include <QObject>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

class QTimer;

namespace zv {

class TLogger;

// One line of the terminal list ("IP=Name") as a terminal.
TDriver DriverFromLine(const QString& line);

struct TApplyConnect {
    // ---- taken on the UI thread when the apply begins ----
    TIntegrationSettings settings;
    QStringList kept;  // terminals to write back, "IP=Name"
    TFdOnErrorProc onError;
    TSqlOpener opener = SqlOpen;
    // Set while a connection attempt is under way (the close says what it waits for).
    std::atomic<bool>* connecting = nullptr;

    // ---- the outcome ----
    // The new object, to be put in place; null when stopped before it was
    // made or after it connected (it is then let go on the working thread,
    // where closing its connection may wait).
    std::shared_ptr<TZvFaceIntegrationDriver> integration;
    bool connected = false;      // CheckBd gave True
    QString msg;                 // CheckBd's message
    bool configGaveWay = false;  // BDConfig gave way to the ACS's transactions
    QStringList written;         // the kept lines that were written back
    bool listed = false;         // GetDrivers gave True
    QStringList drivers;         // the terminal list, "IP=Name"
    // The apply failed because of the database (unreachable, silent, the
    // connection lost, refusing for the moment), not because of the
    // settings: trying again later can succeed.
    bool transient = false;

    // Runs the steps; `stop` is looked at between them (the step under way
    // always ends first).
    void Run(const std::atomic_bool& stop);
};

// What an operation tried again by itself reports, held back until it is
// known whether that only repeats what was said already of the same outage.
class THeldReports {
public:
    // Reports go to `log` at once unless `holding`.
    THeldReports(TLogger& log, bool holding);
    // For the operation; any thread may call it.
    TFdOnErrorProc Handler() const;
    // Ends the holding: what was held goes to the log, unless `drop`.
    void Release(bool drop);

private:
    struct TState;
    std::shared_ptr<TState> state_;
};

// An apply that failed because of the database is tried again after the
// worker's pause for as long as it takes; the error log says so once per
// outage, and once that it is over.
class TApplyRetry : public QObject {
    Q_OBJECT
public:
    // `again` runs the apply once more; when `busy` holds then (a command of
    // the user runs), it is asked again a second later.
    TApplyRetry(TLogger& log, int pauseSeconds, std::function<bool()> busy, std::function<void()> again,
                QObject* parent = nullptr);

    // The status line and the error-log line of such an apply, once per outage.
    static QString RetryText(int seconds);
    static QString RestoredText();
    QString RetryText() const { return RetryText(pauseSeconds_); }

    // The reports of the apply about to run: held back when it is a retry.
    TFdOnErrorProc Reports(bool retry);
    // The apply ended, before anything else is said of it: its reports go to
    // the log, unless it failed as the outage already said did.
    void Reported(bool failed, bool transient);
    // The apply ended (and was not stopped): tried again after the pause when
    // it failed because of the database; the outage said once, and its end.
    void Ended(bool failed, bool transient);
    // "Сохр. настр.", "Изм. настр.", the close: no attempt follows, and the
    // outage said is forgotten.
    void Stop();
    // An attempt is due.
    bool Pending() const;

private:
    void Due();

    TLogger& log_;
    const int pauseSeconds_;
    std::function<bool()> busy_;
    std::function<void()> again_;
    QTimer* timer_;
    bool outage_ = false;
    std::unique_ptr<THeldReports> held_;
};

// A renewal of the triggers, an upgrade of the queue or a clear of the
// service information that gave way to the ACS's transactions is done again
// by itself, on a connection of its own and a thread of its own, after the
// worker's pause, the pause growing while it keeps giving way, until it
// completes. The error log says so once and once that it is done.
class TSchemaRetry : public QObject {
    Q_OBJECT
public:
    enum class TStep { Config, Clear };

    TSchemaRetry(TLogger& log, int pauseSeconds, TSqlOpener opener, QObject* parent = nullptr);
    // Waits for an attempt under way.
    ~TSchemaRetry() override;

    // `settings`: the database the step gave way on.
    void Start(TStep step, const TIntegrationSettings& settings);
    // No attempt follows; one under way ends after its step under way.
    void Stop();
    // Waits for an attempt under way to end (off the UI thread: RunOffUi).
    void Join();
    // An attempt under way.
    bool Running() const { return running_->load(); }
    // An attempt due or under way.
    bool Pending() const;

    static QString PendingText(TStep step, int seconds);
    static QString DoneText(TStep step);

signals:
    // The step completed (tests).
    void Completed();

private:
    enum class TOutcome { Stopped, Done, Again, Failed };
    void Attempt();
    void Finished(TOutcome outcome, const std::shared_ptr<THeldReports>& held, TStep step, quint64 generation);

    TLogger& log_;
    const int pauseSeconds_;
    const TSqlOpener opener_;
    QTimer* timer_;
    TStep step_ = TStep::Config;
    TIntegrationSettings settings_;
    int nextPause_ = 0;
    bool stopped_ = true;
    quint64 generation_ = 0;  // of the retrying, counted by Start
    std::shared_ptr<std::atomic_bool> stop_ = std::make_shared<std::atomic_bool>(false);
    std::shared_ptr<std::atomic_bool> running_ = std::make_shared<std::atomic_bool>(false);
    std::thread thread_;
};

}  // namespace zv
