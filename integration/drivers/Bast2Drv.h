// Driver of the Bastion-2 ACS (kind Fdbast2) on its PostgreSQL database, schema
// staff: persons in staff.person, card issues (passes) in staff.pass, cards in
// staff.card. The queue key is the pass, so a terminal holds one person per
// pass. The triggers call PL/pgSQL functions the driver installs; the card
// number is a cut of the card's hexadecimal full code.
#pragma once

#include "AcsDriver.h"

namespace zv {

class TZvBast2Drv : public TZvAcsDriver {
public:
    explicit TZvBast2Drv(SqlSession& connection);

    // The card number of a full card code (hexadecimal text) for a Wiegand type:
    // the low 24 bits for none and W-26, 32 for W-34, 48 for W-50, the whole
    // 64 bits (unsigned) for W-66. A code that is no hexadecimal number gives "0".
    static QString CardNumber(const QString& fullCardCode, std::uint8_t wigType);

    // Also asks for configuration when a function of the triggers is owned by
    // a user without a right it uses, may be executed by another role, or a
    // trigger of ours was renamed.
    bool CheckBd(QString& msg, bool& NeedConf) override;
    // Says, before the installation, which index on staff.pass the triggers'
    // lookups lack (not made here: the ACS owner decides); refuses, before
    // anything is made, when the configuring user, whose rights the triggers
    // will write with, lacks one; fails while anything CheckBd asks about is
    // left.
    bool BDConfig() override;

protected:
    QString CountQuery() const override;
    int ConfigTimeoutMs() const override { return 0; }
    QStringList DropTriggers() const override;
    QStringList CreateTriggers() const override;
    QString SyncInsert() const override;
    QString PersonQuery() const override;
    // The pass 0 stands for no pass: skipped without asking the database.
    bool ReadPerson(const SqlValue& key, QString& SHORT_FIO, QString& IDENTIFIER, QByteArray& PORTRET) override;
    bool DecodePerson(const SqlValue& key, const TAcsRow& row, QString& SHORT_FIO, QString& IDENTIFIER,
                      QByteArray& PORTRET) override;
};

}  // namespace zv
