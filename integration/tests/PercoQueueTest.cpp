// The PERCo and Kodos drivers against a real Firebird server: what the
// installed triggers queue when the ACS changes persons, cards and portraits,
// and what ProcessGetRec hands out of the queue.
#include "DrainCompare.h"
#include "PercoHarness.h"

#include <QImage>

#include <algorithm>
#include <functional>

using namespace zv;
using namespace zv::testing;

namespace {

const QString kT1 = "10.0.0.1";
const QString kT2 = "10.0.0.2";
const QStringList kBoth = {kT1, kT2};
using P = TPercoFixture;

// ---- triggers ----

struct TriggerCase {
    const char* name;
    std::function<void(TPercoFixture&)> change;
    // Rows queued per schema; `staff` is for the schema without the portrait table.
    std::vector<TQueueRow> withTable;
    std::vector<TQueueRow> staff;
};

std::vector<TriggerCase> TriggerCases() {
    return {
        {"NewCardOfPersonWithPortrait", [](auto& db) { db.AddCard(P::kIvanov, "9001", 1); },
         Rows(P::kIvanov, kBoth, {1}), Rows(P::kIvanov, kBoth, {1})},
        {"NewCardWithNppTwo", [](auto& db) { db.AddCard(P::kIvanov, "9002", 2); }, {}, {}},
        {"NewCardOfPersonWithoutPortrait", [](auto& db) { db.AddCard(P::kZaitsev, "9003"); }, {}, {}},
        {"CardDeleted", [](auto& db) { db.DeleteCard(P::kIvanov, "255"); }, Rows(P::kIvanov, kBoth, {0}),
         Rows(P::kIvanov, kBoth, {0})},
        // One row per terminal and per counting card.
        {"Barred", [](auto& db) { db.SetAccessProhibit(P::kPetrova, true); }, Rows(P::kPetrova, kBoth, {0}, 2),
         Rows(P::kPetrova, kBoth, {0}, 2)},
        {"Unbarred", [](auto& db) { db.SetAccessProhibit(P::kKozlova, false); }, Rows(P::kKozlova, kBoth, {1}),
         Rows(P::kKozlova, kBoth, {1})},
        {"PortraitReplaced", [](auto& db) { db.SetPortrait(P::kIvanov, P::Portrait(21)); },
         Rows(P::kIvanov, kBoth, {0, 1}), Rows(P::kIvanov, kBoth, {0, 1})},
        {"FirstPortrait", [](auto& db) { db.SetPortrait(P::kZaitsev, P::Portrait(22)); },
         Rows(P::kZaitsev, kBoth, {1}), Rows(P::kZaitsev, kBoth, {1})},
        {"Dismissed", [](auto& db) { db.SetDismissed(P::kIvanov, QDate(2021, 1, 1)); }, {}, {}},
        {"BecameGuest", [](auto& db) { db.SetTemporaryAcc(P::kIvanov, 1); }, {}, {}},
    };
}

struct TriggerParam {
    TPercoSchema schema;
    TriggerCase c;
};

void PrintTo(const TriggerParam& p, std::ostream* os) {
    *os << SchemaName(p.schema) << ' ' << p.c.name;
}

class PercoTriggers : public ::testing::TestWithParam<TriggerParam> {};

TEST_P(PercoTriggers, QueueWhatChangedForEveryTerminal) {
    const auto& [schema, c] = GetParam();
    ZV_PERCO_DB(db, schema, true);
    TPercoAcs acs(db);
    ASSERT_TRUE(acs.Install(kBoth));
    ASSERT_TRUE(db.Queue().empty());

    c.change(db);
    const auto& expected = schema == TPercoSchema::StaffPortrait ? c.staff : c.withTable;
    EXPECT_EQ(Sorted(db.Queue()), Sorted(expected));
    // A removal and an addition of one change reach each terminal in that order.
    for (const QString& t : kBoth) {
        std::vector<int> states;
        for (const TQueueRow& r : db.Queue(t))
            states.push_back(r.state);
        EXPECT_TRUE(std::is_sorted(states.begin(), states.end())) << t.toStdString();
    }
}

std::vector<TriggerParam> TriggerParams() {
    std::vector<TriggerParam> v;
    for (TPercoSchema s : {TPercoSchema::PortraitTable, TPercoSchema::StaffPortrait, TPercoSchema::Kodos}) {
        for (const TriggerCase& c : TriggerCases())
            v.push_back({s, c});
    }
    return v;
}

INSTANTIATE_TEST_SUITE_P(Changes, PercoTriggers, ::testing::ValuesIn(TriggerParams()), [](const auto& i) {
    return std::string(SchemaName(i.param.schema)) + '_' + i.param.c.name;
});

// Every watched column, from and to NULL as well as between values; kIvanov
// (1001) has one counting card and a portrait.
class PercoColumnChanges : public ::testing::TestWithParam<TPercoSchema> {};

TEST_P(PercoColumnChanges, QueueAChangeFromOrToNullLikeOneBetweenValues) {
    ZV_PERCO_DB(db, GetParam(), true);
    TPercoAcs acs(db);
    ASSERT_TRUE(acs.Install(kBoth));
    const qint64 k = P::kIvanov;
    const QByteArray a = P::Portrait(40), b = P::Portrait(41);

    // Only 0 lets a person in, as the refill reads it: NULL bars like 1.
    ExpectColumnChanges(acs, db, kBoth, "UPDATE STAFF SET ACCESS_PROHIBIT=:v WHERE ID_STAFF=1001",
                        {
                            {"BarredFromNull", {}, qint64(1), {}},
                            {"UnbarredToNull", qint64(1), {}, {}},
                            {"Barred", qint64(0), qint64(1), {{k, 0}}},
                            {"Unbarred", qint64(1), qint64(0), {{k, 1}}},
                            {"StillBarred", qint64(1), qint64(1), {}},
                            {"NullToNotBarred", {}, qint64(0), {{k, 1}}},
                            {"NotBarredToNull", qint64(0), {}, {{k, 0}}},
                            {"OtherBarValue", qint64(1), qint64(2), {}},
                        });

    if (!db.HasPortraitTable()) {
        ExpectColumnChanges(acs, db, kBoth, "UPDATE STAFF SET PORTRET=:v WHERE ID_STAFF=1001",
                            {
                                {"FirstPortrait", {}, a, {{k, 1}}},
                                {"PortraitRemoved", a, {}, {{k, 0}}},
                                {"PortraitReplaced", a, b, {{k, 0}, {k, 1}}},
                                {"SamePortraitAgain", a, a, {}},
                            });
        return;
    }
    // A portrait row queues on every update, its old portrait's removal first.
    ExpectColumnChanges(acs, db, kBoth, "UPDATE STAFF_FACE_PORTRETS SET PORTRET=:v WHERE STAFF_ID=1001",
                        {
                            {"FirstPortrait", {}, a, {{k, 1}}},
                            {"PortraitRemoved", a, {}, {{k, 0}}},
                            {"PortraitReplaced", a, b, {{k, 0}, {k, 1}}},
                            {"SamePortraitAgain", a, a, {{k, 0}, {k, 1}}},
                        });
    if (GetParam() == TPercoSchema::Kodos) {
        ExpectColumnChanges(acs, db, kBoth,
                            "UPDATE STAFF_FACE_PORTRETS SET USE_IN_RECOGNITION=:v WHERE STAFF_ID=1001",
                            {
                                {"UsedFromNull", {}, qint64(1), {{k, 1}}},
                                {"UnusedToNull", qint64(1), {}, {{k, 0}}},
                                {"Used", qint64(0), qint64(1), {{k, 1}}},
                                {"Unused", qint64(1), qint64(0), {{k, 0}}},
                                {"StillUsed", qint64(1), qint64(1), {{k, 0}, {k, 1}}},
                            });
    }
}

INSTANTIATE_TEST_SUITE_P(Schemas, PercoColumnChanges,
                         ::testing::Values(TPercoSchema::PortraitTable, TPercoSchema::StaffPortrait,
                                           TPercoSchema::Kodos),
                         [](const auto& i) { return std::string(SchemaName(i.param)); });

// ---- ProcessGetRec ----

TEST(PercoGetRec, HandsOutNameCardInWiegandFormAndPortrait) {
    struct Case {
        std::uint8_t wig;
        const char* card;
        const char* expected;
    };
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
    ASSERT_TRUE(acs.Install({kT1}));
    qint64 id = 2000;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("W") + std::to_string(c.wig) + " " + c.card);
        TPercoPerson p;
        p.id = ++id;
        p.shortFio = "Щукина Ё.Ъ.";
        p.portrait = P::Portrait(static_cast<int>(id));
        p.cards = {{c.card, 0}};
        db.AddPerson(p);
        acs.obj.SetWigType(c.wig);
        const TRec r = acs.Take(kT1);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.state, 1);
        EXPECT_EQ(r.acsKey, QString::number(id));
        EXPECT_EQ(r.shortFio, p.shortFio);
        EXPECT_EQ(r.identifier, c.expected);
        EXPECT_EQ(r.portret, p.portrait);
    }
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
    const Case cases[] = {
        {TPercoSchema::PortraitTable, P::kIvanov, seed[0].portrait},
        {TPercoSchema::PortraitTable, P::kPetrova, seed[1].staffPortrait},
        {TPercoSchema::StaffPortrait, P::kIvanov, seed[0].portrait},
    };
    for (const Case& c : cases) {
        ZV_PERCO_DB(db, c.schema, true);
        TPercoAcs acs(db);
        ASSERT_TRUE(acs.Install({kT1}));
        db.FillQueue(kT1, {c.key}, 1);
        const TRec r = acs.Take(kT1);
        ASSERT_EQ(r.state, 1);
        EXPECT_EQ(r.portret, c.expected) << "key " << c.key;
        EXPECT_FALSE(QImage::fromData(r.portret, "JPEG").isNull());
    }
}

