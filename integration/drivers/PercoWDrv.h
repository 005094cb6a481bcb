// Driver of the PERCo-Web ACS (kind FdPercoW) on its MySQL database: users in
// user, their cards in user_card and their face photos in user_image as text
// (a Base64 data URI). Guests (user type 2) are served only with the
// guest-group switch; whether a queued user qualifies is decided here, field by
// field, rather than in SQL.
#pragma once

#include "AcsDriver.h"

namespace zv {

class TZvPercoWDrv : public TZvAcsDriver {
public:
    explicit TZvPercoWDrv(SqlSession& connection);

    // The photo bytes of an image text: everything up to and including the
    // character after the first "base64" (the comma of a data URI) is dropped,
    // without "base64" the first six characters; the rest is standard Base64,
    // white space allowed. Text that is no Base64 is EAcsDataError.
    static QByteArray DecodeImage(const QString& image);

protected:
    QString CountQuery() const override;
    QStringList DropTriggers() const override;
    QStringList CreateTriggers() const override;
    QString SyncInsert() const override;
    QString PersonQuery() const override;
    bool DecodePerson(const SqlValue& key, const TAcsRow& row, QString& SHORT_FIO, QString& IDENTIFIER,
                      QByteArray& PORTRET) override;

private:
    // The last line of the user selections: employees, and guests with the switch.
    QString TypeLine() const;
};

}  // namespace zv
