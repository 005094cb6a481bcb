// The Bolid and KodosSql drivers on the recording SQL Server session: what the
// additional-code switch changes, the card-code format and the card number by
// Wiegand type.
#include "BolidDrv.h"
#include "KodosSqlDrv.h"
#include "Win1251Codec.h"

#include "SqlServerDrivers.h"

#include <QRegularExpression>

#include <tuple>

using namespace zv;
using namespace zv::testing;

namespace {

QByteArray Hex(const char* hex) {
    return QByteArray::fromHex(hex);
}

// A stored code as the session reads it: the bytes as Windows-1251 text.
QString Stored(const char* hex) {
    return Win1251Codec::decode(Hex(hex));
}

// The two zero codes as the database holds them: U+044E is the byte FE.
const QString kZero1 = QString::fromUtf16(u"\u044E\u0001");
const QString kZero8 = QString::fromUtf16(u"\u0008\u044E\u0001\u044E\u0001\u044E\u0001\u044E\u0001\u044E\u0001"
                                          u"\u044E\u0001\u044E\u0001\u044E\u0001");

// The terminal address used for every queue read and every handed-row delete.
const QString kDrv = "10.0.0.9";

// The card row of the person select.
SqlResult CardRow(const QString& column, SqlValue code, int pictureBytes) {
    // The code sits under `column` only, so a driver that reads the other code column fails. The
    // picture is `pictureBytes` bytes of 'j', for the 3000-byte threshold of the hand-out.
    return Rows({"cardid", "OwnerName", column, "Start", "Finish", "Picture", "empid", "name", "FirstName", "MidName"},
                {{qint64(77), QString("Петров А."), std::move(code), QString("2024-01-01 00:00:00.000"),
                  QString("2030-01-01 00:00:00.000"), QByteArray(pictureBytes, 'j'), qint64(5), QString("Петров"),
                  QString("Алексей"), SqlValue()}});
}

}  // namespace

// ---- card codes ----

TEST(BolidCardCode, DecodeTurnsTheFiveEscapePairsBackIntoBytes) {
    const struct {
        const char* stored;
        const char* decoded;
    } cases[] = {
        {"0801A1B2C3D4E5F68F", "0801A1B2C3D4E5F68F"},  // nothing escaped
        {"0801FE03A2B3C4D5E67C", "080120A2B3C4D5E67C"},
        {"0801112233FE01FE01FE01EA", "0801112233000000EA"},
        {"FE02FE04FE05", "FE5C0A"},
        {"FE06", "FE06"},  // no pair: as stored
        {"01FE", "01FE"},  // a last FE stays
        {"", ""},
    };
    // Both sides are compared as upper-case hex, so a failing case prints readable bytes.
    for (const auto& c : cases)
        EXPECT_EQ(DecodeCardCode(Hex(c.stored)).toHex().toUpper(), QByteArray(c.decoded)) << c.stored;
}

TEST(BolidCardCode, EncodeIsTheInverse) {
    // The second case shows the escapes. 00, FE, 20, 5C and 0A become FE01 to FE05 in that order,
    // and other bytes such as 01, 08 and FF pass through unchanged.
    EXPECT_EQ(EncodeCardCode(Hex("080120223300000030")).toHex().toUpper(), "0801FE032233FE01FE01FE0130");
    const QByteArray every = Hex("00FE205C0A0108FF");
    EXPECT_EQ(EncodeCardCode(every).toHex().toUpper(), "FE01FE02FE03FE04FE050108FF");
    EXPECT_EQ(DecodeCardCode(EncodeCardCode(every)), every);
}

TEST(BolidCardCode, Crc8OfTheOneWireRomBytes) {
    // 0x75 is the CRC byte that ends kGoodCode. With the three upper serial bytes cleared, the CRC
    // becomes 0xEA, the last byte of the three-byte code.
    EXPECT_EQ(CalcCrc8(Hex("0801112233445566"), 8, 1), 0x75);
    EXPECT_EQ(CalcCrc8(Hex("0801112233000000"), 8, 1), 0xEA);
    EXPECT_EQ(CalcCrc8(Hex("0801112233445566"), 1, 1), 0);
    // A ROM code followed by its own CRC checks to 0.
    EXPECT_EQ(CalcCrc8(Hex("0801112233445566") + char(0x75), 9, 1), 0);
    EXPECT_EQ(Crc8Step(0x01, 0x00), 0x5E);
}

TEST(BolidCardCode, TheZeroCodesAsStored) {
    EXPECT_EQ(BolidZeroCode1(), kZero1);
    EXPECT_EQ(BolidZeroCode8(), kZero8);
}

struct NumberCase {
    const char* decoded;
    std::uint8_t wig;
    std::optional<quint64> number;
};

