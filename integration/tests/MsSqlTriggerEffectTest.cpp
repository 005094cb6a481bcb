// What the SQL Server kinds' change triggers queue, run for real: the kind's
// driver on a database that runs its triggers as SQL Server does
// (MsSqlOnSqlite.h). After each change of the ACS the terminal takes its queue
// through the driver's own hand-out, as the worker does, and must then hold
// exactly what the driver's refill gives a fresh terminal: the same persons,
// names, card numbers and faces.
#include "BolidDrv.h"
#include "DrainCompare.h"
#include "MsSqlDrvHarness.h"
#include "MsSqlOnSqlite.h"

#include <QFile>
#include <QTemporaryDir>

#include <iostream>

using namespace zv;
using namespace zv::testing;

namespace {

// Address of the one terminal each TKindRun registers and every test drains; the triggers queue
// one row per registered terminal, so without it a change queues nothing.
const QString kT = "10.0.0.9";

// ---- values the ACS writes ----

QString Blob(const QByteArray& bytes) {
    // Spells the bytes as an SQLite blob literal from their hex digits, which toHex writes in
    // lower case: the bytes FF D8 become x'ffd8'.
    return "x'" + QString::fromLatin1(bytes.toHex()) + "'";
}

// The function-local static encodes the picture once, so every case and every random table that
// names Photo1 writes the very same bytes.
const QString& Photo1() {
    // Seed 1 against Photo2's seed 2 gives hues 37 and 74 in TestJpeg, so swapping one photo for
    // the other is a real change of content; both are padded to 3100 bytes.
    static const QString p = Blob(TestJpeg(1, 3100));
    return p;
}

// Same as Photo1 with another seed, so a face changed from one to the other differs byte for byte.
const QString& Photo2() {
    // Padded to the same 3100 bytes as Photo1, so the two differ in content and not in size.
    static const QString p = Blob(TestJpeg(2, 3100));
    return p;
}

// Below what a terminal takes.
const QString kSmallPhoto = "x'FFD8FF'";

// SQL expressions rather than literals: SQLite works them out when the statement runs, so a pass
// ending kSoon is still valid a day later and one ending kPast has already run out.
const QString kSoon = "datetime('now','+1 day')";
// Written into Finish and VALID_TO by the cases that let a pass run out, then replaced by kSoon or
// NULL to renew it.
const QString kPast = "datetime('now','-1 day')";

// ---- a kind on SQLite ----

struct TCase {
    // Shown by SCOPED_TRACE, so a failing comparison names its case.
    const char* what;
    // Plain SQL run through Acs before the first refill, so these rows queue nothing and reach the
    // terminal only by that refill.
    QStringList start;             // the starting state, written without triggers
    // Applied in order through Apply, which runs the triggers; the terminal is compared with a
    // refill after each one, not only after the last.
    std::vector<TChange> changes;  // each followed by a drain and a comparison
    // Compared with the terminal's size once the last change is drained, so a case that empties
    // the terminal by mistake does not pass just because both sides are empty.
    std::size_t held;              // persons on the terminal at the end
};

// A table the random run writes: its key columns and its other columns, each
// with the values (SQL literals) it may take.
struct TColumn {
    // Used as written in the SQL, both in WHERE and in SET.
    QString name;
    // SQL literals, quotes included, or NULL; Pick draws from the list, so it must not be empty.
    QStringList values;
};

// Tables the Itrium kind lists several times under one name, one entry per property, so each
// property draws values of its own.
struct TTable {
    QString name;
    // Together they pick one row: Where joins one equality per key with AND.
    std::vector<TColumn> keys;
    // The columns an update may set; an insert fills every one of them.
    std::vector<TColumn> columns;
};

// Everything a kind needs for the two tests: the ACS tables, the fixed cases and the random run.
struct TKindOnSqlite {
    // Also the test name suffix chosen at the instantiation, so it must be unique and made only of
    // letters, digits and underscores.
    const char* name;
    TFdDriverType kind;
    // Passed both to the session, which installs the triggers BDConfig makes with it, and to the
    // run's driver, so both work on the same code set.
    bool codeAdd;
    QStringList schema;      // the ACS's tables, SQLite statements
    // TKindRun writes each as a JPEG of its own seed, whatever the extension says.
    QStringList photoFiles;  // files of the photo folder, named after the person
    std::vector<TCase> cases;
    // Also the starting state of the test that deletes terminals.
    QStringList randomStart;  // the starting state of the random run
    std::vector<TTable> randomTables;
};

// Lets gtest print a parameter as its name instead of its raw bytes.
void PrintTo(const TKindOnSqlite& k, std::ostream* os) {
    *os << k.name;
}

// The kind's database with its driver; one terminal registered.
class TKindRun {
public:
    // The session is built before the driver because db is declared before d, and the driver is
    // made on that session; the session itself installs the triggers with a separate driver on a
    // recording fake.
    explicit TKindRun(const TKindOnSqlite& k) : db(k.kind, k.codeAdd, k.schema), d(MakeDriver(k.kind, db)) {
        // Must match the value the session was built with, or the driver would hand out codes of
        // another set than the one the triggers queue for.
        d->SetCodeAdd(k.codeAdd);
        // The temporary folder lives as long as the run; it is declared first, so it is destroyed
        // last, after the driver.
        d->SetPhotoDir(dir_.path());
        // One file per name, each a 3100-byte JPEG from seeds 10 onwards, so the pictures differ
        // from Photo1, Photo2 and each other.
        for (int i = 0; i < k.photoFiles.size(); ++i) {
            QFile f(dir_.filePath(k.photoFiles[i]));
            // A file that cannot be written only fails the check; the loop goes on and writes
            // nothing to it.
            EXPECT_TRUE(f.open(QIODevice::WriteOnly));
            // Written before AddDriver, so the files are in place before any refill reads the
            // folder.
            f.write(TestJpeg(10 + i, 3100));
        }
        // Registered after the tables and triggers exist, so every later change queues rows for
        // this terminal.
        EXPECT_TRUE(d->AddDriver(kT));
    }

    // A terminal filled by a refill.
    TRecordingTerminal Filled() {
        // Starts empty; the drain below is the only thing that fills it.
        TRecordingTerminal t;
        // A refill queues the whole state for the terminal.
        EXPECT_TRUE(d->SyncDriver(kT));
        // Takes the queue the way the worker does, leaving the queue empty for the first change of
        // a case.
        EXPECT_TRUE(DrainInto(*d, kT, t));
        // Returned by value, so each case starts from its own terminal.
        return t;
    }

private:
    // A fresh folder per run, so photo files of one kind never reach another.
    QTemporaryDir dir_;

public:
    // The test's handle on the database: Acs and Apply write the ACS side, exec reads the queue
    // directly.
    TMsSqlOnSqlite db;
    // Built on db, so every statement the driver issues goes through the dialect translation and
    // the beforeExec hook.
    std::unique_ptr<TZvAcsDriver> d;
};

// ---- random changes of the ACS's tables ----

template <class T>
const T& PickOf(const std::vector<T>& from, std::mt19937& gen) {
    // Draws an index in [0, size-1] with equal chances; `from` must not be empty.
    return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(gen)];
}

// Same as PickOf for a QStringList, whose sizes are qsizetype.
const QString& Pick(const QStringList& from, std::mt19937& gen) {
    // Equal chances per entry, so a value listed twice, as Mostly repeats them, is drawn twice as
    // often.
    return from[std::uniform_int_distribution<qsizetype>(0, from.size() - 1)(gen)];
}

// One value per key column, in the order of t.keys; Where and InsertRow rely on that order.
QStringList KeyValues(const TTable& t, std::mt19937& gen) {
    // A key may be drawn that no row has, so a delete or update can match nothing.
    QStringList values;
    for (const TColumn& k : t.keys)
        values << Pick(k.values, gen);
    // For Itrium's table of properties 4202 and 4220 the key itself may pick either property.
    return values;
}

// Joins the keys with their values: keys id_elem and id_property with values 200 and 4201 give
// "id_elem=200 AND id_property=4201".
QString Where(const TTable& t, const QStringList& keyValues) {
    QStringList parts;
    // keyValues must hold one value per key, as KeyValues makes it.
    for (std::size_t i = 0; i < t.keys.size(); ++i)
        parts << t.keys[i].name + "=" + keyValues[static_cast<qsizetype>(i)];
    // A single key gives just "name=value", with no AND.
    return parts.join(" AND ");
}

// One assignment for SET, such as "card='345'".
QString Assign(const TColumn& c, std::mt19937& gen) {
    // The value comes from the column's own list, so it may equal what the row already holds, an
    // update that changes nothing.
    return c.name + "=" + Pick(c.values, gen);
}

