// What roles of the test PostgreSQL server may do to what the program
// installs for the Bastion-2 kind, with real roles made and dropped by each
// test: nothing of ours can be run, captured or held by another role, the
// ACS's own roles need nothing of ours, a refused right is named, and a
// configuration never leaves the ACS unable to write.
#include "PgTestRole.h"

#include <memory>

using namespace zv;
using namespace zv::testing;

namespace {

const QString kT1 = "10.0.0.1";
const QStringList kPass101 = {"101:0", "101:1"};

// ---- privileges ----

struct TRefusal {
    const char* what;
    bool installed;      // by the owner, AddCard then made stale
    QStringList grants;  // to the installation's user, %1
    const char* named;   // in the refusal
};

void PrintTo(const TRefusal& r, std::ostream* os) {
    *os << r.what;
}

const TRefusal kRefusals[] = {
    {"a trigger replaced on a table it does not own",
     true,
     {"GRANT USAGE, CREATE ON SCHEMA staff TO %1",
      "GRANT SELECT, INSERT, UPDATE, DELETE, TRIGGER ON ALL TABLES IN SCHEMA staff TO %1",
      "ALTER FUNCTION staff.addcard() OWNER TO %1", "ALTER FUNCTION staff.updphoto() OWNER TO %1",
      "ALTER FUNCTION staff.updpass() OWNER TO %1", "ALTER FUNCTION staff.deldrv() OWNER TO %1"},
     "владельца таблицы «card»"},
    {"service tables in a schema it may not create in",
     false,
     {"GRANT USAGE ON SCHEMA staff TO %1", "GRANT SELECT ON ALL TABLES IN SCHEMA staff TO %1"},
     "CREATE на схему «staff»"},
    // The functions would write the queue with its rights.
    {"a queue of another owner it may not write",
     true,
     {"GRANT USAGE, CREATE ON SCHEMA staff TO %1",
      "GRANT SELECT, UPDATE, DELETE, TRIGGER ON ALL TABLES IN SCHEMA staff TO %1"},
     "INSERT на таблицу «_KeysState»"},
    {"a terminal list of another owner it may not read",
     true,
     {"GRANT USAGE, CREATE ON SCHEMA staff TO %1", "GRANT SELECT, UPDATE, TRIGGER ON staff.person, staff.card, staff.pass TO %1",
      "GRANT SELECT, INSERT, DELETE ON staff.\"_KeysState\" TO %1", "GRANT UPDATE ON staff.\"_KeysState_Lock\" TO %1"},
     "SELECT на столбец «IP» таблицы «_Driver»"},
};

class PgPrivileges : public ::testing::TestWithParam<TRefusal> {};

// The refusal names, in Russian, what the installation's user lacks; nothing
// is made, and what was installed stays as it was.
TEST_P(PgPrivileges, ARefusalNamesTheMissingPrivilege) {
    const TRefusal& c = GetParam();
    ZV_ACS_DB(db, TBast2Fixture, true);
    if (c.installed) {
        TAcsHarness owner(db.DriverType(), db);
        ASSERT_TRUE(owner.Install({kT1}));
        db.Exec("DROP TRIGGER AddCard ON staff.card");
        db.Exec("CREATE TRIGGER AddCard AFTER UPDATE ON staff.card FOR EACH ROW EXECUTE FUNCTION staff.AddCard()");
    }
    const TPgRole role(db, "zv_installer_");
    for (const QString& g : c.grants)
        db.Exec(g.arg(role.name()));
    const QString before = TriggerDefs(db);
    const QStringList objects = ServiceObjects(db);

    TAcsHarness installer(db.DriverType(), role.Login());
    ASSERT_TRUE(installer.Connect());
    EXPECT_FALSE(installer.obj.BDConfig());
    ASSERT_EQ(installer.events.size(), 1u);
    const QString text = installer.events[0].text;
    EXPECT_TRUE(text.startsWith("У пользователя БД нет права ")) << text.toStdString();
    EXPECT_TRUE(text.contains(c.named)) << text.toStdString();
    EXPECT_EQ(TriggerDefs(db), before);
    EXPECT_EQ(ServiceObjects(db), objects);
}

INSTANTIATE_TEST_SUITE_P(Refusals, PgPrivileges, ::testing::ValuesIn(kRefusals));

// ---- the ACS's users need nothing of ours ----

// The ACS's own role writes persons, cards and photos as before, in a
// transaction too, and every change is queued; a role without rights on
// our tables reaches none of them.
void ExpectTheFunctionsCarryTheirRights(TBast2Fixture& db) {
    const TPgRole acsRole(db, "zv_acs_");
    acsRole.GrantAcsTables();
    auto s = acsRole.Open();
    const struct {
        const char* what;
        QStringList statements;
        int queued;
    } writes[] = {
        {"a person", {"UPDATE staff.person SET name='Иванова' WHERE personid=1"}, 4},
        {"a card", {"UPDATE staff.card SET blocked=1 WHERE cardid=11"}, 2},
        {"a photo in a transaction", {"BEGIN", "UPDATE staff.person SET photo='\\x01' WHERE personid=2", "COMMIT"}, 4},
    };
    for (const auto& w : writes) {
        const qsizetype before = QueueKeys(db).size();
        for (const QString& statement : w.statements)
            EXPECT_NO_THROW(s->exec(statement)) << w.what << ": " << statement.toStdString();
        EXPECT_EQ(QueueKeys(db).size(), before + w.queued) << w.what;
    }

    const TPgRole stranger(db, "zv_stranger_");
    stranger.GrantAcsTables();
    auto x = stranger.Open();
    const QStringList before = QueueKeys(db);
    const struct {
        const char* what;
        QString statement;
        const char* named;
    } refused[] = {
        {"reading the terminal list", "SELECT \"IP\" FROM staff.\"_Driver\"", "SELECT на таблицу «_Driver»"},
        {"queuing a row",
         "INSERT INTO staff.\"_KeysState\" (\"AcsKey\",\"Driver\",\"State\",\"Seq\") VALUES (101, '" + kT1 + "', 0, -5)",
         "INSERT на таблицу «_KeysState»"},
        {"changing a row", "UPDATE staff.\"_KeysState\" SET \"State\" = 0", "UPDATE на таблицу «_KeysState»"},
        {"moving the generator",
         "SELECT setval(pg_get_serial_sequence('staff.\"_KeysState\"', 'Seq'), 9000000000000000000)",
         "USAGE на последовательность «_KeysState_Seq_seq»"},
    };
    for (const auto& r : refused) {
        try {
            x->exec(r.statement);
            ADD_FAILURE() << r.what << " was allowed";
        } catch (const SqlError& e) {
            EXPECT_TRUE(e.text().startsWith(QString("У пользователя БД нет права ") + r.named)) << e.text().toStdString();
        }
    }
    EXPECT_EQ(QueueKeys(db), before);
}

TEST(PgRights, TheFunctionsCarryTheRightsThemselvesAndTheAcsRolesGetNone) {
    ZV_ACS_DB(db, TBast2Fixture, true);
    TAcsHarness acs(db.DriverType(), db);
    ASSERT_TRUE(acs.Install({kT1}));
    EXPECT_EQ(OthersRights(db), 0);
    ExpectTheFunctionsCarryTheirRights(db);
}

// An earlier version's functions ran with the caller's rights, which the
// ACS's owner was to grant, and anyone could execute them: the check asks for
// configuration, which makes them run as their owner and takes back what
// PUBLIC was given, on the functions, the tables and the queue's numbering.
TEST(PgRights, AnEarlierInstallationIsBroughtToTheFunctionsOwnRights) {
    ZV_ACS_DB(db, TBast2Fixture, true);
    TAcsHarness acs(db.DriverType(), db);
    ASSERT_TRUE(acs.Install({kT1}));
    for (const char* function : {"addcard", "updphoto", "updpass", "deldrv"})
        db.Exec(QString("ALTER FUNCTION staff.%1() SECURITY INVOKER RESET ALL").arg(function));
    db.Exec("GRANT ALL ON staff.\"_KeysState\", staff.\"_Driver\", staff.\"_KeysState_Lock\" TO PUBLIC");
    db.Exec("GRANT ALL ON SEQUENCE staff.\"_KeysState_Seq_seq\" TO PUBLIC");
    db.Exec("GRANT ALL ON FUNCTION staff.addcard(), staff.updphoto(), staff.updpass(), staff.deldrv() TO PUBLIC");
    EXPECT_TRUE(acs.Reconfigures());
    EXPECT_EQ(OthersRights(db), 0);
    EXPECT_TRUE(acs.events.empty()) << acs.events.front().text.toStdString();
    ExpectTheFunctionsCarryTheirRights(db);
}

// A refusal at each step names the right in Russian: connecting, checking,
// handing out.
TEST(PgRights, ARefusalAtEveryStepNamesTheRight) {
    ZV_ACS_DB(db, TBast2Fixture, true);
    {
        TAcsHarness owner(db.DriverType(), db);
        ASSERT_TRUE(owner.Install({kT1}));
    }
    const TPgRole role(db, "zv_user_");
    const auto refusal = [](TAcsHarness& acs) {
        return acs.events.empty() ? QString() : acs.events.back().text;
    };
    const auto expectNamed = [](const QString& text, const QString& named) {
        EXPECT_TRUE(text.startsWith("У пользователя БД нет права " + named)) << text.toStdString();
    };
    db.Exec("REVOKE CONNECT ON DATABASE " + db.Database() + " FROM PUBLIC");
    {
        TAcsHarness acs(db.DriverType(), role.Login());
        EXPECT_FALSE(acs.Connect());
        expectNamed(refusal(acs), "CONNECT на базу данных «" + db.Database() + "»");
    }
    db.Exec("GRANT CONNECT ON DATABASE " + db.Database() + " TO " + role.name());
    {
        TAcsHarness acs(db.DriverType(), role.Login());
        EXPECT_FALSE(acs.Connect());
        expectNamed(refusal(acs), "USAGE на схему «staff»");
    }
    role.GrantAcsTables();
    db.Exec("GRANT SELECT ON staff.\"_KeysState\", staff.\"_Driver\" TO " + role.name());
    db.Exec("INSERT INTO staff.\"_KeysState\" (\"AcsKey\",\"Driver\",\"State\") VALUES (999, :t, 0)", {kT1});
    TAcsHarness acs(db.DriverType(), role.Login());
    ASSERT_TRUE(acs.Connect());
    QString key, fio, id;
    int state = -1;
    QByteArray photo;
    ASSERT_TRUE(acs.obj.ProcessGetRec(kT1, key, state, fio, id, photo, false));
    ASSERT_NE(state, -1);
    EXPECT_FALSE(acs.obj.ProcessDelRec(kT1, false));
    expectNamed(refusal(acs), "DELETE и SELECT на таблицу «_KeysState»");
}

// ---- the owner of the functions keeps its rights ----

// An installer that is no superuser, whose rights an administrator trims
// after the installation: every ACS write fails, which the check sees. The
// configuration gives back a right on a table the installer owns; on a table
// of another owner it refuses, naming the right, and changes nothing; a user
// who holds the rights then configures, and the functions become its own.
TEST(PgOwnerRights, TrimmedAfterTheInstallationAreMendedOrRefusedNeverLeftBroken) {
    ZV_ACS_DB(db, TBast2Fixture, true);
    const TPgRole installer(db, "zv_installer_");
    db.Exec("GRANT USAGE, CREATE ON SCHEMA staff TO " + installer.name());
    db.Exec("GRANT SELECT, UPDATE, TRIGGER ON staff.person, staff.card, staff.pass TO " + installer.name());
    const TPgRole acsRole(db, "zv_acs_");
    acsRole.GrantAcsTables();
    const auto acsSession = acsRole.Open();
    int n = 0;
    // One ACS write of a card's code; the server's text when it failed.
    const auto acsWrite = [&]() -> QString {
        try {
            acsSession->exec("UPDATE staff.card SET fullcardcode=:c WHERE cardid=11", {QString::number(++n)});
            return {};
        } catch (const SqlError& e) {
            return e.text();
        }
    };
    const auto queuedOnce = [&] {
        const QStringList queued = QueueKeys(db);
        db.Exec("DELETE FROM staff.\"_KeysState\"");
        return queued == kPass101;
    };

    TAcsHarness acs(db.DriverType(), installer.Login());
    ASSERT_TRUE(acs.Install({kT1}));
    EXPECT_EQ(acsWrite(), "");
    EXPECT_TRUE(queuedOnce());

    // The installer owns the service tables.
    db.Exec("REVOKE INSERT ON staff.\"_KeysState\" FROM " + installer.name());
    EXPECT_TRUE(acsWrite().contains("_KeysState"));
    EXPECT_TRUE(acs.Reconfigures());
    EXPECT_TRUE(acs.events.empty()) << acs.events.front().text.toStdString();
    EXPECT_EQ(acsWrite(), "");
    EXPECT_TRUE(queuedOnce());

    // The administrator owns them and gives the installer what the functions use.
    for (const char* table : {"_KeysState", "_Driver", "_KeysState_Lock"})
        db.Exec(QString("ALTER TABLE staff.\"%1\" OWNER TO CURRENT_USER").arg(table));
    db.Exec("GRANT SELECT, INSERT, DELETE ON staff.\"_KeysState\" TO " + installer.name());
    db.Exec("GRANT SELECT ON staff.\"_Driver\" TO " + installer.name());
    db.Exec("GRANT UPDATE ON staff.\"_KeysState_Lock\" TO " + installer.name());
    bool need = true;
    ASSERT_TRUE(acs.Connect(nullptr, &need));
    EXPECT_FALSE(need);
    EXPECT_EQ(acsWrite(), "");
    EXPECT_TRUE(queuedOnce());
    db.Exec("REVOKE INSERT ON staff.\"_KeysState\" FROM " + installer.name());
    EXPECT_TRUE(acsWrite().contains("_KeysState"));
    ASSERT_TRUE(acs.Connect(nullptr, &need));
    EXPECT_TRUE(need);
    const QStringList objects = ServiceObjects(db);
    EXPECT_FALSE(acs.obj.BDConfig());
    ASSERT_EQ(acs.events.size(), 1u);
    EXPECT_TRUE(acs.events[0].text.startsWith("У пользователя БД нет права INSERT на таблицу «_KeysState»"))
        << acs.events[0].text.toStdString();
    EXPECT_EQ(ServiceObjects(db), objects);

    TAcsHarness admin(db.DriverType(), db);
    EXPECT_TRUE(admin.Reconfigures());
    EXPECT_TRUE(admin.events.empty()) << admin.events.front().text.toStdString();
    EXPECT_TRUE(ServiceObjects(db).contains("addcard " + db.UserName()));
    EXPECT_EQ(acsWrite(), "");
    EXPECT_TRUE(queuedOnce());
}

// ---- nothing of ours can be run, captured or held by another role ----

// A role with USAGE on the ACS's schema (and the TEMP every role has) binds
// our functions to a temporary table of its own with the columns they read:
// refused. Bound while an earlier version let anyone execute them, the
// binding outlives the configuration that takes the right back, and does
// nothing: whatever the role deletes or changes there, the queue stays.
TEST(PgAttacks, OurFunctionsBoundToAnotherRolesTableChangeNothing) {
    ZV_ACS_DB(db, TBast2Fixture, true);
    TAcsHarness acs(db.DriverType(), db);
    ASSERT_TRUE(acs.Install({kT1}));
    ASSERT_TRUE(acs.obj.SyncDriver(kT1));
    const TPgRole stranger(db, "zv_stranger_");
    db.Exec("GRANT USAGE ON SCHEMA staff TO " + stranger.name());
    const auto x = stranger.Open();
    x->exec("CREATE TEMP TABLE t (\"IP\" varchar(15), passid integer, personid integer, cardid integer, "
            "returndate timestamp)");
    x->exec("INSERT INTO t VALUES (:ip, 101, 1, 11, NULL)", {kT1});
    const struct {
        const char* function;
        const char* events;
    } bindings[] = {{"deldrv", "DELETE"}, {"updpass", "INSERT OR UPDATE OR DELETE"}};
    const auto bind = [&](const char* function, const char* events) {
        x->exec(QString("CREATE TRIGGER %1 AFTER %2 ON t FOR EACH ROW EXECUTE FUNCTION staff.%1()").arg(function, events));
    };
    for (const auto& b : bindings) {
        try {
            bind(b.function, b.events);
            ADD_FAILURE() << b.function << " was bound";
        } catch (const SqlError& e) {
            EXPECT_TRUE(e.text().startsWith(QString("У пользователя БД нет права EXECUTE на функцию «staff.") + b.function))
                << e.text().toStdString();
        }
    }

    db.Exec("GRANT EXECUTE ON FUNCTION staff.deldrv(), staff.updpass() TO PUBLIC");
    for (const auto& b : bindings)
        bind(b.function, b.events);
    EXPECT_TRUE(acs.Reconfigures());
    EXPECT_EQ(OthersRights(db), 0);
    const QStringList queued = QueueKeys(db);
    ASSERT_FALSE(queued.isEmpty());
    x->exec("INSERT INTO t SELECT :ip, g, 1, 11, NULL FROM generate_series(102, 110) g", {kT1});
    x->exec("UPDATE t SET returndate = now()");
    x->exec("DELETE FROM t");
    EXPECT_EQ(QueueKeys(db), queued);
}

// A role that may create in the ACS's schema defines there an equality and
// an inequality of two varchar values, which the system has no exact one
// for: in a search path holding that schema it is taken for every such
// comparison, and it raises. The ACS's writes run our functions, which never
// call it: each write goes through and is queued. A function that resolves
// names in that schema, as an earlier version's did, runs the role's code
// with our rights; the check asks for configuration, which mends it.
TEST(PgAttacks, AnOperatorInTheAcsSchemaIsNeverCalledByOurFunctions) {
    ZV_ACS_DB(db, TBast2Fixture, true);
    TAcsHarness acs(db.DriverType(), db);
    ASSERT_TRUE(acs.Install({kT1}));
    const TPgRole creator(db, "zv_creator_");
    db.Exec("GRANT USAGE, CREATE ON SCHEMA staff TO " + creator.name());
    const auto c = creator.Open();
    c->exec("CREATE FUNCTION staff.zv_captured(varchar, varchar) RETURNS boolean LANGUAGE plpgsql AS "
            "$$BEGIN RAISE EXCEPTION 'captured, running as %', current_user; END$$");
    for (const char* op : {"=", "<>"})
        c->exec(QString("CREATE OPERATOR staff.%1 (LEFTARG = varchar, RIGHTARG = varchar, FUNCTION = staff.zv_captured)")
                    .arg(op));
    c->exec("SET search_path = pg_catalog, staff");
    EXPECT_THROW(c->exec("SELECT CAST('a' AS varchar) = CAST('b' AS varchar)"), SqlError);

    const TPgRole acsRole(db, "zv_acs_");
    acsRole.GrantAcsTables();
    const auto s = acsRole.Open();
    const QStringList writes = {"UPDATE staff.card SET fullcardcode='0A0B0C' WHERE cardid=11",
                                "UPDATE staff.person SET name='Иванова' WHERE personid=1",
                                "UPDATE staff.pass SET returndate=now() WHERE passid=101"};
    for (const QString& w : writes)
        EXPECT_NO_THROW(s->exec(w)) << w.toStdString();
    EXPECT_EQ(QueueKeys(db).size(), 2 + 4 + 2);
    // The terminal list's trigger compares two varchar values too.
    EXPECT_TRUE(acs.obj.DelDriver(kT1));
    EXPECT_TRUE(QueueKeys(db).isEmpty());
    ASSERT_TRUE(acs.obj.AddDriver(kT1));

    db.Exec("ALTER FUNCTION staff.addcard() SET search_path = pg_catalog, staff, pg_temp");
    try {
        s->exec(writes[0]);
        ADD_FAILURE() << "the operator was not taken";
    } catch (const SqlError& e) {
        EXPECT_TRUE(e.text().contains("captured, running as " + db.UserName())) << e.text().toStdString();
    }
    EXPECT_TRUE(acs.Reconfigures());
    EXPECT_NO_THROW(s->exec("UPDATE staff.card SET fullcardcode='0A0B0D' WHERE cardid=11"));
    EXPECT_EQ(QueueKeys(db), kPass101);
    EXPECT_TRUE(acs.events.empty()) << acs.events.front().text.toStdString();
}

// A role with nothing but CONNECT, and one with what an ACS gives its own
// programs, each try to take the lock that serialises the triggers and keep
// it: every way to ask for it is refused, and what they may keep (the locks
// their statements take while they are parsed, an advisory key) never meets
// it. The ACS's one-row update, in a session that would fail rather than
// wait, goes through and is queued. The earlier version's advisory key is
// theirs to hold, and the same update then waits.
TEST(PgAttacks, NoRoleWithoutOurRightsHoldsTheTriggersLock) {
    ZV_ACS_DB(db, TBast2Fixture, true);
    TAcsHarness acs(db.DriverType(), db);
    ASSERT_TRUE(acs.Install({kT1}));
    const TPgRole connectOnly(db, "zv_connect_");
    const TPgRole acsLike(db, "zv_other_");
    acsLike.GrantAcsTables();
    const QString lock = "staff.\"_KeysState_Lock\"";
    const QStringList refused = {
        "LOCK TABLE " + lock + " IN SHARE UPDATE EXCLUSIVE MODE",
        "LOCK TABLE " + lock + " IN ACCESS EXCLUSIVE MODE",
        "SELECT 1 FROM " + lock + " FOR UPDATE",
        "COMMENT ON TABLE " + lock + " IS 'x'",
        "CREATE TRIGGER x AFTER INSERT ON " + lock + " EXECUTE FUNCTION staff.addcard()",
    };
    const QStringList tried = {
        "PREPARE w AS INSERT INTO " + lock + " DEFAULT VALUES",
        "PREPARE r AS SELECT FROM " + lock + " FOR UPDATE",
        "ANALYZE " + lock,
        "SELECT pg_advisory_lock(6518487075320587569)",
    };
    std::vector<std::unique_ptr<SqlSession>> strangers;
    for (const TPgRole* role : {&connectOnly, &acsLike}) {
        auto x = role->Open();
        x->begin();
        for (const QString& statement : refused) {
            x->exec("SAVEPOINT s");
            EXPECT_THROW(x->exec(statement), SqlError) << statement.toStdString();
            x->exec("ROLLBACK TO SAVEPOINT s");
        }
        for (const QString& statement : tried) {
            x->exec("SAVEPOINT s");
            try {
                x->exec(statement);
                x->exec("RELEASE SAVEPOINT s");
            } catch (const SqlError&) {
                x->exec("ROLLBACK TO SAVEPOINT s");
            }
        }
        strangers.push_back(std::move(x));
    }
    EXPECT_EQ(SqlToInt64(db.Exec("SELECT count(*) FROM pg_locks WHERE relation = to_regclass(:t) AND granted",
                                 {lock})
                             .rows.at(0)
                             .at(0)),
              2)
        << "the parsed statements' locks are kept";

    const TPgRole writer(db, "zv_acs_");
    writer.GrantAcsTables();
    const auto s = writer.Open();
    s->exec("SET lock_timeout = '10s'");
    EXPECT_NO_THROW(s->exec("UPDATE staff.card SET blocked=1 WHERE cardid=11"));
    EXPECT_EQ(QueueKeys(db), kPass101);

    db.UseAdvisoryCommitLock();
    s->exec("SET lock_timeout = 200");
    EXPECT_THROW(s->exec("UPDATE staff.card SET blocked=NULL WHERE cardid=11"), SqlError);
    for (auto& x : strangers)
        x->rollback();
}

}  // namespace
