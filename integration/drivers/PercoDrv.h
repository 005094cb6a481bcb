// Driver of the PERCo ACS (kind FdPerco) on its Firebird database: persons in
// STAFF, their cards in STAFF_CARDS, face portraits in STAFF.PORTRET or, where
// the database has it, in STAFF_FACE_PORTRETS. The short name is the ACS's own
// SHORT_FIO; guests are left out unless the guest-group switch is on; a W-66
// card number is handed out as 16 hexadecimal digits. The Kodos kind runs on
// the same schema with its own queue key type (KodosDrv.h).
#pragma once

#include "AcsDriver.h"

namespace zv {

// Statements on the PERCo person and card tables (STAFF, STAFF_CARDS) that the
// Bastion kind, which keeps its persons in the same tables, runs as well.
struct TPercoSql {
    // Queues State 1 for every qualifying person with a counting card; :drv.
    static QString SyncInsert(bool guestGr);
    // The person of a queued key with its counting cards, no row when the person
    // does not qualify as SyncInsert reads it (the guest rule aside); :key.
    static QString PersonQuery();
    static QStringList DropTriggers();
    static QString DelDrvTrigger();
};

class TZvPercoDrv : public TZvAcsDriver {
public:
    explicit TZvPercoDrv(SqlSession& connection);

    // Also finds out whether the database keeps portraits in STAFF_FACE_PORTRETS;
    // BDConfig and ProcessGetRec of this object follow what it found.
    bool CheckBd(QString& msg, bool& NeedConf) override;
    // Also adds the event categories the ACS's reference tables lack.
    bool BDConfig() override;

    bool PortraitTable() const { return FPortraitTable; }

protected:
    // `acsKeyType`: the SQL type of the queue's AcsKey column.
    TZvPercoDrv(SqlSession& connection, const QString& acsKeyType);

    QString CountQuery() const override;
    QStringList DropTriggers() const override;
    QStringList CreateTriggers() const override;
    QStringList ServiceRowsDrop() const override;
    QString SyncInsert() const override;
    QString PersonQuery() const override;
    bool DecodePerson(const SqlValue& key, const TAcsRow& row, QString& SHORT_FIO, QString& IDENTIFIER,
                      QByteArray& PORTRET) override;

private:
    bool CategoriesMissing();

    // Set by CheckBd: STAFF_FACE_PORTRETS exists in this database.
    bool FPortraitTable = false;
};

}  // namespace zv