// An insert naming every column, keys first in key order, then the others: "(id,name,...) VALUES
// (1,'Bert',...)"; a key already present collides with the table's UNIQUE constraint.
TChange InsertRow(const TTable& t, const QStringList& keyValues, std::mt19937& gen) {
    // values starts as the key values, so they line up with the key names pushed first.
    QStringList names, values = keyValues;
    for (const TColumn& k : t.keys)
        names << k.name;
    // Every non-key column is given a drawn value, none is left to default.
    for (const TColumn& c : t.columns) {
        names << c.name;
        values << Pick(c.values, gen);
    }
    // Written in the "(a, b) VALUES (...)" form that TChange's values field takes.
    return Insert(t.name, "(" + names.join(',') + ") VALUES (" + values.join(',') + ")");
}

using TMakeChange = std::function<TChange(const TTable&, std::mt19937&)>;

// One statement each.
std::vector<std::pair<const char*, TMakeChange>> Statements() {
    // Each maker draws its own keys and values from the table it is handed; RandomOps picks the
    // table.
    return {
        {"insert", [](const TTable& t, std::mt19937& g) { return InsertRow(t, KeyValues(t, g), g); }},
        {"delete", [](const TTable& t, std::mt19937& g) { return Delete(t.name, Where(t, KeyValues(t, g))); }},
        {"update",
         [](const TTable& t, std::mt19937& g) {
             // One column set on one keyed row, or on none if the drawn key is absent.
             return Update(t.name, Where(t, KeyValues(t, g)), Assign(PickOf(t.columns, g), g));
         }},
        {"update of two columns",
         [](const TTable& t, std::mt19937& g) {
             // The two draws may pick the same column.
             const TColumn& a = PickOf(t.columns, g);
             const TColumn& b = PickOf(t.columns, g);
             // When they do, only one assignment is written, since a SET naming one column twice
             // is not a valid statement.
             const QString set = a.name == b.name ? Assign(a, g) : Assign(a, g) + ", " + Assign(b, g);
             // The keyed row is drawn after the set, and may not exist.
             return Update(t.name, Where(t, KeyValues(t, g)), set);
         }},
        {"update of two rows",
         [](const TTable& t, std::mt19937& g) {
             // Two key draws joined by OR: they may coincide and touch one row, or match nothing
             // at all, which still fires the statement's trigger with empty inserted and deleted
             // tables.
             return Update(t.name, "(" + Where(t, KeyValues(t, g)) + ") OR (" + Where(t, KeyValues(t, g)) + ")",
                           Assign(PickOf(t.columns, g), g));
         }},
        {"delete of two rows",
         [](const TTable& t, std::mt19937& g) {
             // As above for a delete: zero, one or two rows go in one statement.
             return Delete(t.name, "(" + Where(t, KeyValues(t, g)) + ") OR (" + Where(t, KeyValues(t, g)) + ")");
         }},
        {"key changed in place",
         [](const TTable& t, std::mt19937& g) {
             // Sets a key column to another of its values, keeping the rowid, so the session's
             // inserted and deleted tables hold the same row under its old and new key; a value
             // already held by another row collides with UNIQUE.
             return Update(t.name, Where(t, KeyValues(t, g)), Assign(PickOf(t.keys, g), g));
         }},
    };
}

// Turns every statement maker into a named operation of the random run, then weights the mix.
std::vector<TRandomOp<TMsSqlOnSqlite>> RandomOps(const std::vector<TTable>& tables) {
    // Names of the operations are the ones Statements gives, plus the two transactions added
    // below.
    std::vector<TRandomOp<TMsSqlOnSqlite>> ops;
    // Kept so the transaction operation can draw from the same makers.
    const auto statements = Statements();
    // Each maker draws its own table on every call, so one name covers every table.
    for (const auto& [name, make] : statements) {
        // tables is copied into each lambda so the operations outlive the argument; make is copied
        // by an init-capture because a structured binding cannot be captured directly before
        // C++20.
        ops.push_back({name, [tables, make = make](TMsSqlOnSqlite& db, std::mt19937& g) {
                           // Applies through Apply, so the kind's triggers run exactly as for a
                           // case's change.
                           db.Apply(make(PickOf(tables, g), g));
                       }});
    }
    // Rows are inserted more often than they are deleted, one by one or two
    // at once, so that the tables stay about full.
    for (int i = 0; i < 4; ++i)
        ops.push_back(ops.front());
    // Delete and insert of the same key in one transaction, whose statements each fire their own
    // triggers; the reinserted row gets fresh column values.
    ops.push_back({"deleted and inserted again", [tables](TMsSqlOnSqlite& db, std::mt19937& g) {
                       const TTable& t = PickOf(tables, g);
                       // The key is drawn once and used by both statements, so the insert refills
                       // the row just deleted.
                       const QStringList key = KeyValues(t, g);
                       // A refusal in either statement rolls both back in Apply.
                       db.Apply(Transaction({Delete(t.name, Where(t, key)), InsertRow(t, key, g)}));
                   }});
    // Two statements drawn independently, possibly on different tables, committed together.
    ops.push_back({"two changes in one transaction", [tables, statements](TMsSqlOnSqlite& db, std::mt19937& g) {
                       // The makers are drawn by PickOf over pairs and called through .second; the
                       // order of the two draws is fixed by the two separate lines.
                       const TChange first = PickOf(statements, g).second(PickOf(tables, g), g);
                       const TChange second = PickOf(statements, g).second(PickOf(tables, g), g);
                       // The two may conflict, for instance the second updating a row the first
                       // deleted; a refused statement rolls both back.
                       db.Apply(Transaction({first, second}));
                   }});
    // Thirteen operations, each drawn with the same chance by the random run.
    return ops;
}

// ---- the kinds ----

const QStringList kNames = {"'Adams'", "'Иванов'", "''", "NULL"};
// Latin, Cyrillic, empty and NULL first names, like kNames, so names of every sort reach the
// terminal.
const QStringList kFirstNames = {"'Bert'", "'Анна'", "''", "NULL"};
// Values of a column in the random runs: the usable ones six times as often
// as the others, so that persons keep coming on and off the terminal.
QStringList Mostly(const QStringList& usable, const QStringList& others) {
    // Repeats the usable values until there are six times as many entries as others, then appends
    // the others once: usable {A,B}, others {C,D} give twelve usable entries plus two, so A and B
    // each come 6 times in 14 draws and C and D once each.
    QStringList all;
    // With usable of a size that does not divide six times the others the list overshoots: four
    // usable and two others give twelve usable entries after three rounds; an empty others gives
    // an empty list.
    while (all.size() < 6 * others.size())
        all += usable;
    // The others come last; their position does not matter since Pick draws uniformly.
    return all + others;
}

// Photo columns take the two real pictures mostly, and now and then the small blob or NULL, which
// take a person off the terminal.
const QStringList kPhotos = Mostly({Photo1(), Photo2()}, {kSmallPhoto, "NULL"});

