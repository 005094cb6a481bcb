// The PERCo and Kodos drivers against a real Firebird server: what the
// installed triggers queue when the ACS changes persons, cards and portraits,
// and what ProcessGetRec hands out of the queue.
#include "PercoHarness.h"

#include <QImage>

#include <algorithm>
#include <functional>

using namespace zv;
using namespace zv::testing;

namespace {

// Two terminal addresses; kBoth lists both so that every trigger case checks that each listed
// terminal receives its own copy of the queued rows.
const QString kT1 = "10.0.0.1";
const QString kT2 = "10.0.0.2";
const QStringList kBoth = {kT1, kT2};
using P = TPercoFixture;

// ---- triggers ----

// A change of the ACS and the (key, state) rows it must queue for each
// terminal, in this order: each person it touches renewed, a removal then a
// creation.
struct TriggerCase {
    // Used after the schema name in the generated test name, so it must stay a valid identifier
    // fragment.
    const char* name;
    // Applied once to a freshly seeded database, after installation and before the queue is read.
    std::function<void(TPercoFixture&)> change;
    // The rows expected for one terminal, compared in order against that terminal's queue.
    std::vector<std::pair<qint64, int>> queued;
    // Set for changes to STAFF_FACE_PORTRETS; TriggerParams drops these for the StaffPortrait
    // schema only.
    bool withTableOnly = false;
};

// Pushes a removal (state 0) before a creation (state 1) for each key, in the order given:
// Renewed({1001, 1007}) yields (1001,0), (1001,1), (1007,0), (1007,1). The order matters because
// the test compares vectors exactly.
std::vector<std::pair<qint64, int>> Renewed(std::initializer_list<qint64> keys) {
    std::vector<std::pair<qint64, int>> v;
    for (qint64 k : keys) {
        v.emplace_back(k, 0);
        v.emplace_back(k, 1);
    }
    return v;
}

// The lambda copies the pointer, which stays valid because every caller passes a string literal.
std::function<void(TPercoFixture&)> Sql(const char* sql) {
    return [=](TPercoFixture& db) { db.Exec(sql); };
}

// Returns a fresh vector on each call; TriggerParams calls it once per schema.
std::vector<TriggerCase> TriggerCases() {
    return {
        {"NewCard", [](auto& db) { db.AddCard(P::kIvanov, "9001", 1); }, Renewed({P::kIvanov})},
        {"NewCardOfPersonWithoutPortrait", [](auto& db) { db.AddCard(P::kZaitsev, "9003"); },
         Renewed({P::kZaitsev})},
        {"NewCardThatDoesNotCount", [](auto& db) { db.AddCard(P::kIvanov, "9002", 2); }, {}},
        {"CardDeleted", [](auto& db) { db.DeleteCard(P::kIvanov, "255"); }, Renewed({P::kIvanov})},
        {"CardThatDoesNotCountDeleted", [](auto& db) { db.DeleteCard(P::kBelova, "6006"); }, {}},
        {"CardMovedToAnotherPerson", Sql("UPDATE STAFF_CARDS SET STAFF_ID=1007 WHERE STAFF_ID=1001"),
         Renewed({P::kIvanov, P::kZaitsev})},
        // Once per change, not once per card.
        {"PersonWithTwoCardsBarred", [](auto& db) { db.SetAccessProhibit(P::kPetrova, true); },
         Renewed({P::kPetrova})},
        {"PersonInserted",
         Sql("INSERT INTO STAFF (ID_STAFF, SHORT_FIO, ACCESS_PROHIBIT, DELETED) VALUES (2001, 'Н.', 0, 0)"),
         Renewed({2001})},
        {"PersonDeleted", Sql("DELETE FROM STAFF WHERE ID_STAFF=1001"), Renewed({P::kIvanov})},
        {"PersonKeyChanged", Sql("UPDATE STAFF SET ID_STAFF=2002 WHERE ID_STAFF=1001"), Renewed({P::kIvanov, 2002})},
        {"PortraitReplaced", [](auto& db) { db.SetPortrait(P::kIvanov, P::Portrait(21)); }, Renewed({P::kIvanov})},
        {"FirstPortrait", [](auto& db) { db.SetPortrait(P::kZaitsev, P::Portrait(22)); }, Renewed({P::kZaitsev})},
        {"PortraitRowDeleted", Sql("DELETE FROM STAFF_FACE_PORTRETS WHERE STAFF_ID=1001"), Renewed({P::kIvanov}),
         true},
        {"PortraitRowMovedToAnotherPerson", Sql("UPDATE STAFF_FACE_PORTRETS SET STAFF_ID=1007 WHERE STAFF_ID=1001"),
         Renewed({P::kIvanov, P::kZaitsev}), true},
        {"NothingReadChanged", Sql("UPDATE STAFF SET SHORT_FIO=SHORT_FIO, ACCESS_PROHIBIT=ACCESS_PROHIBIT"), {}},
    };
}

// One schema and one case, so that a single parameter list covers every schema against every case.
struct TriggerParam {
    TPercoSchema schema;
    TriggerCase c;
};

// Lets gtest print the schema and case name in failure messages instead of raw bytes.
void PrintTo(const TriggerParam& p, std::ostream* os) {
    *os << SchemaName(p.schema) << ' ' << p.c.name;
}

class PercoTriggers : public ::testing::TestWithParam<TriggerParam> {};

TEST_P(PercoTriggers, RenewEveryPersonTheChangeTouchesForEveryTerminal) {
    const auto& [schema, c] = GetParam();
    ZV_PERCO_DB(db, schema, true);
    TPercoAcs acs(db);
    // The queue must be empty after installation, so every row counted below comes from the change
    // alone.
    ASSERT_TRUE(acs.Install(kBoth));
    ASSERT_TRUE(db.Queue().empty());

    c.change(db);
    for (const QString& t : kBoth) {
        std::vector<std::pair<qint64, int>> got;
        for (const TQueueRow& r : db.Queue(t))
            got.emplace_back(r.acsKey, r.state);
        EXPECT_EQ(got, c.queued) << t.toStdString();
    }
    // Checks the total as well: with Renewed({kIvanov, kZaitsev}) each terminal gets 4 rows and
    // the whole queue must hold 8, so no row went to any other terminal.
    EXPECT_EQ(db.Queue().size(), kBoth.size() * c.queued.size());
}

// Fifteen cases on each of three schemas, less the two portrait-table cases on StaffPortrait: 43
// parameters.
std::vector<TriggerParam> TriggerParams() {
    std::vector<TriggerParam> v;
    for (TPercoSchema s : {TPercoSchema::PortraitTable, TPercoSchema::StaffPortrait, TPercoSchema::Kodos}) {
        for (const TriggerCase& c : TriggerCases()) {
            if (!c.withTableOnly || s != TPercoSchema::StaffPortrait)
                v.push_back({s, c});
        }
    }
    return v;
}

// Produces names such as Kodos_NewCard.
INSTANTIATE_TEST_SUITE_P(Changes, PercoTriggers, ::testing::ValuesIn(TriggerParams()), [](const auto& i) {
    return std::string(SchemaName(i.param.schema)) + '_' + i.param.c.name;
});

// Every column the refill and the hand-out read, from and to NULL as well as
// between values: a change renews the person, the same value again queues
// nothing; columns they do not read queue nothing. kIvanov (1001) has one
// counting card and a portrait.
class PercoColumnChanges : public ::testing::TestWithParam<TPercoSchema> {};

TEST_P(PercoColumnChanges, RenewThePersonOnEveryColumnTheRefillReads) {
    ZV_PERCO_DB(db, GetParam(), true);
    TPercoAcs acs(db);
    ASSERT_TRUE(acs.Install(kBoth));
    const qint64 k = P::kIvanov;
    // The pair every reading column is expected to queue per terminal when its value really
    // changes.
    const std::vector<std::pair<qint64, int>> renewed = Renewed({k});
    // From NULL, to NULL, between two values, and the same value again.
    const auto changes = [&](const SqlValue& a, const SqlValue& b) {
        return std::vector<TColumnChange>{
            {"FromNull", {}, a, renewed},
            {"ToNull", a, {}, renewed},
            {"Changed", a, b, renewed},
            {"Same", b, b, {}},
        };
    };
    // Each statement binds :v, which ExpectColumnChanges sets to each transition's start and end
    // values; every statement touches only person 1001.
    const std::pair<const char*, std::vector<TColumnChange>> read[] = {
        {"UPDATE STAFF SET ACCESS_PROHIBIT=:v WHERE ID_STAFF=1001", changes(qint64(0), qint64(1))},
        {"UPDATE STAFF SET DELETED=:v WHERE ID_STAFF=1001", changes(qint64(1), qint64(0))},
        {"UPDATE STAFF SET TEMPORARY_ACC=:v WHERE ID_STAFF=1001", changes(qint64(1), qint64(0))},
        {"UPDATE STAFF SET DATE_DISMISS=CAST(:v AS DATE) WHERE ID_STAFF=1001",
         changes(QString("2021-01-01"), QString("2099-01-01"))},
        {"UPDATE STAFF SET SHORT_FIO=:v WHERE ID_STAFF=1001", changes(QString("Ивлев И."), QString("Иволгин И."))},
        {"UPDATE STAFF SET PORTRET=:v WHERE ID_STAFF=1001",
         changes(BlobOrNull(P::Portrait(40)), BlobOrNull(P::Portrait(41)))},
        {"UPDATE STAFF_CARDS SET IDENTIFIER=:v WHERE STAFF_ID=1001", changes(QString("1"), QString("2"))},
        // A card counts with 0 or 1 only: between two that do not, nothing changes.
        {"UPDATE STAFF_CARDS SET NPP_NUMBER=:v WHERE STAFF_ID=1001",
         {{"FromNull", {}, qint64(0), renewed},
          {"ToNull", qint64(1), {}, renewed},
          {"Changed", qint64(0), qint64(1), renewed},
          {"NoLongerCounting", qint64(1), qint64(2), renewed},
          {"BetweenNotCounting", qint64(2), qint64(3), {}},
          {"Same", qint64(0), qint64(0), {}}}},
        {"UPDATE STAFF SET TABEL_ID=:v WHERE ID_STAFF=1001",
         {{"NotRead", QString("1"), QString("2"), {}}, {"NotReadFromNull", {}, QString("3"), {}}}},
    };
    // SCOPED_TRACE names the statement in any failure, since the transition names repeat across
    // columns.
    for (const auto& [update, c] : read) {
        SCOPED_TRACE(update);
        ExpectColumnChanges(acs, db, kBoth, update, c);
    }
    // The StaffPortrait schema has no portrait table, so its checks end here.
    if (!db.HasPortraitTable())
        return;
    ExpectColumnChanges(acs, db, kBoth, "UPDATE STAFF_FACE_PORTRETS SET PORTRET=:v WHERE STAFF_ID=1001",
                        changes(BlobOrNull(P::Portrait(42)), BlobOrNull(P::Portrait(43))));
    // Kodos: the hand-out and the refill read a portrait whatever its flag.
    if (GetParam() == TPercoSchema::Kodos)
        ExpectColumnChanges(acs, db, kBoth, "UPDATE STAFF_FACE_PORTRETS SET USE_IN_RECOGNITION=:v WHERE STAFF_ID=1001",
                            {{"NotUsed", qint64(1), qint64(0), {}}, {"Used", {}, qint64(1), {}}});
}

// The same three schemas as the trigger cases, each on its own database.
INSTANTIATE_TEST_SUITE_P(Schemas, PercoColumnChanges,
                         ::testing::Values(TPercoSchema::PortraitTable, TPercoSchema::StaffPortrait,
                                           TPercoSchema::Kodos),
                         [](const auto& i) { return std::string(SchemaName(i.param)); });

// ---- ProcessGetRec ----
//
// Rows are mostly queued by hand, for a terminal the terminal table does not
// list, so that no trigger queues anything besides them.

TEST(PercoGetRec, HandsOutNameCardInWiegandFormAndPortrait) {
    // A Wiegand type, a card as stored in STAFF_CARDS, and the identifier expected in the
    // hand-out.
    struct Case {
        std::uint8_t wig;
        const char* card;
        const char* expected;
    };
    // Type 4 prints the card as 16 hex digits of a 64-bit value: 255 gives ...FF, -1 gives all F,
    // 4294967296 (2^32) gives 0000000100000000, the largest 64-bit value 7FFF.... Types 1, 2 and 0
    // hand the stored string out as it stands, including the non-decimal 12AB.
    const Case cases[] = {
        {1, "255", "255"},
        {4, "255", "00000000000000FF"},
        {4, "-1", "FFFFFFFFFFFFFFFF"},
        {4, "4294967296", "0000000100000000"},
        {4, "9223372036854775807", "7FFFFFFFFFFFFFFF"},
        {2, "-1", "-1"},
        {0, "12AB", "12AB"},
    };
    ZV_PERCO_DB(db, TPercoSchema::PortraitTable, false);
    TPercoAcs acs(db);
    ASSERT_TRUE(acs.Install());
    // Pre-incremented, so the first person is 2001 and each case gets its own person and its own
    // portrait.
    qint64 id = 2000;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("W") + std::to_string(c.wig) + " " + c.card);
        TPercoPerson p;
        p.id = ++id;
        p.shortFio = "Щукина Ё.Ъ.";
        p.portrait = P::Portrait(static_cast<int>(id));
        p.cards = {{c.card, 0}};
        db.AddPerson(p);
        db.FillQueue(kT1, {id}, 1);
        // Changed between hand-outs, so it takes effect on the next ProcessGetRec of the same
        // object.
        acs.obj.SetWigType(c.wig);
        const TRec r = acs.Take(kT1);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.state, 1);
        EXPECT_EQ(r.acsKey, QString::number(id));
        EXPECT_EQ(r.shortFio, p.shortFio);
        EXPECT_EQ(r.identifier, c.expected);
        EXPECT_EQ(r.portret, p.portrait);
    }
    // Every case's row was taken, so nothing stays behind.
    EXPECT_TRUE(db.Queue().empty());
    EXPECT_TRUE(acs.events.empty());
}

