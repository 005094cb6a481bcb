#include "ApplyConnect.h"

#include "Logger.h"
#include "SqlFault.h"

#include <QList>
#include <QMetaObject>
#include <QTimer>

#include <array>
#include <mutex>

namespace zv {

TDriver DriverFromLine(const QString& line) {
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    if (eq < 0)
        return {line, QString()};
    return {line.left(eq), line.mid(eq + 1)};
}

namespace {

// How the last connection attempt failed.
struct TOpenFailure {
    std::mutex lock;
    bool failed = false;
    bool wrongSettings = false;
};

// Connected, then a request failed: a fault that can pass (the server silent
// or busy, the connection reset, the statement ended by the server's own
// time-out, a lock of the ACS) is the database's; one the engine's codes do
// not tell is the database's while the connection no longer stands, anything
// else (a missing table, a right not granted) the settings'.
bool LostMeanwhile(TZvFaceIntegrationDriver& integr) {
    integr.TakeNoAnswer();
    if (const TSqlFault fault = integr.LastFault(); fault != TSqlFault::Other)
        return SqlFaultPasses(fault);
    return integr.HasDriver() && !integr.Ping();
}

}  // namespace

void TApplyConnect::Run(const std::atomic_bool& stop) {
    if (stop)
        return;
    const auto failure = std::make_shared<TOpenFailure>();
    TSqlOpener attempt = [inner = opener, failure](const SqlConnectParams& p) {
        try {
            return inner(p);
        } catch (const SqlError& e) {
            std::lock_guard g(failure->lock);
            failure->failed = true;
            failure->wrongSettings = SqlWrongSettings(SqlFamilyOfDriver(p.driverName), e);
            throw;
        } catch (...) {
            std::lock_guard g(failure->lock);
            failure->failed = true;
            failure->wrongSettings = true;
            throw;
        }
    };
    if (connecting) {
        attempt = [inner = attempt, flag = connecting](const SqlConnectParams& p) {
            *flag = true;
            const std::shared_ptr<void> ended(nullptr, [flag](void*) { *flag = false; });
            return inner(p);
        };
    }
    std::shared_ptr<TZvFaceIntegrationDriver> integr = settings.NewIntegration(onError, attempt);
    bool NeedConf = false;
    if (!settings.CheckBd(*integr, msg, NeedConf)) {
        {
            std::lock_guard g(failure->lock);
            if (failure->failed)
                transient = !failure->wrongSettings;
        }
        if (!failure->failed)
            transient = LostMeanwhile(*integr);
        // Kept as the current object all the same: its calls fail at once.
        integration = std::move(integr);
        return;
    }
    if (stop)
        return;
    connected = true;
    if (NeedConf) {
        if (integr->BDConfig()) {
            if (const QString notice = integr->ConfigNotice(); !notice.isEmpty())
                msg += "; " + notice;
        } else {
            configGaveWay = integr->GaveWay();
        }
    }
    for (const QString& line : kept) {
        if (stop)
            return;
        const TDriver d = DriverFromLine(line);
        integr->AddDriver(d.Ip);
        integr->UpdDriver(d);
        written << line;
    }
    if (stop)
        return;
    listed = integr->GetDrivers(drivers);
    if (!listed)
        transient = LostMeanwhile(*integr);
    integration = std::move(integr);
}

// ---- held reports ----

struct THeldReports::TState {
    TState(TLogger& l, bool h) : log(l), holding(h) {}
    TLogger& log;
    std::mutex lock;
    bool holding;
    QList<std::array<QString, 3>> reports;
};

THeldReports::THeldReports(TLogger& log, bool holding) : state_(std::make_shared<TState>(log, holding)) {}

TFdOnErrorProc THeldReports::Handler() const {
    return [state = state_](const QString& ip, const QString& code, const QString& text) {
        {
            std::lock_guard g(state->lock);
            if (state->holding) {
                state->reports.append({ip, code, text});
                return;
            }
        }
        state->log.LogDbError(ip, code, text);
    };
}

void THeldReports::Release(bool drop) {
    QList<std::array<QString, 3>> reports;
    {
        std::lock_guard g(state_->lock);
        state_->holding = false;
        reports.swap(state_->reports);
    }
    if (!drop)
        for (const auto& r : std::as_const(reports))
            state_->log.LogDbError(r[0], r[1], r[2]);
}

// ---- the apply's retry ----

TApplyRetry::TApplyRetry(TLogger& log, int pauseSeconds, std::function<bool()> busy, std::function<void()> again,
                         QObject* parent)
    : QObject(parent),
      log_(log),
      pauseSeconds_(qMax(1, pauseSeconds)),
      busy_(std::move(busy)),
      again_(std::move(again)),
      timer_(new QTimer(this)) {
    timer_->setSingleShot(true);
    connect(timer_, &QTimer::timeout, this, &TApplyRetry::Due);
}

QString TApplyRetry::RetryText(int seconds) {
    return QStringLiteral("Ошибка: нет связи с БД, повторная попытка подключения каждые %1 с").arg(seconds);
}

QString TApplyRetry::RestoredText() {
    return QStringLiteral("Связь с БД восстановлена, настройки применены");
}

TFdOnErrorProc TApplyRetry::Reports(bool retry) {
    timer_->stop();
    // A repeated attempt holds back what it reports until it is known whether
    // that is only the outage again, said once already.
    held_ = std::make_unique<THeldReports>(log_, retry);
    return held_->Handler();
}

void TApplyRetry::Reported(bool failed, bool transient) {
    if (held_)
        held_->Release(failed && transient && outage_);
}

void TApplyRetry::Ended(bool failed, bool transient) {
    if (failed && transient) {
        // The database's failure, not the settings': tried again after the
        // worker's pause, for as long as it takes, said once.
        if (!outage_)
            log_.WriteLog(RetryText(), true);
        outage_ = true;
        timer_->start(pauseSeconds_ * 1000);
        return;
    }
    if (!failed && outage_)
        log_.WriteLog(RestoredText(), true);
    outage_ = false;
}

void TApplyRetry::Stop() {
    timer_->stop();
    outage_ = false;
}

bool TApplyRetry::Pending() const {
    return timer_->isActive();
}

void TApplyRetry::Due() {
    // A command of the user goes first; the attempt follows it.
    if (busy_()) {
        timer_->start(1000);
        return;
    }
    again_();
}

// ---- the schema steps' retry ----

namespace {

// The longest pause between two attempts, in pauses.
constexpr int kLongestPauses = 16;

}  // namespace

TSchemaRetry::TSchemaRetry(TLogger& log, int pauseSeconds, TSqlOpener opener, QObject* parent)
    : QObject(parent),
      log_(log),
      pauseSeconds_(qMax(1, pauseSeconds)),
      opener_(std::move(opener)),
      timer_(new QTimer(this)) {
    timer_->setSingleShot(true);
    connect(timer_, &QTimer::timeout, this, &TSchemaRetry::Attempt);
}

TSchemaRetry::~TSchemaRetry() {
    Stop();
    Join();
}

QString TSchemaRetry::PendingText(TStep step, int seconds) {
    return (step == TStep::Config ? QStringLiteral("Конфигурирование БД отложено")
                                  : QStringLiteral("Удаление служебной информации из БД отложено")) +
           QStringLiteral(": таблицы СКУД заняты её транзакциями, повторная попытка через %1 с").arg(seconds);
}

QString TSchemaRetry::DoneText(TStep step) {
    return step == TStep::Config ? QStringLiteral("Конфигурирование БД завершено")
                                 : QStringLiteral("Служебная информация удалена из БД");
}

void TSchemaRetry::Start(TStep step, const TIntegrationSettings& settings) {
    Stop();
    ++generation_;
    step_ = step;
    settings_ = settings;
    stopped_ = false;
    nextPause_ = pauseSeconds_;
    log_.WriteLog(PendingText(step, nextPause_), true);
    timer_->start(nextPause_ * 1000);
}

void TSchemaRetry::Stop() {
    stopped_ = true;
    timer_->stop();
    stop_->store(true);
}

void TSchemaRetry::Join() {
    if (thread_.joinable())
        thread_.join();
}

bool TSchemaRetry::Pending() const {
    return timer_->isActive() || Running();
}

void TSchemaRetry::Attempt() {
    if (stopped_)
        return;
    // The attempt of a retrying stopped meanwhile is still ending.
    if (Running()) {
        timer_->start(1000);
        return;
    }
    Join();
    stop_ = std::make_shared<std::atomic_bool>(false);
    running_->store(true);
    // What an attempt that gives way again reports was said already.
    auto held = std::make_shared<THeldReports>(log_, true);
    thread_ = std::thread([this, held, step = step_, settings = settings_, opener = opener_, stop = stop_,
                           running = running_, generation = generation_] {
        TOutcome outcome = TOutcome::Failed;
        try {
            const auto integr = settings.NewIntegration(held->Handler(), opener);
            QString msg;
            bool NeedConf = false;
            if (*stop)
                outcome = TOutcome::Stopped;
            else if (!settings.CheckBd(*integr, msg, NeedConf))
                outcome = TOutcome::Again;  // the database's outage is the worker's to say
            else if (*stop)
                outcome = TOutcome::Stopped;
            else if (step == TStep::Config ? !NeedConf || integr->BDConfig() : integr->BDClear())
                outcome = TOutcome::Done;
            else
                outcome = integr->GaveWay() ? TOutcome::Again : TOutcome::Failed;
        } catch (...) {
            outcome = TOutcome::Failed;
        }
        running->store(false);
        // Queued to this object's thread; dropped if it has gone meanwhile.
        QMetaObject::invokeMethod(
            this, [=, this] { Finished(outcome, held, step, generation); }, Qt::QueuedConnection);
    });
}

void TSchemaRetry::Finished(TOutcome outcome, const std::shared_ptr<THeldReports>& held, TStep step,
                            quint64 generation) {
    held->Release(outcome == TOutcome::Again || outcome == TOutcome::Stopped);
    // An attempt of a retrying that has ended since changes nothing of the one now.
    const bool current = generation == generation_;
    switch (outcome) {
    case TOutcome::Done:
        log_.WriteLog(DoneText(step), true);
        if (current) {
            stopped_ = true;
            emit Completed();
        }
        return;
    case TOutcome::Again:
        if (stopped_ || !current)
            return;
        nextPause_ = qMin(nextPause_ * 2, pauseSeconds_ * kLongestPauses);
        timer_->start(nextPause_ * 1000);
        return;
    case TOutcome::Stopped:
    case TOutcome::Failed:
        if (current)
            stopped_ = true;
        return;
    }
}

}  // namespace zv
