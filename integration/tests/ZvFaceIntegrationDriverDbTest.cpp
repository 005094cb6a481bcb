// The integration object on the real servers: each kind's connection
// parameters reach its engine, and a terminal name goes through the
// connection's code page and back unchanged.
#include "AcsDriver.h"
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
    // Names() picks the service names from the session's own SQL family, so this one driver class
    // serves every engine in the suite.
    explicit TServiceTablesDrv(SqlSession& s) : TZvAcsDriver(s, Names(s.family())) {}

private:
    static TAcsServiceNames Names(SqlFamily f) {
        // Firebird and PostgreSQL get quoted names, so "_Driver" and "_KeysState" keep their mixed
        // case; the MySQL-family engines get them unquoted.
        const bool quoted = f == SqlFamily::Firebird || f == SqlFamily::PostgreSql;
        return {f, {}, "_Driver", "_KeysState", quoted, "integer"};
    }
};

// One parameter row: the ACS kind, the test server engine it runs on, and whether it connects in
// Windows-1251, which decides what the name tests expect.
struct KindCase {
    K kind;
    TestEngine engine;
    bool cp1251;  // the kind connects in Windows-1251
};

class IntegrationOnServer : public ::testing::TestWithParam<KindCase> {
protected:
    void SetUp() override {
        // db_ is filled before the recorder is installed, and the recorder is in place before any
        // call, so a failing Connect is captured.
        ZV_TEST_DATABASE(db_, GetParam().engine);
        obj_.SetOnError(events_.Recorder());
    }
    bool Connect(const QString& password, bool& need) {
        QString msg;
        return obj_.CheckBd(db_->server(), db_->database(), "", db_->userName(), password, msg, need);
    }

    // drv_ is declared before obj_, so the override exists before obj_ is built and is destroyed
    // after it; CheckBd then creates a TServiceTablesDrv for the kind.
    TAcsDriverRegistry::TOverride drv_{GetParam().kind, AcsDriverFactory<TServiceTablesDrv>()};
    std::unique_ptr<TestDatabase> db_;
    TZvFaceIntegrationDriver obj_{GetParam().kind};
    TErrorEvents events_;
};

TEST_P(IntegrationOnServer, ConnectsAndKeepsACyrillicTerminalName) {
    bool need = false;
    ASSERT_TRUE(Connect(db_->password(), need));
    // The test expects a freshly made test database to ask for configuration.
    EXPECT_TRUE(need);
    EXPECT_TRUE(obj_.Ping());
    ASSERT_TRUE(obj_.BDConfig());
    // The guillemets and numero sign are in Windows-1251 too, so every kind must return this name
    // unchanged.
    const QString name = QString::fromUtf8("Проходная «Север» №1");
    ASSERT_TRUE(obj_.AddDriver("10.0.0.1"));
    ASSERT_TRUE(obj_.UpdDriver({"10.0.0.1", name}));
    QStringList list;
    ASSERT_TRUE(obj_.GetDrivers(list));
    // GetDrivers lists each terminal as "ip=name".
    EXPECT_EQ(list, QStringList{"10.0.0.1=" + name});
    EXPECT_TRUE(events_.empty());
}

// A name the database would store otherwise than given is refused before
// anything is written, and reported as no database failure.
TEST_P(IntegrationOnServer, RefusesATerminalNameTheTerminalTableCannotHold) {
    bool need = false;
    ASSERT_TRUE(Connect(db_->password(), need));
    ASSERT_TRUE(obj_.BDConfig());
    ASSERT_TRUE(obj_.AddDriver("10.0.0.1"));
    // A name of exactly kDriverNameMaxLength letters is accepted; one letter more (the next update
    // but one) is refused by every kind.
    const QString longest(kDriverNameMaxLength, QChar(u'Ж'));
    ASSERT_TRUE(obj_.UpdDriver({"10.0.0.1", longest}));

    const QString foreign = QString::fromUtf8("Вход 日本 №1");
    // Windows-1251 has no CJK characters, so cp1251 kinds refuse this name and keep the longest
    // one; PostgreSQL stores it.
    EXPECT_EQ(obj_.UpdDriver({"10.0.0.1", foreign}), !GetParam().cp1251);
    EXPECT_FALSE(obj_.UpdDriver({"10.0.0.1", longest + u'Ж'}));
    QStringList list;
    ASSERT_TRUE(obj_.GetDrivers(list));
    EXPECT_EQ(list, QStringList{"10.0.0.1=" + (GetParam().cp1251 ? longest : foreign)});

    // Example: a cp1251 kind gives two events (the foreign name, the over-long name), PostgreSQL
    // one (the over-long name); each carries kAcsSkipCode, not an engine error code.
    ASSERT_EQ(events_.size(), GetParam().cp1251 ? 2u : 1u);
    for (const TErrorEvent& e : events_) {
        EXPECT_EQ(e.ip, "Ошибка обновления драйвера");
        EXPECT_EQ(e.code, kAcsSkipCode) << "no database failure";
    }
    // The refusal quotes the characters that could not be encoded, in guillemets.
    if (GetParam().cp1251)
        EXPECT_TRUE(events_[0].text.contains(QString::fromUtf8("«日本»"))) << events_[0].text.toStdString();
}

TEST_P(IntegrationOnServer, WrongPasswordIsOneReportAndNoDriver) {
    bool need = false;
    // Prefixing the password makes it wrong on every engine; the failure is one connection event
    // with a text, and leaves neither driver nor session.
    EXPECT_FALSE(Connect("wrong-" + db_->password(), need));
    ASSERT_TRUE(OneEvent(events_, "Ошибка подключения к БД"));
    EXPECT_FALSE(events_[0].text.isEmpty());
    EXPECT_FALSE(obj_.HasDriver());
    EXPECT_FALSE(obj_.Ping());
}

// The name generator appends the kind's integer value, so each instance is named after its kind.
INSTANTIATE_TEST_SUITE_P(Kinds, IntegrationOnServer,
                         ::testing::Values(KindCase{K::FdPerco, TestEngine::Firebird, true},
                                           KindCase{K::FdSigur, TestEngine::MySql, true},
                                           KindCase{K::FdPercoW, TestEngine::MySql2, true},
                                           KindCase{K::Fdbast2, TestEngine::PostgreSql, false}),
                         [](const auto& info) { return std::to_string(static_cast<int>(info.param.kind)); });

TEST(IntegrationOnSqlServer, NothingListeningFailsInTheOrderlyWay) {
    // FdItv connects to SQL Server; with nothing listening at that address the connection fails,
    // is reported once and leaves no driver.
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
