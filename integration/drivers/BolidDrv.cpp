#include "BolidDrv.h"

#include "AcsDriverRegistry.h"
#include "MsSqlAcsDriver.h"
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
    const char* column;   // the code column of the person query
    QString qualifying;   // the count's, the refill's and the hand-out's condition
    QStringList watched;  // the columns of a card the set reads
};

const QString kQualifyingMain = "Gtype=4 and Finish>getdate() and DATALENGTH(Picture)>0";

// The two zero codes stand for "no additional code".
const QString kQualifyingAdditional =
    Lines({"GTypeCodeAdd=3 and Finish>getdate() and DATALENGTH(Picture)>0",
           " and  (CodePAdd is not null) and (CodePAdd<>'" + BolidZeroCode1() + "') and (CodePAdd<>'" +
               BolidZeroCode8() + "')"});

const TCodeSet kMainSet{"CodeP", kQualifyingMain, {"id", "Gtype", "CodeP", "Owner", "Finish"}};

const TCodeSet kAdditionalSet{"CodePAdd", kQualifyingAdditional, {"id", "GTypeCodeAdd", "CodePAdd", "Owner", "Finish"}};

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

// InsCard is the insert trigger of an earlier version: UpdCard took it over.
const QStringList kDropTriggers = {
    "DROP TRIGGER UpdPers", "DROP TRIGGER UpdCard", "DROP TRIGGER InsCard",
    "DROP TRIGGER DelCard", "DROP TRIGGER DelDrv",  "DROP TRIGGER DelPers",
};

// What the refill reads of a person: a person row inserted, changed or
// deleted renews each of the person's cards, before and after.
const QStringList kPersonRead = {"id", "name", "FirstName", "MidName", "Picture"};

const QStringList kPersonCards = {
    "select pMark.ID as AcsKey from pMark",
    "where pMark.Owner in (select id from inserted union select id from deleted)",
};

// A card inserted, changed (its owner among its columns) or deleted renews the card.
QStringList TriggerStatements(const TCodeSet& set) {
    return {
        MsSqlRenewalTrigger("CREATE TRIGGER UpdPers ON pList", "INSERT, UPDATE", kPersonRead, kPersonCards),
        MsSqlRenewalTrigger("CREATE TRIGGER UpdCard ON pmark", "INSERT, UPDATE", set.watched, MsSqlChangedKeys("id")),
        MsSqlRenewalTrigger("CREATE TRIGGER DelCard ON pmark", "DELETE", {}, MsSqlChangedKeys("id")),
        MsSqlRenewalTrigger("CREATE TRIGGER DelPers ON pList", "DELETE", {}, kPersonCards),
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
