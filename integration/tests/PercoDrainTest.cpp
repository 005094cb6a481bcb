// The PERCo and Kodos kinds against a real Firebird server: whatever the ACS
// changes, and in whatever order its transactions commit, once a terminal's
// queue is drained the terminal holds exactly what a refill gives. The changes
// are plain SQL from the ACS's own sessions, one at a time, several in one
// transaction, or in two transactions open at once.
#include "DrainCompare.h"
#include "PercoHarness.h"

#include <iostream>

using namespace zv;
using namespace zv::testing;

namespace {

// The one terminal every test here installs and drains.
const QString kT1 = "10.0.0.1";
using P = TPercoFixture;
using TStep = TDrainStep<TPercoFixture>;
using TCase = TDrainCase<TPercoFixture>;
using TChange = std::function<void(TPercoFixture&)>;

// All three schemas, shared by the concurrent and the random suites; the drain suite lists them
// again inside DrainParams.
const auto kSchemas = ::testing::Values(TPercoSchema::PortraitTable, TPercoSchema::StaffPortrait, TPercoSchema::Kodos);

// Captures sql and params by value, so the change can run long after the call that built it.
TChange Sql(const QString& sql, std::vector<SqlValue> params = {}) {
    return [=](TPercoFixture& db) { db.Exec(sql, params); };
}

// A person row as the ACS's client writes it first: a name, allowed in, no card yet.
TChange NewPerson(qint64 id, const QByteArray& staffPortrait = {}) {
    // Every new person starts allowed: not a guest, not barred, not deleted.
    return Sql("INSERT INTO STAFF (ID_STAFF, SHORT_FIO, PORTRET, TEMPORARY_ACC, ACCESS_PROHIBIT, DELETED)\n"
               "VALUES (:id, :fio, :p, 0, 0, 0)",
               {id, QString("Новиков %1").arg(id), BlobOrNull(staffPortrait)});
}

// npp is the card's order number; the cases treat 0 and 1 as counting and 2 as not.
TChange Card(qint64 id, const char* number, int npp = 0) {
    return [=](TPercoFixture& db) { db.AddCard(id, number, npp); };
}

// A face where the schema keeps faces: a row of the portrait table, or STAFF.PORTRET.
TChange Face(qint64 id, int seed) {
    return [=](TPercoFixture& db) { db.SetPortrait(id, P::Portrait(seed)); };
}

TChange StaffFace(qint64 id, int seed) {
    // A seed of 0 clears STAFF.PORTRET instead of writing a portrait.
    return [=](TPercoFixture& db) { db.SetStaffPortrait(id, seed == 0 ? QByteArray() : P::Portrait(seed)); };
}

TChange Staff(const char* assignment, qint64 id) {
    // The assignment is pasted into the statement text, so it is a literal such as
    // ACCESS_PROHIBIT=1, not a bound value.
    return Sql(QString("UPDATE STAFF SET %1 WHERE ID_STAFF=:id").arg(assignment), {id});
}

// Several changes in one transaction of the ACS.
TChange Together(std::vector<TChange> changes) {
    // Runs on the fixture's own session: on any exception the transaction is rolled back and the
    // exception rethrown, so a refused change leaves nothing half-written; only when every change
    // ran is it committed.
    return [=](TPercoFixture& db) {
        db.Sql().begin();
        try {
            for (const TChange& c : changes)
                c(db);
        } catch (...) {
            db.Sql().rollback();
            throw;
        }
        db.Sql().commit();
    };
}

QString DaysFromToday(int days) {
    // ISO date text, bound as a string and cast to DATE in the SQL that uses it.
    return QDate::currentDate().addDays(days).toString(Qt::ISODate);
}

// The seed: kIvanov has one card (255) and a face (in the portrait table and,
// differently, in STAFF.PORTRET where the schema has the table); kPetrova two
// counting cards and, where the schema has the table, a face only in
// STAFF.PORTRET; kZaitsev a card, no face; kSidorov is a guest, kKozlova
// barred, kOrlov dismissed; kBelova has only a card that does not count.
std::vector<TCase> DrainCases(TPercoSchema schema) {
    const qint64 ivanov = P::kIvanov, petrova = P::kPetrova, zaitsev = P::kZaitsev;
    // Every schema but StaffPortrait has the portrait table, so face rows can exist apart from
    // STAFF.
    const bool table = schema != TPercoSchema::StaffPortrait;
    // Each step carries a name, the change, the person it concerns and a flag; in these orders the
    // flag turns true only on the step that brings the last of row, card and face.
    std::vector<TStep> newPersons = {
        {"person", NewPerson(2001), 2001, false},
        {"card", Card(2001, "20010"), 2001, false},
        {"face", Face(2001, 60), 2001, true},
        {"card first", Card(2002, "20020", 1), 2002, false},
        {"then person", NewPerson(2002), 2002, false},
        {"then face", Face(2002, 61), 2002, true},
    };
    // Only with the table can a face precede its person; without it the face arrives inside the
    // person's INSERT.
    if (table) {
        newPersons.push_back({"face row first", Face(2003, 62), 2003, false});
        newPersons.push_back({"then person", NewPerson(2003), 2003, false});
    } else {
        newPersons.push_back({"person with face", NewPerson(2003, P::Portrait(62)), 2003, false});
    }
    newPersons.push_back({"then card", Card(2003, "20030"), 2003, true});

    // Clearing Zaitsev's STAFF.PORTRET is the one step here expected false; the seed gives him no
    // other face.
    std::vector<TStep> facesAndNames = {
        {"renamed", Staff("SHORT_FIO='Иванов-Щедрин И.И.'", ivanov), ivanov, true},
        {"face replaced", Face(ivanov, 63), ivanov, true},
        {"first face in STAFF.PORTRET", StaffFace(zaitsev, 64), zaitsev, true},
        {"replaced there", StaffFace(zaitsev, 65), zaitsev, true},
        {"cleared there", StaffFace(zaitsev, 0), zaitsev, false},
    };
    // Kodos adds USE_IN_RECOGNITION to the portrait table; all three of its steps keep Ivanov's
    // flag true.
    if (schema == TPercoSchema::Kodos) {
        for (const TStep& s : std::vector<TStep>{
                 {"not used in recognition",
                  Sql("UPDATE STAFF_FACE_PORTRETS SET USE_IN_RECOGNITION=0 WHERE STAFF_ID=1001"), ivanov, true},
                 {"replaced, not used", Sql("UPDATE STAFF_FACE_PORTRETS SET PORTRET=:p WHERE STAFF_ID=1001",
                                            {BlobOrNull(P::Portrait(66))}),
                  ivanov, true},
                 {"used again", Sql("UPDATE STAFF_FACE_PORTRETS SET USE_IN_RECOGNITION=1 WHERE STAFF_ID=1001"),
                  ivanov, true}})
            facesAndNames.push_back(s);
    }
    // Deleting the row keeps the flag true and clearing STAFF.PORTRET next turns it false; moving
    // the row to another person is checked against Zaitsev.
    if (table) {
        // The hand-out falls back to STAFF.PORTRET where the person has no row.
        for (const TStep& s : std::vector<TStep>{
                 {"portrait row deleted", Sql("DELETE FROM STAFF_FACE_PORTRETS WHERE STAFF_ID=1001"), ivanov, true},
                 {"fallback cleared", StaffFace(ivanov, 0), ivanov, false},
                 {"row again", Face(ivanov, 67), ivanov, true},
                 {"row given to another person",
                  Sql("UPDATE STAFF_FACE_PORTRETS SET STAFF_ID=1007 WHERE STAFF_ID=1001"), zaitsev, true}})
            facesAndNames.push_back(s);
    }

    // In the flag cases a NULL bar or deleted flag keeps the person off while a NULL guest flag
    // lets him on, and a dismissal date of today already counts as dismissed while one a month
    // ahead does not; case names repeat across schemas.
    return {
        {"NewPersonInEachOrder", newPersons},
        {"PersonFlags",
         {{"barred person's face", Face(P::kKozlova, 68), P::kKozlova, false},
          {"barred person's card", Card(P::kKozlova, "9100", 1), P::kKozlova, false},
          {"dismissed person's face", Face(P::kOrlov, 69), P::kOrlov, false},
          {"barred", Staff("ACCESS_PROHIBIT=1", ivanov), ivanov, false},
          {"unbarred", Staff("ACCESS_PROHIBIT=0", ivanov), ivanov, true},
          {"bar cleared", Staff("ACCESS_PROHIBIT=NULL", ivanov), ivanov, false},
          {"unbarred from NULL", Staff("ACCESS_PROHIBIT=0", ivanov), ivanov, true},
          {"deleted", Staff("DELETED=1", ivanov), ivanov, false},
          {"a deleted person's new face", Face(ivanov, 70), ivanov, false},
          {"restored", Staff("DELETED=0", ivanov), ivanov, true},
          {"deleted flag cleared", Staff("DELETED=NULL", ivanov), ivanov, false},
          {"restored from NULL", Staff("DELETED=0", ivanov), ivanov, true},
          {"made a guest", Staff("TEMPORARY_ACC=1", ivanov), ivanov, false},
          {"guest flag cleared", Staff("TEMPORARY_ACC=NULL", ivanov), ivanov, true},
          {"a guest's card", Card(P::kSidorov, "3334", 1), P::kSidorov, false},
          {"the guest made staff", Staff("TEMPORARY_ACC=0", P::kSidorov), P::kSidorov, true},
          {"dismissed", Staff("DATE_DISMISS='2021-01-01'", ivanov), ivanov, false},
          {"taken back", Staff("DATE_DISMISS=NULL", ivanov), ivanov, true},
          {"to leave in a month",
           Sql("UPDATE STAFF SET DATE_DISMISS=CAST(:d AS DATE) WHERE ID_STAFF=1001", {DaysFromToday(30)}), ivanov,
           true},
          {"pass expired by an update",
           Sql("UPDATE STAFF SET DATE_DISMISS=CAST(:d AS DATE) WHERE ID_STAFF=1001", {DaysFromToday(0)}), ivanov,
           false}}},
        {"Cards",
         {{"her face in STAFF.PORTRET", StaffFace(petrova, 2), petrova, true},
          {"one of two removed", Sql("DELETE FROM STAFF_CARDS WHERE STAFF_ID=1002 AND IDENTIFIER='-1'"), petrova,
           true},
          {"the last removed", Sql("DELETE FROM STAFF_CARDS WHERE STAFF_ID=1002"), petrova, false},
          {"a card again", Card(petrova, "2222"), petrova, true},
          {"number changed in place", Sql("UPDATE STAFF_CARDS SET IDENTIFIER='256' WHERE STAFF_ID=1001"), ivanov,
           true},
          {"no longer counting", Sql("UPDATE STAFF_CARDS SET NPP_NUMBER=2 WHERE STAFF_ID=1001"), ivanov, false},
          {"counting again", Sql("UPDATE STAFF_CARDS SET NPP_NUMBER=1 WHERE STAFF_ID=1001"), ivanov, true},
          {"moved to another person", Sql("UPDATE STAFF_CARDS SET STAFF_ID=1006 WHERE STAFF_ID=1001"), ivanov,
           false},
          {"moved back", Sql("UPDATE STAFF_CARDS SET STAFF_ID=1001 WHERE STAFF_ID=1006 AND IDENTIFIER='256'"),
           ivanov, true}}},
        {"FacesAndNames", facesAndNames},
        {"PersonRowDeletedAndInsertedAgain",
         {{"deleted", Sql("DELETE FROM STAFF WHERE ID_STAFF=1001"), ivanov, false},
          {"inserted again", NewPerson(ivanov, P::Portrait(71)), ivanov, true}}},
        {"TwoChangesInOneTransaction",
         {{"card replaced",
           Together({Sql("DELETE FROM STAFF_CARDS WHERE STAFF_ID=1001"), Card(ivanov, "9999")}), ivanov, true},
          {"barred and renamed",
           Together({Staff("ACCESS_PROHIBIT=1", petrova), Staff("SHORT_FIO='Петрова-Ким А.'", petrova)}), petrova,
           false},
          {"new person with card and face", Together({NewPerson(2004), Card(2004, "20040"), Face(2004, 72)}), 2004,
           true}}},
    };
}

// One instance of the drain suite: a case together with the schema its steps were built for.
struct TDrainParam {
    TPercoSchema schema;
    TCase c;
};

// gtest calls this to print the parameter in failure messages instead of dumping its bytes.
void PrintTo(const TDrainParam& p, std::ostream* os) {
    *os << SchemaName(p.schema) << ' ' << p.c.name;
}

class PercoDrain : public ::testing::TestWithParam<TDrainParam> {};

// The terminal is filled once before the steps, so each step compares against a synced start.
TEST_P(PercoDrain, TerminalHoldsWhatARefillGives) {
    const auto& [schema, c] = GetParam();
    ZV_PERCO_DB(db, schema, true);
    TPercoAcs acs(db);
    ASSERT_TRUE(acs.Install({kT1}));
    ASSERT_TRUE(acs.obj.SyncDriver(kT1));
    CheckDrainSteps(acs.obj, kT1, db, c.steps);
    // The streamed message is only evaluated when the expectation fails, that is when events is
    // not empty, so front() has an element.
    EXPECT_TRUE(acs.events.empty()) << acs.events.front().text.toStdString();
}

// DrainCases is called per schema because the steps differ with the schema.
std::vector<TDrainParam> DrainParams() {
    std::vector<TDrainParam> v;
    for (TPercoSchema s : {TPercoSchema::PortraitTable, TPercoSchema::StaffPortrait, TPercoSchema::Kodos}) {
        for (const TCase& c : DrainCases(s))
            v.push_back({s, c});
    }
    return v;
}

// The test name is the schema name, an underscore and the case name, which keeps the repeated case
// names apart.
INSTANTIATE_TEST_SUITE_P(Changes, PercoDrain, ::testing::ValuesIn(DrainParams()), [](const auto& i) {
    return std::string(SchemaName(i.param.schema)) + '_' + i.param.c.name;
});

// ---- two ACS transactions open at once ----

// Each transaction's trigger sees the other's rows as they were before it: the
// terminal is drained after the first commit and again after the second.
class PercoConcurrent : public ::testing::TestWithParam<TPercoSchema> {};

TEST_P(PercoConcurrent, TerminalHoldsWhatARefillGivesWhateverCommitsFirst) {
    ZV_PERCO_DB(db, GetParam(), true);
    TPercoAcs acs(db);
    ASSERT_TRUE(acs.Install({kT1}));
    // Petrova gets a STAFF.PORTRET face before the sync, so her two counting cards are what keeps
    // her on the terminal at the start.
    db.SetStaffPortrait(P::kPetrova, P::Portrait(2));
    ASSERT_TRUE(acs.obj.SyncDriver(kT1));
    // Person 2001 starts with no card and no face, so the middle steps give the first of each.
    db.Exec("INSERT INTO STAFF (ID_STAFF, SHORT_FIO, TEMPORARY_ACC, ACCESS_PROHIBIT, DELETED) "
            "VALUES (2001, 'Новиков Н.', 0, 0, 0)");
    const std::unique_ptr<SqlSession> a = db.Open(), b = db.Open();
    // Runs `first` in a and `second` in b, both left open, and commits a.
    const auto both = [&](const QString& first, const std::vector<SqlValue>& firstParams, const QString& second) {
        return [&, first, firstParams, second](TPercoFixture&) {
            // b writes before a commits, so each statement runs against the rows as they were
            // before the other transaction.
            a->begin();
            a->exec(first, firstParams);
            b->begin();
            b->exec(second);
            a->commit();
        };
    };
    // Committing b is a step of its own, so the terminal is drained between the two commits.
    const TChange commitB = [&](TPercoFixture&) { b->commit(); };
    // The first face goes into the portrait table where the schema has one, otherwise into
    // STAFF.PORTRET.
    const QString face = db.HasPortraitTable()
                             ? "INSERT INTO STAFF_FACE_PORTRETS (STAFF_ID, PORTRET) VALUES (2001, :p)"
                             : "UPDATE STAFF SET PORTRET=:p WHERE ID_STAFF=2001";
    // Steps run in order; b's open transaction carries from each both step into the commitB step
    // after it.
    CheckDrainSteps(
        acs.obj, kT1, db,
        std::vector<TStep>{
            {"each takes one of two cards, the first commits",
             both("DELETE FROM STAFF_CARDS WHERE STAFF_ID=1002 AND NPP_NUMBER=0", {},
                  "DELETE FROM STAFF_CARDS WHERE STAFF_ID=1002 AND NPP_NUMBER=1"),
             P::kPetrova, true},
            {"the second commits", commitB, P::kPetrova, false},
            {"a first face and a first card at once, the face commits",
             both(face, {BlobOrNull(P::Portrait(80))}, "INSERT INTO STAFF_CARDS VALUES (2001, 0, '20010')"), 2001,
             false},
            {"the card commits", commitB, 2001, true},
            {"barred while given a second card, the bar commits",
             both("UPDATE STAFF SET ACCESS_PROHIBIT=1 WHERE ID_STAFF=1001", {},
                  "INSERT INTO STAFF_CARDS VALUES (1001, 1, '9998')"),
             P::kIvanov, false},
            {"the card commits", commitB, P::kIvanov, false},
        });
    EXPECT_TRUE(acs.events.empty());
}

// Test names are the schema names alone, one test per schema.
INSTANTIATE_TEST_SUITE_P(Schemas, PercoConcurrent, kSchemas, [](const auto& i) { return SchemaName(i.param); });

// ---- a seeded run of random ACS changes ----

constexpr int kRandomChanges = 300;

template <class T>
const T& Pick(std::mt19937& gen, const std::vector<T>& from) {
    // Uniform over all elements; from must not be empty, or size()-1 wraps around.
    return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(gen)];
}

