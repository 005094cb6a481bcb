// The synchronisation worker: a thread that keeps the persons on every
// terminal in step with the ACS. It serves the terminals side by side: each
// terminal has at most one change in flight, taken from the integration object
// and applied through a terminal client of the pool thread that runs it, up to
// kMaxParallel terminals at once. A terminal's changes therefore go in queue
// order, and a dead or slow terminal holds only its own place in the pool.
// A terminal that had work is asked again at once; one that had none, or could
// not be reached, after the idle pause; one whose owed refill the database
// refused, after a pause that grows with each refusal; a failed connection
// stops the handing out of work, and once every running change has ended the
// worker pauses and reconnects. The integration object serialises the
// database calls.
//
// The worker never touches a widget. What it needs of the window (terminal
// addresses, terminal password, the settings to reconnect with) is handed to
// it through the Set* calls, which any thread may make; what it reports
// (indicators, status text) leaves through signals emitted on the worker's
// threads, to be connected queued. Stopping wakes any pause at once;
// StopAndJoin returns only when every change in flight has ended and the
// thread with its pool has ended.
#pragma once

#include "SharedIntegration.h"
#include "ZvFaceDriver.h"

#include <QSet>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

namespace zv {

class TLogger;
class TOwedRefills;

class TSyncWorker : public QThread {
    Q_OBJECT
public:
    // Connect and read time-out of the worker's terminal clients.
    static constexpr int kClientTimeoutMs = 3000;
    // Terminals served at once.
    static constexpr int kMaxParallel = 8;

    // Pauses in seconds.
    struct TPauses {
        int idle = 5;          // after a pass without work
        int dbFailure = 15;    // before reconnecting to the database
        int passFailure = 5;   // after a failure inside a pass
    };

    // Result of ProcessDriverRec.
    enum TRecResult : std::uint8_t {
        RecApplied = 0,        // applied, skipped, or nothing to apply: the pass had work
        RecNothing = 1,        // nothing queued for the terminal
        RecDbFailure = 2,      // the queue could not be read
        RecTerminalLater = 4,  // the terminal did not take it; the row stays for a later pass
        RecRefillLater = 8     // the database refused the refill owed to the terminal: asked again later
    };
    // The longest pause before a refused refill is asked for again.
    static constexpr int kMaxRefillPauseSec = 300;
    // The pause after the n-th refusal in a row: doubling from `first`.
    static int RefillPauseSec(int refusals, int first);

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
    // Terminals served at once from the next start on (1 serves one after the other).
    void SetMaxParallel(int n);
    // Where the refills owed to terminals are kept: before a terminal's next
    // change the worker redoes its refill (the wipe first where it is still
    // pending). Null: none are paid.
    void SetOwedRefills(TOwedRefills* owed) { owed_ = owed; }

    // ---- running (UI thread) ----
    // Starts a run unless one is running.
    void Start();
    // Asks the thread to stop; a pause ends at once.
    void RequestStop();
    // Asks the thread to stop and waits until it has ended.
    void StopAndJoin();
    bool StopRequested() const { return stop_.load(); }
    // After a database failure: pausing before the connection attempt, or making it.
    bool Reconnecting() const { return reconnecting_.load(); }
    // Passes completed since construction: a pass ends once every terminal of the
    // list has been asked since the last one ended.
    quint64 PassCount() const { return passes_.load(); }

    // ---- the steps (worker threads; public for tests) ----
    // One change of this terminal; any thread, one call per terminal at a time.
    std::uint8_t ProcessDriverRec(const QString& ip, TZvFaceDriver& client);
    // The terminal person id of an ACS key: the key without "-", "{" and "}".
    static QString KeyToPersonId(const QString& AcsKey);
    // A new integration object in place of the current one, connected. Runs
    // while no change is in flight.
    bool ReconnectBd();
    // Waits up to n seconds; returns at once when told to stop.
    void WaitSec(int n);
    // The error-log line of a failed reconnection, once per outage.
    static QString OutageText(int seconds);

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
    using TClock = std::chrono::steady_clock;
    // One terminal's place in the worker.
    struct TLane {
        int order = 0;            // position in the terminal list
        bool inFlight = false;    // a change of it is running
        TClock::time_point due;   // not asked again before
    };

    // The dispatcher: hands due terminals to the pool, handles database failures.
    void Dispatch();
    // A pool thread: runs one terminal's change after another until told to stop.
    void Serve(TZvFaceDriver& client);
    // Records how a terminal's change ended (any thread).
    void Finish(const QString& ip, std::uint8_t result, bool failed);
    // The lanes follow the terminal list (under lock_).
    void SyncLanes(const QStringList& terminals, TClock::time_point now);
    int MaxParallel() const;
    // Redoes the refill owed to the terminal, if any. RecNothing: nothing was
    // owed (or it is paid now) and its queue may be served.
    std::uint8_t PayOwedRefill(TZvFaceIntegrationDriver& integr, const QString& ip, TZvFaceDriver& client);
    // A failed database call: the server's silence (`silent`, when it was
    // that) goes to the status line too.
    void NoteDbFailure(const QString& silent);
    std::uint8_t RemovePerson(TZvFaceIntegrationDriver& integr, const QString& ip, const QString& AcsKey,
                              TZvFaceDriver& client);
    std::uint8_t CreatePerson(TZvFaceIntegrationDriver& integr, const QString& ip, const QString& AcsKey,
                              const QString& SHORT_FIO, const QString& IDENTIFIER, const QByteArray& PORTRET,
                              TZvFaceDriver& client);
    void PointClient(TZvFaceDriver& client, const QString& ip) const;
    // PersonCreate, with no error report when the person exists already.
    static bool PersonCreateQuietly(TZvFaceDriver& client, TAnsw_Person& person);
    // "A change is being applied" for this terminal; the indicator shows whether any is.
    void SetChange(const QString& ip, bool on);
    TPauses Pauses() const;

    TSharedIntegration& integration_;
    TLogger& log_;
    const TSqlOpener opener_;
    std::atomic<TOwedRefills*> owed_{nullptr};

    mutable std::mutex snapshotLock_;
    QStringList terminals_;
    QString termPass_;
    TIntegrationSettings reconnect_;
    TPauses pauses_;
    int maxParallel_ = kMaxParallel;

    // Guards the run's state below; wake_ wakes the dispatcher and the pauses,
    // jobReady_ the pool threads.
    std::mutex lock_;
    std::condition_variable wake_;
    std::condition_variable jobReady_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> reconnecting_{false};
    std::atomic<bool> outageSaid_{false};  // a reconnection failed and that was logged
    std::atomic<quint64> passes_{0};
    std::map<QString, TLane> lanes_;
    std::deque<QString> jobs_;
    int inFlight_ = 0;
    bool dbFailure_ = false;
    bool news_ = false;  // a change ended or the terminal list changed
    QString noAnswer_;   // the last request a silent server made fail, for the status line
    QSet<QString> askedThisPass_;

    std::mutex changeLock_;
    QSet<QString> changing_;
    // Last state sent of the change indicator.
    int changeShown_ = -1;
};

}  // namespace zv