TEST(PercoGetRec, PortraitComesFromThePortraitTableWhereItHasARow) {
    struct Case {
        TPercoSchema schema;
        qint64 key;
        QByteArray expected;
    };
    const auto& seed = P::SeedPersons();
    // On the PortraitTable schema Petrova is expected to get the seed's staffPortrait, the STAFF
    // column, while Ivanov gets the portrait-table picture.
    const Case cases[] = {
        {TPercoSchema::PortraitTable, P::kIvanov, seed[0].portrait},
        {TPercoSchema::PortraitTable, P::kPetrova, seed[1].staffPortrait},
        {TPercoSchema::StaffPortrait, P::kIvanov, seed[0].portrait},
    };
    for (const Case& c : cases) {
        // A fresh database per case, because the schema differs between cases.
        ZV_PERCO_DB(db, c.schema, true);
        TPercoAcs acs(db);
        ASSERT_TRUE(acs.Install({kT1}));
        db.FillQueue(kT1, {c.key}, 1);
        const TRec r = acs.Take(kT1);
        ASSERT_EQ(r.state, 1);
        EXPECT_EQ(r.portret, c.expected) << "key " << c.key;
        // The bytes handed out must still decode as a JPEG.
        EXPECT_FALSE(QImage::fromData(r.portret, "JPEG").isNull());
    }
}

