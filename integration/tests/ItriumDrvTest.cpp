// The Itrium driver on the recording SQL Server session: its statements as the
// ACS database must receive them, and the card number built from the card
// serial and the card bits.
#include "ItriumDrv.h"

#include "SqlServerDrivers.h"

using namespace zv;
using namespace zv::testing;

namespace {

const QString kColumnLines =
    "ta_ip1.property_value cardID,\n"
    "ta_ip1.id_elem        passID,\n"
    "ta_ip2.property_value personID,\n"
    "ta_ip3.property_value cardSerial,\n"
    "ta_sp0.property_value cardBits,\n"
    "ta_ip4.property_value cardStatus,\n"
    "ta_dp.property_value  cardDate,\n"
    "ta_sp1.property_value Ln,\n"
    "ta_sp2.property_value Fn,\n";

// The join block without its first line, which names the pass table.
const QString kJoins =
    "LEFT JOIN [ta_integer_property] ta_ip2 (NOLOCK) on ta_ip1.id_elem = ta_ip2.id_elem and ta_ip2.id_property = 4202\n"
    "LEFT JOIN [ta_date_property] ta_dp (NOLOCK) ON ta_ip1.id_elem = ta_dp.id_elem and ta_dp.id_property = 4216\n"
    "LEFT JOIN [ta_integer_property] ta_ip3 (NOLOCK) on ta_ip1.id_elem = ta_ip3.id_elem and ta_ip3.id_property = 4220\n"
    "LEFT JOIN [ta_string_property]  ta_sp0 (NOLOCK) ON ta_ip2.id_elem = ta_sp0.id_elem and ta_sp0.id_property = 6373\n"
    "LEFT JOIN [ta_string_property] ta_sp1 (NOLOCK) ON ta_ip2.property_value = ta_sp1.id_elem and ta_sp1.id_property = 4234\n"
    "LEFT JOIN [ta_string_property] ta_sp2 (NOLOCK) ON ta_ip2.property_value = ta_sp2.id_elem and ta_sp2.id_property = 4235\n"
    "LEFT JOIN [ta_string_property] ta_sp3 (NOLOCK) ON ta_ip2.property_value = ta_sp3.id_elem and ta_sp3.id_property = 4236\n"
    "LEFT JOIN [ta_variant_property] ta_vp1 (NOLOCK) ON ta_ip2.property_value = ta_vp1.id_elem and ta_vp1.id_property = 4237\n"
    "LEFT JOIN [ta_integer_property] ta_ip4 (NOLOCK) on ta_ip1.property_value = ta_ip4.id_elem and ta_ip4.id_property = 4278\n"
    "WHERE ta_ip1.id_property = 4201\n";

const QString kCount = "SELECT\n" + kColumnLines + "ta_sp3.property_value Sn\nFROM [ta_integer_property] ta_ip1\n" +
                       kJoins + " and ta_vp1.property_value is not null";

const QString kSyncInsert =
    "INSERT INTO _KeysState (AcsKey,Driver,State)\n"
    "SELECT ta_ip2.property_value, :drv, 1 FROM [ta_integer_property] ta_ip1\n" +
    kJoins + "and ta_vp1.property_value is not null";

const QString kPerson = "SELECT\n" + kColumnLines +
                        "ta_sp3.property_value Sn,\nta_vp1.property_value photo\nFROM [ta_integer_property] ta_ip1\n" +
                        kJoins + "and ta_vp1.property_value is not null\nand ta_ip2.property_value=:key";

const QStringList kDrops = {"DROP TRIGGER UpdPersD", "DROP TRIGGER UpdPersI", "DROP TRIGGER UpdCardD",
                            "DROP TRIGGER UpdCardI", "DROP TRIGGER DelDrv"};

const QStringList kTriggers = {
    "CREATE TRIGGER [dbo].[UpdPersI] ON [dbo].[ta_variant_property]\n"
    "AFTER insert  AS\n"
    "begin\n"
    "INSERT INTO _KeysState (AcsKey,Driver,State)\n"
    "SELECT new.id_elem ,dr.IP , 1 FROM inserted as [new]\n"
    "cross join _Driver dr\n"
    "WHERE new.id_property = 4237\n"
    "end",
    "CREATE TRIGGER [dbo].[UpdPersD] ON [dbo].[ta_variant_property]\n"
    "AFTER DELETE  AS\n"
    "begin\n"
    "INSERT INTO _KeysState (AcsKey,Driver,State)\n"
    "SELECT old.id_elem ,dr.IP , 0 FROM deleted as [old]\n"
    "cross join _Driver dr\n"
    "WHERE old.id_property = 4237\n"
    "end",
    "CREATE TRIGGER [dbo].[UpdCardI] ON [dbo].[ta_integer_property]\n"
    "AFTER insert AS\n"
    "begin\n"
    "INSERT INTO _KeysState (AcsKey,Driver,State)\n"
    "select ta_ip2.property_value,dr.IP,1 from inserted [new]\n"
    "INNER JOIN [ta_integer_property] ta_ip2 (NOLOCK) on new.id_elem = ta_ip2.id_elem and ta_ip2.id_property = 4202\n"
    "INNER JOIN [ta_variant_property] ta_vp1 (NOLOCK) ON ta_ip2.property_value = ta_vp1.id_elem and ta_vp1.id_property = 4237\n"
    "cross join _Driver dr\n"
    "where new.id_property=4201\n"
    "end",
    "CREATE TRIGGER [dbo].[UpdCardD] ON [dbo].[ta_integer_property]\n"
    "AFTER delete AS\n"
    "begin\n"
    "INSERT INTO _KeysState (AcsKey,Driver,State)\n"
    "select ta_ip2.property_value,dr.IP,0 from deleted [old]\n"
    "INNER JOIN [ta_integer_property] ta_ip2 (NOLOCK) on old.id_elem = ta_ip2.id_elem and ta_ip2.id_property = 4202\n"
    "INNER JOIN [ta_variant_property] ta_vp1 (NOLOCK) ON ta_ip2.property_value = ta_vp1.id_elem and ta_vp1.id_property = 4237\n"
    "cross join _Driver dr\n"
    "where old.id_property=4201\n"
    "end",
    "CREATE TRIGGER DelDrv ON _Driver\n"
    "AFTER DELETE AS\n"
    "begin\n"
    "DELETE FROM _KeysState\n"
    "WHERE Driver= (select IP from deleted)\n"
    "end",
};

const QString kDrv = "10.0.0.7";

// A pass row of the person select; a value of 0 is not NULL.
SqlResult PassRow(SqlValue serial, SqlValue bits, int photoBytes) {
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

void PrintTo(const CardCase& c, std::ostream* os) {
    *os << c.serial.toStdString() << " / " << c.bits.toStdString();
}

class ItriumCardNumberTest : public ::testing::TestWithParam<CardCase> {};

TEST_P(ItriumCardNumberTest, SerialByteAndBitsAsOneHexNumber) {
    const CardCase& c = GetParam();
    EXPECT_EQ(ItriumCardNumber(c.serial, c.bits), c.expected);
}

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

TEST(ItriumCardNumber, SerialThatIsNoWholeNumberIsBadData) {
    for (const char* serial : {"x", "1.5", "4294967296"})
        EXPECT_THROW(ItriumCardNumber(serial, "3456"), EAcsDataError) << serial;
}

// ---- statements ----

TEST(ItriumDrv, CheckBdCountsThePassRowsOfTheSelect) {
    FakeSqlSession s;
    s.answer("SELECT\n", Rows({"cardID"}, {{qint64(1)}, {qint64(2)}, {qint64(3)}}));
    s.answer("information_schema", Rows({"TABLE_NAME"}, {{QString("x")}}));
    auto d = MakeDriver(TFdDriverType::FdItrium, s);
    QString msg;
    bool need = true;
    ASSERT_TRUE(d->CheckBd(msg, need));
    EXPECT_EQ(msg, "Акт. сотр. с ключом 3");
    EXPECT_FALSE(need);
    const auto calls = s.calls();
    EXPECT_EQ(s.statements(), QStringList({kCount, kQueueLookup, kDriverLookup}));
    EXPECT_EQ(calls[0].timeoutMs, 10000);

    FakeSqlSession empty;
    d = MakeDriver(TFdDriverType::FdItrium, empty);
    ASSERT_TRUE(d->CheckBd(msg, need));
    EXPECT_EQ(msg, "Акт. сотр. с ключом 0");
    EXPECT_TRUE(need);
}

TEST(ItriumDrv, BDConfigDropsThenCreatesTablesAndTriggers) {
    FakeSqlSession s;
    s.fail("DROP TRIGGER", SqlError("Cannot drop the trigger, because it does not exist", 3701));
    auto d = MakeDriver(TFdDriverType::FdItrium, s);
    ASSERT_TRUE(d->BDConfig());
    const QStringList expected = kDrops +
                                 QStringList{kQueueLookup, kDriverLookup,
                                             "CREATE TABLE _KeysState (\nAcsKey nvarchar(50),\nDriver nvarchar(255),\n"
                                             "State smallint\n)",
                                             "CREATE TABLE _Driver (\nIP nvarchar(255) PRIMARY KEY,\nName nvarchar(50)\n)"} +
                                 kTriggers;
    EXPECT_EQ(s.statements(), expected);
    const auto calls = s.calls();
    for (std::size_t i = kDrops.size(); i < calls.size(); ++i)
        EXPECT_EQ(calls[i].timeoutMs, 10000) << calls[i].sql.toStdString();
}

TEST(ItriumDrv, BDConfigStopsAtTheFirstFailingTrigger) {
    FakeSqlSession s;
    s.answer("information_schema", Rows({"TABLE_NAME"}, {{QString("x")}}));
    s.fail("[UpdCardI]", SqlError("Invalid object name 'ta_integer_property'", 208));
    auto d = MakeDriver(TFdDriverType::FdItrium, s);
    EXPECT_THROW(d->BDConfig(), SqlError);
    EXPECT_EQ(s.statements(), kDrops + QStringList({kQueueLookup, kDriverLookup}) + kTriggers.mid(0, 3));
}

TEST(ItriumDrv, BDClearDropsTriggersThenTables) {
    FakeSqlSession s;
    auto d = MakeDriver(TFdDriverType::FdItrium, s);
    ASSERT_TRUE(d->BDClear(true));
    EXPECT_EQ(s.statements(), kDrops);
    ASSERT_TRUE(d->BDClear(false));
    EXPECT_EQ(s.statements(), kDrops + kDrops + QStringList({"DROP TABLE _Driver", "DROP TABLE _KeysState"}));
}

TEST(ItriumDrv, SyncDriverRequeuesEveryQualifyingPass) {
    FakeSqlSession s;
    auto d = MakeDriver(TFdDriverType::FdItrium, s);
    ASSERT_TRUE(d->SyncDriver(kDrv));
    EXPECT_FALSE(d->SyncDriver(""));
    const auto calls = s.calls();
    EXPECT_EQ(s.statements(), QStringList({"DELETE FROM _KeysState\nWHERE Driver=:drv AND State<>0", kSyncInsert}));
    for (const auto& c : calls) {
        EXPECT_EQ(c.params, std::vector<SqlValue>{kDrv});
        EXPECT_EQ(c.timeoutMs, 10000);
    }
}

TEST(ItriumDrv, TerminalList) {
    ExpectTerminalListStatements(TFdDriverType::FdItrium);
}

// ---- handing out the queue ----

TEST(ItriumDrv, HandsOutAPersonWithItsCardNumberAndPhoto) {
    FakeSqlSession s;
    s.answer("FROM _KeysState", QueueRow(QString("501"), 1, kDrv));
    s.answer("ta_vp1.property_value photo", PassRow(qint64(12), QString("3456"), 3000));
    auto d = MakeDriver(TFdDriverType::FdItrium, s);
    const TGot g = GetRec(*d, kDrv);
    ASSERT_TRUE(g.ok);
    EXPECT_EQ(g.state, 1);
    EXPECT_EQ(g.key, "501");
    EXPECT_EQ(g.fio, "Иванов П.");
    EXPECT_EQ(g.id, "799830");
    EXPECT_EQ(g.photo.size(), 3000);
    const auto calls = s.calls();
    EXPECT_EQ(s.statements(), QStringList({kFirstQueueRow, kPerson}));
    EXPECT_EQ(calls[0].params, std::vector<SqlValue>{kDrv});
    EXPECT_EQ(calls[1].params, std::vector<SqlValue>{QString("501")});
    EXPECT_EQ(calls[1].timeoutMs, 0);

    ASSERT_TRUE(d->ProcessDelRec(kDrv));
    EXPECT_EQ(s.calls().back().sql, kDeleteHandedRow);
    EXPECT_EQ(s.calls().back().params, (std::vector<SqlValue>{kDrv, QString("501"), qint64(1)}));
}

TEST(ItriumDrv, RemovalAndEmptyQueueReadNoPerson) {
    FakeSqlSession s;
    s.answer("FROM _KeysState", QueueRow(QString("501"), 0, kDrv), 1);
    auto d = MakeDriver(TFdDriverType::FdItrium, s);
    TGot g = GetRec(*d, kDrv);
    ASSERT_TRUE(g.ok);
    EXPECT_EQ(g.state, 0);
    EXPECT_EQ(g.key, "501");
    EXPECT_EQ(g.fio, "untouched");
    g = GetRec(*d, kDrv);
    ASSERT_TRUE(g.ok);
    EXPECT_EQ(g.state, -1);
    EXPECT_EQ(g.key, "untouched");
    EXPECT_EQ(d->LastState(), -1);
    EXPECT_TRUE(d->LastAcsKey().isEmpty());
    EXPECT_EQ(s.statements(), QStringList({kFirstQueueRow, kFirstQueueRow}));
    EXPECT_FALSE(GetRec(*d, "").ok);
}

struct SkipCase {
    const char* name;
    std::optional<SqlResult> pass;  // none: no pass carries a card
    bool dataError;                 // reported with its own code
};

class ItriumSkipTest : public ::testing::TestWithParam<SkipCase> {};

TEST_P(ItriumSkipTest, RowIsDeletedAndTheQueueGoesOn) {
    const SkipCase& c = GetParam();
    FakeSqlSession s;
    s.answer("FROM _KeysState", QueueRow(QString("501"), 1, kDrv));
    if (c.pass)
        s.answer("ta_vp1.property_value photo", *c.pass);
    auto d = MakeDriver(TFdDriverType::FdItrium, s);
    const TGot g = GetRec(*d, kDrv);
    ASSERT_TRUE(g.ok);
    EXPECT_EQ(g.state, -2);
    EXPECT_EQ(s.statements(), QStringList({kFirstQueueRow, kPerson, kDeleteHandedRow}));
    EXPECT_EQ(s.calls()[2].params, (std::vector<SqlValue>{kDrv, QString("501"), qint64(1)}));
    const auto skip = d->TakeSkip();
    EXPECT_EQ(skip.has_value(), c.dataError);
    if (skip)
        EXPECT_EQ(skip->code, "ErrData");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ItriumSkipTest,
    ::testing::Values(SkipCase{"PhotoBelow3000", PassRow(qint64(12), QString("3456"), 2999), false},
                      SkipCase{"CardBitsNotHex", PassRow(qint64(12), QString("Z"), 3000), false},
                      SkipCase{"CardNumberZero", PassRow(SqlValue(), SqlValue(), 3000), false},
                      SkipCase{"NoPassWithCard", std::nullopt, false},
                      SkipCase{"SerialNotANumber", PassRow(QString("12a"), QString("3456"), 3000), true}),
    [](const auto& info) { return std::string(info.param.name); });
