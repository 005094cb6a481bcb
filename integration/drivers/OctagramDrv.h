// Driver of the Octagram ACS (kind FdOctagram) on its SQL Server database:
// persons in USERS with their card as KEY_NUMBER (0: no card), face photos in
// USER_IMAGES. The card number handed out is the key number's low 24 bits,
// whatever the Wiegand type.
#pragma once

#include "MsSqlAcsDriver.h"

namespace zv {

class TZvOctagramDrv : public TZvMsSqlAcsDriver {
public:
    explicit TZvOctagramDrv(SqlSession& connection);

protected:
    QString CountQuery() const override;
    QStringList DropTriggers() const override;
    QStringList CreateTriggers() const override;
    QString SyncInsert() const override;
    QString PersonQuery() const override;
    bool DecodePerson(const SqlValue& key, const TAcsRow& row, QString& SHORT_FIO, QString& IDENTIFIER,
                      QByteArray& PORTRET) override;
};

// The low 24 bits of the key number, in decimal.
QString OctagramCardNumber(qint64 keyNumber);

}  // namespace zv