TEST(PercoGetRec, GuestIsSkippedUnlessTheGuestGroupSwitchIsOn) {
    ZV_PERCO_DB(db, TPercoSchema::PortraitTable, true);
    TPercoAcs acs(db);
    ASSERT_TRUE(acs.Install());
    db.FillQueue(kT1, {P::kSidorov}, 1);
    // Get leaves the row handling to ProcessGetRec: a skipped row (state -2) is removed there,
    // with no ProcessDelRec.
    const TRec skipped = acs.Get(kT1);
    EXPECT_TRUE(skipped.ok);
    EXPECT_EQ(skipped.state, -2);
    EXPECT_TRUE(db.Queue().empty()) << "the skipped row is removed";

    // With the switch on, the same guest row is handed out.
    acs.obj.SetGuestGr(true);
    db.FillQueue(kT1, {P::kSidorov}, 1);
    const TRec handed = acs.Take(kT1);
    EXPECT_EQ(handed.state, 1);
    EXPECT_EQ(handed.shortFio, "Сидоров П.Ю.");

    // A NULL guest flag is no guest: handed out, counted and refilled.
    acs.obj.SetGuestGr(false);
    QString before;
    ASSERT_TRUE(acs.Connect(&before));
    db.SetTemporaryAcc(P::kIvanov, std::nullopt);
    db.FillQueue(kT1, {P::kIvanov}, 1);
    EXPECT_EQ(acs.Take(kT1).state, 1);
    QString after;
    ASSERT_TRUE(acs.Connect(&after));
    // A NULL guest flag must not change the count that Connect reports.
    EXPECT_EQ(after, before);
    ASSERT_TRUE(acs.obj.SyncDriver(kT1));
    const auto queued = db.Queue(kT1);
    // Ivanov has one counting card, so the refill queues his addition exactly once; the row handed
    // out above is already gone.
    EXPECT_EQ(std::count(queued.begin(), queued.end(), TQueueRow{P::kIvanov, kT1, 1}), 1);
    EXPECT_TRUE(acs.events.empty());
}