// Photo files for persons 1 to 6 and 9; person 7 has none.
TKindOnSqlite Itv() {
    // The VALUES of one OBJ_PERSON row in schema order: id, name, surname, patronymic, facility
    // code '12', card, card_loss, is_locked.
    const auto person = [](int id, const char* surname, const char* card, const char* loss, const char* locked) {
        // surname is quoted by the format while card, loss and locked come as SQL literals, so
        // card may be NULL; the multi-argument arg fills %2 to %5 in order.
        return QString("VALUES (%1,'Bert','%2','Carl','12',%3,%4,%5)").arg(id).arg(surname, card, loss, locked);
    };
    // Plain SQL for a starting state written with Acs.
    const auto start = [&](int id, const char* surname, const char* card, const char* loss, const char* locked) {
        return "INSERT INTO OBJ_PERSON " + person(id, surname, card, loss, locked);
    };
    // The same row as a change that runs the triggers.
    const auto add = [&](int id, const char* surname, const char* card, const char* loss, const char* locked) {
        return Insert("OBJ_PERSON", person(id, surname, card, loss, locked));
    };
    // An update of OBJ_PERSON by any WHERE.
    const auto set = [](const QString& where, const QString& values) { return Update("OBJ_PERSON", where, values); };
    // Person 1 with card 345, not lost and not locked: the state most cases start from.
    const QStringList one = {start(1, "Adams", "'345'", "0", "0")};
    // Fields in the order of TKindOnSqlite: name, kind, codeAdd, schema, photo files, cases,
    // random start and random tables.
    return {
        "Itv",
        TFdDriverType::FdItv,
        false,
        {"CREATE TABLE OBJ_PERSON (id INTEGER UNIQUE, name TEXT, surname TEXT, patronymic TEXT, facility_code TEXT, "
         "card TEXT, card_loss INTEGER, is_locked INTEGER)"},
        {"1.jpg", "2.jpg", "3.png", "4.jpg", "5.bmp", "6.jpg", "9.jpg"},
        {
            {"added; added locked; added without a photo file",
             {},
             {add(1, "Adams", "'345'", "0", "0"), add(2, "Adams", "'346'", "0", "1"),
              add(7, "Adams", "'347'", "0", "0")},
             1},
            {"added without a card, then given one",
             {},
             {add(1, "Adams", "NULL", "0", "0"), set("id=1", "card='345'")},
             1},
            {"barred and unbarred", one, {set("id=1", "is_locked=1"), set("id=1", "is_locked=0")}, 1},
            {"card lost and found", one, {set("id=1", "card_loss=1"), set("id=1", "card_loss=0")}, 1},
            {"flags set to NULL and back",
             one,
             {set("id=1", "is_locked=NULL"), set("id=1", "is_locked=0"), set("id=1", "card_loss=NULL"),
              set("id=1", "card_loss=0")},
             1},
            {"card emptied, then NULL", one, {set("id=1", "card=''"), set("id=1", "card=NULL")}, 0},
            {"deleted", {one[0], start(2, "Brown", "'346'", "0", "0")}, {Delete("OBJ_PERSON", "id=1")}, 1},
            {"deleted and inserted again",
             one,
             {Delete("OBJ_PERSON", "id=1"), add(1, "Adams", "'345'", "0", "0"),
              Transaction({Delete("OBJ_PERSON", "id=1"), add(1, "Brown", "'346'", "0", "0")})},
             1},
            {"renamed",
             one,
             {set("id=1", "surname='Brown'"), set("id=1", "surname='BROWN'"), set("id=1", "name=NULL")},
             1},
            {"card number and facility changed in place",
             one,
             {set("id=1", "card='346'"), set("id=1", "facility_code='13'"), set("id=1", "facility_code='x'")},
             0},
            {"key changed in place", one, {set("id=1", "id=9"), set("id=9", "id=7")}, 0},
            {"two changes in one statement", one, {set("id=1", "surname='Brown', card='400'")}, 1},
            {"two changes in one transaction",
             one,
             {Transaction({set("id=1", "surname='Brown'"), set("id=1", "is_locked=1")}),
              Transaction({set("id=1", "is_locked=0"), set("id=1", "card='400'")})},
             1},
            {"rows of one statement",
             {start(1, "Adams", "'345'", "0", "1"), start(2, "Adams", "'346'", "1", "1"),
              start(3, "Adams", "'347'", "0", "0")},
             {set("id IN (1,2,3)", "is_locked=0"), set("id IN (1,2,3)", "card_loss=0"),
              set("id IN (1,2,3)", "is_locked=1, card_loss=NULL"), set("id IN (1,2)", "is_locked=0, card_loss=0"),
              Delete("OBJ_PERSON", "id IN (2,3)")},
             1},
        },
        {start(1, "Adams", "'345'", "0", "0"), start(2, "Brown", "'346'", "0", "0"),
         start(3, "Clark", "'347'", "0", "0"), start(7, "Davis", "'348'", "0", "0")},
        {{"OBJ_PERSON",
          {{"id", {"1", "2", "3", "4", "5", "6", "7", "9"}}},
          {{"name", kFirstNames},
           {"surname", kNames},
           {"patronymic", {"'Carl'", "NULL"}},
           {"facility_code", Mostly({"'12'", "'0'"}, {"''", "NULL", "'x'"})},
           {"card", Mostly({"'345'", "'346'"}, {"''", "NULL"})},
           {"card_loss", Mostly({"0"}, {"1", "NULL"})},
           {"is_locked", Mostly({"0"}, {"1", "NULL"})}}}},
    };
}

// The digit replaces the GUID's last character, so n must be a single digit for the value to keep
// its shape: Guid(3) ends in "64f3'".
QString Guid(int n) {
    return QString("'6f9619ff-8b86-d011-b42d-00c04fc964f%1'").arg(n);
}

// Photos live in the person table, so this kind has no photo files.
TKindOnSqlite Parsec() {
    // One person row: GUID key, names, PHOTO as a literal or NULL, and the id of the primary card
    // or NULL.
    const auto person = [](int n, const QString& photo, const QString& primary) {
        return QString("VALUES (%1,'Adams','Bert','Carl',%2,%3)").arg(Guid(n), photo, primary);
    };
    // One card row: id, owner GUID, CODE as a literal or NULL, VALID_TO as an expression or NULL.
    const auto card = [](int id, const QString& owner, const char* code, const QString& validTo) {
        // The multi-argument arg puts owner, code and validTo in %2 to %4 after the id.
        return QString("VALUES (%1,%2,%3,%4)").arg(id).arg(owner, code, validTo);
    };
    // Plain SQL for a starting state.
    const auto start = [](const QString& table, const QString& values) {
        return "INSERT INTO " + table + " " + values;
    };
    // The WHERE for person 1, used by most Parsec cases.
    const auto p1 = "PERS_ID=" + Guid(1);
    // An update of the person table.
    const auto setPerson = [](const QString& where, const QString& values) { return Update("person", where, values); };
    // An update of the card table.
    const auto setCard = [](const QString& where, const QString& values) {
        // The table name is written as in the schema, the same spelling the session matches
        // triggers against after lower-casing.
        return Update("IDENTIFIER", where, values);
    };
    // Person 1 with the primary card 10 and two more cards, person 2 with card 13.
    const QStringList two = {start("person", person(1, Photo1(), "10")),
                             start("IDENTIFIER", card(10, Guid(1), "'1F'", "NULL")),
                             start("IDENTIFIER", card(11, Guid(1), "'2A'", kPast)),
                             start("IDENTIFIER", card(12, Guid(1), "NULL", "NULL")),
                             start("person", person(2, Photo2(), "13")),
                             start("IDENTIFIER", card(13, Guid(2), "'3C'", "NULL"))};
    // The random run starts from the same two persons as most cases.
    return {
        "Parsec",
        TFdDriverType::FdParsec,
        false,
        {"CREATE TABLE person (PERS_ID TEXT UNIQUE, LAST_NAME TEXT, FIRST_NAME TEXT, MIDDLE_NAME TEXT, PHOTO BLOB, "
         "PRIMARY_IDENTIFIER INTEGER)",
         "CREATE TABLE IDENTIFIER (IDENTIFIER_ID INTEGER UNIQUE, PERS_ID TEXT, CODE TEXT, VALID_TO TEXT)"},
        {},
        {
            {"person, then card",
             {},
             {Insert("person", person(1, Photo1(), "10")), Insert("IDENTIFIER", card(10, Guid(1), "'1F'", "NULL"))},
             1},
            {"card, then person",
             {},
             {Insert("IDENTIFIER", card(10, Guid(1), "'1F'", "NULL")), Insert("person", person(1, Photo1(), "10"))},
             1},
            {"person without photo or card, card, made primary, photo",
             {},
             {Insert("person", person(1, "NULL", "NULL")), Insert("IDENTIFIER", card(10, Guid(1), "'1F'", "NULL")),
              setPerson(p1, "PRIMARY_IDENTIFIER=10"), setPerson(p1, "PHOTO=" + Photo1())},
             1},
            {"pass expired by an update, then renewed",
             two,
             {setCard("IDENTIFIER_ID=10", "VALID_TO=" + kSoon), setCard("IDENTIFIER_ID=10", "VALID_TO=" + kPast),
              setCard("IDENTIFIER_ID=10", "VALID_TO=" + kSoon), setCard("IDENTIFIER_ID=10", "VALID_TO=NULL")},
             2},
            {"primary card switched to another, to one without a code, given a code",
             two,
             {setPerson(p1, "PRIMARY_IDENTIFIER=11"), setPerson(p1, "PRIMARY_IDENTIFIER=12"),
              setCard("IDENTIFIER_ID=12", "CODE='3B'")},
             2},
            {"another card removed, then the primary one",
             two,
             {Delete("IDENTIFIER", "IDENTIFIER_ID=11"), Delete("IDENTIFIER", "IDENTIFIER_ID=10")},
             1},
            {"deleted", two, {Delete("person", p1)}, 1},
            {"deleted and inserted again",
             two,
             {Delete("person", p1), Insert("person", person(1, Photo1(), "10")),
              Transaction({Delete("person", p1), Insert("person", person(1, Photo2(), "11"))})},
             2},
            {"renamed",
             two,
             {setPerson(p1, "LAST_NAME='Brown'"), setPerson(p1, "LAST_NAME=NULL, FIRST_NAME='Dan'")},
             2},
            {"code changed in place",
             two,
             {setCard("IDENTIFIER_ID=10", "CODE='1E'"), setCard("IDENTIFIER_ID=10", "CODE=NULL"),
              setCard("IDENTIFIER_ID=10", "CODE='XYZ'")},
             2},
            {"face changed in place",
             two,
             {setPerson(p1, "PHOTO=" + Photo2()), setPerson(p1, "PHOTO=" + kSmallPhoto), setPerson(p1, "PHOTO=NULL")},
             1},
            {"card given to another owner",
             two,
             {Transaction({setCard("IDENTIFIER_ID=10", "PERS_ID=" + Guid(2)), setPerson(p1, "PRIMARY_IDENTIFIER=NULL"),
                           setPerson("PERS_ID=" + Guid(2), "PRIMARY_IDENTIFIER=10")})},
             1},
            {"keys changed in place",
             two,
             {setCard("IDENTIFIER_ID=13", "IDENTIFIER_ID=15"), setCard("IDENTIFIER_ID=15", "IDENTIFIER_ID=13"),
              setPerson(p1, "PERS_ID=" + Guid(3))},
             2},
            {"two changes in one statement", two, {setPerson(p1, "LAST_NAME='Brown', PHOTO=" + Photo2())}, 2},
            {"two changes in one transaction",
             two,
             {Transaction({setPerson(p1, "LAST_NAME='Brown'"), setCard("IDENTIFIER_ID=10", "CODE='4D'")})},
             2},
            {"rows of one statement",
             two,
             {setCard("IDENTIFIER_ID IN (10,13)", "VALID_TO=" + kSoon),
              setCard("IDENTIFIER_ID IN (10,13)", "VALID_TO=NULL"),
              setPerson("PERS_ID IN (" + Guid(1) + "," + Guid(2) + ")", "PHOTO=" + Photo2()),
              Delete("person", "PERS_ID IN (" + Guid(1) + "," + Guid(2) + ")")},
             0},
        },
        two,
        {{"person",
          {{"PERS_ID", {Guid(1), Guid(2), Guid(3), Guid(4), Guid(5)}}},
          {{"LAST_NAME", kNames},
           {"FIRST_NAME", kFirstNames},
           {"MIDDLE_NAME", {"'Carl'", "NULL"}},
           {"PHOTO", kPhotos},
           {"PRIMARY_IDENTIFIER", Mostly({"10", "11", "12", "13", "14", "15"}, {"16", "NULL"})}}},
         {"IDENTIFIER",
          {{"IDENTIFIER_ID", {"10", "11", "12", "13", "14", "15"}}},
          {{"PERS_ID", {Guid(1), Guid(2), Guid(3), Guid(4), "NULL"}},
           {"CODE", Mostly({"'1F'", "'2A'"}, {"'XYZ'", "NULL"})},
           {"VALID_TO", Mostly({kPast, "NULL"}, {kSoon})}}}},
    };
}