TEST(PercoGetRec, GuestIsSkippedUnlessTheGuestGroupSwitchIsOn) {
    ZV_PERCO_DB(db, TPercoSchema::PortraitTable, true);
    TPercoAcs acs(db);
    ASSERT_TRUE(acs.Install({kT1}));
    db.FillQueue(kT1, {P::kSidorov}, 1);
    const TRec skipped = acs.Get(kT1);
    EXPECT_TRUE(skipped.ok);
    EXPECT_EQ(skipped.state, -2);
    EXPECT_TRUE(db.Queue().empty()) << "the skipped row is removed";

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
    EXPECT_EQ(after, before);
    ASSERT_TRUE(acs.obj.SyncDriver(kT1));
    const auto queued = db.Queue(kT1);
    EXPECT_EQ(std::count(queued.begin(), queued.end(), TQueueRow{P::kIvanov, kT1, 1}), 1);
    EXPECT_TRUE(acs.events.empty());
}

TEST(PercoGetRec, PortraitBelowThreeThousandBytesIsSkipped) {
    ZV_PERCO_DB(db, TPercoSchema::PortraitTable, false);
    TPercoAcs acs(db, 4);
    ASSERT_TRUE(acs.Install({kT1}));
    for (int size : {2999, 3000}) {
        SCOPED_TRACE(size);
        const QByteArray photo = P::Portrait(size, size);
        ASSERT_EQ(photo.size(), size);
        ASSERT_FALSE(QImage::fromData(photo, "JPEG").isNull());
        db.AddPerson({.id = size, .shortFio = "Лось Ю.", .cards = {{"255", 1}}, .portrait = photo});
        const TRec r = acs.Get(kT1);
        EXPECT_EQ(r.state, size < 3000 ? -2 : 1);
        // Name and card are filled even for the skipped person.
        EXPECT_EQ(r.shortFio, "Лось Ю.");
        EXPECT_EQ(r.identifier, "00000000000000FF");
        EXPECT_EQ(r.portret, photo);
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
    ASSERT_TRUE(acs.Install({kT1}));
    db.AddPerson({.id = 1, .shortFio = "Бойко Ф.", .cards = {{"12AB", 0}}, .portrait = P::Portrait(1)});
    db.AddPerson({.id = 2, .shortFio = "Гусев Х.", .cards = {{"", 0}}, .portrait = P::Portrait(2)});
    db.AddPerson({.id = 3, .shortFio = "Дьяков Ц.", .cards = {{"3", 0}}, .portrait = P::Portrait(3)});

    const TRec bad = acs.Get(kT1);
    EXPECT_TRUE(bad.ok);
    EXPECT_EQ(bad.state, -2);
    EXPECT_EQ(bad.acsKey, "1");
    ASSERT_TRUE(OneEvent(acs.events, "Ошибка ProcessGetRec", kAcsSkipCode));
    EXPECT_TRUE(acs.events[0].text.contains("12AB")) << acs.events[0].text.toStdString();

    const TRec empty = acs.Get(kT1);  // no card number: an ordinary skip
    EXPECT_EQ(empty.state, -2);
    EXPECT_EQ(acs.events.size(), 1u);

    const TRec next = acs.Take(kT1);
    EXPECT_EQ(next.state, 1);
    EXPECT_EQ(next.identifier, "0000000000000003");
    EXPECT_TRUE(db.Queue().empty());
}

TEST(PercoGetRec, HandsOutRemovalThenAdditionAndDeletesExactlyThatRow) {
    ZV_PERCO_DB(db, TPercoSchema::PortraitTable, true);
    TPercoAcs acs(db);
    ASSERT_TRUE(acs.Install({kT1}));

    TRec untouched;
    untouched.shortFio = "prev";
    untouched.identifier = "prev";
    untouched.portret = "prev";
    ASSERT_TRUE(acs.obj.ProcessGetRec(kT1, untouched.acsKey, untouched.state, untouched.shortFio,
                                      untouched.identifier, untouched.portret, true));
    EXPECT_EQ(untouched.state, -1);
    EXPECT_EQ(untouched.shortFio, "prev");
    EXPECT_EQ(untouched.portret, "prev");

    db.SetPortrait(P::kIvanov, P::Portrait(30));  // 0 then 1
    db.FillQueue(kT1, {P::kIvanov}, 1, 0);         // a twin of the removal, after the addition
    const TRec removal = acs.Get(kT1);
    EXPECT_EQ(removal.state, 0);
    EXPECT_EQ(removal.acsKey, QString::number(P::kIvanov));
    EXPECT_EQ(removal.shortFio, "") << "nothing but key and state for a removal";
    ASSERT_TRUE(acs.obj.ProcessDelRec(kT1, true));
    EXPECT_EQ(db.Queue(), (std::vector<TQueueRow>{{P::kIvanov, kT1, 1}, {P::kIvanov, kT1, 0}}));
    ASSERT_TRUE(acs.obj.ProcessDelRec(kT1, true));  // nothing outstanding: nothing removed
    EXPECT_EQ(db.Queue().size(), 2u);

    const TRec addition = acs.Take(kT1);
    EXPECT_EQ(addition.state, 1);
    EXPECT_EQ(addition.portret, P::Portrait(30));
    EXPECT_EQ(db.Queue(), (std::vector<TQueueRow>{{P::kIvanov, kT1, 0}}));
    EXPECT_EQ(acs.Take(kT1).state, 0);
    EXPECT_EQ(acs.Get(kT1).state, -1);

    // A key the ACS no longer has is skipped.
    db.FillQueue(kT1, {424242}, 1);
    EXPECT_EQ(acs.Get(kT1).state, -2);
    EXPECT_TRUE(db.Queue().empty());
    EXPECT_FALSE(acs.obj.ProcessDelRec("", true));
    TRec none;
    EXPECT_FALSE(acs.obj.ProcessGetRec("", none.acsKey, none.state, none.shortFio, none.identifier, none.portret,
                                       true));
    EXPECT_TRUE(acs.events.empty());
}

// ---- after the queue drains, the terminal holds what a refill gives ----

// One change of the ACS, and whether the terminal must match a refill after it:
// what no trigger watches (a deletion, a guest flag) reaches it only with the
// next change that queues the person, or with a synchronisation.
struct TStep {
    std::function<void(TPercoFixture&)> change;
    bool compare = true;
};

struct TDrainCase {
    const char* name;
    std::vector<TStep> steps;
};

std::function<void(TPercoFixture&)> Sql(const char* sql) {
    return [=](TPercoFixture& db) { db.Exec(sql); };
}

// A new portrait, in the table the schema keeps portraits in.
std::function<void(TPercoFixture&)> NewPortrait(qint64 id, int seed) {
    return [=](TPercoFixture& db) { db.SetPortrait(id, P::Portrait(seed)); };
}

std::vector<TDrainCase> DrainCases() {
    return {
        {"BarNewPortraitUnbar",
         {{[](auto& db) { db.SetAccessProhibit(P::kIvanov, true); }},
          {NewPortrait(P::kIvanov, 50)},
          {[](auto& db) { db.SetAccessProhibit(P::kIvanov, false); }}}},
        {"NewPortraitOfBarredPerson", {{NewPortrait(P::kKozlova, 51)}}},
        {"NewPortraitOfDismissedPerson", {{NewPortrait(P::kOrlov, 52)}}},
        {"BarCleared",
         {{Sql("UPDATE STAFF SET ACCESS_PROHIBIT=NULL WHERE ID_STAFF=1001")},
          {NewPortrait(P::kIvanov, 54)},
          {Sql("UPDATE STAFF SET ACCESS_PROHIBIT=0 WHERE ID_STAFF=1001")}}},
        {"BarFromNullToOne",
         {{Sql("UPDATE STAFF SET ACCESS_PROHIBIT=NULL WHERE ID_STAFF=1004")},
          {Sql("UPDATE STAFF SET ACCESS_PROHIBIT=1 WHERE ID_STAFF=1004")},
          {Sql("UPDATE STAFF SET ACCESS_PROHIBIT=NULL WHERE ID_STAFF=1004")},
          {NewPortrait(P::kKozlova, 55)}}},
        {"DeletedThenNewPortrait",
         {{Sql("UPDATE STAFF SET DELETED=1 WHERE ID_STAFF=1001"), false}, {NewPortrait(P::kIvanov, 56)}}},
        {"DeletedNullThenNewPortrait",
         {{Sql("UPDATE STAFF SET DELETED=NULL WHERE ID_STAFF=1001"), false}, {NewPortrait(P::kIvanov, 57)}}},
        {"CardOfBarredPerson", {{[](auto& db) { db.AddCard(P::kKozlova, "9100", 1); }}}},
        {"BarPersonWithTwoCards",
         {{[](auto& db) { db.SetAccessProhibit(P::kPetrova, true); }},
          {NewPortrait(P::kPetrova, 58)},
          {[](auto& db) { db.SetAccessProhibit(P::kPetrova, false); }}}},
    };
}

struct TDrainParam {
    TPercoSchema schema;
    TDrainCase c;
};

void PrintTo(const TDrainParam& p, std::ostream* os) {
    *os << SchemaName(p.schema) << ' ' << p.c.name;
}

class PercoDrain : public ::testing::TestWithParam<TDrainParam> {};

// A synchronised terminal, then the ACS's changes one by one: after each the
// terminal's queue is drained and the terminal holds exactly the persons, cards,
// names and portraits a refill of an empty terminal gives.
TEST_P(PercoDrain, TerminalHoldsWhatARefillGives) {
    const auto& [schema, c] = GetParam();
    ZV_PERCO_DB(db, schema, true);
    TPercoAcs acs(db);
    ASSERT_TRUE(acs.Install({kT1}));
    ASSERT_TRUE(acs.obj.SyncDriver(kT1));
    TRecordingTerminal terminal;
    ASSERT_TRUE(HoldsWhatRefillGives(acs.obj, kT1, terminal));
    ASSERT_FALSE(terminal.empty());
    int n = 0;
    for (const TStep& step : c.steps) {
        SCOPED_TRACE("step " + std::to_string(++n));
        step.change(db);
        if (step.compare)
            EXPECT_TRUE(HoldsWhatRefillGives(acs.obj, kT1, terminal));
    }
    EXPECT_TRUE(acs.events.empty());
}

std::vector<TDrainParam> DrainParams() {
    std::vector<TDrainParam> v;
    for (TPercoSchema s : {TPercoSchema::PortraitTable, TPercoSchema::StaffPortrait, TPercoSchema::Kodos}) {
        for (const TDrainCase& c : DrainCases())
            v.push_back({s, c});
    }
    return v;
}

INSTANTIATE_TEST_SUITE_P(Changes, PercoDrain, ::testing::ValuesIn(DrainParams()), [](const auto& i) {
    return std::string(SchemaName(i.param.schema)) + '_' + i.param.c.name;
});

}  // namespace
