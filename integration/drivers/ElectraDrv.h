// Driver of the Electra-AC ACS (kind FdElectra) on its Firebird database in SQL
// dialect 1, where double quotes delimit text: every name is written unquoted.
// Users and their photos are in USERS, their cards in D_OWNERS; the short name
// is the ACS's own user name, the card number the stored hexadecimal card code
// in decimal (16 hexadecimal digits for W-66). A user is on the terminals while
// the user has a photo and an active card with a number; the triggers renew a
// user at every change of what that reads.
#pragma once

#include "AcsDriver.h"

namespace zv {

class TZvElectraDrv : public TZvAcsDriver {
public:
    explicit TZvElectraDrv(SqlSession& connection);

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