// The seeded persons and one more: most changes touch someone a terminal may hold.
qint64 AnyPerson(std::mt19937& gen) {
    // Both bounds are inclusive, so the id one past kZaitsev, a person not in the seed, is drawn
    // as well.
    return std::uniform_int_distribution<qint64>(P::kIvanov, P::kZaitsev + 1)(gen);
}

// Mostly 0, which lets a person in, so that the persons come and go.
SqlValue AnyFlag(std::mt19937& gen) {
    // Five equally likely values: 0 with 3 in 5, 1 and NULL with 1 in 5 each.
    return Pick(gen, std::vector<SqlValue>{qint64{0}, qint64{0}, qint64{0}, qint64{1}, SqlValue{}});
}

// Faces of a few sizes, one of them too small to be handed out, and none.
SqlValue AnyFace(std::mt19937& gen) {
    // Built once on first use and shared by every later call.
    static const std::vector<SqlValue> faces = {BlobOrNull(P::Portrait(90)), BlobOrNull(P::Portrait(91)),
                                                BlobOrNull(P::Portrait(92)), BlobOrNull(P::Portrait(93, 2999)),
                                                SqlValue{}};
    return Pick(gen, faces);
}

SqlValue AnyCardNumber(std::mt19937& gen) {
    // Only forty numbers, as text, so the same number recurs across cards and persons.
    return QString::number(std::uniform_int_distribution<int>(1, 40)(gen));
}

