// What the ITV, Parsec, Octagram and Honeywell drivers do alike on their SQL
// Server databases, kind by kind: the statements of installing, removing,
// counting, the terminal list, refilling a queue and handing out its rows.
#include "MsSqlDrvHarness.h"

using namespace zv;
using namespace zv::testing;

namespace {

const QString kT = "10.0.0.7";

class MsSqlDrivers : public ::testing::TestWithParam<TMsSqlKind> {
protected:
    void SetUp() override {
        drv_ = MakeDriver(K().kind, s_);
        ASSERT_TRUE(drv_) << "no driver registered";
    }
    const TMsSqlKind& K() const { return GetParam(); }
    // The service tables exist.
    void Installed(bool queue = true, bool drivers = true) {
        if (queue)
            s_.answer("TABLE_NAME='_KeysState'", Rows({"TABLE_NAME"}, {{QString("_KeysState")}}));
        if (drivers)
            s_.answer("TABLE_NAME='_Driver'", Rows({"TABLE_NAME"}, {{QString("_Driver")}}));
    }
    std::vector<int> Timeouts() const {
        std::vector<int> t;
        for (const auto& c : s_.calls())
            t.push_back(c.timeoutMs);
        return t;
    }

    FakeSqlSession s_{SqlFamily::MsSql};
    std::unique_ptr<TZvAcsDriver> drv_;
};

TEST_P(MsSqlDrivers, CheckBdCountsAndAsksForTheServiceTables) {
    struct Case {
        bool queue, drivers;
        QStringList lookups;
        bool needConf;
    };
    const Case cases[] = {
        {false, false, {kQueueLookup}, true},
        {true, false, {kQueueLookup, kDriverLookup}, true},  // half installed: repaired by BDConfig
        {true, true, {kQueueLookup, kDriverLookup}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.needConf);
        FakeSqlSession s;
        s.answer("count(*)", Rows({"n"}, {{qint64(12)}}));
        if (c.queue)
            s.answer("TABLE_NAME='_KeysState'", Rows({"TABLE_NAME"}, {{QString("_KeysState")}}));
        if (c.drivers)
            s.answer("TABLE_NAME='_Driver'", Rows({"TABLE_NAME"}, {{QString("_Driver")}}));
        const auto d = MakeDriver(K().kind, s);
        QString msg;
        bool need = !c.needConf;
        ASSERT_TRUE(d->CheckBd(msg, need));
        EXPECT_EQ(msg, "Акт. сотр. с ключом 12");
        EXPECT_EQ(need, c.needConf);
        EXPECT_EQ(s.statements(), QStringList{K().count} + c.lookups);
        for (const auto& call : s.calls())
            EXPECT_EQ(call.timeoutMs, K().scanTimeoutMs) << call.sql.toStdString();
    }
}

TEST_P(MsSqlDrivers, BDConfigRenewsTriggersAndCreatesOnlyMissingTables) {
    QStringList fresh = K().dropTriggers;
    fresh << kQueueLookup << kDriverLookup
          << "CREATE TABLE _KeysState (\nAcsKey " + K().keyType + ",\nDriver nvarchar(255),\nState smallint\n)"
          << "CREATE TABLE _Driver (\nIP nvarchar(255) PRIMARY KEY,\nName nvarchar(50)\n)" << K().createTriggers;
    s_.fail("DROP TRIGGER", SqlError("Cannot drop the trigger, because it does not exist", 3701));
    ASSERT_TRUE(drv_->BDConfig());
    EXPECT_EQ(s_.statements(), fresh);
    // Drops run with the connection's time-out, the rest with the kind's.
    std::vector<int> timeouts(K().dropTriggers.size(), 0);
    timeouts.resize(fresh.size(), K().configTimeoutMs);
    EXPECT_EQ(Timeouts(), timeouts);

    FakeSqlSession again;
    again.answer("TABLE_NAME=", Rows({"TABLE_NAME"}, {{QString("x")}}));
    ASSERT_TRUE(MakeDriver(K().kind, again)->BDConfig());
    EXPECT_EQ(again.statements(), (K().dropTriggers + QStringList{kQueueLookup, kDriverLookup} + K().createTriggers));
}

TEST_P(MsSqlDrivers, BDConfigStopsAtTheFirstTriggerThatFails) {
    Installed();
    s_.fail(K().createTriggers.front(), SqlError("Invalid object name", 208));
    EXPECT_THROW(drv_->BDConfig(), SqlError);
    EXPECT_EQ(s_.statements().back(), K().createTriggers.front());
}

TEST_P(MsSqlDrivers, BDClearDropsTriggersThenTablesAndIgnoresWhatIsMissing) {
    s_.fail("DROP", SqlError("Cannot drop, because it does not exist", 3701));
    ASSERT_TRUE(drv_->BDClear(false));
    EXPECT_EQ(s_.statements(), (K().dropTriggers + QStringList{"DROP TABLE _Driver", "DROP TABLE _KeysState"}));
    FakeSqlSession onlyTrig;
    ASSERT_TRUE(MakeDriver(K().kind, onlyTrig)->BDClear(true));
    EXPECT_EQ(onlyTrig.statements(), K().dropTriggers);
    s_.kill();
    EXPECT_THROW(drv_->BDClear(true), SqlError);
}

TEST_P(MsSqlDrivers, TerminalListTakesValuesBound) {
    ExpectTerminalListStatements(K().kind);
}

TEST_P(MsSqlDrivers, SyncDriverRefillsKeepingPendingRemovals) {
    EXPECT_FALSE(drv_->SyncDriver(""));
    ASSERT_TRUE(s_.calls().empty());
    ASSERT_TRUE(drv_->SyncDriver("O'Neil's"));
    EXPECT_EQ(s_.statements(), QStringList({"DELETE FROM _KeysState\nWHERE Driver=:drv AND State<>0", K().syncInsert}));
    for (const auto& c : s_.calls()) {
        EXPECT_EQ(c.params, std::vector<SqlValue>{QString("O'Neil's")});
        EXPECT_EQ(c.timeoutMs, K().scanTimeoutMs);
    }
}

TEST_P(MsSqlDrivers, QueueRowsWithoutAPersonToReadAreHandedOutOrSkipped) {
    // Nothing queued: -1, the other values untouched.
    TGot g = GetRec(*drv_, kT);
    EXPECT_TRUE(g.ok);
    EXPECT_EQ(g.state, -1);
    EXPECT_EQ(g.key, "untouched");
    EXPECT_EQ(g.fio, "untouched");
    EXPECT_EQ(drv_->LastState(), -1);
    EXPECT_EQ(s_.statements(), QStringList{kFirstQueueRow});
    EXPECT_EQ(s_.calls()[0].params, std::vector<SqlValue>{kT});

    // A removal: handed out as read, no person read; the row goes with ProcessDelRec.
    QueueOne(s_, K().key, 0, kT);
    g = GetRec(*drv_, kT);
    EXPECT_EQ(g.state, 0);
    EXPECT_EQ(g.key, K().keyText);
    EXPECT_EQ(g.id, "untouched");
    EXPECT_EQ(g.photo, "untouched");
    EXPECT_EQ(drv_->LastAcsKey(), K().keyText);
    EXPECT_EQ(drv_->LastDriver(), kT);
    ASSERT_TRUE(drv_->ProcessDelRec(kT));
    EXPECT_EQ(s_.statements().mid(1), QStringList({kFirstQueueRow, kDeleteHandedRow}));
    EXPECT_EQ(s_.calls().back().params, (std::vector<SqlValue>{kT, K().key, qint64(0)}));

    EXPECT_FALSE(GetRec(*drv_, "").ok);
    EXPECT_FALSE(drv_->ProcessDelRec(""));
}

TEST_P(MsSqlDrivers, AnAdditionWhosePersonIsGoneIsSkipped) {
    QueueOne(s_, K().key, 1, kT);
    const TGot g = GetRec(*drv_, kT);
    EXPECT_TRUE(g.ok);
    EXPECT_EQ(g.state, -2);
    const auto calls = s_.calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1].params, std::vector<SqlValue>{K().key});  // the person query, key as read
    EXPECT_EQ(calls[2].sql, kDeleteHandedRow);
    EXPECT_EQ(calls[2].params, (std::vector<SqlValue>{kT, K().key, qint64(1)}));
    EXPECT_FALSE(drv_->TakeSkip()) << "an ordinary skip is no data fault";

    // A state that is neither 0 nor 1 is skipped and told.
    QueueOne(s_, K().key, 7, kT);
    EXPECT_EQ(GetRec(*drv_, kT).state, -2);
    const auto skip = drv_->TakeSkip();
    ASSERT_TRUE(skip);
    EXPECT_EQ(skip->code, "ErrData");
}

INSTANTIATE_TEST_SUITE_P(Kinds, MsSqlDrivers,
                         ::testing::Values(ItvKind(), ParsecKind(), OctagramKind(), HoneywellKind()),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
