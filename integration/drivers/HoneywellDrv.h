// Driver of the Honeywell ACS (kind FdHoneywell) on its SQL Server database:
// badges in BADGE (with BADGE_C) and their photos in BLOBS. The badge's card
// number is both the queue key and the number handed out. No change trigger is
// installed: a terminal's queue is filled only when it is synchronised.
#pragma once

#include "MsSqlAcsDriver.h"

namespace zv {

class TZvHoneywellDrv : public TZvMsSqlAcsDriver {
public:
    explicit TZvHoneywellDrv(SqlSession& connection);

protected:
    QString CountQuery() const override;
    int ConfigTimeoutMs() const override { return 0; }
    QStringList DropTriggers() const override;
    QStringList CreateTriggers() const override;
    QString SyncInsert() const override;
    QString PersonQuery() const override;
    bool DecodePerson(const SqlValue& key, const TAcsRow& row, QString& SHORT_FIO, QString& IDENTIFIER,
                      QByteArray& PORTRET) override;
};

// Whether the text is a decimal number (leading blanks, an optional sign,
// digits with an optional "." fraction and "E" exponent, nothing after it)
// whose value is a whole number within the 64-bit range.
bool IsIntegralNumber(const QString& text);

}  // namespace zv