// Names each case in gtest's output by its bytes and Wiegand type.
void PrintTo(const NumberCase& c, std::ostream* os) {
    *os << c.decoded << " W" << int(c.wig);
}

class BolidCardNumberTest : public ::testing::TestWithParam<NumberCase> {};

// The number is read from the bytes at index 2 on, least significant first. W0, W1 and any unknown
// type take 3 bytes (A1 B2 C3 gives 0xC3B2A1), W2 takes 4, and W3 and W4 take 6. A code with too
// few bytes gives nullopt.
TEST_P(BolidCardNumberTest, BytesFromIndexTwoLeastSignificantFirst) {
    const NumberCase& c = GetParam();
    EXPECT_EQ(BolidCardNumber(Hex(c.decoded), c.wig), c.number);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BolidCardNumberTest,
    ::testing::Values(NumberCase{"0801A1B2C3D4E5F68F", 0, 0xC3B2A1}, NumberCase{"0801A1B2C3D4E5F68F", 1, 0xC3B2A1},
                      NumberCase{"0801A1B2C3D4E5F68F", 2, 0xD4C3B2A1},
                      NumberCase{"0801A1B2C3D4E5F68F", 3, 0xF6E5D4C3B2A1},
                      NumberCase{"0801A1B2C3D4E5F68F", 4, 0xF6E5D4C3B2A1},
                      NumberCase{"0801A1B2C3D4E5F68F", 9, 0xC3B2A1},  // unknown type: as W-26
                      NumberCase{"080120A2B3C4D5E67C", 1, 0xB3A220},
                      NumberCase{"080100000000000000", 4, 0},  // the eight-byte zero code
                      NumberCase{"0801A1B2C3", 1, 0xC3B2A1},   // just long enough
                      NumberCase{"0801A1B2C3", 2, std::nullopt},
                      NumberCase{"00", 1, std::nullopt},       // the one-byte zero code
                      NumberCase{"", 0, std::nullopt}));

struct ThreeByteCase {
    const char* stored;
    const char* expected;  // null: the card is left alone
};

void PrintTo(const ThreeByteCase& c, std::ostream* os) {
    *os << c.stored;
}

class ThreeByteCodeTest : public ::testing::TestWithParam<ThreeByteCase> {};

