// The base of every ACS driver: the common contract of the service tables, the
// terminal list and the per-terminal change queue, written once. A driver of one
// ACS kind is a small class that names its service tables and supplies its own
// statements and its decoding of a person through the protected hooks below.
//
// Writing a driver (integration/drivers/XxxDrv.{h,cpp}):
//   class TZvXxxDrv : public TZvAcsDriver {
//   public:
//       explicit TZvXxxDrv(SqlSession& s)
//           : TZvAcsDriver(s, {SqlFamily::MsSql, {}, "_Driver", "_KeysState", false, "int"}) {}
//   protected:
//       QString CountQuery() const override;        // constants kept together in the .cpp
//       QStringList DropTriggers() const override;
//       QStringList CreateTriggers() const override;
//       QString SyncInsert() const override;
//       QString PersonQuery() const override;
//       bool DecodePerson(const SqlValue& key, const TAcsRow& row, QString& SHORT_FIO,
//                         QString& IDENTIFIER, QByteArray& PORTRET) override;
//   };
//   ZV_REGISTER_ACS_DRIVER(XxxDrv, TFdDriverType::FdXxx, AcsDriverFactory<TZvXxxDrv>())  // in the .cpp
//
// Statements take values only as bound placeholders (:drv, :key, :ip, :name),
// never pasted into the text; a Firebird select list needs them cast
// (CAST(:drv AS varchar(15))). Where a kind writes a service-table statement
// otherwise than AcsServiceSql does, its constructor replaces that text in FSql.
// An operation whose frame differs (a second database, a key skipped without a
// query) is overridden whole; the rest stays with the base.
//
// Failures leave the operations as exceptions (SqlError from the database,
// EAcsDataError from decoding); the integration object reports them.
#pragma once

#include "AcsServiceSql.h"
#include "SqlSession.h"
#include "ZfFaceIntegrationDriverType.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <stdexcept>
#include <vector>

namespace zv {

// Person data of the ACS that cannot be turned into what a terminal needs (a card
// text that is no number, ...). ProcessGetRec skips such a queue row instead of
// failing on it at every call.
class EAcsDataError : public std::runtime_error {
public:
    explicit EAcsDataError(const QString& text) : std::runtime_error(text.toStdString()), text_(text) {}
    const QString& text() const { return text_; }

private:
    QString text_;
};

// A value handed in that the ACS database cannot store as it is (a terminal name
// its code page cannot hold, or longer than its column), refused before anything
// is written.
class EAcsRefused : public EAcsDataError {
public:
    using EAcsDataError::EAcsDataError;
};

// A queue row that ProcessGetRec removed because it could not be handed out.
struct TAcsSkip {
    QString code;
    QString text;
};
// The code the integration object reports a skipped row and a refused value
// with: neither is a database failure.
inline constexpr const char* kAcsSkipCode = "ErrData";
// The code of what an operation tells the user beside its result and that
// fails nothing (an index the triggers would need that the ACS lacks).
inline constexpr const char* kAcsNoteCode = "Warning";

// One row of a result read by column name (any letter case). Conversions of
// the ACS's data fail with EAcsDataError; a column the statement does not
// return fails with std::logic_error.
class TAcsRow {
public:
    explicit TAcsRow(const SqlResult& result, std::size_t row = 0) : result_(result), row_(row) {}

    const SqlValue& value(const QString& column) const;
    bool isNull(const QString& column) const { return SqlIsNull(value(column)); }
    QString text(const QString& column) const { return SqlToText(value(column)); }
    QByteArray bytes(const QString& column) const { return SqlToBytes(value(column)); }
    qint64 int64(const QString& column) const;
    const SqlResult& result() const { return result_; }

private:
    const SqlResult& result_;
    std::size_t row_;
};

// Short name from last, first and middle name: "Adams B." / "Bert C." / "Adams".
QString ShortFio(const QString& last, const QString& first, const QString& middle);
// A whole number of the ACS's data (decimal digits, optional sign, blanks around);
// EAcsDataError otherwise.
qint64 AcsTextToInt64(const QString& text);
// A 64-bit value as exactly 16 upper-case hexadecimal digits (two's complement).
QString Int64ToHex16(qint64 v);

class TZvAcsDriver {
public:
    // Photos below this size are not handed out to a terminal.
    static constexpr int kMinPhotoBytes = 3000;

    virtual ~TZvAcsDriver() = default;
    TZvAcsDriver(const TZvAcsDriver&) = delete;
    TZvAcsDriver& operator=(const TZvAcsDriver&) = delete;

    // Settings handed over by the integration object.
    std::uint8_t WigType() const { return FWigType; }
    void SetWigType(std::uint8_t v) { FWigType = v; }
    const QString& PhotoDir() const { return FPhotoDir; }
    void SetPhotoDir(const QString& v) { FPhotoDir = v; }
    bool GuestGr() const { return FGuestGr; }
    void SetGuestGr(bool v) { FGuestGr = v; }
    bool CodeAdd() const { return FCodeAdd; }
    void SetCodeAdd(bool v) { FCodeAdd = v; }

