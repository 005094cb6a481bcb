// Driver of the Era ACS (kind FdEra), the one kind on two Firebird databases:
// persons (FB_USR) and their keys (FB_KEY) in the main database, photos (UPH) in
// a second one. Both databases hold the terminal and queue tables; key changes
// queue in the main database, photo changes in the photo database, and a
// terminal's photo changes move into the main queue once that queue is empty.
// The card number is the key's ID (16 hexadecimal digits for W-66); guests are
// always left out. The triggers renew a person at every change of what the
// refill reads of the person, key or photo.
#pragma once

#include "AcsDriver.h"

namespace zv {

class TZvEraDrv : public TZvAcsDriver {
public:
    TZvEraDrv(SqlSession& connection, SqlSession& connection2);

    // NeedConf: a service table, the queue's order or a trigger is missing in
    // either database.
    bool CheckBd(QString& msg, bool& NeedConf) override;
    bool BDConfig() override;
    bool BDClear(bool OnlyTrig) override;
    // The terminal tables of both databases hold the same terminals.
    bool AddDriver(const QString& Drv) override;
    bool DelDriver(const QString& Drv) override;
    bool SyncDriver(const QString& Drv) override;
    // With the main queue of the terminal empty, its photo queue moves over and
    // is handed out by the following calls.
    bool ProcessGetRec(const QString& Drv, QString& AcsKey, int& State, QString& SHORT_FIO, QString& IDENTIFIER,
                       QByteArray& PORTRET) override;

protected:
    QString CountQuery() const override;
    QString SyncInsert() const override;
    QString PersonQuery() const override;
    bool DecodePerson(const SqlValue& key, const TAcsRow& row, QString& SHORT_FIO, QString& IDENTIFIER,
                      QByteArray& PORTRET) override;

private:
    void MovePhotoQueue(const QString& Drv);
    // Of the terminal's photo-queue rows (oldest first), those a refill makes
    // redundant: every creation that no removal of its person comes before,
    // and any row of neither state. Removals, and the creations after them, stay.
    static SqlResult PhotoRowsTheRefillCovers(const SqlResult& photoRows);
    // The trigger statements of each database, in order.
    static QStringList MainTriggers();
    static QStringList PhotoTriggers();
    // The drops of the queue-writing triggers of each database that are none of ours.
    QStringList MainStrays(int timeoutMs);
    QStringList PhotoStrays(int timeoutMs);

    SqlSession& FDConnection2;
};

}  // namespace zv
