#include "SyncWorker.h"

#include "Logger.h"
#include "OwedRefills.h"

#include <QScopeGuard>

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

namespace zv {

namespace {

const QString kNoConnection = QStringLiteral("-1");
const QString kPersonExists = QStringLiteral("LAN_EXP-3005");

}  // namespace

TSyncWorker::TSyncWorker(TSharedIntegration& integration, TLogger& log, TSqlOpener opener, QObject* parent)
    : QThread(parent), integration_(integration), log_(log), opener_(std::move(opener)) {}

TSyncWorker::~TSyncWorker() {
    StopAndJoin();
}

// ---- snapshot ----

void TSyncWorker::SetTerminals(const QStringList& ips) {
    {
        std::lock_guard g(snapshotLock_);
        terminals_ = ips;
    }
    {
        std::lock_guard g(lock_);
        news_ = true;
    }
    wake_.notify_all();
}

QStringList TSyncWorker::Terminals() const {
    std::lock_guard g(snapshotLock_);
    return terminals_;
}

void TSyncWorker::SetTermPass(const QString& pass) {
    std::lock_guard g(snapshotLock_);
    termPass_ = pass;
}

QString TSyncWorker::TermPass() const {
    std::lock_guard g(snapshotLock_);
    return termPass_;
}

void TSyncWorker::SetReconnectSettings(const TIntegrationSettings& s) {
    std::lock_guard g(snapshotLock_);
    reconnect_ = s;
}

TIntegrationSettings TSyncWorker::ReconnectSettings() const {
    std::lock_guard g(snapshotLock_);
    return reconnect_;
}

void TSyncWorker::SetPauses(const TPauses& p) {
    std::lock_guard g(snapshotLock_);
    pauses_ = p;
}

TSyncWorker::TPauses TSyncWorker::Pauses() const {
    std::lock_guard g(snapshotLock_);
    return pauses_;
}

void TSyncWorker::SetMaxParallel(int n) {
    std::lock_guard g(snapshotLock_);
    maxParallel_ = std::max(1, n);
}

int TSyncWorker::MaxParallel() const {
    std::lock_guard g(snapshotLock_);
    return maxParallel_;
}

// ---- running ----

void TSyncWorker::Start() {
    if (isRunning())
        return;
    wait();  // a run that was told to stop has ended before the next begins
    stop_ = false;
    start();
}

void TSyncWorker::RequestStop() {
    {
        std::lock_guard g(lock_);
        stop_ = true;
    }
    wake_.notify_all();
    jobReady_.notify_all();
}

void TSyncWorker::StopAndJoin() {
    RequestStop();
    wait();
}

void TSyncWorker::WaitSec(int n) {
    std::unique_lock l(lock_);
    wake_.wait_for(l, std::chrono::seconds(n), [this] { return stop_.load(); });
}

QString TSyncWorker::OutageText(int seconds) {
    return QStringLiteral("Нет связи с БД, переподключение каждые %1 с").arg(seconds);
}

void TSyncWorker::run() {
    outageSaid_ = false;
    {
        std::lock_guard g(lock_);
        lanes_.clear();
        jobs_.clear();
        inFlight_ = 0;
        dbFailure_ = false;
        news_ = false;
        askedThisPass_.clear();
    }
    {
        std::lock_guard g(changeLock_);
        changing_.clear();
        changeShown_ = -1;
    }
    // One client per pool thread; the photos are prepared once for all terminals.
    const auto photos = std::make_shared<TPhotoTextCache>();
    std::vector<std::thread> pool;
    for (int i = 0, n = MaxParallel(); i < n; ++i)
        pool.emplace_back([this, photos] {
            TZvFaceDriver client(kClientTimeoutMs);
            client.SetOnError([this](const QString& ip, const QString& code, const QString& text) {
                log_.LogProcessError(ip, code, text);
            });
            client.SetCheckPhoto(true);
            client.SetPhotoCache(photos);
            // Once told to stop, not one more request goes out, also between
            // the requests of one change.
            client.SetStopCheck([this] { return stop_.load(); });
            Serve(client);
        });
    Dispatch();
    for (std::thread& t : pool)
        t.join();
}

void TSyncWorker::SyncLanes(const QStringList& terminals, TClock::time_point now) {
    std::map<QString, TLane> lanes;
    int order = 0;
    for (const QString& ip : terminals) {
        if (ip.trimmed().isEmpty() || lanes.count(ip))
            continue;
        const auto known = lanes_.find(ip);
        TLane lane = known != lanes_.end() ? known->second : TLane{0, false, now};
        lane.order = order++;
        lanes.emplace(ip, lane);
    }
    // A terminal taken off the list keeps its lane until its running change ends.
    for (const auto& [ip, lane] : lanes_) {
        if (lanes.count(ip))
            continue;
        if (lane.inFlight)
            lanes.emplace(ip, TLane{order++, true, now});
        else
            SetChange(ip, false);
    }
    lanes_ = std::move(lanes);
}

void TSyncWorker::Dispatch() {
    std::unique_lock l(lock_);
    while (!stop_) {
        if (dbFailure_) {
            // No new work meanwhile: what waits for a pool thread is dropped, and the
            // changes running on the failed object end first.
            for (const QString& ip : jobs_) {
                lanes_.at(ip).inFlight = false;
                --inFlight_;
            }
            jobs_.clear();
            wake_.wait(l, [this] { return inFlight_ == 0; });
            dbFailure_ = false;
            const QString silent = std::exchange(noAnswer_, QString());
            l.unlock();
            reconnecting_ = true;
            emit DatabaseIndicator(false);
            if (!silent.isEmpty())
                emit StatusText(silent);
            WaitSec(Pauses().dbFailure);
            try {
                ReconnectBd();
            } catch (...) {
                log_.LogCurrentException();
            }
            reconnecting_ = false;
            l.lock();
            for (auto& [ip, lane] : lanes_)
                lane.due = TClock::now();
            continue;
        }
        news_ = false;
        l.unlock();
        // Terminals added or removed meanwhile count from here on.
        const QStringList terminals = Terminals();
        const TPauses pauses = Pauses();
        const int width = MaxParallel();
        l.lock();
        const TClock::time_point now = TClock::now();
        SyncLanes(terminals, now);
        if (lanes_.empty()) {
            // Nothing to serve: every pass ends at once and is followed by the idle pause.
            ++passes_;
            wake_.wait_for(l, std::chrono::seconds(pauses.idle), [this] { return stop_ || news_; });
            continue;
        }
        // Due terminals, the longest waiting first; the list order among equals.
        std::vector<std::pair<TClock::time_point, int>> due;
        std::map<int, QString> byOrder;
        TClock::time_point next = now + std::chrono::seconds(1);
        for (const auto& [ip, lane] : lanes_) {
            if (lane.inFlight)
                continue;
            if (lane.due <= now) {
                due.emplace_back(lane.due, lane.order);
                byOrder.emplace(lane.order, ip);
            } else {
                next = std::min(next, lane.due);
            }
        }
        std::sort(due.begin(), due.end());
        for (const auto& [when, order] : due) {
            if (inFlight_ >= width)
                break;
            const QString& ip = byOrder.at(order);
            lanes_.at(ip).inFlight = true;
            ++inFlight_;
            jobs_.push_back(ip);
            jobReady_.notify_one();
        }
        wake_.wait_until(l, next, [this] { return stop_ || news_ || dbFailure_; });
    }
}

void TSyncWorker::Serve(TZvFaceDriver& client) {
    for (;;) {
        QString ip;
        {
            std::unique_lock l(lock_);
            jobReady_.wait(l, [this] { return stop_ || !jobs_.empty(); });
            if (stop_)
                return;
            ip = jobs_.front();
            jobs_.pop_front();
        }
        std::uint8_t result = RecNothing;
        bool failed = false;
        try {
            result = ProcessDriverRec(ip, client);
        } catch (...) {
            log_.LogCurrentException();
            failed = true;
        }
        Finish(ip, result, failed);
    }
}

int TSyncWorker::RefillPauseSec(int refusals, int first) {
    int pause = std::max(1, first);
    for (int i = 1; i < refusals && pause < kMaxRefillPauseSec; ++i)
        pause *= 2;
    return std::min(pause, kMaxRefillPauseSec);
}

void TSyncWorker::Finish(const QString& ip, std::uint8_t result, bool failed) {
    const TPauses pauses = Pauses();
    const TOwedRefills* owed = owed_.load();
    const int refusals = owed && result == RecRefillLater ? owed->Refusals(ip) : 0;
    {
        std::lock_guard g(lock_);
        --inFlight_;
        const TClock::time_point now = TClock::now();
        if (auto lane = lanes_.find(ip); lane != lanes_.end()) {
            lane->second.inFlight = false;
            if (failed)
                lane->second.due = now + std::chrono::seconds(pauses.passFailure);
            else if (result == RecRefillLater)
                lane->second.due = now + std::chrono::seconds(RefillPauseSec(refusals, pauses.passFailure));
            else if (result == RecApplied || result == RecDbFailure)
                lane->second.due = now;
            else
                lane->second.due = now + std::chrono::seconds(pauses.idle);
        }
        if (result == RecDbFailure && !failed)
            dbFailure_ = true;
        askedThisPass_.insert(ip);
        bool everyoneAsked = true;
        for (const auto& [other, lane] : lanes_)
            everyoneAsked = everyoneAsked && askedThisPass_.contains(other);
        if (everyoneAsked) {
            ++passes_;
            askedThisPass_.clear();
        }
        news_ = true;
    }
    wake_.notify_all();
}

// ---- one terminal ----

void TSyncWorker::SetChange(const QString& ip, bool on) {
    std::lock_guard g(changeLock_);
    if (on)
        changing_.insert(ip);
    else
        changing_.remove(ip);
    // Sent only when it changes: busy terminals would otherwise flood the window.
    const int shown = changing_.isEmpty() ? 0 : 1;
    if (changeShown_ == shown)
        return;
    changeShown_ = shown;
    emit ChangeIndicator(shown != 0);
}

bool TSyncWorker::PersonCreateQuietly(TZvFaceDriver& client, TAnsw_Person& person) {
    // A person the terminal holds already is no fault: it is replaced below.
    // After a refill the refill's creation and a trigger's creation of the
    // same person both reach the terminal, once each.
    const TFdOnErrorProc report = client.OnError();
    client.SetOnError([&report](const QString& ip, const QString& code, const QString& text) {
        if (code != kPersonExists && report)
            report(ip, code, text);
    });
    const auto restore = qScopeGuard([&] { client.SetOnError(report); });
    return client.PersonCreate(person);
}

void TSyncWorker::PointClient(TZvFaceDriver& client, const QString& ip) const {
    client.SetDrviverIp(ip);
    client.SetDrviverPass(TermPass());
}

QString TSyncWorker::KeyToPersonId(const QString& AcsKey) {
    QString id = AcsKey;
    id.remove(QLatin1Char('-'));
    id.remove(QLatin1Char('{'));
    id.remove(QLatin1Char('}'));
    return id;
}

std::uint8_t TSyncWorker::ProcessDriverRec(const QString& ip, TZvFaceDriver& client) {
    // Held for the whole change, so that a reconnection cannot free it meanwhile.
    const std::shared_ptr<TZvFaceIntegrationDriver> integr = integration_.Get();
    QString AcsKey, SHORT_FIO, IDENTIFIER;
    QByteArray PORTRET;
    int State = -1;
    if (integr) {
        if (const std::uint8_t paid = PayOwedRefill(*integr, ip, client); paid != RecNothing)
            return paid;
    }
    if (!integr || !integr->ProcessGetRec(ip, AcsKey, State, SHORT_FIO, IDENTIFIER, PORTRET, false)) {
        SetChange(ip, false);
        NoteDbFailure(integr ? integr->TakeNoAnswer() : QString());
        return RecDbFailure;
    }
    switch (State) {
    case -2:
        SetChange(ip, true);
        return RecApplied;
    case -1:
        SetChange(ip, false);
        return RecNothing;
    case 0:
        return RemovePerson(*integr, ip, AcsKey, client);
    case 1:
        return CreatePerson(*integr, ip, AcsKey, SHORT_FIO, IDENTIFIER, PORTRET, client);
    default:
        // Not a change this worker knows how to apply: no work, so the terminal
        // is not asked again at once because of it.
        SetChange(ip, false);
        return RecNothing;
    }
}

void TSyncWorker::NoteDbFailure(const QString& silent) {
    // A server that stopped answering is named on the status line as well.
    if (!silent.isEmpty()) {
        std::lock_guard g(lock_);
        noAnswer_ = silent;
    }
}

std::uint8_t TSyncWorker::PayOwedRefill(TZvFaceIntegrationDriver& integr, const QString& ip, TZvFaceDriver& client) {
    TOwedRefills* owed = owed_.load();
    // An object without a connection fails every call at once: its
    // ProcessGetRec below brings the reconnection, and the refill waits for it.
    if (!owed || !integr.HasDriver() || owed->State(ip) == TOwedRefills::TState::None)
        return RecNothing;
    SetChange(ip, true);
    PointClient(client, ip);
    const TOwedRefills::TResult paid = owed->Pay(ip, client, integr);
    using O = TOwedRefills::TOutcome;
    switch (paid.outcome) {
    case O::Done: {
        const QString text = QStringLiteral("Очередь терминала %1 наполнена заново после сбоя").arg(ip);
        log_.WriteLog(text, true);
        emit StatusText(text);
        return RecApplied;
    }
    case O::Superseded:
        return RecApplied;  // asked for again meanwhile: taken from the top next time
    case O::NothingOwed:
        SetChange(ip, false);
        return RecNothing;
    case O::Outage:
        SetChange(ip, false);
        NoteDbFailure(paid.text);
        return RecDbFailure;
    case O::Refused:
        SetChange(ip, false);
        return RecRefillLater;
    case O::WipeRefused:
    case O::WipeUnanswered:
    case O::WipeWaits:
    case O::DatabaseDown:
        break;
    }
    SetChange(ip, false);
    return RecTerminalLater;
}

std::uint8_t TSyncWorker::RemovePerson(TZvFaceIntegrationDriver& integr, const QString& ip, const QString& AcsKey,
                                       TZvFaceDriver& client) {
    SetChange(ip, true);
    PointClient(client, ip);
    const QString id = KeyToPersonId(AcsKey);
    // An empty id would address every person on the terminal.
    if (id.trimmed().isEmpty()) {
        integr.ProcessDelRec(ip, false);
        return RecApplied;
    }
    // Only this call's own code may decide about the row.
    client.SetLastErrCode(QString());
    if (!client.PersonDelete(id) && client.LastErrCode() == kNoConnection)
        return RecTerminalLater;
    integr.ProcessDelRec(ip, false);
    return RecApplied;
}

std::uint8_t TSyncWorker::CreatePerson(TZvFaceIntegrationDriver& integr, const QString& ip, const QString& AcsKey,
                                       const QString& SHORT_FIO, const QString& IDENTIFIER,
                                       const QByteArray& PORTRET, TZvFaceDriver& client) {
    SetChange(ip, true);
    PointClient(client, ip);
    // A change cut short by a stop is not done: its row stays for the next run.
    const quint64 refusedBefore = client.RefusedRequests();
    const auto done = [&] {
        if (client.RefusedRequests() != refusedBefore)
            return RecTerminalLater;
        integr.ProcessDelRec(ip, false);
        return RecApplied;
    };
    const QString id = KeyToPersonId(AcsKey);
    TAnsw_Person person;
    person.Id = id;
    person.Name = SHORT_FIO.isEmpty() ? AcsKey : SHORT_FIO;
    person.IdcardNum = IDENTIFIER;

    client.SetLastPersonName(SHORT_FIO);
    client.SetLastErrCode(QString());
    if (PersonCreateQuietly(client, person)) {
        client.SetLastPersonName(SHORT_FIO);
        client.SetLastErrCode(QString());
        if (client.FaceFromBytes(id, PORTRET))
            return done();
        if (client.LastErrCode() == kNoConnection)
            return RecTerminalLater;
        // A person without a face is of no use on the terminal.
        if (!id.isEmpty()) {
            client.SetLastErrCode(QString());
            client.PersonDelete(id);
        }
        return done();
    }

    const QString code = client.LastErrCode();
    if (code == kNoConnection)
        return RecTerminalLater;
    if (code == kPersonExists) {
        if (id.isEmpty()) {
            // Nothing can be deleted and recreated under an empty id: taking
            // the row again would only repeat this answer.
            integr.ProcessDelRec(ip, false);
            return RecApplied;
        }
        // The row stays: the next pass creates the person anew with the new data.
        client.SetLastErrCode(QString());
        return client.PersonDelete(id) ? RecApplied : RecTerminalLater;
    }
    if (!id.isEmpty()) {
        client.SetLastErrCode(QString());
        client.PersonDelete(id);
    }
    return done();
}

// ---- reconnection ----

bool TSyncWorker::ReconnectBd() {
    const TIntegrationSettings settings = ReconnectSettings();
    // Once the outage has been said, the attempts that fail like the first
    // one (and the calls on an object without a connection) add nothing to the log.
    auto next = settings.NewIntegration(
        [this](const QString& ip, const QString& code, const QString& text) {
            if (!outageSaid_)
                log_.LogDbError(ip, code, text);
        },
        opener_);
    // Connected and checked before it is put in place: while it connects, its
    // lock is held for up to the connect bound, and a user of the shared object
    // (a button on the window) must not wait on it. A failed object goes in
    // place all the same: it has no driver, so its next call fails at once and
    // brings the next attempt.
    QString msg;
    bool NeedConf = false;
    const bool connected = settings.CheckBd(*next, msg, NeedConf);
    integration_.Set(next);
    if (!connected) {
        if (!outageSaid_.exchange(true))
            log_.WriteLog(OutageText(Pauses().dbFailure), true);
        emit StatusText(QStringLiteral("Ошибка"));
        return false;
    }
    outageSaid_ = false;
    log_.WriteLog(QStringLiteral("Переподключение к базе"), true);
    emit StatusText(msg);
    emit DatabaseIndicator(true);
    return true;
}

}  // namespace zv
