// Terminals owed a refill of their queue. "Синхронизировать" deletes every
// person on a terminal and then fills its queue anew; "Обновить" only fills
// the queue. When the filling does not commit (the database went silent or
// away), the terminal stays empty or short until it is redone: the program
// remembers that here, in a file of its data folder written whole before the
// terminal is touched, and the worker redoes it by itself once the database
// answers. A crash (kill -9 too) between the steps leaves the file telling
// what is still to be done:
//   WipePending  the wipe was asked for and may or may not have happened:
//                it is done (again, harmlessly: nothing of this refill has
//                reached the terminal yet), then the queue is filled;
//   RefillOwed   the terminal was wiped (or only a refill was asked for): only
//                the queue is filled, the terminal is not wiped again.
// Any thread may call; every change is on disk before the call returns.
#pragma once

#include <QMap>
#include <QString>

#include <QSet>

#include <functional>
#include <mutex>

namespace zv {

class TOwedRefills {
public:
    enum class TState { None, WipePending, RefillOwed };

    // `file` is read now; a missing or unreadable file owes nothing.
    explicit TOwedRefills(QString file);

    // "<SettingsDir>/RefillsOwed.json"
    static QString FileIn(const QString& settingsDir);

    // Each returns the generation of the entry it wrote, for Paid.
    quint64 MarkWipePending(const QString& ip);
    quint64 MarkRefillOwed(const QString& ip);
    // The entry is dropped, unless it was written again since `generation`
    // (a new request meanwhile is owed on its own).
    void Paid(const QString& ip, quint64 generation);

    TState State(const QString& ip) const;
    TState State(const QString& ip, quint64& generation) const;
    // Terminals owing something, with their state.
    QMap<QString, TState> All() const;
    bool Empty() const;
    // False when the last write failed (the state is then kept in memory only).
    bool Saved() const;
    const QString& File() const { return file_; }

    static QString StateText(TState s);

    // A command of the window is handling the terminal's refill itself: the
    // worker leaves it alone meanwhile.
    void SetInHand(const QString& ip, bool inHand);
    bool InHand(const QString& ip) const;
    // Called (on the calling thread) after every change of what is owed.
    void SetOnChange(std::function<void()> onChange);

private:
    quint64 Mark(const QString& ip, TState s);
    void Changed();
    void Load();
    bool SaveLocked();

    struct TEntry {
        TState state = TState::None;
        quint64 generation = 0;
    };

    const QString file_;
    mutable std::mutex lock_;
    QMap<QString, TEntry> entries_;
    quint64 nextGeneration_ = 1;
    bool saved_ = true;
    QSet<QString> inHand_;
    std::mutex callLock_;  // held while onChange_ runs, so that clearing it waits for a call under way
    std::function<void()> onChange_;
};

}  // namespace zv