TEST(PercoGetRec, PortraitBelowThreeThousandBytesIsSkipped) {
    ZV_PERCO_DB(db, TPercoSchema::PortraitTable, false);
    TPercoAcs acs(db, 4);
    ASSERT_TRUE(acs.Install());
    // The two sizes on either side of the 3000-byte limit.
    for (int size : {2999, 3000}) {
        SCOPED_TRACE(size);
        const QByteArray photo = P::Portrait(size, size);
        // Portrait(size, size) is asserted to be exactly size bytes and still a valid JPEG, so
        // only the size decides the outcome.
        ASSERT_EQ(photo.size(), size);
        ASSERT_FALSE(QImage::fromData(photo, "JPEG").isNull());
        // The id equals the size, so each round has its own person.
        db.AddPerson({.id = size, .shortFio = "Лось Ю.", .cards = {{"255", 1}}, .portrait = photo});
        db.FillQueue(kT1, {size}, 1);
        const TRec r = acs.Get(kT1);
        EXPECT_EQ(r.state, size < 3000 ? -2 : 1);
        // Name and card are filled even for the skipped person.
        EXPECT_EQ(r.shortFio, "Лось Ю.");
        // Card 255 in the W-66 form of wig type 4.
        EXPECT_EQ(r.identifier, "00000000000000FF");
        EXPECT_EQ(r.portret, photo);
        // A handed-out row stays until ProcessDelRec confirms it; a skipped one was already
        // removed by Get.
        if (r.state == 1)
            EXPECT_TRUE(acs.obj.ProcessDelRec(kT1, true));
        EXPECT_TRUE(db.Queue().empty());
    }
    EXPECT_TRUE(acs.events.empty());
}

