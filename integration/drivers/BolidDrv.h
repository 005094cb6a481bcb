// Driver of the Bolid ACS (kind FdBolid) on SQL Server: cards in pMark, persons
// with their photos in pList. The queue key is the card (pMark.ID), so a person
// with two cards is two persons on a terminal. A card code is stored as text
// whose characters stand for bytes (Windows-1251) with five byte values
// escaped; the number handed to a terminal is cut out of the decoded bytes by
// Wiegand type. CodeAdd switches every query and the trigger set from the main
// code (CodeP, Gtype 4) to the additional code (CodePAdd, GTypeCodeAdd 3),
// which AddCode writes.
#pragma once

#include "AcsDriver.h"

#include <QByteArray>

#include <cstdint>
#include <optional>

namespace zv {

// ---- card codes ----

// The stored escape pairs FE 01..05 back to the bytes 00, FE, 20, 5C, 0A; a FE
// followed by anything else (or last) stays as it is.
QByteArray DecodeCardCode(const QByteArray& stored);
// The inverse: 00, FE, 20, 5C and 0A become their pairs.
QByteArray EncodeCardCode(const QByteArray& code);
// One byte of the Dallas/Maxim 1-Wire CRC-8.
std::uint8_t Crc8Step(std::uint8_t Data, std::uint8_t Crc);
// CRC-8 of Data[StartIndex] .. Data[EndIndex - 1]; 0 for an empty range.
std::uint8_t CalcCrc8(const QByteArray& Data, int EndIndex, int StartIndex);
// The card number in a decoded code: from byte 2 on, least significant first,
// 3 bytes (none, W-26), 4 (W-34) or 6 (W-50, W-66). None when the code is too
// short to hold them.
std::optional<quint64> BolidCardNumber(const QByteArray& decoded, std::uint8_t wigType);
// A stored main code with the upper three bytes of its 48-bit serial cleared and
// its CRC made anew, stored again. None for a code that is empty or does not
// start with the length byte 8: such a card is left alone.
std::optional<QByteArray> ThreeByteCode(const QByteArray& stored);

// The two stored codes that stand for "no code": one zero byte, and the length
// byte 8 with eight zero bytes.
QString BolidZeroCode1();
QString BolidZeroCode8();

class TZvBolidDrv : public TZvAcsDriver {
public:
    explicit TZvBolidDrv(SqlSession& connection);

    // 0: an additional code for every main card without one; 1: an additional
    // card (a new pMark row) for every main card; 2: every main code normalised
    // to three bytes in place. False for any other Typ.
    bool AddCode(int Typ) override;

protected:
    QString CountQuery() const override;
    QString CountCaption() const override;
    QStringList DropTriggers() const override;
    QStringList CreateTriggers() const override;
    QString SyncInsert() const override;
    QString PersonQuery() const override;
    bool DecodePerson(const SqlValue& key, const TAcsRow& row, QString& SHORT_FIO, QString& IDENTIFIER,
                      QByteArray& PORTRET) override;

private:
    void AddCodes();
    void AddCards();
    void NormaliseCodes();
};

}  // namespace zv
