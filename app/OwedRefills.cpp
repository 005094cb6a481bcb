/*
 * Keeps, per terminal address, which refill is still owed, and runs the wipe and fill steps for
 * the commands and the worker. Synchronise, Update and Pay each record the entry first, then wipe
 * and/or call Fill. Paid clears the entry only while its generation still matches, so a request
 * made meanwhile survives. Entries, versions, refusals (trouble_), terminals held by a command
 * (THand) and fill start times (TFilling) are all guarded by lock_. Save writes outside lock_
 * under writeLock_, and Changed calls the listener only after lock_ is released, so the listener
 * can read the state.
 */
#include "OwedRefills.h"

#include "AtomicFile.h"
#include "Logger.h"
#include "ZvFaceDriver.h"
#include "ZvFaceIntegrationDriver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace zv {

namespace {

// The file's words: what a build before this one wrote is read alike.
const QString kWipe = QStringLiteral("wipe");
// Load maps only kWipe to WipePending; every other value becomes RefillOwed.
const QString kRefill = QStringLiteral("refill");

// The last error code that Synchronise and Pay treat as a terminal that did not answer, unlike one
// that answered with a refusal.
const QString kNoConnection = QStringLiteral("-1");
// What the integration object reports beside a result, failing nothing.
const QString kNote = QStringLiteral("Warning");
// A cause in the grid's state column is cut to this.
constexpr int kCellCauseChars = 160;

QString Listing(const QStringList& ips) {
    return ips.join(QStringLiteral(", "));
}

}  // namespace

// The terminal is in the hands of a command while it lives.
class TOwedRefills::THand {
public:
    // Changed runs after lock_ is released inside Set, so a listener that reads InHand or
    // StatusText does not block on lock_.
    THand(TOwedRefills& owed, QString ip) : owed_(owed), ip_(std::move(ip)) { Set(true); }
    ~THand() { Set(false); }
    THand(const THand&) = delete;
    THand& operator=(const THand&) = delete;

private:
    // Removing the address on destruction clears it whatever the command's outcome, including its
    // early returns.
    void Set(bool inHand) {
        {
            std::lock_guard g(owed_.lock_);
            if (inHand)
                owed_.inHand_.insert(ip_);
            else
                owed_.inHand_.remove(ip_);
        }
        owed_.Changed();
    }
    TOwedRefills& owed_;
    const QString ip_;
};

// The terminal's queue is being filled while it lives.
class TOwedRefills::TFilling {
public:
    // The start time lets FillingLongerThan and StatusText report a fill waiting too long; no
    // Changed call is made here or on removal.
    TFilling(TOwedRefills& owed, QString ip) : owed_(owed), ip_(std::move(ip)) {
        std::lock_guard g(owed_.lock_);
        owed_.filling_.insert(ip_, std::chrono::steady_clock::now());
    }
    ~TFilling() {
        std::lock_guard g(owed_.lock_);
        owed_.filling_.remove(ip_);
    }
    TFilling(const TFilling&) = delete;
    TFilling& operator=(const TFilling&) = delete;

private:
    TOwedRefills& owed_;
    const QString ip_;
};

// Load runs in the constructor before any other thread can reach the object, which is why it takes
// no lock.
TOwedRefills::TOwedRefills(QString file, TLogger* log) : file_(std::move(file)), log_(log) {
    Load();
}

QString TOwedRefills::FileIn(const QString& settingsDir) {
    return settingsDir + QStringLiteral("/RefillsOwed.json");
}

// ---- the file ----

