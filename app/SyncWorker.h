// The synchronisation worker: a thread that keeps the persons on every
// terminal in step with the ACS. Each pass takes, per terminal, one queued
// change from the integration object and applies it through the worker's own
// terminal client; a pass that found work is followed at once by the next, an
// idle one by a pause, a database failure by a longer pause and a reconnection.
//
// The worker never touches a widget. What it needs of the window (terminal
// addresses, terminal password, the settings to reconnect with) is handed to
// it through the Set* calls, which any thread may make; what it reports
// (indicators, status text) leaves through signals emitted on the worker
// thread, to be connected queued. Stopping wakes any pause at once;
// StopAndJoin returns only when the thread has ended.
#pragma once

#include "SharedIntegration.h"
#include "ZvFaceDriver.h"

#include <QStringList>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace zv {

class TLogger;

class TSyncWorker : public QThread {
    Q_OBJECT
public:
    // Connect and read time-out of the worker's terminal client.
    static constexpr int kClientTimeoutMs = 3000;

    // Pauses in seconds.
    struct TPauses {
        int idle = 5;          // after a pass without work
        int dbFailure = 15;    // before reconnecting to the database
        int passFailure = 5;   // after a failure inside a pass
    };

    // Result of ProcessDriverRec.
    enum TRecResult : std::uint8_t {
        RecApplied = 0,       // applied, skipped, or nothing to apply: the pass had work
        RecNothing = 1,       // nothing queued for the terminal
        RecDbFailure = 2,     // the queue could not be read
        RecTerminalLater = 4  // the terminal did not take it; the row stays for a later pass
    };

    TSyncWorker(TSharedIntegration& integration, TLogger& log, TSqlOpener opener = SqlOpen,
                QObject* parent = nullptr);
    ~TSyncWorker() override;

    // ---- what the worker reads (any thread) ----
    void SetTerminals(const QStringList& ips);
    QStringList Terminals() const;
    void SetTermPass(const QString& pass);
    QString TermPass() const;
    // Settings a reconnection sets the new integration object up with.
    void SetReconnectSettings(const TIntegrationSettings& s);
    TIntegrationSettings ReconnectSettings() const;
    void SetPauses(const TPauses& p);

    // ---- running (UI thread) ----
    // Starts a run unless one is running.
    void Start();
    // Asks the thread to stop; a pause ends at once.
    void RequestStop();
    // Asks the thread to stop and waits until it has ended.
    void StopAndJoin();
    bool StopRequested() const { return stop_.load(); }
    // Passes completed since construction.
    quint64 PassCount() const { return passes_.load(); }

    // ---- the steps of a pass (worker thread; public for tests) ----
    // One change per terminal; true when the pass found work.
    bool OnePass(TZvFaceDriver& client);
    std::uint8_t ProcessDriverRec(const QString& ip, TZvFaceDriver& client);
    // The terminal person id of an ACS key: the key without "-", "{" and "}".
    static QString KeyToPersonId(const QString& AcsKey);
    // A new integration object in place of the current one, connected.
    bool ReconnectBd();
    // Waits up to n seconds; returns at once when told to stop.
    void WaitSec(int n);

signals:
    // "Обработка изменений": a change is being applied.
    void ChangeIndicator(bool on);
    // "База данных": the connection stands.
    void DatabaseIndicator(bool on);
    // Text for the status field.
    void StatusText(const QString& text);

protected:
    void run() override;

private:
    std::uint8_t RemovePerson(TZvFaceIntegrationDriver& integr, const QString& ip, const QString& AcsKey,
                              TZvFaceDriver& client);
    std::uint8_t CreatePerson(TZvFaceIntegrationDriver& integr, const QString& ip, const QString& AcsKey,
                              const QString& SHORT_FIO, const QString& IDENTIFIER, const QByteArray& PORTRET,
                              TZvFaceDriver& client);
    void PointClient(TZvFaceDriver& client, const QString& ip) const;
    void SetChange(bool on);
    TPauses Pauses() const;

    TSharedIntegration& integration_;
    TLogger& log_;
    const TSqlOpener opener_;

    mutable std::mutex snapshotLock_;
    QStringList terminals_;
    QString termPass_;
    TIntegrationSettings reconnect_;
    TPauses pauses_;

    std::mutex waitLock_;
    std::condition_variable wake_;
    std::atomic<bool> stop_{false};
    std::atomic<quint64> passes_{0};
    // Last state sent of the change indicator (worker thread only).
    int changeShown_ = -1;
};

}  // namespace zv
