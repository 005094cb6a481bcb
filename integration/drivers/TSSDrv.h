// Driver of the TSS ACS (kind FdTSS) on its Firebird database: persons in
// PERSONNEL, keyed by their key code KLUCH. The database gets no trigger at
// all: a terminal's queue is filled only by SyncDriver, and a removed
// terminal's rows stay in it. The card number is the 24 bits of the key code
// above its lowest bit (facility and number of a 26-bit Wiegand frame).
#pragma once

#include "AcsDriver.h"

#include <cstdint>

namespace zv {

// Value in binary digits, most significant first, without leading zeros ("0"
// for zero); Bits 8, 16 or 32 keep only that many low bits, any other all 64.
QString IntToBinStr(std::uint16_t Bits, qint64 Value);
// Binary digits (upper or lower case, one trailing "B" allowed) to a number;
// 0 for an empty text or any other character.
qint64 BinStrToInt64(const QString& s);
// The card number of a key code (hexadecimal text) as decimal text; "0" for a
// code that is no hexadecimal number.
QString TssCardNumber(const QString& kluch);

class TZvTSSDrv : public TZvAcsDriver {
public:
    explicit TZvTSSDrv(SqlSession& connection);

protected:
    QString CountQuery() const override;
    QStringList DropTriggers() const override;
    QString SyncInsert() const override;
    QString PersonQuery() const override;
    bool DecodePerson(const SqlValue& key, const TAcsRow& row, QString& SHORT_FIO, QString& IDENTIFIER,
                      QByteArray& PORTRET) override;
};

}  // namespace zv
