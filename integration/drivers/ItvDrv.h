// Driver of the ITV ACS (kind FdItv) on its SQL Server database: persons in
// OBJ_PERSON, their card as facility code and number; the face photo is not in
// the database but an image file named after the person's id in the photo
// folder (PhotoDir).
#pragma once

#include "MsSqlAcsDriver.h"

namespace zv {

class TZvItvDrv : public TZvMsSqlAcsDriver {
public:
    explicit TZvItvDrv(SqlSession& connection);

protected:
    QString CountQuery() const override;
    QStringList DropTriggers() const override;
    QStringList CreateTriggers() const override;
    QString SyncInsert() const override;
    QString PersonQuery() const override;
    bool DecodePerson(const SqlValue& key, const TAcsRow& row, QString& SHORT_FIO, QString& IDENTIFIER,
                      QByteArray& PORTRET) override;
};

// facility × 65536 + card in decimal; EAcsDataError when either is no 32-bit whole number.
QString ItvCardNumber(const QString& facility, const QString& card);
// The person's photo file in `dir`: the id with ".bmp", ".jpg", ".jpeg" or
// ".png" in any letter case, the first that exists; empty when there is none
// (or no folder).
QString ItvPhotoFile(const QString& dir, const QString& id);

}  // namespace zv
