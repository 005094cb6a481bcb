// A SQL Server session through the real unixODBC + FreeTDS stack against the
// stand-in: statements answered, and a server that goes silent mid-request.
#include "AnswerWatch.h"
#include "MsSqlStandIn.h"
#include "SqlSession.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

using namespace zv;
using zv::test::TMsSqlStandIn;

namespace {

SqlConnectParams Params(const TMsSqlStandIn& server, int commandTimeoutMs = 8000) {
    SqlConnectParams p;
    p.driverName = "MSSQL";
    p.database = "ACS";
    p.userName = "sa";
    p.password = "secret";
    p.userSet = true;
    p.extra = {"Server=" + server.Server(), "LoginTimeout=5"};
    p.commandTimeoutMs = commandTimeoutMs;
    return p;
}

TEST(MsSqlStandIn, AnAcceptedSessionRunsItsStatements) {
    TMsSqlStandIn server;
    const auto s = SqlOpen(Params(server));
    const SqlResult r = s->exec("SELECT 7");
    ASSERT_EQ(r.rows.size(), 1u);
    EXPECT_EQ(SqlToInt64(r.rows[0][0]), 7);
    EXPECT_THROW(s->exec("SELECT name FROM sys.tables"), SqlError);
    EXPECT_EQ(SqlToInt64(s->exec("SELECT 8").rows.at(0).at(0)), 8);
}

}  // namespace
