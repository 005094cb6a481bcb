// The integration object on the real servers: each kind's connection
// parameters reach its engine, and a terminal name goes through the
// connection's code page and back unchanged.
#include "AcsDriverRegistry.h"
#include "TestServers.h"
#include "ZvFaceIntegrationDriver.h"

#include <gtest/gtest.h>

#include "ErrorEvents.h"
#include "QtPrinters.h"

using namespace zv;
using namespace zv::testing;
using K = TFdDriverType;

namespace {

// Only the service tables, in the dialect of whatever it is connected to.
class TServiceTablesDrv : public TZvAcsDriver {
public:
    explicit TServiceTablesDrv(SqlSession& s) : TZvAcsDriver(s, Names(s.family())) {}

private:
    static TAcsServiceNames Names(SqlFamily f) {
        const bool quoted = f == SqlFamily::Firebird || f == SqlFamily::PostgreSql;
        return {f, {}, "_Driver", "_KeysState", quoted, "integer"};
    }
};

struct KindCase {
    K kind;
    TestEngine engine;
};

class IntegrationOnServer : public ::testing::TestWithParam<KindCase> {
protected:
    void SetUp() override {
        ZV_TEST_DATABASE(db_, GetParam().engine);
        obj_.SetOnError(events_.Recorder());
    }
    bool Connect(const QString& password, bool& need) {
        QString msg;
        return obj_.CheckBd(db_->server(), db_->database(), "", db_->userName(), password, msg, need);
    }

    TAcsDriverRegistry::TOverride drv_{GetParam().kind, AcsDriverFactory<TServiceTablesDrv>()};
    std::unique_ptr<TestDatabase> db_;
    TZvFaceIntegrationDriver obj_{GetParam().kind};
    TErrorEvents events_;
};

TEST_P(IntegrationOnServer, ConnectsAndKeepsACyrillicTerminalName) {
    bool need = false;
    ASSERT_TRUE(Connect(db_->password(), need));
    EXPECT_TRUE(need);
    EXPECT_TRUE(obj_.Ping());
    ASSERT_TRUE(obj_.BDConfig());
    const QString name = QString::fromUtf8("Проходная «Север» №1");
    ASSERT_TRUE(obj_.AddDriver("10.0.0.1"));
    ASSERT_TRUE(obj_.UpdDriver({"10.0.0.1", name}));
    QStringList list;
    ASSERT_TRUE(obj_.GetDrivers(list));
    EXPECT_EQ(list, QStringList{"10.0.0.1=" + name});
    EXPECT_TRUE(events_.empty());
}

TEST_P(IntegrationOnServer, WrongPasswordIsOneReportAndNoDriver) {
    bool need = false;
    EXPECT_FALSE(Connect("wrong-" + db_->password(), need));
    ASSERT_TRUE(OneEvent(events_, "Ошибка подключения к БД"));
    EXPECT_FALSE(events_[0].text.isEmpty());
    EXPECT_FALSE(obj_.HasDriver());
    EXPECT_FALSE(obj_.Ping());
}

INSTANTIATE_TEST_SUITE_P(Kinds, IntegrationOnServer,
                         ::testing::Values(KindCase{K::FdPerco, TestEngine::Firebird},
                                           KindCase{K::FdSigur, TestEngine::MySql},
                                           KindCase{K::FdPercoW, TestEngine::MySql2},
                                           KindCase{K::Fdbast2, TestEngine::PostgreSql}),
                         [](const auto& info) { return std::to_string(static_cast<int>(info.param.kind)); });

TEST(IntegrationOnSqlServer, NothingListeningFailsInTheOrderlyWay) {
    TZvFaceIntegrationDriver obj(K::FdItv);
    TErrorEvents events;
    obj.SetOnError(events.Recorder());
    QString msg;
    bool need = false;
    EXPECT_FALSE(obj.CheckBd("127.0.0.1", "acs", "", "sa", "pw", msg, need));
    EXPECT_TRUE(OneEvent(events, "Ошибка подключения к БД"));
    EXPECT_FALSE(obj.HasDriver());
}

}  // namespace
