// Driver of the Itrium ACS (kind FdItrium) on SQL Server. The ACS keeps every
// object as an element id with one row per attribute in property tables by
// value type; the driver joins them by fixed property ids. The queue key is
// the person's element id; a pass qualifies when it carries a card and its
// person has a photo.
#pragma once

#include "AcsDriver.h"

namespace zv {

// The card number of a pass: the low byte of the card serial (none when the
// serial is empty or 255) and the card bits, read together as one hexadecimal
// number, in decimal. Card bits that are not hexadecimal give "0". A serial
// that is no 32-bit whole number is bad data (EAcsDataError).
QString ItriumCardNumber(const QString& cardSerial, const QString& cardBits);

class TZvItriumDrv : public TZvAcsDriver {
public:
    explicit TZvItriumDrv(SqlSession& connection);

protected:
    QString CountQuery() const override;
    // The count is the number of qualifying passes the select returns.
    QString CountText(const SqlResult& r) const override;
    int ScanTimeoutMs() const override { return 10000; }
    QStringList DropTriggers() const override;
    QStringList CreateTriggers() const override;
    QString SyncInsert() const override;
    QString PersonQuery() const override;
    bool DecodePerson(const SqlValue& key, const TAcsRow& row, QString& SHORT_FIO, QString& IDENTIFIER,
                      QByteArray& PORTRET) override;
};

}  // namespace zv
