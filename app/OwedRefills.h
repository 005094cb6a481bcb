// Terminals owed a refill of their queue, and the refill itself as the
// commands and the worker make it. "Синхронизировать" deletes every person on
// a terminal and then fills its queue anew; "Обновить" only fills the queue.
// When the filling does not commit, the terminal stays empty or short until it
// is redone: the program remembers that here, in a file of its data folder
// written whole before the terminal is touched, and the worker redoes it by
// itself. A crash (kill -9 too) between the steps leaves the file telling what
// is still to be done:
//   WipePending  the wipe was asked for and may or may not have happened:
//                it is done (again, harmlessly: nothing of this refill has
//                reached the terminal yet), then the queue is filled;
//   RefillOwed   the terminal was wiped (or only a refill was asked for): only
//                the queue is filled, the terminal is not wiped again.
// A refill that is asked for again while one runs is owed on its own
// (generations); a terminal a command is refilling is left alone by the worker
// meanwhile (in hand).
//
// A refill the database refused (a right, a data error, a lock it could not
// get, its own time-out) is no outage: the terminal keeps its place, the cause
// is reported once (again only when it changes) and shown with the terminal.
// A file that cannot be read is named and taken as a refill owed to every
// terminal of the list; one that cannot be written is named, the state stays
// in memory and is written whole at the next change.
//
// Any thread may call. Synchronise, Update, Pay and the marks wait for the
// terminal, the database or the disk: never on the window's thread, and never
// under a lock the readers take.
#pragma once

#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <mutex>

namespace zv {

class TLogger;
class TZvFaceDriver;
class TZvFaceIntegrationDriver;

class TOwedRefills {
public:
    enum class TState { None, WipePending, RefillOwed };

    // How a refill of a command or of the worker ended.
    enum class TOutcome {
        Done,            // the queue is filled anew (the terminal wiped first where asked)
        NothingOwed,     // Pay: nothing owed, or a command has the terminal in hand
        DatabaseDown,    // Synchronise: the database did not answer first; nothing was touched
        WipeRefused,     // the terminal answered and wiped nothing: what it was owed before stays owed
        WipeUnanswered,  // the terminal did not answer: the wipe stays owed
        WipeWaits,       // Update: the terminal is still owed its wipe, which goes first (the worker's)
        Outage,          // the connection failed (silence, lost): owed, paid once the database answers
        Refused,         // the database answered and did not fill it: owed, tried again later
        Superseded       // asked for again meanwhile: the later request goes on
    };
    struct TResult {
        TOutcome outcome = TOutcome::NothingOwed;
        QString text;  // Outage: the silent server's text (may be empty); Refused: the cause
    };

    // `file` is read now; a missing file owes nothing, a damaged one is named
    // in `log` (when given) and owes every terminal of the next list read.
    explicit TOwedRefills(QString file, TLogger* log = nullptr);

    // "<SettingsDir>/RefillsOwed.json"
    static QString FileIn(const QString& settingsDir);

    // ---- the refills ----
    // "Синхронизировать": `client` points at the terminal. Nothing is touched
    // unless the database answers first; the wipe is on record before it is
    // sent; `afterWipe` runs once the terminal is empty.
    TResult Synchronise(const QString& ip, TZvFaceDriver& client, TZvFaceIntegrationDriver* integr,
                        const std::function<void()>& afterWipe);
    // "Обновить".
    TResult Update(const QString& ip, TZvFaceIntegrationDriver* integr);
    // The worker, before the terminal's next change: what is owed, if
    // anything, the wipe first where it is pending. `client` points at it.
    TResult Pay(const QString& ip, TZvFaceDriver& client, TZvFaceIntegrationDriver& integr);

    // ---- the list of terminals ----
    // The terminal list was read: entries of terminals no longer listed go;
    // after a damaged file, every listed terminal is owed a refill.
    void Listed(const QStringList& ips);
    // The terminal was removed from the list.
    void Forget(const QString& ip);

    // ---- what is owed ----
    TState State(const QString& ip) const;
    // Terminals owing something, with their state.
    QMap<QString, TState> All() const;
    bool Empty() const;
    // False when the last write failed (the state is then kept in memory only).
    bool Saved() const;
    const QString& File() const { return file_; }
    // Refusals in a row of the terminal's refill since it last succeeded.
    int Refusals(const QString& ip) const;
    // A command is refilling the terminal: the worker leaves it alone meanwhile.
    bool InHand(const QString& ip) const;
    // Terminals whose queue has been filling for longer than `past`.
    QStringList FillingLongerThan(std::chrono::milliseconds past) const;

    static QString StateText(TState s);
    // The grid's state column of the terminal: empty when nothing is owed.
    QString CellText(const QString& ip) const;
    // The status line: the file's trouble, a fill waiting past `commandTimeout`,
    // the terminals owed and why; empty when there is nothing to say.
    QString StatusText(std::chrono::milliseconds commandTimeout) const;

    // Called (on the calling thread) after every change of what is owed or
    // of what the status says.
    void SetOnChange(std::function<void()> onChange);

private:
    struct TEntry {
        TState state = TState::None;
        quint64 generation = 0;
    };
    // A refill that failed without an outage.
    struct TTrouble {
        QString cause;  // as shown
        QString key;    // what tells one cause from another
        int refusals = 0;
    };
    class THand;
    class TFilling;

    quint64 Mark(const QString& ip, TState s);
    // Moves the entry of `generation` to `next`; false when it changed meanwhile.
    bool Advance(const QString& ip, quint64 generation, TState next, quint64& nextGeneration);
    // Puts back what was owed before a refused wipe, unless asked for again meanwhile.
    void Restore(const QString& ip, quint64 generation, TEntry before);
    // The entry of `generation` is paid.
    void Paid(const QString& ip, quint64 generation);
    // Fills the queue of `drv` (the terminal `ip` as the queue names it),
    // telling an outage from a refusal.
    TResult Fill(const QString& ip, const QString& drv, TZvFaceIntegrationDriver* integr);
    // Records the refusal; true when its cause is new.
    bool Refused(const QString& ip, const QString& cause, const QString& key);
    void Load();
    // Writes the latest state unless it is on disk already; never under lock_.
    void Save();
    void Changed();

    const QString file_;
    TLogger* const log_;

    mutable std::mutex lock_;  // guards what follows, up to writeLock_
    QMap<QString, TEntry> entries_;
    quint64 nextGeneration_ = 1;
    quint64 version_ = 0;         // of entries_
    quint64 savedVersion_ = 0;    // on disk
    bool saved_ = true;
    QString writeError_;          // the last write's failure
    QString damage_;              // the file read at start could not be; cleared by Listed
    QSet<QString> inHand_;
    QMap<QString, TTrouble> trouble_;
    QMap<QString, std::chrono::steady_clock::time_point> filling_;

    std::mutex writeLock_;  // one write at a time, each of the latest state
    std::mutex callLock_;   // held while onChange_ runs, so that clearing it waits for a call under way
    std::function<void()> onChange_;
};

}  // namespace zv