// Each user row holds names and a key number; the photo is in a separate table joined by SID.
TKindOnSqlite Octagram() {
    // sid is quoted by the format; key comes as a number or NULL.
    const auto user = [](const char* sid, const char* key) {
        return QString("VALUES ('%1','Adams','Bert','Carl',%2)").arg(sid, key);
    };
    // One image row: the user's SID and IMAGE1 as a literal or NULL.
    const auto image = [](const char* sid, const QString& photo) {
        return QString("VALUES ('%1',%2)").arg(sid, photo);
    };
    // An update of USERS.
    const auto setUser = [](const QString& where, const QString& values) { return Update("USERS", where, values); };
    // An update of USER_IMAGES.
    const auto setImage = [](const QString& where, const QString& values) {
        return Update("USER_IMAGES", where, values);
    };
    // S1 with key 5 and S2 with key 6, each with its photo row.
    const QStringList two = {"INSERT INTO USERS " + user("S1", "5"), "INSERT INTO USER_IMAGES " + image("S1", Photo1()),
                             "INSERT INTO USERS " + user("S2", "6"),
                             "INSERT INTO USER_IMAGES " + image("S2", Photo2())};
    // Starts with the same fields in the same order as the other kinds.
    return {
        "Octagram",
        TFdDriverType::FdOctagram,
        false,
        {"CREATE TABLE USERS (SID TEXT UNIQUE, LAST_NAME TEXT, FIRST_NAME TEXT, MIDDLE_NAME TEXT, KEY_NUMBER INTEGER)",
         "CREATE TABLE USER_IMAGES (USER_SID TEXT UNIQUE, IMAGE1 BLOB)"},
        {},
        {
            {"person, then photo",
             {},
             {Insert("USERS", user("S1", "5")), Insert("USER_IMAGES", image("S1", Photo1()))},
             1},
            {"photo, then person",
             {},
             {Insert("USER_IMAGES", image("S1", Photo1())), Insert("USERS", user("S1", "5"))},
             1},
            {"person without a key, photo, key given",
             {},
             {Insert("USERS", user("S1", "0")), Insert("USER_IMAGES", image("S1", Photo1())),
              setUser("SID='S1'", "KEY_NUMBER=7")},
             1},
            {"key taken and given again",
             two,
             {setUser("SID='S1'", "KEY_NUMBER=0"), setUser("SID='S1'", "KEY_NUMBER=7"),
              setUser("SID='S1'", "KEY_NUMBER=NULL"), setUser("SID='S1'", "KEY_NUMBER=5")},
             2},
            {"person deleted", two, {Delete("USERS", "SID='S1'")}, 1},
            {"photo row deleted", two, {Delete("USER_IMAGES", "USER_SID='S1'")}, 1},
            {"deleted and inserted again",
             two,
             {Delete("USERS", "SID='S1'"), Insert("USERS", user("S1", "5")),
              Transaction({Delete("USERS", "SID='S1'"), Insert("USERS", user("S1", "8"))})},
             2},
            {"renamed", two, {setUser("SID='S1'", "LAST_NAME='Brown'"), setUser("SID='S1'", "LAST_NAME=''")}, 2},
            {"key number changed in place", two, {setUser("SID='S1'", "KEY_NUMBER=16777222")}, 2},
            {"face changed in place",
             two,
             {setImage("USER_SID='S1'", "IMAGE1=" + Photo2()), setImage("USER_SID='S1'", "IMAGE1=NULL"),
              setImage("USER_SID='S1'", "IMAGE1=" + Photo1())},
             2},
            {"keys changed in place",
             two,
             {setUser("SID='S1'", "SID='S3'"), setImage("USER_SID='S2'", "USER_SID='S3'"),
              setImage("USER_SID='S1'", "USER_SID='S2'")},
             2},
            {"two changes in one statement", two, {setUser("SID='S1'", "LAST_NAME='Brown', KEY_NUMBER=9")}, 2},
            {"two changes in one transaction",
             two,
             {Transaction({setUser("SID='S1'", "LAST_NAME='Brown'"), setImage("USER_SID='S1'", "IMAGE1=" + Photo2())})},
             2},
            {"rows of one statement",
             two,
             {setUser("SID IN ('S1','S2')", "KEY_NUMBER=0"), setUser("SID IN ('S1','S2')", "KEY_NUMBER=3"),
              Delete("USER_IMAGES", "USER_SID IN ('S1','S2')")},
             0},
        },
        two,
        {{"USERS",
          {{"SID", {"'S1'", "'S2'", "'S3'", "'S4'", "'S5'"}}},
          {{"LAST_NAME", kNames},
           {"FIRST_NAME", kFirstNames},
           {"MIDDLE_NAME", {"'Carl'", "NULL"}},
           {"KEY_NUMBER", Mostly({"5", "7", "16777219"}, {"0", "NULL"})}}},
         {"USER_IMAGES", {{"USER_SID", {"'S1'", "'S2'", "'S3'", "'S4'", "'S5'"}}}, {{"IMAGE1", kPhotos}}}},
    };
}

// Stored card codes long enough for every Wiegand type.
const QString kCodeA = "'HAB12345X'";
// Unquoted-free literal kept alongside kCodeA and kCodeC; kCodeB is used for both codes of card 6.
const QString kCodeB = "'HAC67890Y'";
// Card 5's additional code and card 7's main code, so the two codes of a card differ.
const QString kCodeC = "'HAD24680Z'";

// The driver's own zero code, quoted so it can stand in a SET or VALUES list as text.
QString Zero1() {
    return "'" + BolidZeroCode1() + "'";
}

// Same for the other zero code; both are written into CodeP and CodePAdd.
QString Zero8() {
    return "'" + BolidZeroCode8() + "'";
}

