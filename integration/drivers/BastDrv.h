// Driver of the Bastion ACS (kind Fdbast) on its Firebird database: persons and
// cards in the PERCo tables STAFF and STAFF_CARDS, read with the PERCo
// statements. The database gets no change trigger, so a terminal's queue is
// filled only by SyncDriver; the card number goes out as stored, the portrait
// comes from STAFF.PORTRET, and guests are left out.
#pragma once

#include "AcsDriver.h"

namespace zv {

class TZvBastDrv : public TZvAcsDriver {
public:
    explicit TZvBastDrv(SqlSession& connection);

protected:
    QString CountQuery() const override;
    QStringList DropTriggers() const override;
    QStringList CreateTriggers() const override;
    QString SyncInsert() const override;
    QString PersonQuery() const override;
    bool DecodePerson(const SqlValue& key, const TAcsRow& row, QString& SHORT_FIO, QString& IDENTIFIER,
                      QByteArray& PORTRET) override;
};

}  // namespace zv