std::vector<TRandomOp<TPercoFixture>> RandomOps(TPercoSchema schema) {
    using G = std::mt19937;
    // Each op draws all its values from the shared generator, so one seed replays the same run.
    std::vector<TRandomOp<TPercoFixture>> ops = {
        {"person added",
         [](P& db, G& g) {
             db.Exec("INSERT INTO STAFF (ID_STAFF, SHORT_FIO, PORTRET, TEMPORARY_ACC, ACCESS_PROHIBIT, DELETED)\n"
                     "VALUES (:id, :fio, :p, :tmp, :bar, 0)",
                     {AnyPerson(g), QString("Сотрудник %1").arg(g() % 100), AnyFace(g), AnyFlag(g), AnyFlag(g)});
         }},
        {"person deleted", [](P& db, G& g) { db.Exec("DELETE FROM STAFF WHERE ID_STAFF=:id", {AnyPerson(g)}); }},
        {"card added",
         [](P& db, G& g) {
             // NPP_NUMBER 0 to 2 covers both counting order numbers and the one that does not
             // count.
             db.Exec("INSERT INTO STAFF_CARDS (STAFF_ID, NPP_NUMBER, IDENTIFIER) VALUES (:id, :npp, :n)",
                     {AnyPerson(g), qint64(g() % 3), AnyCardNumber(g)});
         }},
        {"card deleted",
         [](P& db, G& g) { db.Exec("DELETE FROM STAFF_CARDS WHERE STAFF_ID=:id ROWS 1", {AnyPerson(g)}); }},
        {"card number changed",
         [](P& db, G& g) {
             db.Exec("UPDATE STAFF_CARDS SET IDENTIFIER=:n WHERE STAFF_ID=:id ROWS 1", {AnyCardNumber(g), AnyPerson(g)});
         }},
        {"card moved",
         [](P& db, G& g) {
             // Both ids are drawn independently and may be the same person.
             db.Exec("UPDATE STAFF_CARDS SET STAFF_ID=:to WHERE STAFF_ID=:id ROWS 1", {AnyPerson(g), AnyPerson(g)});
         }},
        {"card order number changed",
         [](P& db, G& g) {
             db.Exec("UPDATE STAFF_CARDS SET NPP_NUMBER=:npp WHERE STAFF_ID=:id ROWS 1",
                     {qint64(g() % 3), AnyPerson(g)});
         }},
        {"bar", [](P& db, G& g) {
             db.Exec("UPDATE STAFF SET ACCESS_PROHIBIT=:v WHERE ID_STAFF=:id", {AnyFlag(g), AnyPerson(g)});
         }},
        {"deleted flag", [](P& db, G& g) {
             db.Exec("UPDATE STAFF SET DELETED=:v WHERE ID_STAFF=:id", {AnyFlag(g), AnyPerson(g)});
         }},
        {"guest flag", [](P& db, G& g) {
             db.Exec("UPDATE STAFF SET TEMPORARY_ACC=:v WHERE ID_STAFF=:id", {AnyFlag(g), AnyPerson(g)});
         }},
        {"dismissal date",
         [](P& db, G& g) {
             // NULL is twice as likely as each date; the dates are well past, today and a month
             // ahead.
             const SqlValue date =
                 Pick(g, std::vector<SqlValue>{SqlValue{}, SqlValue{}, DaysFromToday(-400), DaysFromToday(0),
                                               DaysFromToday(30)});
             db.Exec("UPDATE STAFF SET DATE_DISMISS=CAST(:d AS DATE) WHERE ID_STAFF=:id", {date, AnyPerson(g)});
         }},
        {"renamed", [](P& db, G& g) {
             db.Exec("UPDATE STAFF SET SHORT_FIO=:fio WHERE ID_STAFF=:id",
                     {QString("Имя %1").arg(g() % 100), AnyPerson(g)});
         }},
        {"staff number", [](P& db, G& g) {
             db.Exec("UPDATE STAFF SET TABEL_ID=:t WHERE ID_STAFF=:id", {QString::number(g() % 100), AnyPerson(g)});
         }},
        {"STAFF.PORTRET", [](P& db, G& g) {
             db.Exec("UPDATE STAFF SET PORTRET=:p WHERE ID_STAFF=:id", {AnyFace(g), AnyPerson(g)});
         }},
    };
    // Portrait-table ops only where the schema has the table.
    if (schema != TPercoSchema::StaffPortrait) {
        ops.push_back({"portrait row added", [](P& db, G& g) {
                           db.Exec("INSERT INTO STAFF_FACE_PORTRETS (STAFF_ID, PORTRET) VALUES (:id, :p)",
                                   {AnyPerson(g), AnyFace(g)});
                       }});
        ops.push_back({"portrait row replaced", [](P& db, G& g) {
                           db.Exec("UPDATE STAFF_FACE_PORTRETS SET PORTRET=:p WHERE STAFF_ID=:id",
                                   {AnyFace(g), AnyPerson(g)});
                       }});
        ops.push_back({"portrait row deleted", [](P& db, G& g) {
                           db.Exec("DELETE FROM STAFF_FACE_PORTRETS WHERE STAFF_ID=:id ROWS 1", {AnyPerson(g)});
                       }});
        ops.push_back({"portrait row moved", [](P& db, G& g) {
                           db.Exec("UPDATE STAFF_FACE_PORTRETS SET STAFF_ID=:to WHERE STAFF_ID=:id ROWS 1",
                                   {AnyPerson(g), AnyPerson(g)});
                       }});
    }
    if (schema == TPercoSchema::Kodos) {
        ops.push_back({"used in recognition", [](P& db, G& g) {
                           db.Exec("UPDATE STAFF_FACE_PORTRETS SET USE_IN_RECOGNITION=:v WHERE STAFF_ID=:id",
                                   {qint64(g() % 2), AnyPerson(g)});
                       }});
    }
    // Two of the changes above in one transaction.
    const std::vector<TRandomOp<TPercoFixture>> single = ops;
    ops.push_back({"two in one transaction", [single](P& db, G& g) {
                       const auto& first = Pick(g, single);
                       const auto& second = Pick(g, single);
                       // The two lambdas hold references to first, second and g, which live until
                       // Together returns inside this call.
                       Together({[&](P& d) { first.run(d, g); }, [&](P& d) { second.run(d, g); }})(db);
                   }});
    return ops;
}

