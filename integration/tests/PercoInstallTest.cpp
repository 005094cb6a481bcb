// The PERCo and Kodos drivers against a real Firebird server: installing and
// removing the service objects, the terminal list, refilling a terminal's queue,
// and where the two kinds differ.
#include "PercoHarness.h"

#include <QImage>

using namespace zv;
using namespace zv::testing;

namespace {

const QString kT1 = "10.0.0.1";
const QString kT2 = "10.0.0.2";

// The kind's triggers on the schema, sorted: UpdPhoto watches the portrait table.
QStringList OurTriggers(const TPercoFixture& db) {
    return db.HasPortraitTable() ? QStringList{"DelDrv", "UpdCards", "UpdEmp", "UpdPhoto"}
                                 : QStringList{"DelDrv", "UpdCards", "UpdEmp"};
}

// With the queue's own, which numbers its rows.
QStringList Installed(const TPercoFixture& db) {
    return OurTriggers(db) << "_KeysState_SeqSet";
}

const auto kSchemas =
    ::testing::Values(TPercoSchema::PortraitTable, TPercoSchema::StaffPortrait, TPercoSchema::Kodos);

class PercoInstall : public ::testing::TestWithParam<TPercoSchema> {};

// The seed: Ivanov (one card), Petrova (two cards) and Zaitsev (a card, no
// portrait: the count does not look at portraits) qualify; the guest, the barred,
// the dismissed and the person with only an NPP 2 card do not.
constexpr int kQualifyingCards = 4;

TEST_P(PercoInstall, InstallsOnceRenewsTriggersAndClearsEverything) {
    ZV_PERCO_DB(db, GetParam(), true);
    TPercoAcs acs(db);

    QString msg;
    bool need = false;
    ASSERT_TRUE(acs.Connect(&msg, &need));
    EXPECT_EQ(msg, "Акт. сотр. с ключом " + QString::number(kQualifyingCards));
    EXPECT_TRUE(need);

    ASSERT_TRUE(acs.obj.BDConfig());
    EXPECT_EQ(db.Triggers(), Installed(db));
    EXPECT_EQ(db.TriggerTable("UpdEmp"), "STAFF");
    EXPECT_EQ(db.TriggerTable("UpdCards"), "STAFF_CARDS");
    EXPECT_EQ(db.TriggerTable("UpdPhoto"), db.HasPortraitTable() ? "STAFF_FACE_PORTRETS" : "");
    EXPECT_EQ(db.Category(100), "События от терминала Kelvora");
    EXPECT_EQ(db.SubCategory(1000), "Температура в норме или не изм.");
    EXPECT_EQ(db.SubCategory(1001), "Повышенная температура");
    EXPECT_EQ(db.CategoryRowCount(), 2 + 3);
    ASSERT_TRUE(acs.Connect(&msg, &need));
    EXPECT_FALSE(need);

    // A second installation renews the triggers and keeps tables, rows and categories.
    ASSERT_TRUE(acs.obj.AddDriver(kT1));
    ASSERT_TRUE(acs.obj.SyncDriver(kT1));
    const auto queued = db.Queue();
    ASSERT_EQ(queued.size(), std::size_t{kQualifyingCards});
    ASSERT_TRUE(acs.obj.BDConfig());
    EXPECT_EQ(db.Queue(), queued);
    EXPECT_EQ(db.CategoryRowCount(), 2 + 3);
    EXPECT_EQ(db.Triggers(), Installed(db));

    // Service tables gone while the category rows stayed: the tables come back,
    // the category rows are not written twice.
    for (const QString& t : OurTriggers(db))
        db.Sql().exec("DROP TRIGGER \"" + t + "\"");
    db.Sql().exec("DROP TABLE \"_Driver\"");
    db.Sql().exec("DROP TABLE \"_KeysState\"");
    ASSERT_TRUE(acs.Connect(&msg, &need));
    EXPECT_TRUE(need);
    ASSERT_TRUE(acs.obj.BDConfig());
    EXPECT_EQ(db.CategoryRowCount(), 2 + 3);
    EXPECT_EQ(db.Triggers(), Installed(db));

    EXPECT_TRUE(acs.obj.BDClear());
    EXPECT_TRUE(acs.obj.BDClear());
    EXPECT_TRUE(db.Triggers().isEmpty());
    EXPECT_FALSE(db.TableExists("_Driver"));
    EXPECT_FALSE(db.TableExists("_KeysState"));
    EXPECT_EQ(db.Category(100), std::nullopt);
    EXPECT_EQ(db.SubCategory(1000), std::nullopt);
    EXPECT_EQ(db.SubCategory(1001), std::nullopt);
    EXPECT_EQ(db.CategoryRowCount(), 2) << "the ACS's own categories stay";
    ASSERT_TRUE(acs.Connect(&msg, &need));
    EXPECT_TRUE(need);
    EXPECT_TRUE(acs.events.empty()) << acs.events.front().text.toStdString();
}

// The event categories belong to the installation: a row gone asks for
// configuration, which adds it back and leaves the tables and the queue be.
TEST(PercoCategories, AMissingRowAsksForConfigurationWhichAddsItBack) {
    const char* const removals[] = {
        "DELETE FROM REF_SUB_CATEGORY_EV WHERE ID_REF_SUB_CATEGORY_EV=1001",
        "DELETE FROM REF_SUB_CATEGORY_EV WHERE ID_REF_SUB_CATEGORY_EV IN (1000, 1001)",
        "DELETE FROM REF_CATEGORY_EV WHERE ID_REF_CATEGORY_EV=100",
    };
    ZV_PERCO_DB(db, TPercoSchema::PortraitTable, true);
    TPercoAcs acs(db);
    ASSERT_TRUE(acs.Install({kT1}));
    ASSERT_TRUE(acs.obj.SyncDriver(kT1));
    const auto queued = db.Queue();
    for (const char* removal : removals) {
        db.Exec(removal);
        EXPECT_TRUE(acs.Reconfigures()) << removal;
        EXPECT_EQ(db.Category(100), "События от терминала Kelvora");
        EXPECT_EQ(db.SubCategory(1000), "Температура в норме или не изм.");
        EXPECT_EQ(db.SubCategory(1001), "Повышенная температура");
        EXPECT_EQ(db.CategoryRowCount(), 2 + 3);
        EXPECT_EQ(db.Queue(), queued) << "the tables were not made anew";
    }
    EXPECT_TRUE(acs.events.empty()) << acs.events.front().text.toStdString();
}

TEST_P(PercoInstall, SyncQueuesEveryQualifyingCardOnceAndKeepsPendingRemovals) {
    ZV_PERCO_DB(db, GetParam(), true);
    TPercoAcs acs(db);
    ASSERT_TRUE(acs.Install({kT1, kT2}));

    // A card taken away renews the person; a refill must not lose the removal.
    db.DeleteCard(TPercoFixture::kIvanov, "255");
    ASSERT_EQ(db.Queue(kT1), Rows(TPercoFixture::kIvanov, {kT1}, {0, 1}));

    std::vector<TQueueRow> expected = Rows(TPercoFixture::kIvanov, {kT1}, {0});
    for (const auto& r : Rows(TPercoFixture::kPetrova, {kT1}, {1}, 2))
        expected.push_back(r);
    expected.push_back({TPercoFixture::kZaitsev, kT1, 1});
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(acs.obj.SyncDriver(kT1));
        EXPECT_EQ(Sorted(db.Queue(kT1)), Sorted(expected)) << "after SyncDriver " << i + 1;
    }
    EXPECT_EQ(db.Queue(kT2), Rows(TPercoFixture::kIvanov, {kT2}, {0, 1})) << "the other terminal's queue is its own";
    EXPECT_FALSE(acs.obj.SyncDriver(""));
    EXPECT_TRUE(acs.events.empty());
}

