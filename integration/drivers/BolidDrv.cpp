#include "BolidDrv.h"

#include "AcsDriverRegistry.h"
#include "Win1251Codec.h"

#include <QRegularExpression>

#include <algorithm>
#include <iterator>

namespace zv {

namespace {

QString Lines(const QStringList& lines) {
    return lines.join('\n');
}

// The escape pairs of a stored card code: FE followed by the pair's number.
constexpr std::uint8_t kEscape = 0xFE;
constexpr std::uint8_t kEscaped[] = {0x00, 0xFE, 0x20, 0x5C, 0x0A};

// A well-formed decoded code: the length byte 8, family byte, 48-bit serial, CRC.
constexpr int kCodeBytes = 9;
constexpr char kCodeLength = 8;

// The code jobs rewrite the whole card table: they get more time than a query.
constexpr int kAddCodeTimeoutMs = 10000;

// ---- what CodeAdd switches: the main code or the additional one ----

struct TCodeSet {
    const char* column;      // the code column of the person query
    QString qualifying;      // the count's, the refill's and the hand-out's condition
    const char* pers;        // P: a person's cards of the set
    QString updRemove;       // U0: a card whose code changed or went, or that stopped qualifying
    QString updAdd;          // U1: a card with a new code, or that qualifies again
    const char* insert;      // I
    const char* remove;      // D
};

const QString kQualifyingMain = "Gtype=4 and Finish>getdate() and DATALENGTH(Picture)>0";

// The two zero codes stand for "no additional code".
const QString kQualifyingAdditional =
    Lines({"GTypeCodeAdd=3 and Finish>getdate() and DATALENGTH(Picture)>0",
           " and  (CodePAdd is not null) and (CodePAdd<>'" + BolidZeroCode1() + "') and (CodePAdd<>'" +
               BolidZeroCode8() + "')"});

// Whether the card row `row` (old or new) qualifies by its own columns, 1 or 0:
// a NULL in them reads as not qualifying, as it does in the refill.
QString CardQualifies(const QString& condition, const QString& row) {
    QString c = condition;
    return "(case when " + c.replace("%1", row) + " then 1 else 0 end)";
}

// A card of a person with a photo that stops qualifying (`from` 1, `to` 0) or
// starts to (`from` 0, `to` 1) by its card type, validity or code.
QString QualificationChange(const QString& condition, const QString& from, const QString& to) {
    return Lines({" or (datalength(Picture)>0 and", CardQualifies(condition, from) + ">",
                  CardQualifies(condition, to) + ")"});
}

const QString kCardMain = "%1.Gtype=4 and %1.Finish>getdate()";

const QString kCardAdditional =
    "%1.GTypeCodeAdd=3 and %1.Finish>getdate() and %1.CodePAdd is not null and %1.CodePAdd<>'" + BolidZeroCode1() +
    "' and %1.CodePAdd<>'" + BolidZeroCode8() + "'";

const TCodeSet kMainSet{
    "CodeP",
    kQualifyingMain,
    "where (pMark.CodeP is not null) and (pMark.Gtype=4)",
    "where (datalength(Picture)>0 and (new.GTypeCodeAdd=3 or new.GTypeCodeAdd=0) and (new.CodeP is null or "
    "old.CodeP<>new.CodeP))" +
        QualificationChange(kCardMain, "old", "new"),
    "where (datalength(Picture)>0 and new.Gtype=4 and (new.CodeP is not null and new.CodeP<>old.CodeP))" +
        QualificationChange(kCardMain, "new", "old"),
    "where (datalength(Picture)>0 and new.Gtype=4 and (new.CodeP is not null))",
    "where (datalength(Picture)>0 and old.Gtype=4 and (old.CodeP is not null))",
};

const TCodeSet kAdditionalSet{
    "CodePAdd",
    kQualifyingAdditional,
    "where (pMark.CodePAdd is not null) and (pMark.GTypeCodeAdd=3)",
    "where (datalength(Picture)>0 and new.GTypeCodeAdd=3 and (new.CodePAdd is null or old.CodePAdd<>new.CodePAdd))" +
        QualificationChange(kCardAdditional, "old", "new"),
    "where (datalength(Picture)>0 and new.GTypeCodeAdd=3 and (new.CodePAdd is not null and "
    "new.CodePAdd<>old.CodePAdd))" +
        QualificationChange(kCardAdditional, "new", "old"),
    "where (datalength(Picture)>0 and new.GTypeCodeAdd=3 and (new.CodePAdd is not null))",
    "where (datalength(Picture)>0 and old.GTypeCodeAdd=3 and (old.CodePAdd is not null))",
};

const TCodeSet& CodeSet(bool codeAdd) {
    return codeAdd ? kAdditionalSet : kMainSet;
}

// ---- statements ----

const QString kOwner = "inner join pList on pList.id=pMark.Owner";

QString CountStatement(const TCodeSet& set) {
    return Lines({"SELECT count(*) as n FROM pMark", kOwner, "where " + set.qualifying});
}

QString RefillStatement(const TCodeSet& set) {
    return Lines({"INSERT INTO _KeysState (AcsKey,Driver,State)", "SELECT pMark.ID, :drv, 1 FROM pMark", kOwner,
                  "where " + set.qualifying});
}

// A card that no longer qualifies (its type changed, expired, its owner's
// picture gone) gives no row and is skipped, as the refill leaves it out.
QString PersonStatement(const TCodeSet& set) {
    return Lines({QString("SELECT pMark.ID as cardid, OwnerName,%1,Start,Finish,Picture, pList.id as "
                          "empid,name,FirstName,MidName FROM pMark")
                      .arg(set.column),
                  kOwner, "Where pMark.ID=:key and " + set.qualifying});
}

const QStringList kDropTriggers = {
    "DROP TRIGGER UpdPers", "DROP TRIGGER UpdCard", "DROP TRIGGER InsCard", "DROP TRIGGER DelCard",
    "DROP TRIGGER DelDrv",
};

QStringList TriggerStatements(const TCodeSet& set) {
    return {
        // A new photo removes each of the person's cards and creates it anew.
        Lines({
            "CREATE TRIGGER UpdPers ON pList",
            "AFTER UPDATE AS",
            "begin",
            "if update (Picture)",
            "begin",
            "INSERT INTO _KeysState (AcsKey,Driver,State)",
            "select pMark.ID, dr.IP, 0 FROM inserted as [new]",
            "inner join pMark on pMark.Owner=new.id",
            "cross join _Driver dr",
            set.pers,
            "end",
            "if update (Picture)",
            "begin",
            "INSERT INTO _KeysState (AcsKey,Driver,State)",
            "select pMark.id, dr.IP, 1 FROM inserted as [new]",
            "inner join pMark on pMark.Owner=new.id",
            "cross join _Driver dr",
            set.pers,
            "end",
            "end",
        }),
        Lines({
            "CREATE TRIGGER UpdCard ON pmark",
            "AFTER UPDATE AS",
            "begin",
            "INSERT INTO _KeysState (AcsKey,Driver,State)",
            "select new.id, dr.IP, 0 FROM inserted as [new]",
            "inner join deleted as [old] on new.id = old.id",
            "inner join plist on plist.id=new.Owner",
            "cross join _Driver dr",
            set.updRemove,
            "INSERT INTO _KeysState (AcsKey,Driver,State)",
            "select new.id, dr.IP, 1 FROM inserted as [new]",
            "inner join deleted as [old] on new.id = old.id",
            "inner join plist on plist.id=new.Owner",
            "cross join _Driver dr",
            set.updAdd,
            "end",
        }),
        Lines({
            "CREATE TRIGGER InsCard ON pmark",
            "AFTER INSERT AS",
            "begin",
            "INSERT INTO _KeysState (AcsKey,Driver,State)",
            "select new.id, dr.IP, 1 FROM inserted as [new]",
            "inner join plist on plist.id=new.Owner",
            "cross join _Driver dr",
            set.insert,
            "end",
        }),
        Lines({
            "CREATE TRIGGER DelCard ON pmark",
            "AFTER DELETE AS",
            "begin",
            "INSERT INTO _KeysState (AcsKey,Driver,State)",
            "select old.id, dr.IP, 0 FROM deleted as [old]",
            "inner join plist on plist.id=old.Owner",
            "cross join _Driver dr",
            set.remove,
            "end",
        }),
    };
}

// ---- the code jobs ----

// Main cards without a real additional code.
const QString kCardsWithoutAdditionalCode =
    Lines({"select * from pMark",
           "where (Gtype=4) and ((CodePAdd is null) or (CodePAdd='" + BolidZeroCode1() + "') or (CodePAdd='" +
               BolidZeroCode8() + "'))",
           "order by OwnerName"});

const QString kSetAdditionalCode = Lines({
    "update pMark",
    "set GTypeCodeAdd=:PGTypeCodeAdd",
    ", Config=:PConfig",
    ", CodePAdd=:PCodePAdd",
    "where id=:id",
});

const QString kLastCardId = "select max(id) as n from pMark";

const QString kMainCards = Lines({"select * from pMark", "where Gtype=4", "order by OwnerName"});

const QString kInsertAdditionalCard = Lines({
    "Insert into pMark",
    "(id,Gtype,GTypeCodeAdd,Config,CodeP,CodePAdd,Status,Owner,OwnerName,GrStatus,GroupID,Start,Finish,"
    "IndexForContactId,Comment,Login,OperatorID,Workstation,fingertemplate)",
    "Values (:PID,3,NULL,:PConfig,:PCodeP,NULL,:PStatus,:POwner,:POwnerName,:PGrStatus,:PGroupID,:PStart,:PFinish,"
    "NULL,NULL,NULL,:POperatorID,:PWorkstation,NULL)",
});

const QString kMainCodes = Lines({"select id,CodeP from pMark", "where Gtype=4"});

const QString kSetMainCode = Lines({"Update pMark", "set CodeP=:PCodeP", "Where id=:id"});

// An additional card's owner name: the main card's with "_", as long as the column takes.
constexpr int kOwnerNameChars = 30;

// A card's Config marked as carrying an additional code: its bits 16 to 23 become 01.
qint32 ConfigWithAdditionalCode(qint64 config) {
    return static_cast<qint32>((static_cast<quint32>(config) & ~0x00FF0000u) | 0x00010000u);
}

// Calls `write` with each card row, in the order read, whose main code gives a
// three-byte code, and that code as the column stores it.
template <class F>
void ForEachThreeByteCode(const SqlResult& cards, F&& write) {
    for (std::size_t i = 0; i < cards.rows.size(); ++i) {
        const TAcsRow row(cards, i);
        if (const std::optional<QByteArray> code = ThreeByteCode(Win1251Codec::encode(row.text("CodeP"))))
            write(row, Win1251Codec::decode(*code));
    }
}

// A copied column: NULL stays NULL.
SqlValue IntColumn(const TAcsRow& row, const QString& column) {
    return row.isNull(column) ? SqlValue() : SqlValue(row.int64(column));
}

SqlValue TextColumn(const TAcsRow& row, const QString& column) {
    return row.isNull(column) ? SqlValue() : SqlValue(row.text(column));
}

// A date-time as read (text), bound in the ISO 8601 form that SQL Server reads
// alike under every language and date-format setting of the login.
SqlValue DateTimeColumn(const TAcsRow& row, const QString& column) {
    if (row.isNull(column))
        return {};
    static const QRegularExpression kDateTime(
        R"(^(\d{4}-\d{2}-\d{2})(?:[ T](\d{2}:\d{2}:\d{2})(\.\d{1,3})?\d*)?$)");
    const QString text = row.text(column).trimmed();
    const QRegularExpressionMatch m = kDateTime.match(text);
    if (!m.hasMatch())
        throw EAcsDataError("поле " + column + " не дата: " + text);
    const QString time = m.captured(2).isEmpty() ? QStringLiteral("00:00:00") : m.captured(2);
    return m.captured(1) + 'T' + time + m.captured(3);
}

}  // namespace

// ---- card codes ----

QString BolidZeroCode1() {
    return Win1251Codec::decode(QByteArray("\xFE\x01", 2));
}

QString BolidZeroCode8() {
    return Win1251Codec::decode(QByteArray(1, kCodeLength) + QByteArray("\xFE\x01", 2).repeated(8));
}

QByteArray DecodeCardCode(const QByteArray& stored) {
    QByteArray out;
    out.reserve(stored.size());
    for (qsizetype i = 0; i < stored.size(); ++i) {
        const auto b = static_cast<std::uint8_t>(stored[i]);
        if (b == kEscape && i + 1 < stored.size()) {
            const auto n = static_cast<std::uint8_t>(stored[i + 1]);
            if (n >= 1 && n <= std::size(kEscaped)) {
                out.append(static_cast<char>(kEscaped[n - 1]));
                ++i;
                continue;
            }
        }
        out.append(static_cast<char>(b));
    }
    return out;
}

QByteArray EncodeCardCode(const QByteArray& code) {
    QByteArray out;
    out.reserve(code.size() * 2);
    for (const char c : code) {
        const auto b = static_cast<std::uint8_t>(c);
        const auto* e = std::find(std::begin(kEscaped), std::end(kEscaped), b);
        if (e == std::end(kEscaped)) {
            out.append(c);
            continue;
        }
        out.append(static_cast<char>(kEscape));
        out.append(static_cast<char>(e - std::begin(kEscaped) + 1));
    }
    return out;
}

std::uint8_t Crc8Step(std::uint8_t Data, std::uint8_t Crc) {
    for (int bit = 0; bit < 8; ++bit) {
        const bool differ = ((Crc ^ Data) & 1) != 0;
        Crc = static_cast<std::uint8_t>(Crc >> 1);
        if (differ)
            Crc ^= 0x8C;
        Data = static_cast<std::uint8_t>(Data >> 1);
    }
    return Crc;
}

std::uint8_t CalcCrc8(const QByteArray& Data, int EndIndex, int StartIndex) {
    std::uint8_t crc = 0;
    const int end = std::min<int>(EndIndex, static_cast<int>(Data.size()));
    for (int i = std::max(StartIndex, 0); i < end; ++i)
        crc = Crc8Step(static_cast<std::uint8_t>(Data[i]), crc);
    return crc;
}

std::optional<quint64> BolidCardNumber(const QByteArray& decoded, std::uint8_t wigType) {
    const int count = wigType == 2 ? 4 : (wigType == 3 || wigType == 4) ? 6 : 3;
    if (decoded.size() < 2 + count)
        return std::nullopt;
    quint64 v = 0;
    for (int i = 1 + count; i >= 2; --i)
        v = (v << 8) | static_cast<std::uint8_t>(decoded[i]);
    return v;
}

std::optional<QByteArray> ThreeByteCode(const QByteArray& stored) {
    if (stored.isEmpty() || stored[0] != kCodeLength)
        return std::nullopt;
    QByteArray code = DecodeCardCode(stored);
    if (code.size() < kCodeBytes)
        code.append(QByteArray(kCodeBytes - code.size(), '\0'));
    code[5] = code[6] = code[7] = 0;
    code[8] = static_cast<char>(CalcCrc8(code, 8, 1));
    return EncodeCardCode(code);
}

// ---- TZvBolidDrv ----

TZvBolidDrv::TZvBolidDrv(SqlSession& connection)
    : TZvAcsDriver(connection, {SqlFamily::MsSql, {}, "_Driver", "_KeysState", false, "int"}) {}

QString TZvBolidDrv::CountQuery() const {
    return CountStatement(CodeSet(CodeAdd()));
}

QString TZvBolidDrv::CountCaption() const {
    return QStringLiteral("Акт. Proximity карт ");
}

QStringList TZvBolidDrv::DropTriggers() const {
    return kDropTriggers;
}

QStringList TZvBolidDrv::CreateTriggers() const {
    return TriggerStatements(CodeSet(CodeAdd())) + QStringList{FSql.createDelDrvTrigger};
}

QString TZvBolidDrv::SyncInsert() const {
    return RefillStatement(CodeSet(CodeAdd()));
}

QString TZvBolidDrv::PersonQuery() const {
    return PersonStatement(CodeSet(CodeAdd()));
}

bool TZvBolidDrv::DecodePerson(const SqlValue&, const TAcsRow& row, QString& SHORT_FIO, QString& IDENTIFIER,
                               QByteArray& PORTRET) {
    SHORT_FIO = ShortFio(row.text("name"), row.text("FirstName"), row.text("MidName"));
    const QByteArray code = DecodeCardCode(Win1251Codec::encode(row.text(CodeSet(CodeAdd()).column)));
    // A code too short for the number (the one-byte zero code among them) is no
    // card: the row is skipped. The eight-byte zero code is the card number 0.
    const std::optional<quint64> number = BolidCardNumber(code, WigType());
    IDENTIFIER = number ? QString::number(*number) : QString();
    PORTRET = row.bytes("Picture");
    return true;
}

bool TZvBolidDrv::AddCode(int Typ) {
    switch (Typ) {
    case 0:
        AddCodes();
        return true;
    case 1:
        AddCards();
        return true;
    case 2:
        NormaliseCodes();
        return true;
    default:
        return false;
    }
}

void TZvBolidDrv::AddCodes() {
    ForEachThreeByteCode(Exec(kCardsWithoutAdditionalCode, {}, kAddCodeTimeoutMs),
                         [&](const TAcsRow& row, const QString& code) {
                             const qint64 config = row.isNull("Config") ? 0 : row.int64("Config");
                             Exec(kSetAdditionalCode,
                                  {QStringLiteral("3"), QString::number(ConfigWithAdditionalCode(config)), code,
                                   row.value("id")},
                                  kAddCodeTimeoutMs);
                         });
}

void TZvBolidDrv::AddCards() {
    const SqlResult last = Exec(kLastCardId, {}, kAddCodeTimeoutMs);
    qint64 nextId = 1;
    if (!last.rows.empty() && !TAcsRow(last).isNull("n"))
        nextId = TAcsRow(last).int64("n") + 1;
    ForEachThreeByteCode(Exec(kMainCards, {}, kAddCodeTimeoutMs), [&](const TAcsRow& row, const QString& code) {
        Exec(kInsertAdditionalCard,
             {nextId, IntColumn(row, "Config"), code, IntColumn(row, "Status"), IntColumn(row, "Owner"),
              (row.text("OwnerName") + '_').left(kOwnerNameChars), IntColumn(row, "GrStatus"),
              IntColumn(row, "GroupID"), DateTimeColumn(row, "Start"), DateTimeColumn(row, "Finish"),
              IntColumn(row, "OperatorID"), TextColumn(row, "Workstation")},
             kAddCodeTimeoutMs);
        ++nextId;
    });
}

void TZvBolidDrv::NormaliseCodes() {
    ForEachThreeByteCode(Exec(kMainCodes, {}, kAddCodeTimeoutMs), [&](const TAcsRow& row, const QString& code) {
        // One card the ACS refuses to take stays as it was; the others go on,
        // unless the connection itself is gone.
        try {
            Exec(kSetMainCode, {code, row.value("id")}, kAddCodeTimeoutMs);
        } catch (const SqlError&) {
            if (!FDConnection.ping())
                throw;
        }
    });
}

}  // namespace zv

ZV_REGISTER_ACS_DRIVER(BolidDrv, zv::TFdDriverType::FdBolid, zv::AcsDriverFactory<zv::TZvBolidDrv>())