class PercoRandomChanges : public ::testing::TestWithParam<TPercoSchema> {};

// No SyncDriver is called before the run here, unlike the other two suites.
TEST_P(PercoRandomChanges, TerminalHoldsWhatARefillGivesAfterEachChange) {
    ZV_PERCO_DB(db, GetParam(), true);
    TPercoAcs acs(db);
    ASSERT_TRUE(acs.Install({kT1}));
    // Seed 29 fixes the sequence, so a failing run repeats exactly.
    const TRandomRunResult r = RunRandomChanges(acs.obj, kT1, db, RandomOps(GetParam()), 29, kRandomChanges);
    std::cout << SchemaName(GetParam()) << ": " << r.changes << " changes, " << r.refused << " refused, "
              << r.differences << " differences" << std::endl;
    EXPECT_EQ(r.differences, 0) << r.firstDifferences;
    // Strictly more than 150 of the 300 draws must be accepted changes.
    EXPECT_GT(r.changes, kRandomChanges / 2);
    EXPECT_TRUE(acs.events.empty()) << acs.events.front().text.toStdString();
}

// One random run per schema.
INSTANTIATE_TEST_SUITE_P(Schemas, PercoRandomChanges, kSchemas, [](const auto& i) { return SchemaName(i.param); });

}  // namespace