void TOwedRefills::Load() {
    const QFileInfo info(file_);
    if (!info.exists())
        return;
    // An empty damage means the file was read; any text makes Listed owe every listed terminal.
    QString damage;
    QFile f(file_);
    if (info.isDir()) {
        damage = QStringLiteral("это папка");
    } else if (!f.open(QIODevice::ReadOnly)) {
        damage = f.errorString();
    } else {
        const QByteArray bytes = f.readAll();
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
        if (f.error() != QFileDevice::NoError)
            damage = f.errorString();
        else if (error.error != QJsonParseError::NoError)
            damage = error.errorString();
        else if (!doc.isObject())
            damage = QStringLiteral("не объект JSON");
        // For a parse error or a non-object, doc.object() is empty and the loop adds nothing.
        const QJsonObject o = doc.object();
        for (auto it = o.begin(); it != o.end(); ++it) {
            if (it.key().trimmed().isEmpty())
                continue;
            const QString v = it.value().toString();
            // A word this build does not know still owes the terminal its queue.
            if (v != kWipe && v != kRefill)
                damage = QStringLiteral("неизвестное значение у %1").arg(it.key());
            // Generations start at 1 and rise in file order, so later Advance or Paid calls can
            // match them. The unknown value "x" still yields RefillOwed while setting damage.
            entries_.insert(it.key(), {v == kWipe ? TState::WipePending : TState::RefillOwed, nextGeneration_++});
        }
    }
    if (damage.isEmpty())
        return;
    // Kept until Listed consumes it; StatusText shows it meanwhile.
    damage_ = damage;
    if (log_)
        log_->WriteLog(QStringLiteral("Файл %1 не прочитан (%2): очередь каждого терминала списка будет наполнена "
                                      "заново, без очистки терминалов")
                           .arg(QDir::toNativeSeparators(file_), damage),
                       true);
}

void TOwedRefills::Save() {
    // writeLock_ lets one write run at a time. For example, two quick Marks bring version_ to 2;
    // the first Save may snapshot version 2 and write it, and the second, waiting here, then finds
    // savedVersion_ == 2 and returns without writing.
    std::lock_guard w(writeLock_);
    QByteArray bytes;
    quint64 version = 0;
    {
        std::lock_guard g(lock_);
        if (savedVersion_ == version_)
            return;
        QJsonObject o;
        for (auto it = entries_.cbegin(); it != entries_.cend(); ++it)
            o.insert(it.key(), it->state == TState::WipePending ? kWipe : kRefill);
        // Only entries_ are written; trouble_, inHand_ and filling_ live in memory only.
        bytes = QJsonDocument(o).toJson(QJsonDocument::Compact);
        version = version_;
    }
    // The folder is created first so the first write in a fresh settings folder can succeed.
    QDir().mkpath(QFileInfo(file_).absolutePath());
    QString error;
    const bool ok = WriteFileAtomically(file_, bytes, false, error);
    bool failedNow = false;
    bool back = false;
    {
        std::lock_guard g(lock_);
        if (ok)
            savedVersion_ = version;
        // saved_ starts true, so only the switch from written to failed and back is logged, not
        // every failed retry.
        failedNow = saved_ && !ok;
        back = !saved_ && ok;
        saved_ = ok;
        writeError_ = ok ? QString() : error;
    }
    if (!log_)
        return;
    if (failedNow)
        log_->WriteLog(QStringLiteral("Не удалось записать файл %1 (%2): что должно быть сделано терминалам, "
                                      "хранится в памяти и будет записано при следующем изменении")
                           .arg(QDir::toNativeSeparators(file_), error),
                       true);
    else if (back)
        log_->WriteLog(QStringLiteral("Файл %1 снова записан").arg(QDir::toNativeSeparators(file_)), true);
}

void TOwedRefills::Changed() {
    // std::mutex is not recursive: a listener that calls SetOnChange from inside onChange_ would
    // deadlock.
    std::lock_guard g(callLock_);
    if (onChange_)
        onChange_();
}

void TOwedRefills::SetOnChange(std::function<void()> onChange) {
    std::lock_guard g(callLock_);
    onChange_ = std::move(onChange);
}

// ---- the entries ----

quint64 TOwedRefills::Mark(const QString& ip, TState s) {
    quint64 generation = 0;
    {
        std::lock_guard g(lock_);
        // Each mark takes a fresh generation and replaces any entry, so a step still holding the
        // old generation finds its Advance or Paid refused.
        generation = nextGeneration_++;
        entries_.insert(ip, {s, generation});
        ++version_;
    }
    Save();
    Changed();
    return generation;
}

bool TOwedRefills::Advance(const QString& ip, quint64 generation, TState next, quint64& nextGeneration) {
    {
        std::lock_guard g(lock_);
        const auto it = entries_.find(ip);
        // Example: Synchronise marks generation 5, and meanwhile Update stores 6; Advance(…, 5, …)
        // finds 6 and returns false, which the callers report as Superseded.
        if (it == entries_.end() || it->generation != generation)
            return false;
        nextGeneration = nextGeneration_++;
        *it = {next, nextGeneration};
        ++version_;
    }
    Save();
    Changed();
    return true;
}

