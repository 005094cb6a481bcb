// How a schema statement of the MySQL family asks for its metadata lock, on
// the recording session: MariaDB refuses at once (lock_wait_timeout 0) and is
// asked again and again, since asking costs the ACS nothing; MySQL raises the
// 0 to 1 s, during which the ACS's new statements on the table queue, so there
// it is asked only a few times. The session's setting comes back either way.
#include "FakeSqlSession.h"
#include "TriggerDialect.h"

#include <gtest/gtest.h>

using namespace zv;
using namespace zv::testing;

namespace {

const QString kStep = "ALTER TABLE _KeysState MODIFY Seq BIGINT NOT NULL";
const QString kGaveWay = "gave way after %1 tries: %2";

qsizetype Asks(const FakeSqlSession& s) {
    return s.statements().filter(kStep).size();
}

SqlError LockWaitTimeout() {
    return SqlError("Lock wait timeout exceeded; try restarting transaction", 1205);
}

TEST(MySqlAsks, MySqlAsksTwicePerTryAndGivesWayAfterFourTries) {
    FakeSqlSession s(SqlFamily::MySql);
    s.answer("@@SESSION.lock_wait_timeout", Rows({"v"}, {{qint64{1}}}));
    s.fail(kStep, LockWaitTimeout());
    try {
        MySqlTriggerDialect().schemaStep(s, kStep, 0, kGaveWay);
        ADD_FAILURE() << "the step did not give way";
    } catch (const SqlError& e) {
        EXPECT_TRUE(e.text().startsWith("gave way after 4 tries: Lock wait timeout")) << e.text().toStdString();
    }
    EXPECT_EQ(Asks(s), 8);
    EXPECT_EQ(s.statements().front(), "SET SESSION lock_wait_timeout = 0");
    EXPECT_EQ(s.statements().back(), "SET SESSION lock_wait_timeout = DEFAULT");
}

TEST(MySqlAsks, MariaDbAsksUntilTheTableIsFree) {
    FakeSqlSession s(SqlFamily::MySql);
    s.answer("@@SESSION.lock_wait_timeout", Rows({"v"}, {{qint64{0}}}));
    s.fail(kStep, LockWaitTimeout(), 60);
    EXPECT_NO_THROW(MySqlTriggerDialect().schemaStep(s, kStep, 0, kGaveWay));
    EXPECT_EQ(Asks(s), 61);
    EXPECT_EQ(s.statements().back(), "SET SESSION lock_wait_timeout = DEFAULT");
}

TEST(MySqlAsks, AnotherFailureIsNoReasonToAskAgain) {
    FakeSqlSession s(SqlFamily::MySql);
    s.answer("@@SESSION.lock_wait_timeout", Rows({"v"}, {{qint64{0}}}));
    s.fail(kStep, SqlError("ALTER command denied to user", 1142));
    EXPECT_THROW(MySqlTriggerDialect().schemaStep(s, kStep, 0, kGaveWay), SqlError);
    EXPECT_EQ(Asks(s), 1);
    EXPECT_EQ(s.statements().back(), "SET SESSION lock_wait_timeout = DEFAULT");
}

}  // namespace
