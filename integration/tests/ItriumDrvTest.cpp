// The Itrium driver on the recording SQL Server session: the card number built
// from the card serial and the card bits, and what it hands out of a pass.
#include "ItriumDrv.h"

#include "SqlServerDrivers.h"

using namespace zv;
using namespace zv::testing;

namespace {

const QString kDrv = "10.0.0.7";

// A pass row of the person select; a value of 0 is not NULL.
SqlResult PassRow(SqlValue serial, SqlValue bits, int photoBytes) {
    // Serial and bits take any SqlValue, so a case can give an integer, a text or NULL.
    return Rows({"cardID", "passID", "personID", "cardSerial", "cardBits", "cardStatus", "cardDate", "Ln", "Fn", "Sn",
                 "photo"},
                {{qint64(9001), qint64(9000), qint64(501), std::move(serial), std::move(bits), qint64(1),
                  QString("2030-01-01 00:00:00.000"), QString("Иванов"), QString("Пётр"), QString("Сергеевич"),
                  QByteArray(photoBytes, 'j')}});
}

}  // namespace

// ---- card number ----

struct CardCase {
    QString serial, bits, expected;
};

// Lets gtest show a failing case as serial / bits rather than as raw bytes.
void PrintTo(const CardCase& c, std::ostream* os) {
    *os << c.serial.toStdString() << " / " << c.bits.toStdString();
}

class ItriumCardNumberTest : public ::testing::TestWithParam<CardCase> {};

TEST_P(ItriumCardNumberTest, SerialByteAndBitsAsOneHexNumber) {
    const CardCase& c = GetParam();
    EXPECT_EQ(ItriumCardNumber(c.serial, c.bits), c.expected);
}

// The result is the decimal text of the serial's low byte placed before the bits' hex digits.
// Serial 300 has low byte 44 (0x2C), so with bits 01 it becomes 0x2C01, which is 11265. Bits that
// can't be read give 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, ItriumCardNumberTest,
    ::testing::Values(CardCase{"12", "3456", "799830"},       // 0C3456
                      CardCase{"", "3456", "13398"},          // 003456: no serial
                      CardCase{"255", "3456", "13398"},       // 255 stands for no serial
                      CardCase{"300", "01", "11265"},         // only the low byte: 2C01
                      CardCase{"-1", "00", "65280"},          // FF00
                      CardCase{"12", "", "12"},               // no bits: the serial byte alone
                      CardCase{"12", "abcdef", "212585967"},   // 0CABCDEF, either case
                      CardCase{"12", "Z", "0"},               // not hexadecimal
                      CardCase{"0", "", "0"},
                      CardCase{"12", "1234567890ABCDEF", "0"}));  // more than 16 significant digits

// Unlike bad bits, a bad serial throws: a fraction, letters, or 4294967296 (2^32), though 300 and
// -1 above are read.
TEST(ItriumCardNumber, SerialThatIsNoWholeNumberIsBadData) {
    for (const char* serial : {"x", "1.5", "4294967296"})
        EXPECT_THROW(ItriumCardNumber(serial, "3456"), EAcsDataError) << serial;
}

// ---- handing out the queue ----

TEST(ItriumDrv, HandsOutAPersonWithItsCardNumberAndPhoto) {
    FakeSqlSession s;
    QueueOne(s, QString("501"), 1, kDrv);
    s.answer("ta_vp1.property_value photo", PassRow(qint64(12), QString("3456"), 3000));
    auto d = MakeDriver(TFdDriverType::FdItrium, s);
    const TGot g = GetRec(*d, kDrv);
    ASSERT_TRUE(g.ok);
    EXPECT_EQ(g.state, 1);
    EXPECT_EQ(g.key, "501");
    // The name is Ln plus the initial of Fn. The id is the card number built from serial 12 and
    // bits 3456, 0x0C3456.
    EXPECT_EQ(g.fio, "Иванов П.");
    EXPECT_EQ(g.id, "799830");
    EXPECT_EQ(g.photo.size(), 3000);
    const auto calls = s.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_TRUE(IsQueueRead(calls[0].sql));
    EXPECT_EQ(calls[0].params, std::vector<SqlValue>{kDrv});
    // The person select is the second call, bound to the queued key and run with a timeout of 0.
    EXPECT_EQ(calls[1].params, std::vector<SqlValue>{QString("501")});
    EXPECT_EQ(calls[1].timeoutMs, 0);

    // ProcessDelRec deletes the handed row with the driver, 41, the key and the state, the same
    // parameters as the delete that follows a skip.
    ASSERT_TRUE(d->ProcessDelRec(kDrv));
    EXPECT_TRUE(IsHandedRowDelete(s.calls().back()));
    EXPECT_EQ(s.calls().back().params, (std::vector<SqlValue>{kDrv, qint64(41), QString("501"), qint64(1)}));
}