// Shared by BolidMain, BolidAdditional and KodosSql, so all three run the same tables.
QStringList BolidSchema() {
    return {"CREATE TABLE pList (id INTEGER UNIQUE, name TEXT, FirstName TEXT, MidName TEXT, Picture BLOB)",
            "CREATE TABLE pMark (id INTEGER UNIQUE, Gtype INTEGER, GTypeCodeAdd INTEGER, CodeP TEXT, CodePAdd TEXT, "
            "Owner INTEGER, OwnerName TEXT, Start TEXT, Finish TEXT)"};
}

// A pList row: id, name, FirstName, MidName and Picture as a literal or NULL.
QString BolidPerson(int id, const QString& photo) {
    return QString("VALUES (%1,'Adams','Bert','Carl',%2)").arg(id).arg(photo);
}

// A pMark row in schema order: id, Gtype 4, GTypeCodeAdd 3, CodeP, CodePAdd, Owner, OwnerName,
// Start NULL, Finish kSoon; the cases move Gtype to 3 to bar the card and GTypeCodeAdd to 0 to
// unmark the additional code.
QString BolidCard(int id, const QString& code, const QString& codeAdd, int owner) {
    // The chained arg calls fill %1, then %2 and %3, then %4 and %5, each taking the lowest
    // placeholder left.
    return QString("VALUES (%1,4,3,%2,%3,%4,'Adams',NULL,%5)").arg(id).arg(code, codeAdd).arg(owner).arg(kSoon);
}

// Person 1 with cards 5 and 6, person 2 with card 7.
QStringList BolidTwo() {
    // Three cards in all; the cases' held counts go by them, so the untouched state holds 3.
    return {"INSERT INTO pList " + BolidPerson(1, Photo1()), "INSERT INTO pMark " + BolidCard(5, kCodeA, kCodeC, 1),
            "INSERT INTO pMark " + BolidCard(6, kCodeB, kCodeB, 1), "INSERT INTO pList " + BolidPerson(2, Photo2()),
            "INSERT INTO pMark " + BolidCard(7, kCodeC, kCodeA, 2)};
}

// The random run's two tables: persons 1 to 4, and cards 5 to 10 owned by persons 1 to 5 or NULL.
std::vector<TTable> BolidTables() {
    return {{"pList",
             {{"id", {"1", "2", "3", "4"}}},
             {{"name", kNames}, {"FirstName", kFirstNames}, {"MidName", {"'Carl'", "NULL"}}, {"Picture", kPhotos}}},
            {"pMark",
             {{"id", {"5", "6", "7", "8", "9", "10"}}},
             {{"Gtype", Mostly({"4"}, {"3", "NULL"})},
              {"GTypeCodeAdd", Mostly({"3"}, {"0", "NULL"})},
              {"CodeP", Mostly({kCodeA, kCodeB, Zero8()}, {Zero1(), "NULL"})},
              {"CodePAdd", Mostly({kCodeC, kCodeA, Zero8()}, {Zero1(), "NULL"})},
              {"Owner", Mostly({"1", "2", "3", "4"}, {"5", "NULL"})},
              {"Finish", Mostly({kSoon}, {kPast, "NULL"})}}}};
}

// What both code sets share: persons and cards come and go, names and faces change.
std::vector<TCase> BolidCases() {
    // Cases every Bolid kind passes, whichever code set it reads.
    const QStringList two = BolidTwo();
    // An update of pList.
    const auto setPerson = [](const QString& where, const QString& values) { return Update("pList", where, values); };
    // An update of pMark.
    const auto setCard = [](const QString& where, const QString& values) { return Update("pMark", where, values); };
    // Deleting person 1 leaves card 7 alone, held 1; a card given Owner NULL leaves the terminal,
    // held 2.
    return {
        {"person, then card",
         {},
         {Insert("pList", BolidPerson(1, Photo1())), Insert("pMark", BolidCard(5, kCodeA, kCodeC, 1))},
         1},
        {"card, then person",
         {},
         {Insert("pMark", BolidCard(5, kCodeA, kCodeC, 1)), Insert("pList", BolidPerson(1, Photo1()))},
         1},
        {"person without picture, card, picture",
         {},
         {Insert("pList", BolidPerson(1, "NULL")), Insert("pMark", BolidCard(5, kCodeA, kCodeC, 1)),
          setPerson("id=1", "Picture=" + Photo1())},
         1},
        {"pass expired by an update, then extended",
         two,
         {setCard("id=5", "Finish=" + kPast), setCard("id=5", "Finish=" + kSoon), setCard("id=5", "Finish=NULL")},
         2},
        {"one of two cards removed, then the last", two, {Delete("pMark", "id=5"), Delete("pMark", "id=6")}, 1},
        {"person deleted", two, {Delete("pList", "id=1")}, 1},
        {"person deleted and inserted again",
         two,
         {Delete("pList", "id=1"), Insert("pList", BolidPerson(1, Photo1())),
          Transaction({Delete("pList", "id=1"), Insert("pList", BolidPerson(1, Photo2()))})},
         3},
        {"renamed", two, {setPerson("id=1", "name='Brown'"), setPerson("id=1", "name='', MidName=NULL")}, 3},
        {"face changed in place",
         two,
         {setPerson("id=1", "Picture=" + Photo2()), setPerson("id=1", "Picture=NULL"),
          setPerson("id=1", "Picture=" + Photo1())},
         3},
        {"card given to another owner", two, {setCard("id=5", "Owner=2"), setCard("id=6", "Owner=NULL")}, 2},
        {"card key changed in place", two, {setCard("id=5", "id=9")}, 3},
        {"two changes in one transaction",
         two,
         {Transaction({setPerson("id=1", "FirstName='Dan'"), setCard("id=5", "Finish=" + kPast)})},
         2},
        {"rows of one statement",
         two,
         {setCard("id IN (5,7)", "Finish=" + kPast), setCard("id IN (5,6,7)", "Finish=" + kSoon),
          setPerson("id IN (1,2)", "name='Brown'"), Delete("pMark", "id IN (6,7)")},
         1},
    };
}

// The main code set: the kind's own cases come after the shared ones.
TKindOnSqlite BolidMain() {
    // An update of pMark.
    const auto setCard = [](const QString& where, const QString& values) { return Update("pMark", where, values); };
    // A copy, so BolidAdditional's additions never reach this list.
    std::vector<TCase> cases = BolidCases();
    // Card 5 leaves when its type goes to 3 and comes back at 4, ending with all three cards held.
    cases.push_back({"barred by its card type, then unbarred",
                     BolidTwo(),
                     {setCard("id=5", "Gtype=3"), setCard("id=5", "Gtype=4")},
                     3});
    // Ends with CodeP at Zero1, after which card 5 is not held, so two cards remain.
    cases.push_back({"code changed in place",
                     BolidTwo(),
                     {setCard("id=5", "CodeP=" + kCodeC), setCard("id=5", "CodeP=NULL"),
                      setCard("id=5", "CodeP=" + Zero8()), setCard("id=5", "CodeP=" + Zero1())},
                     2});
    // Code and owner change in one statement: card 5 moves to person 2, still held.
    cases.push_back(
        {"two changes in one statement", BolidTwo(), {setCard("id=5", "CodeP=" + kCodeC + ", Owner=2")}, 3});
    // codeAdd false, photos in the Picture column, random run starting from BolidTwo.
    return {"BolidMain", TFdDriverType::FdBolid, false, BolidSchema(), {}, cases, BolidTwo(), BolidTables()};
}

// Same schema, cases and random run as BolidMain, on another driver kind.
TKindOnSqlite KodosSql() {
    TKindOnSqlite k = BolidMain();
    // Renamed so its instantiation does not clash with BolidMain's.
    k.name = "KodosSql";
    // Only the kind differs, so both drivers must give the same results on the same triggers.
    k.kind = TFdDriverType::FdKodosSql;
    // Returned by value, a copy independent of BolidMain's.
    return k;
}

// The additional code set: codeAdd true, so the triggers and hand-out read CodePAdd and
// GTypeCodeAdd.
TKindOnSqlite BolidAdditional() {
    // An update of pMark.
    const auto setCard = [](const QString& where, const QString& values) { return Update("pMark", where, values); };
    // The shared cases, which this code set must pass too.
    std::vector<TCase> cases = BolidCases();
    // GTypeCodeAdd 0 takes card 5 off, 3 puts it back.
    cases.push_back({"additional code unmarked, then marked again",
                     BolidTwo(),
                     {setCard("id=5", "GTypeCodeAdd=0"), setCard("id=5", "GTypeCodeAdd=3")},
                     3});
    // Passes through both zero codes and NULL before a real code again, ending with all three
    // cards held.
    cases.push_back({"additional code changed in place, to the zero codes and back",
                     BolidTwo(),
                     {setCard("id=5", "CodePAdd=" + kCodeB), setCard("id=5", "CodePAdd=" + Zero1()),
                      setCard("id=5", "CodePAdd=" + Zero8()), setCard("id=5", "CodePAdd=NULL"),
                      setCard("id=5", "CodePAdd=" + kCodeA)},
                     3});
    // Changes to CodeP and Gtype alone must not take card 5 off under this set.
    cases.push_back({"main code changed, which the additional set does not read",
                     BolidTwo(),
                     {setCard("id=5", "CodeP=NULL, Gtype=3")},
                     3});
    // Same tables and random run as BolidMain; only codeAdd differs.
    return {"BolidAdditional", TFdDriverType::FdBolid, true, BolidSchema(), {}, cases, BolidTwo(), BolidTables()};
}