void TOwedRefills::Restore(const QString& ip, quint64 generation, TEntry before) {
    {
        std::lock_guard g(lock_);
        const auto it = entries_.find(ip);
        if (it == entries_.end() || it->generation != generation)
            return;
        // A previous entry goes back with its old generation, so a step that still holds that
        // generation can later pay it.
        if (before.state == TState::None)
            entries_.erase(it);
        else
            *it = before;
        ++version_;
    }
    Save();
    Changed();
}

void TOwedRefills::Paid(const QString& ip, quint64 generation) {
    bool paid = false;
    bool changed = false;
    {
        std::lock_guard g(lock_);
        // The refill went through: whatever refused it before is over.
        changed = trouble_.remove(ip) > 0;
        const auto it = entries_.find(ip);
        if (it != entries_.end() && it->generation == generation) {
            entries_.erase(it);
            ++version_;
            paid = changed = true;
        }
    }
    if (paid)
        Save();
    if (changed)
        Changed();
}

bool TOwedRefills::Refused(const QString& ip, const QString& cause, const QString& key) {
    std::lock_guard g(lock_);
    // operator[] creates the record on the first refusal, so refusals becomes 1 there.
    TTrouble& t = trouble_[ip];
    t.cause = cause;
    const bool first = ++t.refusals == 1;
    // Example: the first refusal returns true; a second with the same key returns false; a third
    // with another key returns true again, while the count keeps rising.
    const bool changed = std::exchange(t.key, key) != key;
    return first || changed;
}

// ---- the refills ----

TOwedRefills::TResult TOwedRefills::Fill(const QString& ip, const QString& drv, TZvFaceIntegrationDriver* integr) {
    const TFilling filling(*this, ip);
    TLogger::THold held(log_);
    // held collects the log events written during the fill, so a refusal can be reported from
    // them.
    if (integr && integr->SyncDriver(drv))
        return {TOutcome::Done, {}};
    // Only a connection that failed is an outage: the worker then reconnects.
    // A database that answered and refused keeps the trouble with this terminal.
    const QString silent = integr ? integr->TakeNoAnswer() : QString();
    // A missing integration object, a non-empty TakeNoAnswer text or a failed Ping all count as an
    // outage; only a database that answers the Ping counts as refusing.
    if (!integr || !silent.isEmpty() || !integr->Ping())
        return {TOutcome::Outage, silent};
    QStringList causes;
    QString key;
    for (const TLogger::THold::TEvent& e : held.Events()) {
        // Events with the kNote code are left out of both the cause and the key.
        if (e.code == kNote)
            continue;
        causes << e.text;
        key += e.code + u' ' + e.text + u'\n';
    }
    const QString cause = causes.isEmpty() ? QStringLiteral("причина не сообщена") : causes.join(QStringLiteral("; "));
    // A transaction number, a process id or a time in the text is no new cause.
    static const QRegularExpression kNumbers(QStringLiteral("\\d+"));
    // Example: "lock timeout in transaction 4711" and "… 4712" both become "transaction #", so the
    // second is not reported again.
    key.replace(kNumbers, QStringLiteral("#"));
    // A new cause is released and logged once; a repeated one is dropped, so the refusal is
    // counted without another log line.
    if (Refused(ip, cause, key)) {
        held.ReleaseAnswered();
        if (log_)
            log_->WriteLog(QStringLiteral("Очередь терминала %1 не наполнена, БД отказала: %2. Наполнение будет "
                                          "повторяться автоматически, остальные терминалы обслуживаются")
                               .arg(ip, cause),
                           true);
    } else {
        held.Drop();
    }
    // Called on every refusal, since the refusal count and the status text may have changed.
    Changed();
    return {TOutcome::Refused, cause};
}

