// The driver contract on real engines: a tiny ACS (persons and their cards)
// served by a test driver that holds nothing but its own SQL, so every queue,
// terminal-list and service-table rule here is the base's.
#include "AcsDriver.h"
#include "TestServers.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "QtPrinters.h"

using namespace zv;
using namespace zv::testing;

namespace {

// The test ACS's statements in one dialect.
struct TTestSchema {
    TAcsServiceNames names;
    QStringList createPersons;  // PERSON(ID, LAST_NAME, FIRST_NAME, MIDDLE_NAME, PHOTO), CARD(PERSON_ID, CODE)
    QString syncInsert;
    QStringList createTriggers;  // AddCard (a new card queues State 1 for every terminal), DelDrv
    QStringList dropTriggers;
    QStringList earlierTables;  // the queue and terminal tables as an earlier version made them
};

const char* const kCount = "SELECT count(*) FROM PERSON p JOIN CARD c ON c.PERSON_ID=p.ID";
const char* const kPerson =
    "SELECT p.LAST_NAME, p.FIRST_NAME, p.MIDDLE_NAME, p.PHOTO, c.CODE FROM PERSON p\n"
    "JOIN CARD c ON c.PERSON_ID=p.ID WHERE p.ID=:key";

TTestSchema Schema(SqlFamily f) {
    switch (f) {
    case SqlFamily::Firebird:
        return {{f, {}, "_Driver", "_KeysState", true, "integer"},
                {"CREATE TABLE PERSON (ID integer NOT NULL PRIMARY KEY, LAST_NAME varchar(50), FIRST_NAME varchar(50), "
                 "MIDDLE_NAME varchar(50), PHOTO BLOB SUB_TYPE 0)",
                 "CREATE TABLE CARD (PERSON_ID integer, CODE varchar(20))"},
                "INSERT INTO \"_KeysState\" (\"AcsKey\",\"Driver\",\"State\")\n"
                "SELECT p.ID, CAST(:drv AS varchar(15)), 1 FROM PERSON p JOIN CARD c ON c.PERSON_ID=p.ID",
                {"CREATE OR ALTER TRIGGER \"AddCard\" ACTIVE AFTER INSERT ON CARD AS\nBEGIN\n"
                 "INSERT INTO \"_KeysState\" (\"AcsKey\",\"Driver\",\"State\")\n"
                 "SELECT new.PERSON_ID, \"IP\", 1 FROM \"_Driver\";\nEND",
                 "CREATE OR ALTER TRIGGER \"DelDrv\" ACTIVE AFTER DELETE ON \"_Driver\" AS\nBEGIN\n"
                 "DELETE FROM \"_KeysState\" WHERE \"Driver\"=old.\"IP\";\nEND"},
                {"DROP TRIGGER \"AddCard\"", "DROP TRIGGER \"DelDrv\""},
                {"CREATE TABLE \"_KeysState\" (\"AcsKey\" integer, \"Driver\" varchar(15), \"State\" smallint)",
                 "CREATE TABLE \"_Driver\" (\"IP\" varchar(15) PRIMARY KEY, \"Name\" varchar(50))"}};
    case SqlFamily::MySql:
        return {{f, {}, "_Driver", "_KeysState", false, "int(11)"},
                {"CREATE TABLE PERSON (ID int NOT NULL PRIMARY KEY, LAST_NAME varchar(50), FIRST_NAME varchar(50), "
                 "MIDDLE_NAME varchar(50), PHOTO longblob)",
                 "CREATE TABLE CARD (PERSON_ID int, CODE varchar(20))"},
                "INSERT INTO _KeysState (AcsKey,Driver,State)\n"
                "SELECT p.ID, :drv, 1 FROM PERSON p JOIN CARD c ON c.PERSON_ID=p.ID",
                {"CREATE TRIGGER AddCard AFTER INSERT ON CARD FOR EACH ROW\n"
                 "INSERT INTO _KeysState (AcsKey,Driver,State)\nSELECT NEW.PERSON_ID, IP, 1 FROM _Driver",
                 "CREATE TRIGGER DelDrv AFTER DELETE ON _Driver FOR EACH ROW\n"
                 "DELETE FROM _KeysState WHERE Driver=OLD.IP"},
                {"DROP TRIGGER IF EXISTS AddCard", "DROP TRIGGER IF EXISTS DelDrv"},
                {"CREATE TABLE _KeysState (AcsKey int(11), Driver varchar(15), State smallint)",
                 "CREATE TABLE _Driver (IP varchar(15) PRIMARY KEY, Name varchar(50))"}};
    case SqlFamily::PostgreSql:
        return {{f, "staff", "_Driver", "_KeysState", true, "integer"},
                {"CREATE SCHEMA staff",
                 "CREATE TABLE PERSON (ID integer NOT NULL PRIMARY KEY, LAST_NAME varchar(50), FIRST_NAME varchar(50), "
                 "MIDDLE_NAME varchar(50), PHOTO bytea)",
                 "CREATE TABLE CARD (PERSON_ID integer, CODE varchar(20))"},
                "INSERT INTO staff.\"_KeysState\" (\"AcsKey\",\"Driver\",\"State\")\n"
                "SELECT p.ID, CAST(:drv AS varchar(15)), 1 FROM PERSON p JOIN CARD c ON c.PERSON_ID=p.ID",
                {"CREATE OR REPLACE FUNCTION staff.zv_add_card() RETURNS trigger AS $$\nBEGIN\n"
                 "INSERT INTO staff.\"_KeysState\" (\"AcsKey\",\"Driver\",\"State\")\n"
                 "SELECT NEW.PERSON_ID, \"IP\", 1 FROM staff.\"_Driver\";\nRETURN NEW;\nEND\n$$ LANGUAGE plpgsql",
                 "CREATE TRIGGER \"AddCard\" AFTER INSERT ON CARD FOR EACH ROW EXECUTE PROCEDURE staff.zv_add_card()",
                 "CREATE OR REPLACE FUNCTION staff.zv_del_drv() RETURNS trigger AS $$\nBEGIN\n"
                 "DELETE FROM staff.\"_KeysState\" WHERE \"Driver\"=OLD.\"IP\";\nRETURN OLD;\nEND\n$$ LANGUAGE plpgsql",
                 "CREATE TRIGGER \"DelDrv\" AFTER DELETE ON staff.\"_Driver\" FOR EACH ROW EXECUTE PROCEDURE "
                 "staff.zv_del_drv()"},
                {"DROP TRIGGER \"AddCard\" ON CARD", "DROP TRIGGER \"DelDrv\" ON staff.\"_Driver\""},
                {"CREATE TABLE staff.\"_KeysState\" (\"AcsKey\" integer, \"Driver\" varchar(15), \"State\" smallint)",
                 "CREATE TABLE staff.\"_Driver\" (\"IP\" varchar(15) PRIMARY KEY, \"Name\" varchar(50))"}};
    case SqlFamily::Sqlite:
    case SqlFamily::MsSql:
    case SqlFamily::Access:
        break;
    }
    return {{SqlFamily::Sqlite, {}, "_Driver", "_KeysState", false, "INTEGER"},
            {"CREATE TABLE PERSON (ID INTEGER PRIMARY KEY, LAST_NAME TEXT, FIRST_NAME TEXT, MIDDLE_NAME TEXT, PHOTO BLOB)",
             "CREATE TABLE CARD (PERSON_ID INTEGER, CODE TEXT)"},
            "INSERT INTO _KeysState (AcsKey,Driver,State)\n"
            "SELECT p.ID, :drv, 1 FROM PERSON p JOIN CARD c ON c.PERSON_ID=p.ID",
            {"CREATE TRIGGER AddCard AFTER INSERT ON CARD BEGIN\n"
             "INSERT INTO _KeysState (AcsKey,Driver,State) SELECT NEW.PERSON_ID, IP, 1 FROM _Driver;\nEND",
             "CREATE TRIGGER DelDrv AFTER DELETE ON _Driver BEGIN\n"
             "DELETE FROM _KeysState WHERE Driver=OLD.IP;\nEND"},
            {"DROP TRIGGER AddCard", "DROP TRIGGER DelDrv"},
            {"CREATE TABLE _KeysState (AcsKey INTEGER, Driver TEXT, State INTEGER)",
             "CREATE TABLE _Driver (IP TEXT PRIMARY KEY, Name TEXT)"}};
}

class TTestAcsDrv : public TZvAcsDriver {
public:
    TTestAcsDrv(SqlSession& s, TTestSchema schema) : TZvAcsDriver(s, schema.names), schema_(std::move(schema)) {}

protected:
    QString CountQuery() const override { return kCount; }
    QStringList DropTriggers() const override { return schema_.dropTriggers; }
    QStringList CreateTriggers() const override { return schema_.createTriggers; }
    QString SyncInsert() const override { return schema_.syncInsert; }
    QString PersonQuery() const override { return kPerson; }
    bool DecodePerson(const SqlValue&, const TAcsRow& row, QString& SHORT_FIO, QString& IDENTIFIER,
                      QByteArray& PORTRET) override {
        SHORT_FIO = ShortFio(row.text("LAST_NAME"), row.text("FIRST_NAME"), row.text("MIDDLE_NAME"));
        IDENTIFIER = QString::number(AcsTextToInt64(row.text("CODE")));
        PORTRET = row.bytes("PHOTO");
        return true;
    }

private:
    TTestSchema schema_;
};

struct TGot {
    bool ok = false;
    QString key;
    int state = 99;
    QString fio, id;
    QByteArray photo;
};

const QString A = "10.0.0.1", B = "10.0.0.2";

// SQLite in a temporary folder, or a throw-away database on a test server.
enum class Engine { Sqlite, Firebird, MySql, PostgreSql };

std::string EngineName(Engine e) {
    switch (e) {
    case Engine::Sqlite: return "Sqlite";
    case Engine::Firebird: return "Firebird";
    case Engine::MySql: return "MariaDB";
    case Engine::PostgreSql: return "PostgreSQL";
    }
    return "?";
}

class AcsDriverContract : public ::testing::TestWithParam<Engine> {
protected:
    void SetUp() override {
        switch (GetParam()) {
        case Engine::Sqlite:
            ASSERT_TRUE(dir_.isValid());
            session_ = SqlOpen({"MSAcc", dir_.filePath("acs.db")});
            break;
        case Engine::Firebird:
            ZV_TEST_DATABASE(db_, TestEngine::Firebird);
            break;
        case Engine::MySql:
            ZV_TEST_DATABASE(db_, TestEngine::MySql);
            break;
        case Engine::PostgreSql:
            ZV_TEST_DATABASE(db_, TestEngine::PostgreSql);
            break;
        }
        if (db_)
            session_ = db_->open();
        schema_ = Schema(session_->family());
        for (const QString& s : schema_.createPersons)
            session_->exec(s);
        drv_ = std::make_unique<TTestAcsDrv>(*session_, schema_);
    }

