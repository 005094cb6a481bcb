#include "SyncWorker.h"

#include "Logger.h"

#include <chrono>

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
    std::lock_guard g(snapshotLock_);
    terminals_ = ips;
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
        std::lock_guard g(waitLock_);
        stop_ = true;
    }
    wake_.notify_all();
}

void TSyncWorker::StopAndJoin() {
    RequestStop();
    wait();
}

void TSyncWorker::WaitSec(int n) {
    std::unique_lock l(waitLock_);
    wake_.wait_for(l, std::chrono::seconds(n), [this] { return stop_.load(); });
}

void TSyncWorker::run() {
    changeShown_ = -1;
    TZvFaceDriver client(kClientTimeoutMs);
    client.SetOnError(
        [this](const QString& ip, const QString& code, const QString& text) { log_.LogProcessError(ip, code, text); });
    client.SetCheckPhoto(true);
    while (!StopRequested()) {
        try {
            const bool busy = OnePass(client);
            if (!busy && !StopRequested())
                WaitSec(Pauses().idle);
        } catch (...) {
            log_.LogCurrentException();
            if (!StopRequested())
                WaitSec(Pauses().passFailure);
        }
    }
}

bool TSyncWorker::OnePass(TZvFaceDriver& client) {
    bool busy = false;
    // Terminals added or removed meanwhile count from the next pass on.
    for (const QString& ip : Terminals()) {
        if (StopRequested())
            return busy;
        if (ip.trimmed().isEmpty())
            continue;
        const std::uint8_t result = ProcessDriverRec(ip, client);
        if (StopRequested())
            return busy;
        switch (result) {
        case RecApplied:
            busy = true;
            break;
        case RecDbFailure:
            emit DatabaseIndicator(false);
            WaitSec(Pauses().dbFailure);
            ReconnectBd();
            busy = true;
            break;
        default:
            break;
        }
    }
    ++passes_;
    return busy;
}

// ---- one terminal ----

void TSyncWorker::SetChange(bool on) {
    // Sent only when it changes: a busy pass would otherwise flood the window.
    if (changeShown_ == int(on))
        return;
    changeShown_ = int(on);
    emit ChangeIndicator(on);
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
    SetChange(false);
    // Held for the whole change, so that a reconnection cannot free it meanwhile.
    const std::shared_ptr<TZvFaceIntegrationDriver> integr = integration_.Get();
    if (!integr)
        return RecDbFailure;
    QString AcsKey, SHORT_FIO, IDENTIFIER;
    QByteArray PORTRET;
    int State = -1;
    if (!integr->ProcessGetRec(ip, AcsKey, State, SHORT_FIO, IDENTIFIER, PORTRET, false))
        return RecDbFailure;
    switch (State) {
    case -2:
        SetChange(true);
        return RecApplied;
    case -1:
        SetChange(false);
        return RecNothing;
    case 0:
        return RemovePerson(*integr, ip, AcsKey, client);
    case 1:
        return CreatePerson(*integr, ip, AcsKey, SHORT_FIO, IDENTIFIER, PORTRET, client);
    default:
        // Not a change this worker knows how to apply: no work, so no pass
        // follows at once because of it.
        return RecNothing;
    }
}

std::uint8_t TSyncWorker::RemovePerson(TZvFaceIntegrationDriver& integr, const QString& ip, const QString& AcsKey,
                                       TZvFaceDriver& client) {
    SetChange(true);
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
    SetChange(true);
    PointClient(client, ip);
    const QString id = KeyToPersonId(AcsKey);
    TAnsw_Person person;
    person.Id = id;
    person.Name = SHORT_FIO.isEmpty() ? AcsKey : SHORT_FIO;
    person.IdcardNum = IDENTIFIER;

    client.SetLastPersonName(SHORT_FIO);
    client.SetLastErrCode(QString());
    if (client.PersonCreate(person)) {
        client.SetLastPersonName(SHORT_FIO);
        client.SetLastErrCode(QString());
        if (client.FaceFromBytes(id, PORTRET)) {
            integr.ProcessDelRec(ip, false);
            return RecApplied;
        }
        if (client.LastErrCode() == kNoConnection)
            return RecTerminalLater;
        // A person without a face is of no use on the terminal.
        if (!id.isEmpty()) {
            client.SetLastErrCode(QString());
            client.PersonDelete(id);
        }
        integr.ProcessDelRec(ip, false);
        return RecApplied;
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
    integr.ProcessDelRec(ip, false);
    return RecApplied;
}

// ---- reconnection ----

bool TSyncWorker::ReconnectBd() {
    const TIntegrationSettings settings = ReconnectSettings();
    auto next = settings.NewIntegration(
        [this](const QString& ip, const QString& code, const QString& text) { log_.LogDbError(ip, code, text); },
        opener_);
    // In place before connecting: a failed connection leaves an object without
    // a driver, whose next call fails at once and brings the next attempt.
    integration_.Set(next);
    QString msg;
    bool NeedConf = false;
    if (!settings.CheckBd(*next, msg, NeedConf)) {
        emit StatusText(QStringLiteral("Ошибка"));
        return false;
    }
    log_.WriteLog(QStringLiteral("Переподключение к базе"), true);
    emit StatusText(msg);
    emit DatabaseIndicator(true);
    return true;
}

}  // namespace zv