TOwedRefills::TResult TOwedRefills::Synchronise(const QString& ip, TZvFaceDriver& client,
                                                TZvFaceIntegrationDriver* integr,
                                                const std::function<void()>& afterWipe) {
    const THand hand(*this, ip);
    // A terminal emptied while the database cannot fill it refuses everyone
    // for the whole outage.
    if (!integr || !integr->Ping())
        return {TOutcome::DatabaseDown, {}};
    TEntry before;
    {
        std::lock_guard g(lock_);
        // The previous entry is kept for Restore when the terminal refuses the wipe.
        before = entries_.value(ip);
    }
    // The wipe is on disk as WipePending before PersonDelete is sent, so a crash between them
    // leaves the wipe owed.
    const quint64 asked = Mark(ip, TState::WipePending);
    client.SetLastErrCode(QString());
    // If the refused-request count is unchanged and the code is kNoConnection, the request went
    // out and got no answer. A changed count means it was never sent.
    const quint64 refusedBefore = client.RefusedRequests();
    if (!client.PersonDelete(QString())) {
        // A terminal that did not answer may have wiped itself: it is wiped
        // again later. One that answered, or a request never sent (the
        // program is closing), wiped nothing: what was owed before stays.
        if (client.LastErrCode() == kNoConnection && client.RefusedRequests() == refusedBefore)
            return {TOutcome::WipeUnanswered, {}};
        Restore(ip, asked, before);
        return {TOutcome::WipeRefused, {}};
    }
    quint64 wiped = 0;
    // wiped receives the new generation; Paid must use it, not asked.
    if (!Advance(ip, asked, TState::RefillOwed, wiped))
        return {TOutcome::Superseded, {}};
    if (afterWipe)
        afterWipe();
    // The queue is the terminal's by its address without the port.
    const TResult r = Fill(ip, client.DrviverIp(), integr);
    if (r.outcome == TOutcome::Done)
        Paid(ip, wiped);
    return r;
}

TOwedRefills::TResult TOwedRefills::Update(const QString& ip, TZvFaceIntegrationDriver* integr) {
    const THand hand(*this, ip);
    quint64 asked = 0;
    {
        std::lock_guard g(lock_);
        // A wipe still owed is never made a mere refill: the terminal may
        // hold persons the ACS has removed since.
        if (entries_.value(ip).state == TState::WipePending)
            return {TOutcome::WipeWaits, {}};
        asked = nextGeneration_++;
        entries_.insert(ip, {TState::RefillOwed, asked});
        ++version_;
    }
    Save();
    Changed();
    const TResult r = Fill(ip, ip, integr);
    if (r.outcome == TOutcome::Done)
        Paid(ip, asked);
    return r;
}

TOwedRefills::TResult TOwedRefills::Pay(const QString& ip, TZvFaceDriver& client, TZvFaceIntegrationDriver& integr) {
    TEntry owed;
    {
        std::lock_guard g(lock_);
        // A terminal a command holds is reported as owing nothing, so the worker skips it.
        if (inHand_.contains(ip))
            return {TOutcome::NothingOwed, {}};
        owed = entries_.value(ip);
    }
    if (owed.state == TState::None)
        return {TOutcome::NothingOwed, {}};
    quint64 generation = owed.generation;
    if (owed.state == TState::WipePending) {
        // Asked for and perhaps not done (the program ended meanwhile): done
        // now, before this refill puts anything on the terminal.
        client.SetLastErrCode(QString());
        // Unlike Synchronise, a refused wipe here restores nothing: the entry stays WipePending
        // for the next try.
        if (!client.PersonDelete(QString()))
            return {client.LastErrCode() == kNoConnection ? TOutcome::WipeUnanswered : TOutcome::WipeRefused, {}};
        // Advance copies `generation` in before writing the new one back through the same
        // variable, so passing it twice is sound.
        if (!Advance(ip, generation, TState::RefillOwed, generation))
            return {TOutcome::Superseded, {}};
    }
    const TResult r = Fill(ip, ip, &integr);
    if (r.outcome == TOutcome::Done)
        Paid(ip, generation);
    return r;
}

// ---- the list ----

void TOwedRefills::Listed(const QStringList& ips) {
    const QSet<QString> listed(ips.cbegin(), ips.cend());
    QStringList dropped;
    QStringList owedAll;
    QString damage;
    {
        std::lock_guard g(lock_);
        for (auto it = entries_.begin(); it != entries_.end();) {
            if (listed.contains(it.key())) {
                ++it;
                continue;
            }
            dropped << it.key();
            // The refusal record goes with the entry, so a terminal listed again later starts with
            // no refusals.
            trouble_.remove(it.key());
            it = entries_.erase(it);
        }
        // exchange consumes the damage, so only the first list read after a damaged file adds
        // entries.
        damage = std::exchange(damage_, QString());
        if (!damage.isEmpty()) {
            for (const QString& ip : ips) {
                // Blank addresses are skipped, and an entry already loaded keeps its state, so a
                // WipePending read from the file is not lowered to RefillOwed.
                if (ip.trimmed().isEmpty() || entries_.contains(ip))
                    continue;
                entries_.insert(ip, {TState::RefillOwed, nextGeneration_++});
                owedAll << ip;
            }
        }
        if (!dropped.isEmpty() || !damage.isEmpty())
            ++version_;
    }
    if (dropped.isEmpty() && damage.isEmpty())
        return;
    Save();
    if (log_ && !dropped.isEmpty())
        log_->WriteLog(QStringLiteral("Терминалов %1 нет в списке: наполнение их очереди больше не ожидается")
                           .arg(Listing(dropped)),
                       true);
    if (log_ && !owedAll.isEmpty())
        log_->WriteLog(QStringLiteral("Очередь терминалов %1 будет наполнена заново: файл %2 не был прочитан")
                           .arg(Listing(owedAll), QDir::toNativeSeparators(file_)),
                       true);
    Changed();
}