// A W-66 card that is no decimal number costs its own row, is reported once
// with its own code, and the terminal's queue goes on.
TEST(PercoGetRec, UnconvertibleW66CardIsSkippedAndReported) {
    ZV_PERCO_DB(db, TPercoSchema::StaffPortrait, false);
    TPercoAcs acs(db, 4);
    ASSERT_TRUE(acs.Install());
    // Three persons: a card that is not decimal, an empty card, and card 3, queued in that order.
    db.AddPerson({.id = 1, .shortFio = "Бойко Ф.", .cards = {{"12AB", 0}}, .portrait = P::Portrait(1)});
    db.AddPerson({.id = 2, .shortFio = "Гусев Х.", .cards = {{"", 0}}, .portrait = P::Portrait(2)});
    db.AddPerson({.id = 3, .shortFio = "Дьяков Ц.", .cards = {{"3", 0}}, .portrait = P::Portrait(3)});
    db.FillQueue(kT1, {1, 2, 3}, 3);

    const TRec bad = acs.Get(kT1);
    EXPECT_TRUE(bad.ok);
    EXPECT_EQ(bad.state, -2);
    EXPECT_EQ(bad.acsKey, "1");
    // The non-decimal card raises exactly one event carrying the skip code.
    ASSERT_TRUE(OneEvent(acs.events, "Ошибка ProcessGetRec", kAcsSkipCode));
    EXPECT_TRUE(acs.events[0].text.contains("12AB")) << acs.events[0].text.toStdString();

    const TRec empty = acs.Get(kT1);  // no card number: an ordinary skip
    EXPECT_EQ(empty.state, -2);
    // Still one event: an empty card is skipped without a report.
    EXPECT_EQ(acs.events.size(), 1u);

    const TRec next = acs.Take(kT1);
    EXPECT_EQ(next.state, 1);
    // Card 3 as 16 hex digits.
    EXPECT_EQ(next.identifier, "0000000000000003");
    EXPECT_TRUE(db.Queue().empty());
}

