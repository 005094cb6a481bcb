/*
 * Puts the kind-specific ACS driver behind one facade. CheckBd opens the session or sessions
 * through the injected opener, builds the driver from the registry and pushes the stored settings
 * into it. Every later operation goes through Run, which holds FLock, turns any exception into a
 * report, drains session notices and fires OnError after unlocking. BDConfig, BDClear, SyncDriver
 * and BolidAddCode put the open sessions under SqlLongRequests for as long as they run. Failure
 * details are kept under a second mutex, so TakeNoAnswer and LastFault need not wait for a running
 * operation to finish.
 */
#include "ZvFaceIntegrationDriver.h"

#include "AcsDriverRegistry.h"
#include "SqlFault.h"

#include <QScopeGuard>

#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>

namespace zv {

namespace {

// This is the default code: Run substitutes it for any report whose code is empty, and
// CurrentFailure uses it for every failure except EAcsRefused.
const QString kErrBase = QStringLiteral("ErrBase");

// The fixed texts of the failed operations (the `ip` of an error event).
const QString kOpConnect = QStringLiteral("Ошибка подключения к БД");
// BDConfig and BDClear share this text, so a handler cannot tell from it alone which of the two
// failed.
const QString kOpConfig = QStringLiteral("Ошибка конфигурирования БД");
const QString kOpConfigDone = QStringLiteral("Конфигурирование БД");
// A report that is no failure: the database stays up.
const QString kNotice = QStringLiteral("Info");
// Labels the notices drained from both sessions at the end of every Run, whatever operation ran.
const QString kOpSessionNotice = QStringLiteral("Сеанс БД");
const QString kOpGetDrivers = QStringLiteral("Ошибка получения драйверов");
const QString kOpAddDriver = QStringLiteral("Ошибка добавления драйвера");
const QString kOpDelDriver = QStringLiteral("Ошибка удаления драйвера");
const QString kOpUpdDriver = QStringLiteral("Ошибка обновления драйвера");
const QString kOpSyncDriver = QStringLiteral("Ошибка синхронизации драйвера");
const QString kOpGetRec = QStringLiteral("Ошибка ProcessGetRec");
const QString kOpDelRec = QStringLiteral("Ошибка ProcessDelRec");
const QString kOpAddCode = QStringLiteral("Ошибка формирования доп. кода");

// SetGuestGr and CheckBd forward the guest-group setting only for these two kinds; every other
// kind keeps it unused.
bool TakesGuestGr(TFdDriverType kind) {
    return kind == TFdDriverType::FdPerco || kind == TFdDriverType::FdPercoW;
}

// Only Bolid receives the additional-code setting; other kinds store FBolidCodeAddProp without
// forwarding it.
bool TakesCodeAdd(TFdDriverType kind) {
    return kind == TFdDriverType::FdBolid;
}

// The installation, the refill and the code job may run long where the server
// does not bound a statement itself (Firebird): they wait for its answer under
// the long bound.
class TLongRequests {
public:
    // A null session is skipped, so a kind with one database still builds the bound. Each engaged
    // SqlLongRequests lives exactly as long as this object, which is the scope of the operation
    // that declares it.
    TLongRequests(SqlSession* first, SqlSession* second) {
        if (first)
            first_.emplace(*first);
        if (second)
            second_.emplace(*second);
    }

private:
    std::optional<SqlLongRequests> first_;
    std::optional<SqlLongRequests> second_;
};

}  // namespace

// The family depends only on the kind's driver name, so it is derived once from ConnectParams with
// empty server and credentials; FdSigur, for example, gives the name "MySQL".
TZvFaceIntegrationDriver::TZvFaceIntegrationDriver(TFdDriverType DriverType, TSqlOpener opener)
    : FDriverType(DriverType),
      FFamily(SqlFamilyOfDriver(ConnectParams(DriverType, QString(), QString(), QString(), QString()).driverName)),
      FOpener(std::move(opener)) {}

TZvFaceIntegrationDriver::~TZvFaceIntegrationDriver() = default;

SqlConnectParams TZvFaceIntegrationDriver::ConnectParams(TFdDriverType kind, const QString& Server,
                                                         const QString& Database, const QString& UserName,
                                                         const QString& Password) {
    using K = TFdDriverType;
    SqlConnectParams p;
    p.database = Database;
    // Only FdNone, the local MSAcc database, leaves userSet false and carries no user name or
    // password.
    p.userSet = kind != K::FdNone;
    if (p.userSet) {
        p.userName = UserName;
        p.password = Password;
    }
    // The server part is built for every kind, but only the MySQL, MSSQL and PG branches put it
    // into extra; the Firebird branches pass no server here.
    const QString server = "Server=" + Server;
    switch (kind) {
    case K::FdNone:
        p.driverName = "MSAcc";
        break;
    case K::FdPerco:
    case K::FdTSS:
    case K::Fdkodos:
    case K::Fdbast:
    case K::FdEra:
        p.driverName = "FB";
        p.extra = {"CharacterSet=WIN1251"};
        break;
    case K::FdElectra:
        p.driverName = "FB";
        p.extra = {"SQLDialect=1"};
        break;
    case K::FdSigur:
        p.driverName = "MySQL";
        // Sigur and PERCo-Web both use MySQL but differ in port and character-set name.
        p.extra = {server, "LoginTimeout=5", "Port=3305", "CharacterSet=cp1251"};
        break;
    case K::FdPercoW:
        p.driverName = "MySQL";
        p.extra = {server, "LoginTimeout=5", "Port=49001", "CharacterSet=WIN1251"};
        break;
    case K::FdItv:
    case K::FdParsec:
    case K::FdBolid:
    case K::FdOctagram:
    case K::FdHoneywell:
    case K::FdItrium:
    case K::FdKodosSql:
        p.driverName = "MSSQL";
        p.extra = {server, "LoginTimeout=5"};
        break;
    case K::Fdbast2:
        p.driverName = "PG";
        p.extra = {server, "Port=5432", "LoginTimeout=5"};
        break;
    }
    // Every kind gets the same 8-second command time-out.
    p.commandTimeoutMs = 8000;
    return p;
}

// ---- properties ----

TFdOnErrorProc TZvFaceIntegrationDriver::OnError() const {
    // The handler is returned as a copy under the lock, so the caller can invoke it without
    // holding FLock.
    std::lock_guard g(FLock);
    return FOnErrorProc;
}

void TZvFaceIntegrationDriver::SetOnError(TFdOnErrorProc handler) {
    std::lock_guard g(FLock);
    FOnErrorProc = std::move(handler);
}

// The value is stored even without a driver, and CheckBd applies it to the driver it creates; with
// a driver it is also forwarded at once.
void TZvFaceIntegrationDriver::SetPhotoDir(const QString& v) {
    std::lock_guard g(FLock);
    FDir = v;
    if (FDriver)
        FDriver->SetPhotoDir(v);
}

void TZvFaceIntegrationDriver::SetWigType(std::uint8_t v) {
    std::lock_guard g(FLock);
    FWig = v;
    if (FDriver)
        FDriver->SetWigType(v);
}

void TZvFaceIntegrationDriver::SetGuestGr(bool v) {
    std::lock_guard g(FLock);
    FGuestGr = v;
    // FGuestGr is kept for every kind but reaches the driver only for the PERCo kinds.
    if (FDriver && TakesGuestGr(FDriverType))
        FDriver->SetGuestGr(v);
}

void TZvFaceIntegrationDriver::SetBolidCodeAddProp(bool v) {
    std::lock_guard g(FLock);
    FBolidCodeAddProp = v;
    if (FDriver && TakesCodeAdd(FDriverType))
        FDriver->SetCodeAdd(v);
}

// Stores nothing: no other method here reads a photo-logging flag.
void TZvFaceIntegrationDriver::SetLogPhoto(bool) {}

bool TZvFaceIntegrationDriver::HasDriver() const {
    std::lock_guard g(FLock);
    return FDriver != nullptr;
}

// ---- the frame of every operation ----

TZvFaceIntegrationDriver::TReport TZvFaceIntegrationDriver::CurrentFailure(const QString& op) {
    // Must be called only from inside a catch block, because the bare throw rethrows the exception
    // being handled; with none active, std::terminate ends the program. EAcsRefused is tried
    // first, so it keeps kAcsSkipCode even if it would also match a later handler.
    try {
        throw;
    } catch (const EAcsRefused& e) {
        return {op, kAcsSkipCode, e.text()};
    } catch (const SqlError& e) {
        return {op, kErrBase, e.text()};
    } catch (const EAcsDataError& e) {
        return {op, kErrBase, e.text()};
    } catch (const std::exception& e) {
        // The what() text is decoded as UTF-8.
        return {op, kErrBase, QString::fromUtf8(e.what())};
    } catch (...) {
        return {op, kErrBase, QStringLiteral("Неизвестная ошибка")};
    }
}

template <class F>
bool TZvFaceIntegrationDriver::Run(const QString& op, F&& body) {
    TReports reports;
    TFdOnErrorProc handler;
    bool result = false;
    {
        std::lock_guard g(FLock);
        try {
            // The body runs with FLock held, may push its own reports and returns the operation's
            // result.
            result = body(reports);
        } catch (const SqlNoAnswer& e) {
            reports.push_back(CurrentFailure(op));
            result = false;
            // FNoAnswerLock is taken only briefly inside FLock, and TakeNoAnswer and LastFault
            // never take FLock, so they wait at most for this short section.
            std::lock_guard n(FNoAnswerLock);
            FNoAnswer = e.text();
            FLastFault = SqlFaultOf(FFamily, e);
        } catch (const SqlError& e) {
            reports.push_back(CurrentFailure(op));
            result = false;
            std::lock_guard n(FNoAnswerLock);
            FLastFault = SqlFaultOf(FFamily, e);
        } catch (...) {
            reports.push_back(CurrentFailure(op));
            result = false;
            std::lock_guard n(FNoAnswerLock);
            // A non-SQL failure resets the last fault to Other; a successful operation leaves
            // FLastFault unchanged.
            FLastFault = TSqlFault::Other;
        }
        // What the sessions have the user know (a server-side bound their server refused).
        for (SqlSession* s : {FDConnection.get(), FDConnection2.get()})
            if (s)
                for (const QString& notice : s->takeNotices())
                    reports.push_back({kOpSessionNotice, kNotice, notice});
        // The handler is copied under the lock, so a SetOnError during dispatch does not affect
        // this batch of reports.
        handler = FOnErrorProc;
    }
    // Reports are dropped when no handler is set, and each report with an empty code is sent with
    // ErrBase.
    if (handler) {
        for (const TReport& r : reports)
            handler(r.op, r.code.isEmpty() ? kErrBase : r.code, r.text);
    }
    return result;
}

template <class F>
bool TZvFaceIntegrationDriver::NotingGaveWay(F&& change) {
    try {
        // On success FGaveWay keeps the false value that BDConfig and BDClear set before calling
        // this.
        return change();
    } catch (const SqlError& e) {
        // Records whether the SQL failure was a lock conflict, and false when there is no session.
        // The exception is rethrown so that Run still reports it; non-SQL exceptions pass through
        // without touching FGaveWay.
        FGaveWay = FDConnection && SqlLockConflict(FDConnection->family(), e);
        throw;
    }
}

// Throws instead of returning null, so an operation called before a successful CheckBd fails
// through Run with this text in an ErrBase report.
TZvAcsDriver& TZvFaceIntegrationDriver::Driver() const {
    if (!FDriver)
        throw std::runtime_error("Драйвер СКУД не создан: нет подключения к БД");
    return *FDriver;
}

QString TZvFaceIntegrationDriver::TakeNoAnswer() {
    std::lock_guard n(FNoAnswerLock);
    // std::exchange returns the text and empties it in one locked step, so each no-answer text is
    // handed out once.
    return std::exchange(FNoAnswer, QString());
}

TSqlFault TZvFaceIntegrationDriver::LastFault() {
    std::lock_guard n(FNoAnswerLock);
    return FLastFault;
}

// ---- operations ----

bool TZvFaceIntegrationDriver::CheckBd(const QString& Server, const QString& Database, const QString& Database2,
                                       const QString& UserName, const QString& Password, QString& msg,
                                       bool& NeedConf) {
    return Run(kOpConnect, [&](TReports&) {
        // For FdNone an empty database name succeeds without opening anything and leaves any
        // existing driver and sessions in place.
        if (FDriverType == TFdDriverType::FdNone) {
            msg.clear();
            if (Database.isEmpty())
                return true;
        }
        // The driver goes before the sessions it borrows, and both sessions are dropped before
        // reopening, so a failed reconnect leaves no driver and no old session behind.
        FDriver.reset();
        FDConnection2.reset();
        FDConnection.reset();
        FDConnection = FOpener(ConnectParams(FDriverType, Server, Database, UserName, Password));
        // Only Era opens a second database, Database2, with the same server and credentials; every
        // other kind ignores Database2.
        if (FDriverType == TFdDriverType::FdEra)
            FDConnection2 = FOpener(ConnectParams(FDriverType, Server, Database2, UserName, Password));
        // A null session from the opener is turned into an exception, so it ends in the same
        // failure report as a throwing opener.
        if (!FDConnection || (FDriverType == TFdDriverType::FdEra && !FDConnection2))
            throw std::runtime_error("Соединение с БД не открыто");

        // A kind with no registered factory throws with its numeric value; Fdbast2, for example,
        // gives 9.
        const TAcsDriverFactory factory = TAcsDriverRegistry::Instance().Find(FDriverType);
        if (!factory)
            throw std::runtime_error("Нет драйвера для типа СКУД " +
                                     std::to_string(static_cast<int>(FDriverType)));
        // The stored settings are pushed right after creation, so values set before CheckBd take
        // effect on the new driver.
        FDriver = factory(*FDConnection, FDConnection2.get());
        FDriver->SetPhotoDir(FDir);
        FDriver->SetWigType(FWig);
        if (TakesGuestGr(FDriverType))
            FDriver->SetGuestGr(FGuestGr);
        if (TakesCodeAdd(FDriverType))
            FDriver->SetCodeAdd(FBolidCodeAddProp);
        return FDriver->CheckBd(msg, NeedConf);
    });
}

bool TZvFaceIntegrationDriver::BDConfig() {
    return Run(kOpConfig, [&](TReports& reports) {
        // Cleared first, so ConfigNotice and GaveWay describe only this call, even when it fails
        // or returns early for FdNone.
        FConfigNotice.clear();
        FGaveWay = false;
        if (FDriverType == TFdDriverType::FdNone)
            return true;
        const TLongRequests bound(FDConnection.get(), FDConnection2.get());
        TZvAcsDriver& d = Driver();
        // What the driver noted goes out also when the configuration then fails.
        const auto notes = qScopeGuard([&] {
            for (const QString& n : d.TakeNotes())
                reports.push_back({kOpConfig, kAcsNoteCode, n});
        });
        const bool ok = NotingGaveWay([&] { return d.BDConfig(); });
        // Reached only when no exception was thrown; a false result still publishes the notice.
        FConfigNotice = d.TakeNotice();
        if (!FConfigNotice.isEmpty())
            reports.push_back({kOpConfigDone, kNotice, FConfigNotice});
        return ok;
    });
}

QString TZvFaceIntegrationDriver::ConfigNotice() const {
    std::lock_guard g(FLock);
    return FConfigNotice;
}

bool TZvFaceIntegrationDriver::BDClear() {
    return Run(kOpConfig, [&](TReports&) {
        FGaveWay = false;
        // Unlike BDConfig, the bound is taken before the FdNone test here. The driver's BDClear
        // gets false, where BolidAddCode passes true.
        const TLongRequests bound(FDConnection.get(), FDConnection2.get());
        return FDriverType == TFdDriverType::FdNone || NotingGaveWay([&] { return Driver().BDClear(false); });
    });
}

bool TZvFaceIntegrationDriver::GaveWay() const {
    std::lock_guard g(FLock);
    return FGaveWay;
}

// This and the next three methods forward straight to the driver; with no driver, Driver() throws
// and they return false with an ErrBase report.
bool TZvFaceIntegrationDriver::GetDrivers(QStringList& Drv) {
    return Run(kOpGetDrivers, [&](TReports&) { return Driver().GetDrivers(Drv); });
}

bool TZvFaceIntegrationDriver::AddDriver(const QString& Drv) {
    return Run(kOpAddDriver, [&](TReports&) { return Driver().AddDriver(Drv); });
}

bool TZvFaceIntegrationDriver::DelDriver(const QString& Drv) {
    return Run(kOpDelDriver, [&](TReports&) { return Driver().DelDriver(Drv); });
}

bool TZvFaceIntegrationDriver::UpdDriver(const TDriver& Drv) {
    return Run(kOpUpdDriver, [&](TReports&) { return Driver().UpdDriver(Drv); });
}

bool TZvFaceIntegrationDriver::SyncDriver(const QString& Drv) {
    return Run(kOpSyncDriver, [&](TReports& reports) {
        // The bound is taken even for FdNone, which then succeeds without needing a driver.
        const TLongRequests bound(FDConnection.get(), FDConnection2.get());
        if (FDriverType == TFdDriverType::FdNone)
            return true;
        TZvAcsDriver& d = Driver();
        // What the refill noted beside its result (an after-step left undone).
        const auto notes = qScopeGuard([&] {
            for (const QString& n : d.TakeNotes())
                reports.push_back({kOpSyncDriver, kAcsNoteCode, n});
        });
        return d.SyncDriver(Drv);
    });
}

bool TZvFaceIntegrationDriver::ProcessGetRec(const QString& Drv, QString& AcsKey, int& State, QString& SHORT_FIO,
                                             QString& IDENTIFIER, QByteArray& PORTRET, bool) {
    return Run(kOpGetRec, [&](TReports& reports) {
        // The local list has no queue: nothing is ever handed out there.
        if (FDriverType == TFdDriverType::FdNone) {
            // State -1 tells the caller that nothing is queued; the other out parameters are left
            // as they were passed in.
            State = -1;
            return true;
        }
        const bool ok = Driver().ProcessGetRec(Drv, AcsKey, State, SHORT_FIO, IDENTIFIER, PORTRET);
        // TakeSkip is asked only when ProcessGetRec returned normally. A skip is reported with the
        // driver's own code (ErrBase if that is empty) while the call itself still returns ok.
        if (const auto skip = FDriver->TakeSkip())
            reports.push_back({kOpGetRec, skip->code, skip->text});
        return ok;
    });
}

// IsPhoto is ignored, and FdNone succeeds without a driver.
bool TZvFaceIntegrationDriver::ProcessDelRec(const QString& Drv, bool) {
    return Run(kOpDelRec,
               [&](TReports&) { return FDriverType == TFdDriverType::FdNone || Driver().ProcessDelRec(Drv); });
}

bool TZvFaceIntegrationDriver::BolidAddCode(int Typ) {
    return Run(kOpAddCode, [&](TReports& reports) {
        // Every other kind succeeds without doing anything, even without a driver.
        if (FDriverType != TFdDriverType::FdBolid)
            return true;
        TZvAcsDriver& d = Driver();
        const TLongRequests bound(FDConnection.get(), FDConnection2.get());
        bool result = false;
        std::optional<TReport> failure;
        // Triggers that stayed (the ACS held their tables) are named in the
        // report; the codes are written all the same, each then merely renewed.
        try {
            // The return value of the clear is ignored; only a throw counts, and it becomes the
            // first failure.
            d.BDClear(true);
        } catch (...) {
            failure = CurrentFailure(kOpAddCode);
        }
        try {
            // Runs even when the clear threw. Its failure text is appended after the earlier one
            // with "; ", giving for example "A; B".
            result = d.AddCode(Typ);
        } catch (...) {
            const TReport code = CurrentFailure(kOpAddCode);
            // A merged report keeps the first failure's op and code; only its text grows.
            if (failure)
                failure->text += "; " + code.text;
            else
                failure = code;
        }
        // The triggers were dropped for the code job: they come back whatever it did.
        try {
            // The restore runs whatever happened before, and its return value is ignored. If
            // AddCode succeeded and the restore threw, the call reports the failure and still
            // returns true.
            d.BDConfig();
        } catch (...) {
            const TReport restore = CurrentFailure(kOpAddCode);
            if (failure)
                failure->text += "; " + restore.text;
            else
                failure = restore;
        }
        // One operation failed: one report, whichever of its steps failed.
        if (failure)
            reports.push_back(*failure);
        return result;
    });
}

// Always succeeds without touching the lock or the database; both arguments are ignored.
bool TZvFaceIntegrationDriver::AddLog(const TDriver&, const QStringList&) {
    return true;
}

bool TZvFaceIntegrationDriver::Ping() {
    // FdNone answers before locking, so it returns even while another operation holds FLock.
    if (FDriverType == TFdDriverType::FdNone)
        return true;
    std::lock_guard g(FLock);
    try {
        // A kind with a second database (Era) stands only with both.
        return FDConnection && FDConnection->ping() && (!FDConnection2 || FDConnection2->ping());
    } catch (...) {
        // Any exception from ping counts as not alive. Ping bypasses Run, so nothing reaches
        // OnError or LastFault.
        return false;
    }
}

}  // namespace zv
