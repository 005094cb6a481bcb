#include "ElectraDrv.h"

#include "AcsDriverRegistry.h"
#include "FirebirdTriggers.h"

#include <optional>

namespace zv {

namespace {

// ---- the schema's own statements ----

// Who is on the terminals: a user with a photo and an active card with a code.
// The count, the refill and the hand-out ask the same. A card row without a
// code (empty or blanks, which Firebird compares equal to empty) has no
// number to hand out.
const QString kQualifies = QStringLiteral("Ow.OWNERACTIVE=1 and Ow.CARD_CODE<>''\nwhere Us.Photo is not null");

const QString kCount = "Select count (*) as n from USERS Us\n"
                       "Inner join D_OWNERS Ow on Ow.USER_REF=Us.Num and " + kQualifies;

// The terminal's address is bound; Firebird needs its type in a select list.
const QString kSyncInsert = "INSERT INTO KEYSSTATE (AcsKey,Driver,State)\n"
                            "SELECT Us.Num, CAST(:drv AS varchar(15)), 1 FROM USERS Us\n"
                            "Inner join D_OWNERS Ow on Ow.USER_REF=Us.Num and " + kQualifies;

// Only an active card goes out (a user who replaced a card keeps the old one
// as an inactive row, and one whose cards are all deactivated has none to
// hand out).
const QString kPerson = "Select Us.Num,Us.USERNAME,Us.Photo,Ow.CARD_CODE from USERS Us\n"
                        "Inner join D_OWNERS Ow on Ow.USER_REF=Us.Num and " + kQualifies + " and Us.Num=:key";

// SQL dialect 1 has no 64-bit integer column; a double holds the queue's
// generator values exactly up to 2^53.
const QString kSeqType = QStringLiteral("DOUBLE PRECISION");

// Earlier versions' triggers go with ours.
const QStringList kDropTriggers = {
    QStringLiteral("DROP TRIGGER ADDCARD"),   QStringLiteral("DROP TRIGGER UPDCARD"),
    QStringLiteral("DROP TRIGGER UPDPHOTO"),  QStringLiteral("DROP TRIGGER DELPHOTO"),
    QStringLiteral("DROP TRIGGER ACTCARD"),   QStringLiteral("DROP TRIGGER RENEWUSER"),
    QStringLiteral("DROP TRIGGER RENEWCARD"), QStringLiteral("DROP TRIGGER DELDRV"),
};

// ---- triggers ----

// The service tables, in dialect 1: names unquoted.
const TAcsServiceNames kNames{SqlFamily::Firebird, {}, "DRIVER", "KEYSSTATE", false, "integer", kSeqType};

// A renewal of one user on every terminal: a removal, then a creation, which
// the hand-out gives only while the user qualifies. Whatever order concurrent
// transactions commit in, the last creation is handed out after the last of
// them and reads what they left.
QString Renew(const QString& num) {
    return FirebirdRenewalBlock(kNames, num);
}

// A user row renews its user (both, when the number changed) when something
// the refill reads of it changed. A user without a photo before and after is
// on no terminal either way. In an insert the old row reads as all NULL, in a
// delete the new one.
const QString kRenewUser = "CREATE OR ALTER TRIGGER RENEWUSER\n"
                           "ACTIVE AFTER INSERT OR UPDATE OR DELETE ON USERS AS\n"
                           "BEGIN\n"
                           "if ((old.PHOTO is not null or new.PHOTO is not null) and (not updating or "
                           "old.NUM is distinct from new.NUM or old.USERNAME is distinct from new.USERNAME or "
                           "old.PHOTO is distinct from new.PHOTO)) THEN\n"
                           "BEGIN\n"
                           "if (old.NUM is not null) THEN\n" +
                           Renew("old.NUM") +
                           "if (new.NUM is not null and new.NUM is distinct from old.NUM) THEN\n" +
                           Renew("new.NUM") +
                           "END\n"
                           "END";

// A card row renews its owner (both, when it changed hands) when something the
// refill reads of it changed. An inactive card before and after counts for no
// one either way. Nothing here reads the owner's other cards: another
// transaction may be changing them, and its own renewal covers them.
const QString kRenewCard = "CREATE OR ALTER TRIGGER RENEWCARD\n"
                           "ACTIVE AFTER INSERT OR UPDATE OR DELETE ON D_OWNERS AS\n"
                           "BEGIN\n"
                           "if (not updating or old.USER_REF is distinct from new.USER_REF or "
                           "old.CARD_CODE is distinct from new.CARD_CODE or "
                           "old.OWNERACTIVE is distinct from new.OWNERACTIVE) THEN\n"
                           "BEGIN\n"
                           "if (old.USER_REF is not null and old.OWNERACTIVE=1) THEN\n" +
                           Renew("old.USER_REF") +
                           "if (new.USER_REF is not null and new.OWNERACTIVE=1 and "
                           "(old.OWNERACTIVE is distinct from 1 or new.USER_REF is distinct from old.USER_REF)) THEN\n" +
                           Renew("new.USER_REF") +
                           "END\n"
                           "END";

const QString kDelDrv = FirebirdDelDrvTrigger(kNames);

// A card code as a number: 0 for none (empty, blanks, only zeros), nullopt
// for one that is no hexadecimal number of at most 64 bits. Blanks and control
// characters around it do not count, as HexStrToInt64 reads it.
std::optional<qint64> CardNumber(const QString& code) {
    const qint64 v = HexStrToInt64(code);
    if (v != 0)
        return v;
    qsizetype b = 0, e = code.size();
    while (b < e && code[b].unicode() <= 32)
        ++b;
    while (e > b && code[e - 1].unicode() <= 32)
        --e;
    for (qsizetype i = b; i < e; ++i) {
        if (code[i] != '0')
            return std::nullopt;
    }
    return 0;
}

}  // namespace

TZvElectraDrv::TZvElectraDrv(SqlSession& connection)
    : TZvAcsDriver(connection, kNames) {}

QString TZvElectraDrv::CountQuery() const {
    return kCount;
}

QStringList TZvElectraDrv::DropTriggers() const {
    return kDropTriggers;
}

QStringList TZvElectraDrv::CreateTriggers() const {
    return {kRenewUser, kRenewCard, kDelDrv};
}

QString TZvElectraDrv::SyncInsert() const {
    return kSyncInsert;
}

QString TZvElectraDrv::PersonQuery() const {
    return kPerson;
}

bool TZvElectraDrv::DecodePerson(const SqlValue&, const TAcsRow& row, QString& SHORT_FIO, QString& IDENTIFIER,
                                 QByteArray& PORTRET) {
    // The first active card with a number goes out; card number 0 is no card.
    const SqlResult& r = row.result();
    QString unreadable;
    for (std::size_t i = 0; i < r.rows.size(); ++i) {
        const TAcsRow card(r, i);
        const QString code = card.text("CARD_CODE");
        const std::optional<qint64> number = CardNumber(code);
        if (!number) {
            if (unreadable.isEmpty())
                unreadable = code;
            continue;
        }
        if (*number == 0)
            continue;
        SHORT_FIO = card.text("USERNAME");
        IDENTIFIER = WigType() == 4 ? Int64ToHex16(*number) : QString::number(*number);
        PORTRET = card.bytes("Photo");
        return true;
    }
    if (!unreadable.isEmpty())
        throw EAcsDataError("код карты не шестнадцатеричное число: " + unreadable);
    return false;
}

}  // namespace zv

ZV_REGISTER_ACS_DRIVER(ElectraDrv, zv::TFdDriverType::FdElectra, zv::AcsDriverFactory<zv::TZvElectraDrv>())