// The input and the output are both stored forms. Bytes 5 to 7 are cleared, the CRC at index 8 is
// made anew, and the result is escaped again. For 08 01 11 22 33 44 55 66 this gives 08 01 11 22
// 33 00 00 00 with CRC EA, the zeros written as FE01.
TEST_P(ThreeByteCodeTest, UpperSerialBytesClearedAndCrcMadeAnew) {
    const ThreeByteCase& c = GetParam();
    const std::optional<QByteArray> code = ThreeByteCode(Hex(c.stored));
    if (!c.expected) {
        EXPECT_FALSE(code.has_value());
        return;
    }
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(code->toHex().toUpper(), QByteArray(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ThreeByteCodeTest,
    ::testing::Values(ThreeByteCase{"080111223344556675", "0801112233FE01FE01FE01EA"},
                      ThreeByteCase{"0801FE032233445566AF", "0801FE032233FE01FE01FE0130"},
                      ThreeByteCase{"0801112233445566", "0801112233FE01FE01FE01EA"},  // padded to 9 bytes
                      ThreeByteCase{"080111223344556675AB", "0801112233FE01FE01FE01EAAB"},  // further bytes stay
                      ThreeByteCase{"070111223344556675", nullptr}, ThreeByteCase{"", nullptr}));

// ---- what the additional-code switch changes ----

struct CodeSetCase {
    const char* name;
    TFdDriverType kind;
    bool codeAdd;
    QStringList named;     // fragments the count and the refill hold
    QString codeColumn;    // the column of the card code handed out
    QString otherColumn;   // the one it must not read
};

void PrintTo(const CodeSetCase& c, std::ostream* os) {
    *os << c.name;
}

class BolidCodeSet : public ::testing::TestWithParam<CodeSetCase> {
protected:
    // The driver is built for the case's kind, and its additional-code switch is set before any
    // call.
    std::unique_ptr<TZvAcsDriver> Driver(FakeSqlSession& s) {
        auto d = MakeDriver(GetParam().kind, s);
        d->SetCodeAdd(GetParam().codeAdd);
        return d;
    }
};

TEST_P(BolidCodeSet, TriggersCountAndRefillFollowTheCode) {
    const CodeSetCase& c = GetParam();
    // The count answers 5, which the check's message must report.
    FakeSqlServer s;
    s.answer("SELECT count(*)", Rows({"n"}, {{qint64(5)}}));
    auto d = Driver(s);
    ASSERT_TRUE(d->BDConfig());
    QString msg;
    bool need;
    ASSERT_TRUE(d->CheckBd(msg, need));
    ASSERT_TRUE(d->SyncDriver(kDrv));
    int checked = 0;
    int watching = 0;
    for (const auto& call : s.calls()) {
        const QString& sql = call.sql;
        // The trigger on _Driver is left out, so only the four card triggers, the count and the
        // refill are checked.
        const bool trigger = sql.startsWith("CREATE TRIGGER") && !sql.contains("ON _Driver");
        const bool count = sql.startsWith("SELECT count(*)");
        const bool refill = sql.startsWith("INSERT INTO _KeysState");
        if (!trigger && !count && !refill)
            continue;
        ++checked;
        // Word boundaries keep CodeP from being found inside CodePAdd.
        EXPECT_FALSE(sql.contains(QRegularExpression("\\b" + c.otherColumn + "\\b"))) << sql.toStdString();
        if (trigger) {
            // Counts the triggers that fire on an update of the set's code column; exactly one
            // must.
            watching += sql.contains("update (" + c.codeColumn + ")");
            continue;
        }
        // The count and the refill must name the set's filter: Gtype for main codes,
        // GTypeCodeAdd=3 for additional ones.
        for (const QString& f : c.named)
            EXPECT_TRUE(sql.contains(f)) << f.toStdString() << " in " << sql.toStdString();
    }
    EXPECT_EQ(checked, 4 + 2) << "four triggers, the count and the refill";
    EXPECT_EQ(watching, 1) << "the card trigger renews a card whose code of the set changes";
    EXPECT_EQ(msg, "Акт. Proximity карт 5");
}

TEST_P(BolidCodeSet, ProcessGetRecReadsTheCodeOfTheSet) {
    const CodeSetCase& c = GetParam();
    FakeSqlSession s;
    // One queued row for card 77 with state 1 on terminal kDrv.
    QueueOne(s, qint64(77), 1, kDrv);
    // Only the set's column comes back: reading the other one would fail.
    s.answer("FROM pMark", CardRow(c.codeColumn, Stored("0801A1B2C3D4E5F68F"), 3000));
    auto d = Driver(s);
    const TGot g = GetRec(*d, kDrv);
    ASSERT_TRUE(g.ok);
    EXPECT_EQ(g.state, 1);
    EXPECT_EQ(g.key, "77");
    EXPECT_EQ(g.fio, "Петров А.");
    // No Wiegand type is set, so the number is the three-byte one.
    EXPECT_EQ(g.id, QString::number(0xC3B2A1));
    EXPECT_EQ(g.photo.size(), 3000);
    // Two statements run: the queue read, then the card select with card id 77 as its only
    // parameter.
    ASSERT_EQ(s.calls().size(), 2u);
    EXPECT_TRUE(s.calls()[1].sql.contains(c.codeColumn));
    EXPECT_EQ(s.calls()[1].params, std::vector<SqlValue>{qint64(77)});
}

// The two zero codes stand for "no additional code" in the count and the refill.
TEST(BolidCodeSet, AdditionalCodesLeaveOutTheZeroCodes) {
    FakeSqlSession s;
    auto d = MakeDriver(TFdDriverType::FdBolid, s);
    d->SetCodeAdd(true);
    ASSERT_TRUE(d->SyncDriver(kDrv));
    // value(0) gives an empty string when no refill ran, and the check below then fails.
    const QString refill = s.statements().filter(QRegularExpression("^INSERT INTO _KeysState")).value(0);
    EXPECT_TRUE(refill.contains("(CodePAdd is not null) and (CodePAdd<>'" + kZero1 + "') and (CodePAdd<>'" + kZero8 +
                                "')"))
        << refill.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, BolidCodeSet,
    ::testing::Values(CodeSetCase{"BolidMain", TFdDriverType::FdBolid, false, {"Gtype"}, "CodeP", "CodePAdd"},
                      CodeSetCase{"BolidAdditional", TFdDriverType::FdBolid, true, {"GTypeCodeAdd=3"}, "CodePAdd",
                                  "CodeP"},
                      CodeSetCase{"KodosSql", TFdDriverType::FdKodosSql, false, {"Gtype"}, "CodeP", "CodePAdd"}),
    [](const auto& info) { return std::string(info.param.name); });

// The Kodos kind yields a TZvKodosSqlDrv, with the additional-code switch off.
TEST(KodosSqlDrv, IsTheBolidDriverUnderItsOwnKind) {
    FakeSqlSession s;
    auto d = MakeDriver(TFdDriverType::FdKodosSql, s);
    EXPECT_NE(dynamic_cast<TZvKodosSqlDrv*>(d.get()), nullptr);
    EXPECT_FALSE(d->CodeAdd());
}

// ---- handing out a card ----

struct HandOutCase {
    const char* name;
    std::uint8_t wig;
    SqlValue code;
    int pictureBytes;
    QString expected;  // empty: the row is skipped
};

void PrintTo(const HandOutCase& c, std::ostream* os) {
    *os << c.name;
}

class BolidHandOut : public ::testing::TestWithParam<HandOutCase> {};

TEST_P(BolidHandOut, CardNumberByWiegandTypeOrSkip) {
    const HandOutCase& c = GetParam();
    FakeSqlSession s;
    QueueOne(s, qint64(77), 1, kDrv);
    s.answer("FROM pMark", CardRow("CodePAdd", c.code, c.pictureBytes));
    auto d = MakeDriver(TFdDriverType::FdBolid, s);
    d->SetCodeAdd(true);
    d->SetWigType(c.wig);
    const TGot g = GetRec(*d, kDrv);
    ASSERT_TRUE(g.ok);
    // A skipped row is handed out as state -2. Its queue row is deleted by terminal, queue-row
    // value 41, card 77 and 1, and no skip is left to take.
    if (c.expected.isEmpty()) {
        EXPECT_EQ(g.state, -2);
        EXPECT_TRUE(IsHandedRowDelete(s.calls().back()));
        EXPECT_EQ(s.calls().back().params, (std::vector<SqlValue>{kDrv, qint64(41), qint64(77), qint64(1)}));
        EXPECT_FALSE(d->TakeSkip().has_value());
    } else {
        EXPECT_EQ(g.state, 1);
        EXPECT_EQ(g.id, c.expected);
        // A handed-out card needs only the queue read and the card select, with no delete.
        EXPECT_EQ(s.calls().size(), 2u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BolidHandOut,
    ::testing::Values(
        HandOutCase{"W26Escaped", 1, Stored("0801FE03A2B3C4D5E67C"), 3000, QString::number(0xB3A220)},
        HandOutCase{"W34", 2, Stored("0801A1B2C3D4E5F68F"), 3000, QString::number(0xD4C3B2A1)},
        HandOutCase{"W66", 4, Stored("0801A1B2C3D4E5F68F"), 3000, QString::number(0xF6E5D4C3B2A1)},
        HandOutCase{"PictureBelow3000", 1, Stored("0801A1B2C3D4E5F68F"), 2999, {}},
        HandOutCase{"EightByteZeroCode", 4, kZero8, 3000, "0"},
        HandOutCase{"OneByteZeroCode", 1, kZero1, 3000, {}},
        HandOutCase{"NoCode", 1, SqlValue(), 3000, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The Kodos kind reads the main code: its eight-byte zero code is card 0 as well,
// and a code too short for the number is still no card.
TEST(KodosSqlDrv, EightByteZeroCodeIsCardZeroAndAShortCodeIsSkipped) {
    // The eight-byte zero code gives card 0 with state 1. The one-byte zero code is too short for
    // a number and is skipped with -2.
    for (const auto& [code, state, card] : {std::tuple{kZero8, 1, QString("0")}, std::tuple{kZero1, -2, QString()}}) {
        FakeSqlSession s;
        QueueOne(s, qint64(77), 1, kDrv);
        s.answer("FROM pMark", CardRow("CodeP", code, 3000));
        auto d = MakeDriver(TFdDriverType::FdKodosSql, s);
        const TGot g = GetRec(*d, kDrv);
        ASSERT_TRUE(g.ok);
        EXPECT_EQ(g.state, state);
        if (state == 1)
            EXPECT_EQ(g.id, card);
    }
}

TEST(BolidDrv, MissingCardAndRemovalsHandOutNoPerson) {
    FakeSqlSession s;
    // Card 78 is queued as a removal in queue row 1, and card 79 with state 1 in queue row 2.
    QueueOne(s, qint64(78), 0, kDrv, 1);
    QueueOne(s, qint64(79), 1, kDrv, 2);
    auto d = MakeDriver(TFdDriverType::FdBolid, s);
    TGot g = GetRec(*d, kDrv);
    ASSERT_TRUE(g.ok);
    EXPECT_EQ(g.state, 0);
    EXPECT_EQ(g.key, "78");
    // A removal leaves the id and the photo as GetRec preset them.
    EXPECT_EQ(g.id, "untouched");
    EXPECT_EQ(g.photo, "untouched");
    // The card is gone from pMark: its row is deleted.
    g = GetRec(*d, kDrv);
    ASSERT_TRUE(g.ok);
    EXPECT_EQ(g.state, -2);
    // Four statements run for both hand-outs. The last is the delete of queue row 2 for card 79,
    // whose card select found nothing.
    EXPECT_EQ(s.statements().size(), 4);
    EXPECT_TRUE(IsHandedRowDelete(s.calls().back()));
    EXPECT_EQ(s.calls().back().params, (std::vector<SqlValue>{kDrv, qint64(2), qint64(79), qint64(1)}));
}
