#include "OwedRefills.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <fcntl.h>
#include <unistd.h>

namespace zv {

namespace {

const QString kWipe = QStringLiteral("wipe");
const QString kRefill = QStringLiteral("refill");

// The rename that replaced the file is durable only once its folder is.
void SyncFolder(const QString& dir) {
    const int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

TOwedRefills::TOwedRefills(QString file) : file_(std::move(file)) {
    Load();
}

QString TOwedRefills::FileIn(const QString& settingsDir) {
    return settingsDir + QStringLiteral("/RefillsOwed.json");
}

void TOwedRefills::Load() {
    QFile f(file_);
    if (!f.open(QIODevice::ReadOnly))
        return;
    const QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
    for (auto it = o.begin(); it != o.end(); ++it) {
        const QString v = it.value().toString();
        if (v == kWipe)
            entries_.insert(it.key(), {TState::WipePending, nextGeneration_++});
        else if (v == kRefill)
            entries_.insert(it.key(), {TState::RefillOwed, nextGeneration_++});
    }
}

bool TOwedRefills::SaveLocked() {
    QJsonObject o;
    for (auto it = entries_.cbegin(); it != entries_.cend(); ++it)
        o.insert(it.key(), it->state == TState::WipePending ? kWipe : kRefill);
    const QString dir = QFileInfo(file_).absolutePath();
    QDir().mkpath(dir);
    QSaveFile f(file_);
    bool ok = f.open(QIODevice::WriteOnly);
    if (ok) {
        ok = f.write(QJsonDocument(o).toJson(QJsonDocument::Compact)) >= 0 && f.flush();
        // On disk before the rename makes it the file.
        ok = ok && ::fsync(f.handle()) == 0;
        if (ok)
            ok = f.commit();
        else
            f.cancelWriting();
    }
    if (ok)
        SyncFolder(dir);
    saved_ = ok;
    return ok;
}

quint64 TOwedRefills::Mark(const QString& ip, TState s) {
    quint64 generation = 0;
    {
        std::lock_guard g(lock_);
        generation = nextGeneration_++;
        entries_.insert(ip, {s, generation});
        SaveLocked();
    }
    Changed();
    return generation;
}

void TOwedRefills::Changed() {
    std::lock_guard g(callLock_);
    if (onChange_)
        onChange_();
}

void TOwedRefills::SetOnChange(std::function<void()> onChange) {
    std::lock_guard g(callLock_);
    onChange_ = std::move(onChange);
}

void TOwedRefills::SetInHand(const QString& ip, bool inHand) {
    {
        std::lock_guard g(lock_);
        if (inHand)
            inHand_.insert(ip);
        else
            inHand_.remove(ip);
    }
    Changed();
}

bool TOwedRefills::InHand(const QString& ip) const {
    std::lock_guard g(lock_);
    return inHand_.contains(ip);
}

quint64 TOwedRefills::MarkWipePending(const QString& ip) {
    return Mark(ip, TState::WipePending);
}

quint64 TOwedRefills::MarkRefillOwed(const QString& ip) {
    return Mark(ip, TState::RefillOwed);
}

void TOwedRefills::Paid(const QString& ip, quint64 generation) {
    {
        std::lock_guard g(lock_);
        const auto it = entries_.find(ip);
        if (it == entries_.end() || it->generation != generation)
            return;
        entries_.erase(it);
        SaveLocked();
    }
    Changed();
}

TOwedRefills::TState TOwedRefills::State(const QString& ip) const {
    quint64 generation = 0;
    return State(ip, generation);
}

TOwedRefills::TState TOwedRefills::State(const QString& ip, quint64& generation) const {
    std::lock_guard g(lock_);
    const auto it = entries_.find(ip);
    if (it == entries_.end())
        return TState::None;
    generation = it->generation;
    return it->state;
}

QMap<QString, TOwedRefills::TState> TOwedRefills::All() const {
    std::lock_guard g(lock_);
    QMap<QString, TState> all;
    for (auto it = entries_.cbegin(); it != entries_.cend(); ++it)
        all.insert(it.key(), it->state);
    return all;
}

bool TOwedRefills::Empty() const {
    std::lock_guard g(lock_);
    return entries_.isEmpty();
}

bool TOwedRefills::Saved() const {
    std::lock_guard g(lock_);
    return saved_;
}

QString TOwedRefills::StateText(TState s) {
    switch (s) {
    case TState::WipePending:
        return QStringLiteral("ожидает синхронизации");
    case TState::RefillOwed:
        return QStringLiteral("ожидает наполнения очереди");
    case TState::None:
        break;
    }
    return QString();
}

}  // namespace zv