    QString Q(const QString& name) const { return schema_.names.quoted ? '"' + name + '"' : name; }
    QString QueueTable() const {
        return (schema_.names.schema.isEmpty() ? QString() : schema_.names.schema + '.') + Q("_KeysState");
    }
    QString DriverTable() const {
        return (schema_.names.schema.isEmpty() ? QString() : schema_.names.schema + '.') + Q("_Driver");
    }

    void Install() {
        QString msg;
        bool need = false;
        ASSERT_TRUE(drv_->CheckBd(msg, need));
        ASSERT_TRUE(need);
        ASSERT_TRUE(drv_->BDConfig());
    }
    void AddPerson(int id, const QString& last, const QString& first, int photoBytes) {
        session_->exec("INSERT INTO PERSON (ID, LAST_NAME, FIRST_NAME, MIDDLE_NAME, PHOTO) VALUES (:id,:l,:f,:m,:p)",
                       {qint64(id), last, first, QString(), QByteArray(photoBytes, '\xD8')});
    }
    void AddCard(int person, const QString& code) {
        session_->exec("INSERT INTO CARD (PERSON_ID, CODE) VALUES (:p,:c)", {qint64(person), code});
    }
    void Queue(int key, const QString& drv, int state) {
        session_->exec("INSERT INTO " + QueueTable() + " (" + Q("AcsKey") + "," + Q("Driver") + "," + Q("State") +
                           ") VALUES (:k,:d,:s)",
                       {qint64(key), drv, qint64(state)});
    }
    // The terminal's queue as sorted "key:state" lines.
    QStringList QueueOf(const QString& drv) {
        const SqlResult r = session_->exec("SELECT " + Q("AcsKey") + "," + Q("State") + " FROM " + QueueTable() +
                                               " WHERE " + Q("Driver") + "=:d",
                                           {drv});
        QStringList out;
        for (const auto& row : r.rows)
            out << SqlToText(row[0]) + ':' + SqlToText(row[1]);
        out.sort();
        return out;
    }
    // The terminal list, sorted: the table keeps no order.
    QStringList Drivers() {
        QStringList l;
        EXPECT_TRUE(drv_->GetDrivers(l));
        l.sort();
        return l;
    }
    TGot Get(const QString& drv) {
        TGot g;
        g.ok = drv_->ProcessGetRec(drv, g.key, g.state, g.fio, g.id, g.photo);
        return g;
    }
    // Hands out the terminal's whole queue as the worker does, "key:state" in
    // the order handed out.
    QStringList Drain(const QString& drv) {
        QStringList out;
        for (TGot g = Get(drv); g.ok && g.state != -1; g = Get(drv)) {
            if (g.state == -2)
                continue;
            out << g.key + ':' + QString::number(g.state);
            EXPECT_TRUE(drv_->ProcessDelRec(drv));
        }
        return out;
    }
    // Queues the row behind rows of terminal B that go again at once, so that
    // the engine has free space in front of it for the rows queued next.
    void QueueBehindFreedSpace(int key, const QString& drv, int state) {
        for (int i = 0; i < 60; ++i)
            Queue(100 + i, B, 0);
        Queue(key, drv, state);
        session_->exec("DELETE FROM " + QueueTable() + " WHERE " + Q("Driver") + "=:d", {B});
        // What the engine does to reuse the space: a scan collects Firebird's garbage.
        if (GetParam() == Engine::PostgreSql)
            session_->exec("VACUUM " + QueueTable());
        else
            session_->exec("SELECT count(*) FROM " + QueueTable());
    }