    // The queue row last handed out by ProcessGetRec (key and terminal empty and
    // state -1 when nothing was queued).
    const QString& LastAcsKey() const { return FLastAcsKey; }
    const QString& LastDriver() const { return FLastDriver; }
    int LastState() const { return FlastState; }

    // msg := the kind's count caption and count; NeedConf := a service table,
    // the queue's order or one of the kind's triggers is missing.
    virtual bool CheckBd(QString& msg, bool& NeedConf);
    // Creates each missing service table, brings the queue to its ordered
    // shape, keeping every row, and renews the triggers without a gap.
    virtual bool BDConfig();
    // Drops the triggers and, unless OnlyTrig, the service tables, each
    // yielding to the ACS's transactions as a renewal does. What could not be
    // removed after its tries (the tables stay while a trigger stays) is named
    // in the SqlError thrown at the end; what is gone already is no failure.
    virtual bool BDClear(bool OnlyTrig);
    // One line "IP=Name" per terminal.
    virtual bool GetDrivers(QStringList& Drvs);
    // True also when the terminal is listed already.
    virtual bool AddDriver(const QString& Drv);
    virtual bool DelDriver(const QString& Drv);
    // EAcsRefused for a name the terminal table cannot hold as it is.
    virtual bool UpdDriver(const TDriver& Drv);
    // Requeues State 1 for every qualifying person; pending removals stay.
    virtual bool SyncDriver(const QString& Drv);
    // The terminal's next change: State -1 nothing queued, -2 the row was skipped
    // and removed (TakeSkip tells why when it was not an ordinary skip), 0 remove
    // the person, 1 create or update it with SHORT_FIO, IDENTIFIER and PORTRET.
    virtual bool ProcessGetRec(const QString& Drv, QString& AcsKey, int& State, QString& SHORT_FIO,
                               QString& IDENTIFIER, QByteArray& PORTRET);
    // Removes the row that ProcessGetRec last handed out for this terminal, and
    // only that one (found by its order value); nothing when none is outstanding.
    virtual bool ProcessDelRec(const QString& Drv);
    // Additional codes or cards written into the ACS (Bolid family only).
    virtual bool AddCode(int Typ);

    // Why the last ProcessGetRec skipped a row, once.
    std::optional<TAcsSkip> TakeSkip();
    // What the last operation noted for the user (Note), each once.
    QStringList TakeNotes();
    // What the last BDConfig has the user know, once (empty: nothing).
    QString TakeNotice() { return std::exchange(FNotice, QString()); }

protected:
    TZvAcsDriver(SqlSession& connection, const TAcsServiceNames& names);

    // ---- the kind's own SQL and decoding ----

    // CheckBd's count of qualifying persons; empty: the kind counts nothing and
    // leaves msg untouched.
    virtual QString CountQuery() const { return {}; }
    virtual QString CountCaption() const;  // "Акт. сотр. с ключом "
    // The count as text; by default the first column of the first row.
    virtual QString CountText(const SqlResult& r) const;
    // Time-out of CheckBd's and SyncDriver's statements; 0: the connection's.
    virtual int ScanTimeoutMs() const { return 0; }
    // Time-out of BDConfig's statements; 0: the connection's.
    virtual int ConfigTimeoutMs() const { return 10000; }
    // Complete DROP statements, in order; a trigger that does not exist is no failure.
    virtual QStringList DropTriggers() const { return {}; }
    // Complete CREATE statements, in order; the first failure ends BDConfig.
    virtual QStringList CreateTriggers() const { return {}; }
    // Rows the driver keeps in the ACS's own tables with its service tables (event
    // categories): written when a service table was created, deleted when they are
    // dropped; each statement on its own, a failure ignored.
    virtual QStringList ServiceRowsCreate() const { return {}; }
    virtual QStringList ServiceRowsDrop() const { return {}; }
    // Insert-select that queues State 1 for every qualifying person; :drv.
    virtual QString SyncInsert() const { return {}; }
    // The person (card, pass) of a queued key; :key.
    virtual QString PersonQuery() const { return {}; }
    // A queue row's key as handed to the caller (AcsKey); by default its text as read.
    virtual QString KeyText(const SqlValue& key) const { return SqlToText(key); }
    // Fills the three values from the person's first row; false when the person
    // does not qualify (the row is then skipped). Throw EAcsDataError for data
    // that does not convert.
    virtual bool DecodePerson(const SqlValue& key, const TAcsRow& row, QString& SHORT_FIO, QString& IDENTIFIER,
                              QByteArray& PORTRET);
    // PersonQuery then DecodePerson; false when no row comes back.
    virtual bool ReadPerson(const SqlValue& key, QString& SHORT_FIO, QString& IDENTIFIER, QByteArray& PORTRET);