void TOwedRefills::Forget(const QString& ip) {
    {
        std::lock_guard g(lock_);
        trouble_.remove(ip);
        if (!entries_.remove(ip))
            return;
        ++version_;
    }
    Save();
    Changed();
}

// ---- what is owed ----

TOwedRefills::TState TOwedRefills::State(const QString& ip) const {
    std::lock_guard g(lock_);
    return entries_.value(ip).state;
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

int TOwedRefills::Refusals(const QString& ip) const {
    std::lock_guard g(lock_);
    return trouble_.value(ip).refusals;
}

bool TOwedRefills::InHand(const QString& ip) const {
    std::lock_guard g(lock_);
    return inHand_.contains(ip);
}

QStringList TOwedRefills::FillingLongerThan(std::chrono::milliseconds past) const {
    // The time is taken before waiting for lock_, so a wait on the lock never makes a fill look
    // older than it is.
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard g(lock_);
    QStringList ips;
    for (auto it = filling_.cbegin(); it != filling_.cend(); ++it)
        if (now - it.value() > past)
            ips << it.key();
    return ips;
}

QString TOwedRefills::StateText(TState s) {
    switch (s) {
    case TState::WipePending:
        return QStringLiteral("ожидает синхронизации");
    case TState::RefillOwed:
        return QStringLiteral("ожидает наполнения очереди");
    // None yields an empty text, which CellText takes to mean nothing owed.
    case TState::None:
        break;
    }
    return QString();
}

QString TOwedRefills::CellText(const QString& ip) const {
    std::lock_guard g(lock_);
    QString text = StateText(entries_.value(ip).state);
    if (!text.isEmpty() && trouble_.contains(ip)) {
        QString cause = TLogger::OneLine(trouble_.value(ip).cause);
        // Example: a 200-character cause becomes its first 159 characters plus an ellipsis, 160 in
        // all.
        if (cause.size() > kCellCauseChars)
            cause = cause.left(kCellCauseChars - 1) + QChar(0x2026);
        text += QStringLiteral(": ") + cause;
    }
    return text;
}

QString TOwedRefills::StatusText(std::chrono::milliseconds commandTimeout) const {
    // Called before lock_ is taken: FillingLongerThan locks lock_ itself, and the non-recursive
    // mutex would deadlock.
    const QStringList slow = FillingLongerThan(commandTimeout);
    std::lock_guard g(lock_);
    const QString file = QDir::toNativeSeparators(file_);
    QStringList parts;
    if (!damage_.isEmpty())
        parts << QStringLiteral("Файл %1 не прочитан (%2): очередь каждого терминала будет наполнена заново")
                     .arg(file, damage_);
    if (!saved_)
        parts << QStringLiteral("Не удалось записать файл %1 (%2)").arg(file, writeError_);
    for (const QString& ip : slow)
        parts << QStringLiteral("Ожидается ответ БД дольше %1 с: наполнение очереди терминала %2")
                     .arg(commandTimeout.count() / 1000)
                     .arg(ip);
    QStringList waiting;
    for (auto it = entries_.cbegin(); it != entries_.cend(); ++it) {
        // Terminals a command holds are left out; the command reports its own outcome.
        if (inHand_.contains(it.key()))
            continue;
        if (const auto t = trouble_.find(it.key()); t != trouble_.cend())
            parts << QStringLiteral("Очередь терминала %1 не наполнена, БД отказала: %2")
                         .arg(it.key(), TLogger::OneLine(t->cause));
        else
            waiting << it.key();
    }
    if (!waiting.isEmpty())
        parts << QStringLiteral("Очередь не наполнена до конца у терминалов %1, ожидается ответ БД")
                     .arg(Listing(waiting));
    return parts.join(QStringLiteral("; "));
}

}  // namespace zv