TEST_P(PercoInstall, DeletingATerminalRemovesItsQueueOnly) {
    ZV_PERCO_DB(db, GetParam(), true);
    TPercoAcs acs(db);
    ASSERT_TRUE(acs.Install({kT1, kT2}));
    ASSERT_TRUE(acs.obj.SyncDriver(kT1));
    ASSERT_TRUE(acs.obj.SyncDriver(kT2));
    const auto second = db.Queue(kT2);
    ASSERT_EQ(second.size(), std::size_t{kQualifyingCards});

    ASSERT_TRUE(acs.obj.DelDriver(kT1));
    EXPECT_TRUE(db.Queue(kT1).empty());
    EXPECT_EQ(db.Queue(kT2), second);
    QStringList drivers;
    ASSERT_TRUE(acs.obj.GetDrivers(drivers));
    EXPECT_EQ(drivers, QStringList{kT2 + "="});
}

// The ACS server stays connected and has run the triggers, so the tables
// cannot go: BDClear says so instead of reporting success, and the next start
// installs again what did go.
TEST(PercoClear, FailsWhileTheAcsServerHoldsTheTablesAndTheNextStartRepairs) {
    ZV_PERCO_DB(db, TPercoSchema::PortraitTable, true);
    TPercoAcs acs(db);
    ASSERT_TRUE(acs.Install({kT1}));
    db.AddCard(TPercoFixture::kIvanov, "9001", 1);  // the fixture's own attachment runs the trigger
    ASSERT_EQ(db.Queue(kT1).size(), 2u);

    EXPECT_FALSE(acs.obj.BDClear());
    ASSERT_TRUE(OneEvent(acs.events, "Ошибка конфигурирования БД"));
    EXPECT_TRUE(acs.events[0].text.contains("in use")) << acs.events[0].text.toStdString();
    EXPECT_TRUE(db.TableExists("_KeysState"));

    TPercoAcs next(db);
    bool need = false;
    ASSERT_TRUE(next.Connect(nullptr, &need));
    EXPECT_TRUE(need);
    ASSERT_TRUE(next.obj.BDConfig());
    db.AddCard(TPercoFixture::kIvanov, "9002", 1);
    EXPECT_EQ(db.Queue(kT1).size(), 4u) << "changes are queued again";
    EXPECT_TRUE(next.events.empty());
}