    // ---- helpers ----

    SqlResult Exec(const QString& sql, const std::vector<SqlValue>& params = {}, int timeoutMs = 0);
    // Whether a catalogue lookup returns a row.
    bool Exists(const QString& lookup, int timeoutMs = 0);
    bool Exists(SqlSession& on, const QString& lookup, int timeoutMs = 0);
    // Runs a statement whose failure is expected at times; the failure is
    // ignored unless the connection itself is gone.
    void ExecGuarded(const QString& sql, int timeoutMs = 0);
    // What a clear left in one database: each object in the user's words with
    // the failure that left it, in the order met.
    struct TClearLeft {
        SqlFamily family = SqlFamily::Sqlite;
        QStringList what;
        std::vector<SqlError> causes;
    };
    // Drops the triggers of `dropTriggers` that `on` holds and, with `tables`,
    // the service tables after them, each yielding to the ACS's transactions;
    // what is left after the tries.
    TClearLeft ClearService(SqlSession& on, const QStringList& dropTriggers, bool tables);
    // The clear's failure naming what each of `left` says is left, and what to
    // do about the first failure (and a refusal among the others). It keeps
    // the code of a failure that left a piece, a lock conflict's only where
    // every piece left gave way to the ACS, so that a caller can tell a clear
    // worth trying again by itself. Nothing when nothing is left.
    static void ThrowIfLeft(const std::vector<TClearLeft>& left);
    // Runs `work` (a schema change on the ACS database) reporting a refusal
    // of the server as the family names it.
    bool NamingRefusals(const std::function<bool()>& work);
    // The service tables of `on` are made where missing and the queue brought
    // to its ordered shape; true when a table was made.
    bool MakeServiceTables(SqlSession& on, int timeoutMs);
    // Replaces the triggers of `on`: drops those of `drops` that exist, then
    // runs `creates`, with no moment between in which the ACS could write
    // unwatched, as the engine family's trigger dialect does it.
    void RenewTriggers(SqlSession& on, const QStringList& drops, const QStringList& creates, int timeoutMs);
    // Whether the queue of `on` has everything that orders it (its order
    // column, index and, on Firebird, the active numbering trigger).
    bool QueueOrdered(SqlSession& on, int timeoutMs);
    // Whether `on` lacks a service table, the queue's order or one of the
    // triggers that `createTriggers` make, or holds one of them as an earlier
    // version made it.
    bool ServiceMissing(SqlSession& on, const QStringList& createTriggers, int timeoutMs = 0);
    // Removes the terminal's queue rows of `on` but its pending removals and
    // queues `insert` (:drv) after those, in one transaction that yields to the
    // ACS's transactions (short lock waits, retried after pauses, reading
    // without locking what the ACS writes): committed whole or not at all.
    void RefillQueue(SqlSession& on, const QString& Drv, const QString& insert, int timeoutMs);
    // Removes each of `rows` (AcsKey, State, Driver, Seq as the queue read
    // gives them) from the queue of `on`, all in one yielding transaction.
    void RemoveQueueRows(SqlSession& on, const SqlResult& rows, int timeoutMs = 0);
    // Keeps a message for the user that fails nothing; the integration object
    // reports it with kAcsNoteCode.
    void Note(const QString& text);
    // Inserts the terminal into the terminal table of `on`; a terminal listed
    // there already is no failure.
    void InsertDriver(SqlSession& on, const QString& Drv);

    SqlSession& FDConnection;
    TAcsServiceSql FSql;

private:
    // The queue row handed out and not yet removed.
    struct THandedRow {
        QString drv;
        SqlValue key;
        SqlValue state;
        SqlValue seq;
    };

    void DeleteHanded(const QString& Drv);

    // The refill's clear, inside its transaction: the terminal's rows but its
    // pending removals, as far as the transaction sees them; rows of ACS
    // transactions still open are neither waited for nor removed.
    void ClearForRefill(SqlSession& on, const QString& Drv, int timeoutMs);

    bool SkipHanded(const QString& Drv, int& State, const QString& reason);
    // EAcsRefused for a terminal name longer than the column or with characters
    // the connection's code page lacks.
    void CheckDriverName(const QString& name) const;

    std::uint8_t FWigType = 0;
    QString FPhotoDir;
    bool FGuestGr = false;
    bool FCodeAdd = false;
    QString FLastAcsKey;
    QString FLastDriver;
    int FlastState = 0;
    // Per terminal: the terminals' changes may be handed out interleaved.
    std::map<QString, THandedRow> FHanded;
    std::optional<TAcsSkip> FSkip;
    QStringList FNotes;
    QString FNotice;
};

}  // namespace zv