// Values stored as property rows keyed by element and property id, in one table per value type.
TKindOnSqlite Itrium() {
    // An insert of one property row as a change.
    const auto prop = [](const char* table, int elem, int property, const QString& value) {
        return Insert(table, QString("VALUES (%1,%2,%3)").arg(elem).arg(property).arg(value));
    };
    // The same row as plain SQL for a starting state.
    const auto start = [](const char* table, int elem, int property, const QString& value) {
        return QString("INSERT INTO %1 VALUES (%2,%3,%4)").arg(table).arg(elem).arg(property).arg(value);
    };
    // The key of one property row, such as "id_elem=200 AND id_property=4201".
    const auto where = [](int elem, int property) {
        return QString("id_elem=%1 AND id_property=%2").arg(elem).arg(property);
    };
    // Integer properties: cards, owner links and serials.
    const char* ints = "ta_integer_property";
    // Names and card bits.
    const char* strings = "ta_string_property";
    // The photos, as blobs.
    const char* variants = "ta_variant_property";
    // Pass elements the random run may key on, beyond the three the start uses.
    const QStringList kPasses = {"200", "201", "202", "203", "204", "205"};
    // Person 100 (photo, names) with pass 200 (card 300, serial 12, bits 3456)
    // and pass 201 (card 301); person 101 with pass 202 (card 302).
    const QStringList two = {start(variants, 100, 4237, Photo1()), start(strings, 100, 4234, "'Adams'"),
                             start(strings, 100, 4235, "'Bert'"),  start(ints, 200, 4201, "300"),
                             start(ints, 200, 4202, "100"),        start(ints, 200, 4220, "12"),
                             start(strings, 200, 6373, "'3456'"),  start(ints, 201, 4201, "301"),
                             start(ints, 201, 4202, "100"),        start(strings, 201, 6373, "'0A'"),
                             start(variants, 101, 4237, Photo2()), start(strings, 101, 4234, "'Brown'"),
                             start(ints, 202, 4201, "302"),        start(ints, 202, 4202, "101"),
                             start(strings, 202, 6373, "'77'")};
    // The five rows that make person 100 with pass 200, in one of three orders.
    const auto newPerson = [&](bool cardFirst, bool photoLast) {
        // With cardFirst and photoLast: name, card 300, owner link 100, bits '3456', then the
        // photo.
        std::vector<TChange> c;
        // Without photoLast the photo row comes first.
        if (!photoLast)
            c.push_back(prop(variants, 100, 4237, Photo1()));
        c.push_back(prop(strings, 100, 4234, "'Adams'"));
        // cardFirst puts the pass's card before its link to the person, otherwise after it.
        if (cardFirst)
            c.push_back(prop(ints, 200, 4201, "300"));
        c.push_back(prop(ints, 200, 4202, "100"));
        if (!cardFirst)
            c.push_back(prop(ints, 200, 4201, "300"));
        // The card bits always come after both the card and the link.
        c.push_back(prop(strings, 200, 6373, "'3456'"));
        if (photoLast)
            c.push_back(prop(variants, 100, 4237, Photo1()));
        // Each order must end with the person held.
        return c;
    };
    // The schema also makes ta_date_property, which keeps the tables as the triggers expect them.
    return {
        "Itrium",
        TFdDriverType::FdItrium,
        false,
        {"CREATE TABLE ta_integer_property (id_elem INTEGER, id_property INTEGER, property_value INTEGER, "
         "UNIQUE (id_elem, id_property))",
         "CREATE TABLE ta_string_property (id_elem INTEGER, id_property INTEGER, property_value TEXT, "
         "UNIQUE (id_elem, id_property))",
         "CREATE TABLE ta_date_property (id_elem INTEGER, id_property INTEGER, property_value TEXT, "
         "UNIQUE (id_elem, id_property))",
         "CREATE TABLE ta_variant_property (id_elem INTEGER, id_property INTEGER, property_value BLOB, "
         "UNIQUE (id_elem, id_property))"},
        {},
        {
            {"photo, name, pass linked to its person, then its card", {}, newPerson(false, false), 1},
            {"photo, name, pass given its card, then linked to its person", {}, newPerson(true, false), 1},
            {"pass first, photo last", {}, newPerson(true, true), 1},
            {"photo emptied, filled and deleted in place",
             two,
             {Update(variants, where(100, 4237), "property_value=NULL"),
              Update(variants, where(100, 4237), "property_value=" + Photo2()), Delete(variants, where(100, 4237))},
             1},
            {"the card of one of two passes removed, then the last",
             two,
             {Delete(ints, where(200, 4201)), Delete(ints, where(201, 4201))},
             1},
            {"renamed",
             two,
             {Update(strings, where(100, 4234), "property_value='Clark'"), Delete(strings, where(100, 4234))},
             2},
            // Card bits that are no number make the card 0: the person's first
            // pass found is handed out, and a card 0 is none.
            {"card bits and serial changed in place",
             two,
             {Update(strings, where(200, 6373), "property_value='3457'"),
              Update(ints, where(200, 4220), "property_value=13"),
              Update(strings, where(200, 6373), "property_value='Z'")},
             1},
            {"pass given to another person", two, {Update(ints, where(200, 4202), "property_value=101")}, 2},
            {"card moved to another pass", two, {Update(ints, where(201, 4201), "id_elem=203")}, 2},
            {"person deleted",
             two,
             {Transaction({Delete(variants, "id_elem=100"), Delete(strings, "id_elem=100")})},
             1},
            {"person deleted and written again",
             two,
             {Delete(variants, "id_elem=100"), prop(variants, 100, 4237, Photo2())},
             2},
            {"two changes in one transaction",
             two,
             {Transaction({Update(strings, where(100, 4234), "property_value='Clark'"),
                           Update(ints, where(200, 4220), "property_value=255")})},
             2},
            {"rows of one statement",
             two,
             {Update(strings, "id_elem IN (100,101) AND id_property=4234", "property_value='Davis'"),
              Update(strings, "id_property=6373", "property_value='0B'"), Delete(ints, "id_property=4201")},
             0},
        },
        two,
        // One table of the run per property, so that each takes values of its own.
        {{ints, {{"id_elem", kPasses}, {"id_property", {"4201"}}}, {{"property_value", {"300", "301", "302"}}}},
         {ints,
          {{"id_elem", kPasses}, {"id_property", Mostly({"4202"}, {"4220"})}},
          {{"property_value", Mostly({"100", "101", "102"}, {"103", "NULL"})}}},
         {ints,
          {{"id_elem", kPasses}, {"id_property", {"4220"}}},
          {{"property_value", Mostly({"12", "300"}, {"255", "NULL"})}}},
         {strings,
          {{"id_elem", {"100", "101", "102"}}, {"id_property", {"4234", "4235", "4236"}}},
          {{"property_value", kNames}}},
         {strings,
          {{"id_elem", kPasses}, {"id_property", Mostly({"6373"}, {"4234"})}},
          {{"property_value", Mostly({"'3456'", "'0A'"}, {"'Z'", "''", "NULL"})}}},
         {variants, {{"id_elem", {"100", "101", "102"}}, {"id_property", {"4237"}}}, {{"property_value", kPhotos}}}},
    };
}

// One instantiation of each test per kind, in this order.
std::vector<TKindOnSqlite> Kinds() {
    return {Itv(), Parsec(), BolidMain(), BolidAdditional(), KodosSql(), Octagram(), Itrium()};
}

// The parameter is the whole kind; each test builds its own runs from it.
class MsSqlTriggerEffect : public ::testing::TestWithParam<TKindOnSqlite> {};