// An installation of an earlier version, whose triggers queued by other rules
// under other names (UpdPhoto on STAFF among them): CheckBd asks for
// configuration once, BDConfig leaves only this version's triggers, and the
// rows queued meanwhile stay.
TEST(PercoInstallUpgrade, EarlierTriggersAreReplacedAndQueuedRowsKept) {
    ZV_PERCO_DB(db, TPercoSchema::StaffPortrait, true);
    TPercoAcs acs(db);
    ASSERT_TRUE(acs.Install({kT1}));
    db.Exec("DROP TRIGGER \"UpdCards\"");
    const auto earlier = [&](const char* name, const char* event, const char* table, const char* rec, int state) {
        db.Exec(QString("CREATE OR ALTER TRIGGER \"%1\" ACTIVE AFTER %2 ON \"%3\" AS\nBEGIN\n"
                        "INSERT INTO \"_KeysState\" (\"AcsKey\",\"Driver\",\"State\")\n"
                        "SELECT %4, IP, %5 FROM \"_Driver\";\nEND")
                    .arg(name, event, table, rec)
                    .arg(state));
    };
    earlier("AddCard", "INSERT", "STAFF_CARDS", "new.STAFF_ID", 1);
    earlier("DelCards", "DELETE", "STAFF_CARDS", "old.STAFF_ID", 0);
    earlier("UpdEmp", "UPDATE", "STAFF", "NEW.ID_STAFF", 1);
    earlier("UpdPhoto", "UPDATE", "STAFF", "NEW.ID_STAFF", 1);
    db.AddCard(TPercoFixture::kIvanov, "9001", 1);
    const auto queued = db.Queue();
    ASSERT_EQ(queued.size(), 1u);

    EXPECT_TRUE(acs.Reconfigures());
    EXPECT_EQ(db.Triggers(), Installed(db));
    EXPECT_EQ(db.Queue(), queued);
    db.AddCard(TPercoFixture::kIvanov, "9002", 1);
    EXPECT_EQ(db.Queue().size(), queued.size() + 2) << "one renewal, by this version's trigger only";
    EXPECT_TRUE(acs.events.empty());
}

INSTANTIATE_TEST_SUITE_P(Schemas, PercoInstall, kSchemas, [](const auto& i) { return SchemaName(i.param); });

TEST(PercoTerminals, ListAddsRenamesAndToleratesDuplicates) {
    ZV_PERCO_DB(db, TPercoSchema::PortraitTable, false);
    TPercoAcs acs(db);
    ASSERT_TRUE(acs.Install());

    ExpectTerminalList(acs);
}