    QTemporaryDir dir_;
    std::unique_ptr<TestDatabase> db_;
    std::unique_ptr<SqlSession> session_;
    TTestSchema schema_;
    std::unique_ptr<TTestAcsDrv> drv_;
};

TEST_P(AcsDriverContract, InstallsOnceAndKeepsTheTerminalList) {
    Install();
    QString msg;
    bool need = true;
    ASSERT_TRUE(drv_->CheckBd(msg, need));
    EXPECT_FALSE(need);
    EXPECT_EQ(msg, "Акт. сотр. с ключом 0");

    EXPECT_FALSE(drv_->AddDriver(""));
    EXPECT_TRUE(drv_->AddDriver(A));
    EXPECT_TRUE(drv_->AddDriver(A));  // listed already
    EXPECT_TRUE(drv_->AddDriver(B));
    EXPECT_EQ(Drivers(), QStringList({A + "=", B + "="}));

    const QStringList names = {"O'Neil", "Hall\\", "x'; DROP TABLE _Driver; --", QString::fromUtf8("Проходная №1")};
    for (const QString& name : names) {
        ASSERT_TRUE(drv_->UpdDriver({A, name}));
        EXPECT_EQ(Drivers(), QStringList({A + "=" + name, B + "="})) << name.toStdString();
    }
    EXPECT_FALSE(drv_->UpdDriver({"", "x"}));
    EXPECT_TRUE(drv_->DelDriver(A));
    EXPECT_FALSE(drv_->DelDriver(""));
    EXPECT_EQ(Drivers(), QStringList{B + "="});
}

TEST_P(AcsDriverContract, TriggersQueueChangesAndRowsAreHandedOutOneByOne) {
    Install();
    ASSERT_TRUE(drv_->AddDriver(A));
    ASSERT_TRUE(drv_->AddDriver(B));
    AddPerson(1, "Adams", "Bert", 3000);
    AddPerson(2, QString::fromUtf8("Иванова"), QString::fromUtf8("Анна"), 4000);
    AddCard(1, "255");
    AddCard(2, "77");
    EXPECT_EQ(QueueOf(A), QStringList({"1:1", "2:1"}));

    TGot g = Get(A);
    ASSERT_TRUE(g.ok);
    EXPECT_EQ(g.key, "1");
    EXPECT_EQ(g.state, 1);
    EXPECT_EQ(g.fio, "Adams B.");
    EXPECT_EQ(g.id, "255");
    EXPECT_EQ(g.photo, QByteArray(3000, '\xD8'));
    EXPECT_EQ(drv_->LastAcsKey(), "1");
    EXPECT_EQ(drv_->LastDriver(), A);
    ASSERT_TRUE(drv_->ProcessDelRec(A));
    EXPECT_EQ(QueueOf(A), QStringList{"2:1"});
    EXPECT_EQ(QueueOf(B), QStringList({"1:1", "2:1"}));

    g = Get(A);
    EXPECT_EQ(g.fio, QString::fromUtf8("Иванова А."));
    ASSERT_TRUE(drv_->ProcessDelRec(A));

    g = TGot{};
    g.fio = "untouched";
    g.ok = drv_->ProcessGetRec(A, g.key, g.state, g.fio, g.id, g.photo);
    EXPECT_TRUE(g.ok);
    EXPECT_EQ(g.state, -1);
    EXPECT_EQ(g.fio, "untouched");
    EXPECT_EQ(drv_->LastAcsKey(), "");
    EXPECT_EQ(drv_->LastDriver(), "");
    EXPECT_EQ(drv_->LastState(), -1);
    EXPECT_FALSE(Get("").ok);

    // Deleting a terminal takes its queue along, and only its own.
    ASSERT_TRUE(drv_->DelDriver(B));
    EXPECT_TRUE(QueueOf(B).isEmpty());
}

TEST_P(AcsDriverContract, RemovesExactlyTheRowHandedOut) {
    Install();
    Queue(5, A, 0);
    Queue(6, A, 0);
    ASSERT_EQ(Get(A).key, "5");
    Queue(5, A, 0);  // the same change again while the first was being applied
    ASSERT_TRUE(drv_->ProcessDelRec(A));
    // The first one went; the second stands behind 6.
    const TGot g = Get(A);
    EXPECT_EQ(g.key, "6");
    EXPECT_EQ(g.state, 0);

    // The row handed out went meanwhile: no other row goes in its place.
    session_->exec("DELETE FROM " + QueueTable());
    Queue(6, A, 0);
    ASSERT_TRUE(drv_->ProcessDelRec(A));
    EXPECT_EQ(QueueOf(A), QStringList{"6:0"});
    ASSERT_TRUE(drv_->ProcessDelRec(A));  // nothing outstanding any more
    EXPECT_EQ(QueueOf(A), QStringList{"6:0"});
}

// The worker serves terminals side by side: their changes are handed out
// interleaved, and each removal takes its own terminal's row.
TEST_P(AcsDriverContract, RowsHandedOutToSeveralTerminalsAreRemovedEachForItsOwn) {
    Install();
    Queue(5, A, 0);
    Queue(6, A, 0);
    Queue(7, B, 0);
    Queue(8, B, 0);
    EXPECT_EQ(Get(A).key, "5");
    EXPECT_EQ(Get(B).key, "7");
    ASSERT_TRUE(drv_->ProcessDelRec(A));
    ASSERT_TRUE(drv_->ProcessDelRec(B));
    EXPECT_EQ(QueueOf(A), QStringList{"6:0"});
    EXPECT_EQ(QueueOf(B), QStringList{"8:0"});
}

TEST_P(AcsDriverContract, SkipsWhatCannotBeHandedOutAndGoesOn) {
    Install();
    AddPerson(1, "Small", "", 2999);
    AddPerson(2, "NoCard", "", 5000);
    AddPerson(3, "", "Bert", 3000);
    AddPerson(4, "BadCard", "", 5000);
    AddCard(1, "1");
    AddCard(3, "3");
    AddCard(4, "12ab");
    Queue(1, A, 1);   // photo too small: skipped quietly
    Queue(2, A, 1);   // no card: not found, skipped quietly
    Queue(9, A, 7);   // unknown state: skipped and told
    Queue(4, A, 1);   // card that is no number: skipped and told
    Queue(3, A, 1);

    struct Step {
        int state;
        bool told;
    };
    for (const Step& step : {Step{-2, false}, Step{-2, false}, Step{-2, true}, Step{-2, true}}) {
        const TGot g = Get(A);
        EXPECT_TRUE(g.ok);
        EXPECT_EQ(g.state, step.state);
        const auto skip = drv_->TakeSkip();
        EXPECT_EQ(skip.has_value(), step.told) << g.key.toStdString();
        if (skip)
            EXPECT_EQ(skip->code, "ErrData");
    }
    const TGot g = Get(A);
    EXPECT_EQ(g.state, 1);
    EXPECT_EQ(g.fio, "Bert");
    EXPECT_EQ(QueueOf(A), QStringList{"3:1"});
}

// A row with no key or no state cannot be handed out; it must still leave the
// queue, or it would stand at the head of the terminal's queue for ever.
TEST_P(AcsDriverContract, SkipsRowsWithoutKeyOrState) {
    Install();
    AddPerson(3, "", "Bert", 3000);
    AddCard(3, "3");
    const QString insert = "INSERT INTO " + QueueTable() + " (" + Q("AcsKey") + "," + Q("Driver") + "," + Q("State") +
                           ") VALUES (:k,:d,:s)";
    session_->exec(insert, {SqlValue(), A, qint64(1)});
    session_->exec(insert, {qint64(4), A, SqlValue()});
    Queue(3, A, 1);
    for (int i = 0; i < 2; ++i) {
        const TGot g = Get(A);
        ASSERT_TRUE(g.ok);
        EXPECT_EQ(g.state, -2);
        drv_->TakeSkip();
    }
    const TGot g = Get(A);
    EXPECT_EQ(g.state, 1);
    EXPECT_EQ(g.fio, "Bert");
    EXPECT_EQ(QueueOf(A), QStringList{"3:1"});
}

TEST_P(AcsDriverContract, SyncRequeuesQualifyingPersonsAndKeepsPendingRemovals) {
    Install();
    AddPerson(1, "A", "", 3000);
    AddPerson(2, "B", "", 3000);
    AddPerson(3, "C", "", 3000);
    AddCard(1, "1");
    AddCard(2, "2");
    ASSERT_TRUE(drv_->AddDriver(A));  // registered after the changes: nothing queued
    EXPECT_TRUE(QueueOf(A).isEmpty());
    Queue(3, A, 0);  // a removal not yet applied
    EXPECT_FALSE(drv_->SyncDriver(""));
    ASSERT_TRUE(drv_->SyncDriver(A));
    EXPECT_EQ(QueueOf(A), QStringList({"1:1", "2:1", "3:0"}));
    ASSERT_TRUE(drv_->SyncDriver(A));
    EXPECT_EQ(QueueOf(A), QStringList({"1:1", "2:1", "3:0"}));
}

TEST_P(AcsDriverContract, ClearAndReinstall) {
    Install();
    ASSERT_TRUE(drv_->AddDriver(A));
    Queue(8, A, 1);
    ASSERT_TRUE(drv_->BDConfig());  // renews the triggers, keeps tables and rows
    EXPECT_EQ(QueueOf(A), QStringList{"8:1"});

    ASSERT_TRUE(drv_->BDClear(true));
    AddPerson(1, "A", "", 3000);
    AddCard(1, "1");  // no trigger any more
    EXPECT_EQ(QueueOf(A), QStringList{"8:1"});
    EXPECT_EQ(Drivers(), QStringList{A + "="});

    ASSERT_TRUE(drv_->BDClear(false));
    ASSERT_TRUE(drv_->BDClear(false));  // nothing left to drop: still True
    QString msg;
    bool need = false;
    ASSERT_TRUE(drv_->CheckBd(msg, need));
    EXPECT_TRUE(need);
}

TEST_P(AcsDriverContract, AHalfInstallationRepairsItself) {
    Install();
    session_->exec(schema_.dropTriggers.front());
    QString msg0;
    bool need0 = false;
    ASSERT_TRUE(drv_->CheckBd(msg0, need0));
    EXPECT_TRUE(need0) << "one trigger missing";
    ASSERT_TRUE(drv_->BDConfig());
    ASSERT_TRUE(drv_->AddDriver(A));
    Queue(8, A, 1);
    for (const QString& s : schema_.dropTriggers)
        session_->exec(s);
    session_->exec("DROP TABLE " + DriverTable());
    QString msg;
    bool need = false;
    ASSERT_TRUE(drv_->CheckBd(msg, need));
    EXPECT_TRUE(need);
    ASSERT_TRUE(drv_->BDConfig());
    ASSERT_TRUE(drv_->CheckBd(msg, need));
    EXPECT_FALSE(need);
    EXPECT_EQ(QueueOf(A), QStringList{"8:1"});
    EXPECT_TRUE(Drivers().isEmpty());
}

// A removal queued before a creation of the same person is handed out first,
// however the engine reuses the space of rows gone before.
TEST_P(AcsDriverContract, HandsOutInTheOrderQueuedAfterTheTableWasChurned) {
    Install();
    AddPerson(1, "Adams", "Bert", 3000);
    AddCard(1, "255");
    QueueBehindFreedSpace(1, A, 0);
    Queue(7, B, 0);
    Queue(1, A, 1);
    Queue(1, A, 0);
    EXPECT_EQ(Drain(A), QStringList({"1:0", "1:1", "1:0"}));
    EXPECT_EQ(Drain(B), QStringList{"7:0"});
}

// A pending removal stays through a refill and the refill comes after it: a
// person who still qualifies ends up on the terminal, one who does not stays off.
TEST_P(AcsDriverContract, SyncDriverRefillsAfterThePendingRemovals) {
    Install();
    AddPerson(1, "Adams", "Bert", 3000);
    AddCard(1, "255");
    AddPerson(2, "Brown", "", 3000);  // no card: no longer qualifies
    QueueBehindFreedSpace(1, A, 0);
    Queue(2, A, 0);
    ASSERT_TRUE(drv_->SyncDriver(A));
    EXPECT_EQ(Drain(A), QStringList({"1:0", "2:0", "1:1"}));
}

// Firebird numbers the queue's rows by a trigger. Gone or switched off (by
// hand, or by an upgrade that failed half-way), it is asked for and restored;
// a row queued meanwhile is newer than the numbered ones and comes after them,
// so a creation does not overtake an earlier removal.
TEST_P(AcsDriverContract, AMissingNumberingTriggerIsAskedForAndRowsQueuedWithoutItComeLast) {
    if (GetParam() != Engine::Firebird)
        GTEST_SKIP() << "only Firebird numbers the queue by a trigger";
    Install();
    AddPerson(1, "Adams", "Bert", 3000);
    AddCard(1, "255");
    AddPerson(2, "Brown", "", 3000);
    AddCard(2, "256");
    const QString numbering = Q("_KeysState_SeqSet");
    const QString unnumbered = "SELECT count(*) FROM " + QueueTable() + " WHERE " + Q("Seq") + " IS NULL";
    for (const QString& breakIt : {"DROP TRIGGER " + numbering, "ALTER TRIGGER " + numbering + " INACTIVE"}) {
        SCOPED_TRACE(breakIt.toStdString());
        Queue(1, A, 0);
        session_->exec(breakIt);
        QString msg;
        bool need = false;
        ASSERT_TRUE(drv_->CheckBd(msg, need));
        EXPECT_TRUE(need);
        Queue(1, A, 1);
        EXPECT_EQ(Drain(A), QStringList({"1:0", "1:1"}));

        Queue(2, A, 1);
        ASSERT_TRUE(drv_->BDConfig());
        ASSERT_TRUE(drv_->CheckBd(msg, need));
        EXPECT_FALSE(need);
        EXPECT_EQ(SqlToInt64(session_->exec(unnumbered).rows.at(0).at(0)), 0) << "numbered at the installation";
        Queue(3, A, 0);
        EXPECT_EQ(SqlToInt64(session_->exec(unnumbered).rows.at(0).at(0)), 0) << "numbered again from now on";
        EXPECT_EQ(Drain(A), QStringList({"2:1", "3:0"}));
    }
}

TEST_P(AcsDriverContract, UpgradesAQueueOfAnEarlierVersionKeepingItsRowsFirst) {
    for (const QString& s : schema_.earlierTables)
        session_->exec(s);
    for (int key : {5, 6, 7})
        Queue(key, A, 0);
    Queue(9, B, 0);
    QString msg;
    bool need = false;
    ASSERT_TRUE(drv_->CheckBd(msg, need));
    EXPECT_TRUE(need) << "a queue without order needs configuring";
    ASSERT_TRUE(drv_->BDConfig());
    ASSERT_TRUE(drv_->CheckBd(msg, need));
    EXPECT_FALSE(need);
    ASSERT_TRUE(drv_->BDConfig()) << "a second run finds nothing to add";

    Queue(8, A, 0);
    QStringList handed = Drain(A);
    ASSERT_EQ(handed.size(), 4);
    EXPECT_EQ(handed.takeLast(), "8:0");
    handed.sort();
    EXPECT_EQ(handed, QStringList({"5:0", "6:0", "7:0"}));
    EXPECT_EQ(Drain(B), QStringList{"9:0"});
}

// Something of the ACS's own holds on to a service table: BDClear fails
// instead of leaving a half-removed installation behind in silence, and the
// next installation repairs what went.
TEST_P(AcsDriverContract, BDClearFailsWhileATableIsHeldAndTheNextInstallationRepairs) {
    Install();
    ASSERT_TRUE(drv_->AddDriver(A));
    std::unique_ptr<SqlSession> acs;
    switch (GetParam()) {
    case Engine::Sqlite:
        GTEST_SKIP() << "nothing of SQLite's holds on to a table that is dropped";
    case Engine::Firebird:
        // The ACS server's own connection, which has run the triggers.
        acs = db_->open();
        AddPerson(1, "Adams", "Bert", 3000);
        acs->exec("INSERT INTO CARD (PERSON_ID, CODE) VALUES (1, '1')");
        break;
    case Engine::MySql:
        session_->exec("CREATE TABLE TERMINAL_LOG (IP varchar(15), FOREIGN KEY (IP) REFERENCES _Driver (IP))");
        break;
    case Engine::PostgreSql:
        session_->exec("CREATE VIEW TERMINALS AS SELECT \"IP\" FROM staff.\"_Driver\"");
        break;
    }
    EXPECT_THROW(drv_->BDClear(false), SqlError);
    QString msg;
    bool need = false;
    ASSERT_TRUE(drv_->CheckBd(msg, need));
    EXPECT_TRUE(need) << "the triggers went: configuring is asked for";
    ASSERT_TRUE(drv_->BDConfig());
    ASSERT_TRUE(drv_->CheckBd(msg, need));
    EXPECT_FALSE(need);
    AddPerson(2, "Brown", "", 3000);
    AddCard(2, "2");
    EXPECT_TRUE(QueueOf(A).contains("2:1")) << "changes are queued again";
}

INSTANTIATE_TEST_SUITE_P(Engines, AcsDriverContract,
                         ::testing::Values(Engine::Sqlite, Engine::Firebird, Engine::MySql, Engine::PostgreSql),
                         [](const auto& info) { return EngineName(info.param); });

}  // namespace