// For every case of the kind, the terminal must match a refill after each single change, not only
// at the end.
TEST_P(MsSqlTriggerEffect, AfterTheQueueDrainsTheTerminalHoldsWhatRefillGives) {
    // Cases run one after another within one test.
    for (const TCase& c : GetParam().cases) {
        // Names the case in every failure below.
        SCOPED_TRACE(c.what);
        // A fresh database, driver and photo folder per case, so no case sees another's rows or
        // queue.
        TKindRun run(GetParam());
        // Written without triggers, so nothing is queued until the refill.
        for (const QString& s : c.start)
            run.db.Acs(s);
        // The starting terminal comes from the driver's own refill and drain.
        TRecordingTerminal terminal = run.Filled();
        for (const TChange& change : c.changes) {
            // Names the change in a failure, as Describe spells it.
            SCOPED_TRACE(Describe(change));
            // Fires the kind's triggers, which queue rows for kT.
            run.db.Apply(change);
            // Drains the queue into the terminal and compares it with what a fresh terminal would
            // get from a refill.
            EXPECT_TRUE(HoldsWhatRefillGives(*run.d, kT, terminal));
        }
        // The count after the last change of the case.
        EXPECT_EQ(terminal.size(), c.held);
    }
}

// A refill whose insert fails once its clear ran leaves the queue exactly as
// it was; the next refill gives what a clean one gives.
TEST_P(MsSqlTriggerEffect, RefillFailingHalfWayLeavesTheQueueAsItWas) {
    // The kind's first case gives a start and changes that leave rows in the queue.
    const TCase& c = GetParam().cases.front();
    // A fresh run with its own database.
    TKindRun run(GetParam());
    for (const QString& s : c.start)
        run.db.Acs(s);
    // The terminal as the first refill leaves it.
    TRecordingTerminal terminal = run.Filled();
    // A second refill queues the whole state again, undrained, so the queue is non-empty before
    // any change.
    ASSERT_TRUE(run.d->SyncDriver(kT));
    // The changes add their triggered rows after the refill's.
    for (const TChange& change : c.changes)
        run.db.Apply(change);
    // Every column of every queue row, Seq included, so the comparison fails if the rows were put
    // back renumbered rather than kept.
    const auto queue = [&] {
        QStringList rows;
        for (const auto& r : run.db.exec("SELECT AcsKey, Driver, State, Seq FROM _KeysState ORDER BY Seq", {}, 0).rows)
            rows << SqlToText(r[0]) + '/' + SqlToText(r[1]) + '/' + SqlToText(r[2]) + '/' + SqlToText(r[3]);
        return rows;
    };
    // The queue the failing refill must leave exactly as it found it.
    const auto before = queue();
    // An empty queue would make the comparison prove nothing.
    ASSERT_FALSE(before.empty());

    // Set once the refill has run its clear of the queue.
    bool cleared = false;
    // Sees each statement of the driver before it runs.
    run.db.beforeExec = [&](const QString& sql) {
        // Records the clear; it still runs.
        cleared = cleared || sql.startsWith("DELETE FROM _KeysState");
        // Only the bulk INSERT ... SELECT into the queue is refused, so the failure comes after
        // the clear and inside the refill.
        if (sql.startsWith("INSERT INTO _KeysState") && sql.contains("SELECT", Qt::CaseInsensitive))
            throw SqlError("The INSERT permission was denied on the object '_KeysState'.", 229);
    };
    // The error reaches the caller instead of being swallowed.
    EXPECT_THROW(run.d->SyncDriver(kT), SqlError);
    // Removed so the next refill and the queue reads run normally.
    run.db.beforeExec = nullptr;
    // Proves the failure fell after the clear, so an unchanged queue means the clear was undone.
    EXPECT_TRUE(cleared);
    // Same rows, same order, same Seq numbers.
    EXPECT_EQ(queue(), before);

    // A refill after the failure must work.
    ASSERT_TRUE(run.d->SyncDriver(kT));
    // The terminal still holds the first refill's state; draining the refill and the changes must
    // bring it to what a clean refill gives.
    EXPECT_TRUE(HoldsWhatRefillGives(*run.d, kT, terminal));
}

// Terminals removed from the terminal table by hand, several in one
// statement, take all their queue rows along.
TEST_P(MsSqlTriggerEffect, TerminalsDeletedInOneStatementTakeTheirQueuesAlong) {
    // A second terminal, so one statement deletes two _Driver rows.
    const QString kT2 = "10.0.0.10";
    // A fresh run of the kind.
    TKindRun run(GetParam());
    // The random run's start, so a refill has persons to queue.
    for (const QString& s : GetParam().randomStart)
        run.db.Acs(s);
    // Registered after the start, so neither terminal has queue rows yet.
    ASSERT_TRUE(run.d->AddDriver(kT2));
    // Both terminals get a full refill queued.
    for (const QString& t : {kT, kT2})
        ASSERT_TRUE(run.d->SyncDriver(t));
    // The refill gives someone, so there were queue rows to take along.
    ASSERT_FALSE(RefillOf(*run.d).empty());
    // One statement deleting both rows, so the terminal table's trigger runs once with both in
    // deleted.
    run.db.Apply(Delete("_Driver", "IP in ('" + kT + "', '" + kT2 + "')"));
    // Each terminal is asked for its next record.
    for (const QString& t : {kT, kT2}) {
        QString key, fio, card;
        QByteArray photo;
        // A value no call returns, so a call that leaves state unset fails the check.
        int state = -99;
        // The call must succeed even with the terminal gone.
        ASSERT_TRUE(run.d->ProcessGetRec(t, key, state, fio, card, photo));
        // Both terminals must give -1, the state this test requires once their queue rows are
        // gone.
        EXPECT_EQ(state, -1) << t.toStdString();
    }
}

// A few hundred changes of every kind the ACS makes, picked at random: after
// each, the drained terminal holds what a refill gives.
TEST_P(MsSqlTriggerEffect, RandomChangesLeaveWhatRefillGives) {
    // The number of changes asked of the random run.
    constexpr int kChanges = 600;
    const TKindOnSqlite& k = GetParam();
    // A fresh run of the kind.
    TKindRun run(k);
    // The starting state, written without triggers.
    for (const QString& s : k.randomStart)
        run.db.Acs(s);
    // A start that gives nobody would compare empty terminals.
    ASSERT_FALSE(RefillOf(*run.d).empty());
    // How many persons a refill gives after each change: a run that leaves
    // nobody on the terminal compares nothing.
    std::size_t held = 0;
    // The kind's operations, wrapped below.
    std::vector<TRandomOp<TMsSqlOnSqlite>> ops = RandomOps(k.randomTables);
    // Each operation is wrapped in place.
    for (TRandomOp<TMsSqlOnSqlite>& op : ops) {
        // inner copies the old run before op.run is replaced; capturing op.run itself would make
        // the wrapper call itself.
        op.run = [&, inner = op.run](TMsSqlOnSqlite& db, std::mt19937& g) {
            // The change, with its triggers.
            inner(db, g);
            // A refill after each change counts the persons a drained terminal should hold.
            held += RefillOf(*run.d).size();
        };
    }
    // Seed 29 makes every run draw the same changes, so a difference can be replayed.
    const TRandomRunResult r = RunRandomChanges(*run.d, kT, run.db, ops, 29, kChanges);
    // Prints the mix so a run that mostly refuses or holds nobody shows in the output.
    std::cout << k.name << ": " << r.changes << " changes, " << r.refused << " refused, " << r.differences
              << " differences, " << double(held) / std::max(r.changes, 1) << " persons held on average\n";
    // No change may leave the drained terminal different from a refill.
    EXPECT_EQ(r.differences, 0) << r.firstDifferences;
    // At least half the asked changes must go through, or the run tested little.
    EXPECT_GE(r.changes, kChanges / 2);
    // 2*held >= changes means at least half a person on average: 600 changes need 300 persons held
    // in all.
    EXPECT_GE(2 * held, std::size_t(r.changes)) << "fewer than half a person held on average";
}

// Test names take the kind's name, such as
// Kinds/MsSqlTriggerEffect.RandomChangesLeaveWhatRefillGives/Parsec.
INSTANTIATE_TEST_SUITE_P(Kinds, MsSqlTriggerEffect, ::testing::ValuesIn(Kinds()),
                         [](const auto& i) { return std::string(i.param.name); });

// ---- an installation by the earlier version ----

// A trigger as an earlier version installed it, the triggers that version did
// not have, and those it had that are no more (on the same table).
struct TEarlier {
    // Names the entry in failures.
    const char* name;
    TFdDriverType kind;
    bool codeAdd;
    // The trigger whose older text is put in place.
    QString trigger;
    // The table the older trigger and the leftovers are put on.
    QString table;
    // The older trigger text, in full.
    QString text;
    // Current triggers the older install did not have; they are removed from the fake.
    QStringList missing;
    // Triggers the older install had that BDConfig no longer makes; they are added as leftovers
    // and must be gone after BDConfig.
    QStringList gone = {};
};