TEST(PercoGetRec, HandsOutRemovalThenAdditionAndDeletesExactlyThatRow) {
    ZV_PERCO_DB(db, TPercoSchema::PortraitTable, true);
    TPercoAcs acs(db);
    ASSERT_TRUE(acs.Install({kT1}));

    // Filled with markers so that it shows which outputs an empty queue leaves untouched.
    TRec untouched;
    untouched.shortFio = "prev";
    untouched.identifier = "prev";
    untouched.portret = "prev";
    ASSERT_TRUE(acs.obj.ProcessGetRec(kT1, untouched.acsKey, untouched.state, untouched.shortFio,
                                      untouched.identifier, untouched.portret, true));
    // On an empty queue ProcessGetRec succeeds with state -1 and leaves name and portrait as they
    // were.
    EXPECT_EQ(untouched.state, -1);
    EXPECT_EQ(untouched.shortFio, "prev");
    EXPECT_EQ(untouched.portret, "prev");

    db.SetPortrait(P::kIvanov, P::Portrait(30));  // 0 then 1
    // The queue now reads removal, addition, removal, all for Ivanov.
    db.FillQueue(kT1, {P::kIvanov}, 1, 0);         // a twin of the removal, after the addition
    const TRec removal = acs.Get(kT1);
    EXPECT_EQ(removal.state, 0);
    EXPECT_EQ(removal.acsKey, QString::number(P::kIvanov));
    EXPECT_EQ(removal.shortFio, "") << "nothing but key and state for a removal";
    // Deletes only the row just handed out, not its identical twin at the end.
    ASSERT_TRUE(acs.obj.ProcessDelRec(kT1, true));
    EXPECT_EQ(db.Queue(), (std::vector<TQueueRow>{{P::kIvanov, kT1, 1}, {P::kIvanov, kT1, 0}}));
    // A second confirmation with nothing handed out still succeeds but removes no row.
    ASSERT_TRUE(acs.obj.ProcessDelRec(kT1, true));  // nothing outstanding: nothing removed
    EXPECT_EQ(db.Queue().size(), 2u);

    const TRec addition = acs.Take(kT1);
    EXPECT_EQ(addition.state, 1);
    EXPECT_EQ(addition.portret, P::Portrait(30));
    EXPECT_EQ(db.Queue(), (std::vector<TQueueRow>{{P::kIvanov, kT1, 0}}));
    // Then the twin removal, then the queue reports empty (-1).
    EXPECT_EQ(acs.Take(kT1).state, 0);
    EXPECT_EQ(acs.Get(kT1).state, -1);

    // A key the ACS no longer has is skipped.
    db.FillQueue(kT1, {424242}, 1);
    // A key with no person in STAFF is skipped, and its row is removed.
    EXPECT_EQ(acs.Get(kT1).state, -2);
    EXPECT_TRUE(db.Queue().empty());
    // An empty terminal name fails for both confirmation and hand-out.
    EXPECT_FALSE(acs.obj.ProcessDelRec("", true));
    TRec none;
    EXPECT_FALSE(acs.obj.ProcessGetRec("", none.acsKey, none.state, none.shortFio, none.identifier, none.portret,
                                       true));
    EXPECT_TRUE(acs.events.empty());
}

}  // namespace