TEST(ItriumDrv, RemovalAndEmptyQueueReadNoPerson) {
    FakeSqlSession s;
    QueueOne(s, QString("501"), 0, kDrv);
    auto d = MakeDriver(TFdDriverType::FdItrium, s);
    // A queue row of state 0 is handed out with its key and no person select, so fio keeps its
    // initial value.
    TGot g = GetRec(*d, kDrv);
    ASSERT_TRUE(g.ok);
    EXPECT_EQ(g.state, 0);
    EXPECT_EQ(g.key, "501");
    EXPECT_EQ(g.fio, "untouched");
    // With the queue now empty the state is -1, the key stays unset, and only the two queue reads
    // are made.
    g = GetRec(*d, kDrv);
    ASSERT_TRUE(g.ok);
    EXPECT_EQ(g.state, -1);
    EXPECT_EQ(g.key, "untouched");
    EXPECT_EQ(d->LastState(), -1);
    EXPECT_TRUE(d->LastAcsKey().isEmpty());
    ASSERT_EQ(s.calls().size(), 2u);
    EXPECT_TRUE(IsQueueRead(s.calls()[0].sql) && IsQueueRead(s.calls()[1].sql));
    // An empty driver name gives no record at all.
    EXPECT_FALSE(GetRec(*d, "").ok);
}

// A case without a pass registers no answer, so the person select finds nothing.
struct SkipCase {
    const char* name;
    std::optional<SqlResult> pass;  // none: no pass carries a card
    bool dataError;                 // reported with its own code
};

class ItriumSkipTest : public ::testing::TestWithParam<SkipCase> {};

// Each case gives state -2 and deletes the queue row as the third call. Only a data error leaves a
// skip record, coded ErrData.
TEST_P(ItriumSkipTest, RowIsDeletedAndTheQueueGoesOn) {
    const SkipCase& c = GetParam();
    FakeSqlSession s;
    QueueOne(s, QString("501"), 1, kDrv);
    if (c.pass)
        s.answer("ta_vp1.property_value photo", *c.pass);
    auto d = MakeDriver(TFdDriverType::FdItrium, s);
    const TGot g = GetRec(*d, kDrv);
    ASSERT_TRUE(g.ok);
    EXPECT_EQ(g.state, -2);
    const auto calls = s.calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1].params, std::vector<SqlValue>{QString("501")});
    EXPECT_TRUE(IsHandedRowDelete(calls[2]));
    EXPECT_EQ(calls[2].params, (std::vector<SqlValue>{kDrv, qint64(41), QString("501"), qint64(1)}));
    const auto skip = d->TakeSkip();
    EXPECT_EQ(skip.has_value(), c.dataError);
    if (skip)
        EXPECT_EQ(skip->code, "ErrData");
}

// A 2999-byte photo, non-hex bits, NULL serial and bits, and no pass all skip quietly. Serial 12a,
// which makes ItriumCardNumber throw, is the one data error. Each case is named by its name field.
INSTANTIATE_TEST_SUITE_P(
    Cases, ItriumSkipTest,
    ::testing::Values(SkipCase{"PhotoBelow3000", PassRow(qint64(12), QString("3456"), 2999), false},
                      SkipCase{"CardBitsNotHex", PassRow(qint64(12), QString("Z"), 3000), false},
                      SkipCase{"CardNumberZero", PassRow(SqlValue(), SqlValue(), 3000), false},
                      SkipCase{"NoPassWithCard", std::nullopt, false},
                      SkipCase{"SerialNotANumber", PassRow(QString("12a"), QString("3456"), 3000), true}),
    [](const auto& info) { return std::string(info.param.name); });
