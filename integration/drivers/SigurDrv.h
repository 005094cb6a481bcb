// Driver of the Sigur ACS (kind FdSigur) on its MySQL database: persons in
// personal with the ACS's own display name and a binary key record CODEKEY,
// photos in photo.HIRES_RASTER. The card number is the key record's value cut
// to the Wiegand type.
#pragma once

#include "AcsDriver.h"

namespace zv {

class TZvSigurDrv : public TZvAcsDriver {
public:
    explicit TZvSigurDrv(SqlSession& connection);

    // The card number of a key record for a Wiegand type: byte 0 gives the key's
    // length in bits (56, 40, 32 or 24), the key follows most significant byte
    // first. Empty for an empty record (no key); "0" for any other length byte.
    // A record shorter than its length byte announces is EAcsDataError.
    static QString CardNumber(const QByteArray& codeKey, std::uint8_t wigType);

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
