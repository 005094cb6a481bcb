// Driver of the Parsec ACS (kind FdParsec) on its SQL Server database: persons
// in person with their face photo, the primary card in IDENTIFIER with its code
// as hexadecimal text. Persons are keyed by GUID; counting and refilling a
// queue may take long on a large person table.
#pragma once

#include "MsSqlAcsDriver.h"

namespace zv {

class TZvParsecDrv : public TZvMsSqlAcsDriver {
public:
    explicit TZvParsecDrv(SqlSession& connection);

protected:
    QString CountQuery() const override;
    int ScanTimeoutMs() const override { return 30000; }
    QStringList DropTriggers() const override;
    QStringList CreateTriggers() const override;
    QString SyncInsert() const override;
    QString PersonQuery() const override;
    QString KeyText(const SqlValue& key) const override;
    bool DecodePerson(const SqlValue& key, const TAcsRow& row, QString& SHORT_FIO, QString& IDENTIFIER,
                      QByteArray& PORTRET) override;
};

// The card code read as hexadecimal, in decimal ("0" when it is no hexadecimal text).
QString ParsecCardNumber(const QString& code);
// A GUID as "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case, whichever
// form the database gave it in; a text that is no GUID stays as it is.
QString GuidKeyText(const QString& guid);

}  // namespace zv
