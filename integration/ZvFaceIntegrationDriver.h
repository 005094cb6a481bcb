// The one object through which the application reaches the database of the
// chosen ACS: it connects with the parameters of its kind, creates the kind's
// driver and forwards every operation to it. Callers only ever see Booleans;
// every failure is reported once through OnError.
//
// The UI thread and the synchronisation worker share one object (held by
// std::shared_ptr); an internal mutex serialises its operations. OnError is
// called after that mutex is released, so a handler may call back.
#pragma once

#include "AcsDriver.h"
#include "SqlFault.h"
#include "SqlSession.h"
#include "ZfFaceIntegrationDriverType.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace zv {

// Opens a database session; SqlOpen in the application, a fake in tests.
using TSqlOpener = std::function<std::unique_ptr<SqlSession>(const SqlConnectParams&)>;

class TZvFaceIntegrationDriver {
public:
    explicit TZvFaceIntegrationDriver(TFdDriverType DriverType, TSqlOpener opener = SqlOpen);
    ~TZvFaceIntegrationDriver();
    TZvFaceIntegrationDriver(const TZvFaceIntegrationDriver&) = delete;
    TZvFaceIntegrationDriver& operator=(const TZvFaceIntegrationDriver&) = delete;

    // What the kind connects to: driver name, user, extra parameters in order, time-out.
    static SqlConnectParams ConnectParams(TFdDriverType kind, const QString& Server, const QString& Database,
                                          const QString& UserName, const QString& Password);

    TFdOnErrorProc OnError() const;
    void SetOnError(TFdOnErrorProc handler);
    TFdDriverType DriverType() const { return FDriverType; }

    // Settings kept here and handed to the driver, whether it exists yet or not.
    void SetPhotoDir(const QString& v);
    void SetWigType(std::uint8_t v);
    void SetGuestGr(bool v);           // PERCo and PERCo-Web drivers only
    void SetBolidCodeAddProp(bool v);  // Bolid driver only
    void SetLogPhoto(bool v);          // photo logging belongs to the main window

    // Whether CheckBd left a driver object (tests and diagnostics).
    bool HasDriver() const;

    bool CheckBd(const QString& Server, const QString& Database, const QString& Database2, const QString& UserName,
                 const QString& Password, QString& msg, bool& NeedConf);
    bool BDConfig();
    // What the last BDConfig has the user know besides a failure (also
    // reported through OnError); empty: nothing.
    QString ConfigNotice() const;
    bool BDClear();
    // The last BDConfig or BDClear failed only because the ACS's transactions
    // held what it needed (it gave way, changing nothing, or leaving only what
    // they held): trying it again later can complete it.
    bool GaveWay() const;
    bool GetDrivers(QStringList& Drv);
    bool AddDriver(const QString& Drv);
    bool DelDriver(const QString& Drv);
    bool UpdDriver(const TDriver& Drv);
    bool SyncDriver(const QString& Drv);
    bool ProcessGetRec(const QString& Drv, QString& AcsKey, int& State, QString& SHORT_FIO, QString& IDENTIFIER,
                       QByteArray& PORTRET, bool IsPhoto);
    bool ProcessDelRec(const QString& Drv, bool IsPhoto);
    // Typ: 0 additional code, 1 additional card, 2 codes normalised to three bytes.
    bool BolidAddCode(int Typ);
    bool AddLog(const TDriver& Drv, const QStringList& Data);
    bool Ping();
    // The text of the last request given up because the server did not answer,
    // and empty from then on; empty when none was.
    QString TakeNoAnswer();
    // What the engine's failure that ended the last failed operation means;
    // Other when none ended it (or nothing failed yet).
    TSqlFault LastFault();

private:
    struct TReport {
        QString op;
        QString code;
        QString text;
    };
    using TReports = std::vector<TReport>;

    // Runs one operation under the lock, turns a failure into a report with the
    // operation's message and fires the reports once the lock is released.
    template <class F>
    bool Run(const QString& op, F&& body);
    // The failure being handled, as a report with the code "ErrBase".
    static TReport CurrentFailure(const QString& op);
    TZvAcsDriver& Driver() const;

    const TFdDriverType FDriverType;
    const SqlFamily FFamily;
    const TSqlOpener FOpener;
    mutable std::mutex FLock;
    TFdOnErrorProc FOnErrorProc;
    QString FDir;
    std::uint8_t FWig = 0;
    bool FGuestGr = false;
    bool FBolidCodeAddProp = false;
    // Declared before the driver, which borrows them and so must go first.
    std::unique_ptr<SqlSession> FDConnection;
    std::unique_ptr<SqlSession> FDConnection2;
    std::unique_ptr<TZvAcsDriver> FDriver;
    // Apart from FLock, which an operation holds for as long as it runs.
    std::mutex FNoAnswerLock;
    QString FNoAnswer;
    TSqlFault FLastFault = TSqlFault::Other;  // under FNoAnswerLock
    QString FConfigNotice;  // under FLock
    bool FGaveWay = false;  // under FLock
    // Runs a schema change, noting in FGaveWay whether it failed on a lock conflict.
    template <class F>
    bool NotingGaveWay(F&& change);
};

}  // namespace zv