// An older update trigger on pmark: one insert queues state 0 rows for each terminal under the
// `remove` condition, then one queues state 1 rows under `add`.
QString BolidEarlierUpdCard(const char* remove, const char* add) {
    // The lines are joined with newlines, so each piece is a line of the trigger.
    return QStringList(
               {"CREATE TRIGGER UpdCard ON pmark", "AFTER UPDATE AS", "begin",
                "INSERT INTO _KeysState (AcsKey,Driver,State)", "select new.id, dr.IP, 0 FROM inserted as [new]",
                "inner join deleted as [old] on new.id = old.id", "inner join plist on plist.id=new.Owner",
                "cross join _Driver dr", remove, "INSERT INTO _KeysState (AcsKey,Driver,State)",
                "select new.id, dr.IP, 1 FROM inserted as [new]", "inner join deleted as [old] on new.id = old.id",
                "inner join plist on plist.id=new.Owner", "cross join _Driver dr", add, "end"})
        .join('\n');
}

// One entry per kind, each with its older trigger, missing and leftover triggers.
std::vector<TEarlier> Earlier() {
    // The older condition for taking a card off under the main code set.
    const char* bolidMainRemove =
        "where (datalength(Picture)>0 and (new.GTypeCodeAdd=3 or new.GTypeCodeAdd=0) and (new.CodeP is null or "
        "old.CodeP<>new.CodeP))";
    // The older condition for putting a card on under the main code set.
    const char* bolidMainAdd =
        "where (datalength(Picture)>0 and new.Gtype=4 and (new.CodeP is not null and new.CodeP<>old.CodeP))";
    // BolidMain and KodosSql share the same older trigger; BolidAdditional has its own conditions.
    return {
        {"Itv",
         TFdDriverType::FdItv,
         false,
         "UpdPers",
         "OBJ_PERSON",
         R"(CREATE TRIGGER UpdPers ON OBJ_PERSON
AFTER UPDATE AS
begin
INSERT INTO _KeysState (AcsKey,Driver,State)
select new.ID, dr.IP, 0 FROM inserted as [new]
inner join deleted as [old] on new.ID = old.ID
cross join _Driver dr
where (old.facility_code is not null and old.facility_code<>new.facility_code) or
(old.card is not null and old.card<>new.card) or
(old.card_loss =0 and new.card_loss=1) or
(old.is_locked=0 and new.is_locked=1)
INSERT INTO _KeysState (AcsKey,Driver,State)
select new.ID, dr.IP, 1 FROM inserted as [new]
inner join deleted as [old] on new.ID = old.ID
cross join _Driver dr
where (old.facility_code<>new.facility_code and new.facility_code is not null ) or 
(old.card<>new.card and new.card is not null)
end)",
         {"DelPers"},
         {"InsPers"}},
        {"Parsec",
         TFdDriverType::FdParsec,
         false,
         "DelPers",
         "PERSON",
         R"(CREATE TRIGGER DelPers ON PERSON
AFTER Delete AS
begin
INSERT INTO _KeysState (AcsKey,Driver,State)
select old.PERS_ID, dr.IP, 0 FROM deleted as [old]
cross join _Driver dr
where (old.PHOTO is not null)
end)",
         {},
         {"InsPers"}},
        {"Itrium",
         TFdDriverType::FdItrium,
         false,
         "UpdPersI",
         "ta_variant_property",
         R"(CREATE TRIGGER [dbo].[UpdPersI] ON [dbo].[ta_variant_property]
AFTER insert  AS
begin
INSERT INTO _KeysState (AcsKey,Driver,State)
SELECT new.id_elem ,dr.IP , 1 FROM inserted as [new]
cross join _Driver dr
WHERE new.id_property = 4237
end)",
         {"UpdNameI", "UpdNameD"},
         {"UpdPersU"}},
        {"Octagram",
         TFdDriverType::FdOctagram,
         false,
         "UpdPers",
         "USERS",
         R"(CREATE OR ALTER TRIGGER UpdPers ON USERS
AFTER UPDATE AS
begin
INSERT INTO _KeysState (AcsKey,Driver,State)
select new.SID, dr.IP, 0 FROM inserted as [new]
inner join deleted as [old] on new.sid = old.sid
inner join USER_IMAGES on USER_IMAGES.USER_SID=new.sid
cross join _Driver dr
where (IMAGE1 is not null) and (old.KEY_NUMBER>0) and (new.KEY_NUMBER=0 or old.KEY_NUMBER<>new.KEY_NUMBER)
INSERT INTO _KeysState (AcsKey,Driver,State)
select new.sid, dr.IP, 1 FROM inserted as [new]
inner join deleted as [old] on new.sid = old.sid
inner join USER_IMAGES on USER_IMAGES.USER_SID=new.sid
cross join _Driver dr
where (IMAGE1 is not null) and (new.KEY_NUMBER>0 and old.KEY_NUMBER<>new.KEY_NUMBER)
end)",
         {"DelPers"}},
        {"BolidMain",
         TFdDriverType::FdBolid,
         false,
         "UpdCard",
         "pmark",
         BolidEarlierUpdCard(bolidMainRemove, bolidMainAdd),
         {"DelPers"},
         {"InsCard"}},
        {"KodosSql",
         TFdDriverType::FdKodosSql,
         false,
         "UpdCard",
         "pmark",
         BolidEarlierUpdCard(bolidMainRemove, bolidMainAdd),
         {"DelPers"},
         {"InsCard"}},
        {"BolidAdditional",
         TFdDriverType::FdBolid,
         true,
         "UpdCard",
         "pmark",
         BolidEarlierUpdCard("where (datalength(Picture)>0 and new.GTypeCodeAdd=3 and (new.CodePAdd is null or "
                             "old.CodePAdd<>new.CodePAdd))",
                             "where (datalength(Picture)>0 and new.GTypeCodeAdd=3 and (new.CodePAdd is not null and "
                             "new.CodePAdd<>old.CodePAdd))"),
         {}},
    };
}

// CheckBd asks for the configuration, and BDConfig puts the current triggers in
// place, on a database where the earlier version installed its trigger set.
TEST(MsSqlEarlierTriggers, AreAskedForAndRenewed) {
    // Each entry on its own fake server and driver.
    for (const TEarlier& e : Earlier()) {
        // Names the kind in failures.
        SCOPED_TRACE(e.name);
        // A recording fake with no real database.
        FakeSqlServer s;
        // Answers every select that IsLookup does not pick with one row n=1.
        s.answer([](const QString& sql) { return sql.startsWith("select", Qt::CaseInsensitive) && !IsLookup(sql); },
                 Rows({"n"}, {{qint64(1)}}));
        // The driver of the entry's kind on the fake.
        auto d = MakeDriver(e.kind, s);
        // Must match the entry's code set, so BDConfig makes the triggers the entry's text is
        // compared with.
        d->SetCodeAdd(e.codeAdd);
        // Runs CheckBd, which must succeed, and returns whether it asks for configuration.
        auto needConf = [&] {
            QString msg;
            bool need = false;
            EXPECT_TRUE(d->CheckBd(msg, need));
            return need;
        };
        // Installs the current trigger set.
        ASSERT_TRUE(d->BDConfig());
        // A freshly installed set needs nothing.
        ASSERT_FALSE(needConf());
        // Each missing trigger must have been installed before it is removed, so an entry naming a
        // trigger the set lacks fails.
        for (const QString& t : e.missing) {
            ASSERT_TRUE(s.Triggers().contains(t)) << t.toStdString();
            s.RemoveTrigger(t);
        }
        // Leftovers carry only a header line as their text.
        for (const QString& t : e.gone)
            s.AddTrigger(t, e.table, "CREATE TRIGGER " + t + " ON " + e.table);
        // The current trigger is replaced by its older text.
        s.RemoveTrigger(e.trigger);
        s.AddTrigger(e.trigger, e.table, e.text);
        // Missing triggers, leftovers and the older text together must make CheckBd ask.
        EXPECT_TRUE(needConf());
        // With only the text of the earlier version left to tell, it still tells.
        if (!e.missing.isEmpty()) {
            // Restores the full current set.
            ASSERT_TRUE(d->BDConfig());
            // Puts back only the older text of the one trigger.
            s.AddTrigger(e.trigger, e.table, e.text);
            // CheckBd must still ask on the text alone.
            EXPECT_TRUE(needConf());
        }
        // BDConfig replaces the older text and drops the leftovers.
        ASSERT_TRUE(d->BDConfig());
        // After that nothing is asked.
        EXPECT_FALSE(needConf());
        // Each leftover must have been removed by BDConfig.
        for (const QString& t : e.gone)
            EXPECT_FALSE(s.Triggers().contains(t)) << t.toStdString() << " stays";
    }
}

}  // namespace
