// What the SQL Server kinds' change triggers queue, run for real. No SQL Server
// runs here, so each trigger's statements, as BDConfig sends them, run on
// SQLite: it reads the forms they use ([new], inner and cross joins, case,
// three-valued NULL logic) as SQL Server does. The engine's part of a trigger
// is played as SQL Server plays it: the `inserted` and `deleted` tables of the
// change, UPDATE(column) true for a column the statement sets (and for every
// column of an insert). Four spellings of the dialect are translated and
// nothing else: getdate(), datalength(), the (NOLOCK) hint and the [dbo] prefix;
// anything else SQLite does not know fails the test.
//
// After each change the terminal takes the queue as the worker does, a State 1
// only for a person who qualifies (the hand-out's rule), and must then hold
// exactly what the kind's refill gives, each person with the card of now.
#include <QRegularExpression>
#include <map>
#include <set>

#include "BolidDrv.h"
#include "SqlServerDrivers.h"
#include "SqlSession.h"

using namespace zv;
using namespace zv::testing;

namespace {

const QString kT = "10.0.0.9";

// ---- the kind's statements, as its driver sends them ----

QStringList TriggerStatements(TFdDriverType kind, bool codeAdd) {
    FakeSqlServer s;
    auto d = MakeDriver(kind, s);
    d->SetCodeAdd(codeAdd);
    EXPECT_TRUE(d->BDConfig());
    QStringList out;
    for (const auto& c : s.calls()) {
        if (c.sql.startsWith("CREATE", Qt::CaseInsensitive) && c.sql.contains("TRIGGER", Qt::CaseInsensitive) &&
            !c.sql.contains(" ON _Driver"))
            out << c.sql;
    }
    return out;
}

QString RefillStatement(TFdDriverType kind, bool codeAdd) {
    FakeSqlServer s;
    auto d = MakeDriver(kind, s);
    d->SetCodeAdd(codeAdd);
    EXPECT_TRUE(d->SyncDriver(kT));
    for (const auto& c : s.calls()) {
        if (c.sql.startsWith("INSERT INTO _KeysState")) return c.sql;
    }
    ADD_FAILURE() << "no refill";
    return {};
}

QString ToSqlite(QString sql) {
    sql.replace(QRegularExpression(R"(getdate\(\))", QRegularExpression::CaseInsensitiveOption), "datetime('now')");
    sql.replace(QRegularExpression(R"(\bdatalength\()", QRegularExpression::CaseInsensitiveOption), "length(");
    sql.replace(QRegularExpression(R"(\s*\(NOLOCK\))", QRegularExpression::CaseInsensitiveOption), "");
    sql.replace("[dbo].", "");
    return sql;
}

// ---- a trigger as SQL Server runs it ----

enum class TOp { Insert, Update, Delete };

struct TTrigger {
    QString table;       // lower case
    QStringList events;  // upper case
    QStringList body;    // the lines between the outer begin and end
};

TTrigger ParseTrigger(const QString& sql) {
    static const QRegularExpression head(
        R"(^CREATE (?:OR ALTER )?TRIGGER (?:\[dbo\]\.)?\[?\w+\]? ON (?:\[dbo\]\.)?\[?(\w+)\]?$)",
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression after(R"(^AFTER (.+?)\s+AS$)", QRegularExpression::CaseInsensitiveOption);
    const QStringList lines = sql.split('\n');
    TTrigger t;
    const auto h = head.match(lines.value(0));
    const auto a = after.match(lines.value(1));
    if (!h.hasMatch() || !a.hasMatch() || lines.value(2).trimmed().compare("begin", Qt::CaseInsensitive) != 0 ||
        lines.last().trimmed().compare("end", Qt::CaseInsensitive) != 0) {
        ADD_FAILURE() << "not a trigger of the expected form:\n" << sql.toStdString();
        return t;
    }
    t.table = h.captured(1).toLower();
    for (const QString& e : a.captured(1).split(',')) t.events << e.trimmed().toUpper();
    t.body = lines.mid(3, lines.size() - 4);
    return t;
}

bool Fires(const TTrigger& t, TOp op) {
    const char* event = op == TOp::Insert ? "INSERT" : op == TOp::Update ? "UPDATE" : "DELETE";
    return t.events.contains(event);
}

// Runs the body: its INSERT statements, those inside "if update (X) [or update (Y)]"
// blocks only when the change sets one of the columns named.
void RunBody(SqlSession& db, const TTrigger& t, TOp op, const QStringList& setColumns) {
    static const QRegularExpression ifUpdate(R"(^if\s+(.+)$)", QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression updateOf(R"(^update\s*\(\s*(\w+)\s*\)$)",
                                             QRegularExpression::CaseInsensitiveOption);
    std::vector<bool> active{true};
    bool pendingBlock = false;
    QStringList statement;
    auto flush = [&] {
        if (!statement.isEmpty() && std::all_of(active.begin(), active.end(), [](bool b) { return b; }))
            db.exec(ToSqlite(statement.join('\n')));
        statement.clear();
    };
    for (const QString& raw : t.body) {
        const QString line = raw.trimmed();
        if (const auto m = ifUpdate.match(line); m.hasMatch()) {
            flush();
            bool any = false;
            for (const QString& part :
                 m.captured(1).split(QRegularExpression(R"(\s+or\s+)", QRegularExpression::CaseInsensitiveOption))) {
                const auto u = updateOf.match(part.trimmed());
                if (!u.hasMatch()) {
                    ADD_FAILURE() << "condition not understood: " << line.toStdString();
                    return;
                }
                any = any || op == TOp::Insert || setColumns.contains(u.captured(1), Qt::CaseInsensitive);
            }
            active.push_back(any);
            pendingBlock = true;
        } else if (line.compare("begin", Qt::CaseInsensitive) == 0) {
            if (!pendingBlock) {
                ADD_FAILURE() << "a block without a condition";
                return;
            }
            pendingBlock = false;
        } else if (line.compare("end", Qt::CaseInsensitive) == 0) {
            flush();
            if (active.size() < 2) {
                ADD_FAILURE() << "an end without a block";
                return;
            }
            active.pop_back();
        } else if (line.startsWith("INSERT INTO _KeysState")) {
            flush();
            statement << raw;
        } else if (!statement.isEmpty()) {
            statement << raw;
        } else {
            ADD_FAILURE() << "a statement of another kind: " << line.toStdString();
            return;
        }
    }
    flush();
    EXPECT_EQ(active.size(), 1u) << "a block left open";
}

// ---- one kind's database on SQLite ----

// A change of one table: the rows `where` selects, updated with `set`, deleted,
// or (an insert) given by `values` and found by `where` afterwards.
struct TChange {
    TOp op;
    QString table;
    QString where;
    QString set;     // update: "a=1, b=NULL"
    QString values;  // insert: "(1, 'x', ...)"
};

TChange Update(const QString& table, const QString& where, const QString& set) {
    return {TOp::Update, table, where, set, {}};
}
TChange Delete(const QString& table, const QString& where) { return {TOp::Delete, table, where, {}, {}}; }
TChange Insert(const QString& table, const QString& where, const QString& values) {
    return {TOp::Insert, table, where, {}, values};
}

struct TCase {
    const char* what;
    QStringList start;  // statements that make the starting state (no trigger runs)
    std::vector<TChange> changes;
};

struct TKindOnSqlite {
    const char* name;
    TFdDriverType kind;
    bool codeAdd;
    QStringList schema;
    QString card;  // the card a key's person has now (SQLite, :key); the terminal keeps it at creation
    std::vector<TCase> cases;
};

void PrintTo(const TKindOnSqlite& k, std::ostream* os) { *os << k.name; }

using TTerminal = std::map<QString, QString>;  // key -> card

std::string Describe(const TTerminal& t) {
    std::string s = "{";
    for (const auto& [k, c] : t) s += " " + k.toStdString() + ":" + c.toStdString();
    return s + " }";
}

class TAcsOnSqlite {
public:
    explicit TAcsOnSqlite(const TKindOnSqlite& k) : k_(k) {
        SqlConnectParams p;
        p.driverName = "MSAcc";
        p.database = ":memory:";
        db_ = SqlOpen(p);
        db_->exec("CREATE TABLE _Driver (IP TEXT PRIMARY KEY, Name TEXT)");
        db_->exec("CREATE TABLE _KeysState (AcsKey TEXT, Driver TEXT, State INTEGER)");
        db_->exec("INSERT INTO _Driver VALUES ('" + kT + "', NULL)");
        for (const QString& s : k.schema) db_->exec(s);
        for (const QString& s : TriggerStatements(k.kind, k.codeAdd)) triggers_.push_back(ParseTrigger(s));
        refill_ = ToSqlite(RefillStatement(k.kind, k.codeAdd));
    }

    void Exec(const QString& sql) { db_->exec(sql); }

    // What a refill of an empty terminal gives now.
    TTerminal Refill() {
        db_->exec("DELETE FROM _KeysState");
        db_->exec(refill_, {kT});
        TTerminal t;
        for (const auto& row : db_->exec("SELECT AcsKey FROM _KeysState").rows)
            t[SqlToText(row[0])] = Card(SqlToText(row[0]));
        db_->exec("DELETE FROM _KeysState");
        return t;
    }

    // The change with the triggers SQL Server would run for it.
    void Apply(const TChange& c) {
        db_->exec("DROP TABLE IF EXISTS inserted");
        db_->exec("DROP TABLE IF EXISTS deleted");
        const QString rows = "SELECT * FROM " + c.table + " WHERE " + c.where;
        db_->exec("CREATE TABLE deleted AS " + rows + (c.op == TOp::Insert ? " AND 0" : ""));
        QStringList setColumns;
        switch (c.op) {
            case TOp::Update: {
                db_->exec("UPDATE " + c.table + " SET " + c.set + " WHERE " + c.where);
                static const QRegularExpression col(R"((?:^|,)\s*(\w+)\s*=)");
                for (auto it = col.globalMatch(c.set); it.hasNext();) setColumns << it.next().captured(1);
                break;
            }
            case TOp::Delete:
                db_->exec("DELETE FROM " + c.table + " WHERE " + c.where);
                break;
            case TOp::Insert:
                db_->exec("INSERT INTO " + c.table + " VALUES " + c.values);
                break;
        }
        db_->exec("CREATE TABLE inserted AS " + rows + (c.op == TOp::Delete ? " AND 0" : ""));
        for (const TTrigger& t : triggers_) {
            if (t.table == c.table.toLower() && Fires(t, c.op)) RunBody(*db_, t, c.op, setColumns);
        }
    }

    // The terminal takes its queue: a removal removes, an addition of a person
    // who qualifies creates or renews, one of a person who does not is skipped.
    void Drain(TTerminal& terminal) {
        const TTerminal now = Refill_KeepQueue();
        for (const auto& row :
             db_->exec("SELECT AcsKey, State FROM _KeysState WHERE Driver='" + kT + "' ORDER BY rowid").rows) {
            const QString key = SqlToText(row[0]);
            if (SqlToText(row[1]) == "0")
                terminal.erase(key);
            else if (const auto it = now.find(key); it != now.end())
                terminal[key] = it->second;
        }
        db_->exec("DELETE FROM _KeysState");
    }

private:
    QString Card(const QString& key) {
        const auto r = db_->exec(k_.card, {key});
        return r.rows.empty() ? "?" : SqlToText(r.rows[0][0]);
    }
    // Refill() without losing the rows the triggers queued.
    TTerminal Refill_KeepQueue() {
        db_->exec("CREATE TEMP TABLE IF NOT EXISTS q AS SELECT * FROM _KeysState WHERE 0");
        db_->exec("INSERT INTO q SELECT * FROM _KeysState");
        const TTerminal t = Refill();
        db_->exec("INSERT INTO _KeysState SELECT * FROM q");
        db_->exec("DELETE FROM q");
        return t;
    }

    const TKindOnSqlite& k_;
    std::unique_ptr<SqlSession> db_;
    std::vector<TTrigger> triggers_;
    QString refill_;
};

// ---- the kinds ----

const QString kSoon = "datetime('now','+1 day')";
const QString kPast = "datetime('now','-1 day')";

TKindOnSqlite Itv() {
    const QString person = "INSERT INTO OBJ_PERSON VALUES ";
    return {
        "Itv",
        TFdDriverType::FdItv,
        false,
        {"CREATE TABLE OBJ_PERSON (id INTEGER, name TEXT, surname TEXT, patronymic TEXT, facility_code TEXT, "
         "card TEXT, card_loss INTEGER, is_locked INTEGER)"},
        "SELECT facility_code || '/' || card FROM OBJ_PERSON WHERE id=:key",
        {
            {"locked", {person + "(1,'A','B','C','12','345',0,0)"}, {Update("OBJ_PERSON", "id=1", "is_locked=1")}},
            {"unlocked", {person + "(1,'A','B','C','12','345',0,1)"}, {Update("OBJ_PERSON", "id=1", "is_locked=0")}},
            {"locked then unlocked",
             {person + "(1,'A','B','C','12','345',0,0)"},
             {Update("OBJ_PERSON", "id=1", "is_locked=1"), Update("OBJ_PERSON", "id=1", "is_locked=0")}},
            {"two unlocked in one statement",
             {person + "(1,'A','B','C','12','345',0,1)", person + "(2,'A','B','C','12','346',1,1)",
              person + "(3,'A','B','C','12','347',0,0)"},
             {Update("OBJ_PERSON", "id IN (1,2,3)", "is_locked=0"),
              Update("OBJ_PERSON", "id IN (1,2,3)", "card_loss=0"),
              Update("OBJ_PERSON", "id IN (1,2,3)", "is_locked=1, card_loss=NULL")}},
            {"lost card found",
             {person + "(1,'A','B','C','12','345',1,0)"},
             {Update("OBJ_PERSON", "id=1", "card_loss=0")}},
            {"unlocked while the card is lost",
             {person + "(1,'A','B','C','12','345',1,1)"},
             {Update("OBJ_PERSON", "id=1", "is_locked=0")}},
            {"lock set to NULL",
             {person + "(1,'A','B','C','12','345',0,0)"},
             {Update("OBJ_PERSON", "id=1", "is_locked=NULL")}},
            {"card loss NULL cleared",
             {person + "(1,'A','B','C','12','345',NULL,0)"},
             {Update("OBJ_PERSON", "id=1", "card_loss=0")}},
            {"card set to NULL",
             {person + "(1,'A','B','C','12','345',0,0)"},
             {Update("OBJ_PERSON", "id=1", "card=NULL")}},
            {"card given after NULL",
             {person + "(1,'A','B','C','12',NULL,0,0)"},
             {Update("OBJ_PERSON", "id=1", "card='345'")}},
            {"card replaced",
             {person + "(1,'A','B','C','12','345',0,0)"},
             {Update("OBJ_PERSON", "id=1", "card='346'")}},
            {"name changed", {person + "(1,'A','B','C','12','345',0,0)"}, {Update("OBJ_PERSON", "id=1", "name='Z'")}},
            {"deleted",
             {person + "(1,'A','B','C','12','345',0,0)", person + "(2,'A','B','C','12','346',0,1)"},
             {Delete("OBJ_PERSON", "id=1"), Delete("OBJ_PERSON", "id=2")}},
            {"inserted",
             {},
             {Insert("OBJ_PERSON", "id=1", "(1,'A','B','C','12','345',0,0)"),
              Insert("OBJ_PERSON", "id=2", "(2,'A','B','C','12','346',0,1)")}},
        }};
}

TKindOnSqlite Parsec() {
    const QString person = "INSERT INTO person VALUES ";
    const QString card = "INSERT INTO IDENTIFIER VALUES ";
    const QStringList two = {person + "('P1','B','A','C',x'FFD8FF01',10)", card + "(10,'P1','1F',NULL)",
                             card + "(11,'P1','2A',NULL)", card + "(12,'P1',NULL,NULL)"};
    return {"Parsec",
            TFdDriverType::FdParsec,
            false,
            {"CREATE TABLE person (PERS_ID TEXT, LAST_NAME TEXT, FIRST_NAME TEXT, MIDDLE_NAME TEXT, PHOTO BLOB, "
             "PRIMARY_IDENTIFIER INTEGER)",
             "CREATE TABLE IDENTIFIER (IDENTIFIER_ID INTEGER, PERS_ID TEXT, CODE TEXT, VALID_TO TEXT)"},
            "SELECT CODE FROM person INNER JOIN IDENTIFIER ON IDENTIFIER.IDENTIFIER_ID=person.PRIMARY_IDENTIFIER "
            "WHERE person.PERS_ID=:key",
            {
                {"photo replaced", two, {Update("person", "PERS_ID='P1'", "PHOTO=x'FFD8FF02'")}},
                {"photo removed", two, {Update("person", "PERS_ID='P1'", "PHOTO=NULL")}},
                {"primary card switched", two, {Update("person", "PERS_ID='P1'", "PRIMARY_IDENTIFIER=11")}},
                {"primary card switched to one without a code",
                 two,
                 {Update("person", "PERS_ID='P1'", "PRIMARY_IDENTIFIER=12")}},
                {"code given after NULL",
                 two,
                 {Update("person", "PERS_ID='P1'", "PRIMARY_IDENTIFIER=12"),
                  Update("IDENTIFIER", "IDENTIFIER_ID=12", "CODE='3B'")}},
                {"code replaced", two, {Update("IDENTIFIER", "IDENTIFIER_ID=10", "CODE='1E'")}},
                {"code removed", two, {Update("IDENTIFIER", "IDENTIFIER_ID=10", "CODE=NULL")}},
                {"VALID_TO moved ahead", two, {Update("IDENTIFIER", "IDENTIFIER_ID=10", "VALID_TO=" + kSoon)}},
                {"VALID_TO moved ahead and cleared",
                 two,
                 {Update("IDENTIFIER", "IDENTIFIER_ID=10", "VALID_TO=" + kSoon),
                  Update("IDENTIFIER", "IDENTIFIER_ID=10", "VALID_TO=" + kPast)}},
                {"VALID_TO moved ahead, photo replaced, VALID_TO cleared",
                 two,
                 {Update("IDENTIFIER", "IDENTIFIER_ID=10", "VALID_TO=" + kSoon),
                  Update("person", "PERS_ID='P1'", "PHOTO=x'FFD8FF02'"),
                  Update("IDENTIFIER", "IDENTIFIER_ID=10", "VALID_TO=NULL")}},
                {"primary card deleted", two, {Delete("IDENTIFIER", "IDENTIFIER_ID=10")}},
                {"another card deleted", two, {Delete("IDENTIFIER", "IDENTIFIER_ID=11")}},
                {"person deleted", two, {Delete("person", "PERS_ID='P1'")}},
            }};
}

QStringList BolidSchema() {
    return {"CREATE TABLE pList (id INTEGER, name TEXT, FirstName TEXT, MidName TEXT, Picture BLOB)",
            "CREATE TABLE pMark (id INTEGER, Gtype INTEGER, GTypeCodeAdd INTEGER, CodeP TEXT, CodePAdd TEXT, "
            "Owner INTEGER, OwnerName TEXT, Start TEXT, Finish TEXT)"};
}

std::vector<TCase> BolidMainCases() {
    const QString mark = "INSERT INTO pMark VALUES ";
    const QStringList two = {"INSERT INTO pList VALUES (1,'B','A','C',x'FFD8FF01')",
                             mark + "(5,4,0,'c5',NULL,1,'B',NULL," + kSoon + ")",
                             mark + "(6,4,0,'c6',NULL,1,'B',NULL," + kSoon + ")"};
    return {
        {"card type no longer main", two, {Update("pMark", "id=5", "Gtype=3")}},
        {"card type main again", two, {Update("pMark", "id=5", "Gtype=3"), Update("pMark", "id=5", "Gtype=4")}},
        {"validity ended", two, {Update("pMark", "id=5", "Finish=" + kPast)}},
        {"validity extended",
         two,
         {Update("pMark", "id=5", "Finish=" + kPast), Update("pMark", "id=5", "Finish=" + kSoon)}},
        {"validity set to NULL", two, {Update("pMark", "id=5", "Finish=NULL")}},
        {"validity ended, photo replaced, validity extended",
         two,
         {Update("pMark", "id=5", "Finish=" + kPast), Update("pList", "id=1", "Picture=x'FFD8FF02'"),
          Update("pMark", "id=5", "Finish=" + kSoon)}},
        {"code replaced", two, {Update("pMark", "id=5", "CodeP='c7'")}},
        {"photo replaced", two, {Update("pList", "id=1", "Picture=x'FFD8FF02'")}},
        {"card deleted", two, {Delete("pMark", "id=5")}},
    };
}

TKindOnSqlite BolidMain() {
    return {"BolidMain",     TFdDriverType::FdBolid, false, BolidSchema(), "SELECT CodeP FROM pMark WHERE id=:key",
            BolidMainCases()};
}

TKindOnSqlite KodosSql() {
    return {"KodosSql",      TFdDriverType::FdKodosSql, false, BolidSchema(), "SELECT CodeP FROM pMark WHERE id=:key",
            BolidMainCases()};
}

TKindOnSqlite BolidAdditional() {
    const QString mark = "INSERT INTO pMark VALUES ";
    const QStringList one = {"INSERT INTO pList VALUES (1,'B','A','C',x'FFD8FF01')",
                             mark + "(5,4,3,'c5','a5',1,'B',NULL," + kSoon + ")"};
    const QString zero1 = "'" + BolidZeroCode1() + "'";
    const QString zero8 = "'" + BolidZeroCode8() + "'";
    return {"BolidAdditional",
            TFdDriverType::FdBolid,
            true,
            BolidSchema(),
            "SELECT CodePAdd FROM pMark WHERE id=:key",
            {
                {"additional code marked no more", one, {Update("pMark", "id=5", "GTypeCodeAdd=0")}},
                {"additional code marked again",
                 one,
                 {Update("pMark", "id=5", "GTypeCodeAdd=0"), Update("pMark", "id=5", "GTypeCodeAdd=3")}},
                {"additional code set to a zero code", one, {Update("pMark", "id=5", "CodePAdd=" + zero1)}},
                {"additional code made after the zero code",
                 one,
                 {Update("pMark", "id=5", "CodePAdd=" + zero8), Update("pMark", "id=5", "CodePAdd='a6'")}},
                {"additional code given after NULL",
                 one,
                 {Update("pMark", "id=5", "CodePAdd=NULL"), Update("pMark", "id=5", "CodePAdd='a6'")}},
                {"validity ended", one, {Update("pMark", "id=5", "Finish=" + kPast)}},
                {"validity extended",
                 one,
                 {Update("pMark", "id=5", "Finish=" + kPast), Update("pMark", "id=5", "Finish=" + kSoon)}},
            }};
}

TKindOnSqlite Octagram() {
    const QStringList one = {"INSERT INTO USERS VALUES ('S1','B','A','C',5)",
                             "INSERT INTO USER_IMAGES VALUES ('S1',x'FFD8FF01')"};
    return {
        "Octagram",
        TFdDriverType::FdOctagram,
        false,
        {"CREATE TABLE USERS (SID TEXT, LAST_NAME TEXT, FIRST_NAME TEXT, MIDDLE_NAME TEXT, KEY_NUMBER INTEGER)",
         "CREATE TABLE USER_IMAGES (USER_SID TEXT, IMAGE1 BLOB)"},
        "SELECT KEY_NUMBER FROM USERS WHERE SID=:key",
        {
            {"key set to 0", one, {Update("USERS", "SID='S1'", "KEY_NUMBER=0")}},
            {"key set to NULL", one, {Update("USERS", "SID='S1'", "KEY_NUMBER=NULL")}},
            {"key given after NULL",
             one,
             {Update("USERS", "SID='S1'", "KEY_NUMBER=NULL"), Update("USERS", "SID='S1'", "KEY_NUMBER=7")}},
            {"key given after 0",
             one,
             {Update("USERS", "SID='S1'", "KEY_NUMBER=0"), Update("USERS", "SID='S1'", "KEY_NUMBER=7")}},
            {"key set to 0, photo replaced, key given",
             one,
             {Update("USERS", "SID='S1'", "KEY_NUMBER=0"), Update("USER_IMAGES", "USER_SID='S1'", "IMAGE1=x'FFD8FF02'"),
              Update("USERS", "SID='S1'", "KEY_NUMBER=7")}},
            {"key replaced", one, {Update("USERS", "SID='S1'", "KEY_NUMBER=6")}},
            {"photo emptied", one, {Update("USER_IMAGES", "USER_SID='S1'", "IMAGE1=NULL")}},
            {"photo row deleted", one, {Delete("USER_IMAGES", "USER_SID='S1'")}},
        }};
}

TKindOnSqlite Itrium() {
    const QString ip = "INSERT INTO ta_integer_property VALUES ";
    // Person 100 with a photo; pass 200 with card 300, pass 201 with card 301.
    const QStringList two = {"INSERT INTO ta_variant_property VALUES (100,4237,x'FFD8FF01')", ip + "(200,4201,300)",
                             ip + "(200,4202,100)", ip + "(201,4201,301)", ip + "(201,4202,100)"};
    QStringList one = two.mid(0, 3);
    return {"Itrium",
            TFdDriverType::FdItrium,
            false,
            {"CREATE TABLE ta_integer_property (id_elem INTEGER, id_property INTEGER, property_value INTEGER)",
             "CREATE TABLE ta_string_property (id_elem INTEGER, id_property INTEGER, property_value TEXT)",
             "CREATE TABLE ta_date_property (id_elem INTEGER, id_property INTEGER, property_value TEXT)",
             "CREATE TABLE ta_variant_property (id_elem INTEGER, id_property INTEGER, property_value BLOB)"},
            // The pass the hand-out finds first.
            "SELECT min(c.id_elem) FROM ta_integer_property c JOIN ta_integer_property p ON p.id_elem=c.id_elem "
            "AND p.id_property=4202 WHERE c.id_property=4201 AND p.property_value=:key",
            {
                {"photo emptied in place",
                 one,
                 {Update("ta_variant_property", "id_elem=100 AND id_property=4237", "property_value=NULL")}},
                {"photo filled in place",
                 one,
                 {Update("ta_variant_property", "id_elem=100 AND id_property=4237", "property_value=NULL"),
                  Update("ta_variant_property", "id_elem=100 AND id_property=4237", "property_value=x'FFD8FF02'")}},
                {"photo deleted", one, {Delete("ta_variant_property", "id_elem=100 AND id_property=4237")}},
                {"the card of one of two passes deleted",
                 two,
                 {Delete("ta_integer_property", "id_elem=200 AND id_property=4201")}},
                {"the cards of both passes deleted",
                 two,
                 {Delete("ta_integer_property", "id_elem=200 AND id_property=4201"),
                  Delete("ta_integer_property", "id_elem=201 AND id_property=4201")}},
                {"a card given to a pass",
                 {two[0], ip + "(200,4202,100)"},
                 {Insert("ta_integer_property", "id_elem=200 AND id_property=4201", "(200,4201,300)")}},
            }};
}

std::vector<TKindOnSqlite> Kinds() {
    return {Itv(), Parsec(), BolidMain(), BolidAdditional(), KodosSql(), Octagram(), Itrium()};
}

class MsSqlTriggerEffect : public ::testing::TestWithParam<TKindOnSqlite> {};

TEST_P(MsSqlTriggerEffect, AfterTheQueueDrainsTheTerminalHoldsWhatRefillGives) {
    for (const TCase& c : GetParam().cases) {
        SCOPED_TRACE(c.what);
        TAcsOnSqlite acs(GetParam());
        for (const QString& s : c.start) acs.Exec(s);
        TTerminal terminal = acs.Refill();
        const TTerminal before = terminal;
        for (const TChange& change : c.changes) {
            acs.Apply(change);
            acs.Drain(terminal);
            EXPECT_EQ(terminal, acs.Refill()) << "before: " << Describe(before);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, MsSqlTriggerEffect, ::testing::ValuesIn(Kinds()),
                         [](const auto& i) { return std::string(i.param.name); });

// ---- an installation by the earlier version ----

// A trigger as the earlier version installed it, and the triggers that version
// did not have.
struct TEarlier {
    const char* name;
    TFdDriverType kind;
    bool codeAdd;
    QString trigger;
    QString table;
    QString text;
    QStringList missing;
};

QString BolidEarlierUpdCard(const char* remove, const char* add) {
    return QStringList(
               {"CREATE TRIGGER UpdCard ON pmark", "AFTER UPDATE AS", "begin",
                "INSERT INTO _KeysState (AcsKey,Driver,State)", "select new.id, dr.IP, 0 FROM inserted as [new]",
                "inner join deleted as [old] on new.id = old.id", "inner join plist on plist.id=new.Owner",
                "cross join _Driver dr", remove, "INSERT INTO _KeysState (AcsKey,Driver,State)",
                "select new.id, dr.IP, 1 FROM inserted as [new]", "inner join deleted as [old] on new.id = old.id",
                "inner join plist on plist.id=new.Owner", "cross join _Driver dr", add, "end"})
        .join('\n');
}

std::vector<TEarlier> Earlier() {
    const char* bolidMainRemove =
        "where (datalength(Picture)>0 and (new.GTypeCodeAdd=3 or new.GTypeCodeAdd=0) and (new.CodeP is null or "
        "old.CodeP<>new.CodeP))";
    const char* bolidMainAdd =
        "where (datalength(Picture)>0 and new.Gtype=4 and (new.CodeP is not null and new.CodeP<>old.CodeP))";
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
         {"DelPers"}},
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
         {}},
        {"BolidMain",
         TFdDriverType::FdBolid,
         false,
         "UpdCard",
         "pmark",
         BolidEarlierUpdCard(bolidMainRemove, bolidMainAdd),
         {}},
        {"KodosSql",
         TFdDriverType::FdKodosSql,
         false,
         "UpdCard",
         "pmark",
         BolidEarlierUpdCard(bolidMainRemove, bolidMainAdd),
         {}},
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
    for (const TEarlier& e : Earlier()) {
        SCOPED_TRACE(e.name);
        FakeSqlServer s;
        s.answer([](const QString& sql) { return sql.startsWith("select", Qt::CaseInsensitive) && !IsLookup(sql); },
                 Rows({"n"}, {{qint64(1)}}));
        auto d = MakeDriver(e.kind, s);
        d->SetCodeAdd(e.codeAdd);
        auto needConf = [&] {
            QString msg;
            bool need = false;
            EXPECT_TRUE(d->CheckBd(msg, need));
            return need;
        };
        ASSERT_TRUE(d->BDConfig());
        ASSERT_FALSE(needConf());
        for (const QString& t : e.missing) {
            ASSERT_TRUE(s.Triggers().contains(t)) << t.toStdString();
            s.RemoveTrigger(t);
        }
        s.RemoveTrigger(e.trigger);
        s.AddTrigger(e.trigger, e.table, e.text);
        EXPECT_TRUE(needConf());
        // With only the text of the earlier version left to tell, it still tells.
        if (!e.missing.isEmpty()) {
            ASSERT_TRUE(d->BDConfig());
            s.AddTrigger(e.trigger, e.table, e.text);
            EXPECT_TRUE(needConf());
        }
        ASSERT_TRUE(d->BDConfig());
        EXPECT_FALSE(needConf());
    }
}

}  // namespace