// Two objects on two databases each keep what their own CheckBd found about
// the portrait table.
TEST(PercoPortraitFlag, BelongsToEachDriverObject) {
    ZV_PERCO_DB(withTable, TPercoSchema::PortraitTable, true);
    ZV_PERCO_DB(without, TPercoSchema::StaffPortrait, true);
    TPercoAcs a(withTable), b(without);
    ASSERT_TRUE(a.Connect());
    ASSERT_TRUE(b.Connect());
    ASSERT_TRUE(a.obj.BDConfig());
    ASSERT_TRUE(b.obj.BDConfig());
    EXPECT_EQ(withTable.TriggerTable("UpdPhoto"), "STAFF_FACE_PORTRETS");
    EXPECT_EQ(without.TriggerTable("UpdPhoto"), "");

    ASSERT_TRUE(a.obj.AddDriver(kT1));
    ASSERT_TRUE(a.obj.SyncDriver(kT1));
    const TRec r = a.Take(kT1);
    ASSERT_EQ(r.state, 1);
    ASSERT_EQ(r.acsKey, QString::number(TPercoFixture::kIvanov));
    EXPECT_EQ(r.portret, TPercoFixture::SeedPersons()[0].portrait) << "the portrait table's, not STAFF.PORTRET";
}

// ---- where PERCo and Kodos differ, as one table ----

struct KindCase {
    const char* name;
    TPercoSchema schema;
    QString acsKeyType;            // the queue's AcsKey column
    int countWithGuestSwitch;      // CheckBd with the guest-group switch set
    QStringList guestHanded;       // "key:state" handed out for a guest's new card, the switch set
};

void PrintTo(const KindCase& c, std::ostream* os) {
    *os << c.name;
}

class PercoKinds : public ::testing::TestWithParam<KindCase> {};

TEST_P(PercoKinds, DifferWhereTheKindsDiffer) {
    const KindCase& c = GetParam();
    ZV_PERCO_DB(db, c.schema, true);
    TPercoAcs acs(db, 1, true);
    QString msg;
    ASSERT_TRUE(acs.Connect(&msg));
    EXPECT_EQ(msg, "Акт. сотр. с ключом " + QString::number(c.countWithGuestSwitch));
    ASSERT_TRUE(acs.obj.BDConfig());
    ASSERT_TRUE(acs.obj.AddDriver(kT1));
    EXPECT_EQ(db.ColumnType("_KeysState", "AcsKey"), c.acsKeyType);

    // A guest's new card renews the guest whatever the switch; the hand-out decides.
    db.AddCard(TPercoFixture::kSidorov, "3333");
    EXPECT_EQ(acs.Drain(kT1), c.guestHanded);
    ASSERT_TRUE(db.Queue().empty());

    // A portrait the Kodos ACS does not use in recognition is handed out all the
    // same, by a change as by a refill.
    const QByteArray photo = TPercoFixture::Portrait(40);
    db.SetPortrait(TPercoFixture::kIvanov, photo, 0);
    QStringList renewal;
    for (TRec r = acs.Take(kT1); r.ok && r.state != -1; r = acs.Take(kT1)) {
        renewal << r.acsKey + ':' + QString::number(r.state);
        if (r.state == 1)
            EXPECT_EQ(r.portret, photo);
    }
    EXPECT_EQ(renewal, QStringList({"1001:0", "1001:1"}));
    ASSERT_TRUE(acs.obj.SyncDriver(kT1));
    bool handed = false;
    for (TRec r = acs.Take(kT1); r.ok && r.state != -1; r = acs.Take(kT1)) {
        if (r.state == 1 && r.acsKey == QString::number(TPercoFixture::kIvanov)) {
            EXPECT_EQ(r.portret, photo);
            handed = true;
        }
    }
    EXPECT_TRUE(handed);
    EXPECT_TRUE(acs.events.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, PercoKinds,
    ::testing::Values(KindCase{"Perco", TPercoSchema::PortraitTable, "INT_64", kQualifyingCards + 1,
                               {"1003:0", "1003:1"}},
                      // The integration object never hands Kodos the guest-group switch.
                      KindCase{"Kodos", TPercoSchema::Kodos, "INTEGER", kQualifyingCards, {"1003:0"}}),
    [](const auto& i) { return std::string(i.param.name); });

}  // namespace
