// A renewal of the triggers and a clear of the service information that gave
// way to an ACS transaction held open (Bastion-2 on the real PostgreSQL
// server) are done again by themselves once it commits: the site ends on the
// current triggers, or without our objects, without a click; said once.
// "Изм. настр." and the close end the retrying.
#include "Bast2Fixture.h"
#include "CurlTestMain.h"
#include "DialogScript.h"
#include "KindDbCases.h"
#include "Logger.h"
#include "TcpRelay.h"
#include "WindowTestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>

using namespace zv;
using zv::test::WaitUntil;

namespace {

int Count(const QString& text, const QString& part) {
    return int(text.count(part));
}

class SchemaRetryTest : public ::testing::TestWithParam<TSchemaRetry::TStep> {
protected:
    void SetUp() override {
        QString why;
        db = zv::testing::TBast2Fixture::Create(true, &why);
        if (!db)
            ZV_SKIP_OR_FAIL_NO_SERVER(why);
        const zv::testing::TestServer s = zv::testing::TestServerOf(zv::testing::TestEngine::PostgreSql);
        relay = std::make_unique<test::TTcpRelay>("127.0.0.1", 0, s.host.toStdString(), s.port);
        ASSERT_TRUE(relay->Listening());
        w = std::make_unique<TForm1>(test::WindowOptions(tmp, test::RelayOpener(relay->Port())));
        test::FillConnection(*w, db->DriverType(), db->Server(), db->Database(), db->UserName(), db->Password());
    }

    void TearDown() override {
        if (held)
            held->rollback();
        if (w)
            w->StopWorker();
        w.reset();
    }

    bool Apply() {
        bool applied = false;
        QObject::connect(w.get(), &TForm1::SettingsApplied, w.get(), [&](bool ok) { applied = ok; },
                         Qt::SingleShotConnection);
        w->BtSaveSettClick();
        return applied;
    }

    // One of our triggers on the ACS's card table is gone: the configuration
    // must lock that table to make it again.
    void DropATrigger() {
        const SqlResult r = db->Exec(
            "SELECT tgname FROM pg_trigger WHERE tgrelid = 'staff.card'::regclass AND NOT tgisinternal LIMIT 1");
        ASSERT_EQ(r.rows.size(), 1u);
        db->Exec("DROP TRIGGER \"" + SqlToText(r.rows[0][0]) + "\" ON staff.card");
        ASSERT_TRUE(NeedsConfiguration());
    }

    // An ACS transaction that wrote the card table and stays open.
    void HoldTheCardTable() {
        held = db->Open();
        held->begin();
        held->exec("UPDATE staff.card SET blocked = blocked WHERE cardid = 12");
    }

    bool NeedsConfiguration() {
        TZvFaceIntegrationDriver acs(db->DriverType());
        QString msg;
        bool need = false;
        EXPECT_TRUE(acs.CheckBd(db->Server(), db->Database(), {}, db->UserName(), db->Password(), msg, need));
        return need;
    }

    bool QueueTableExists() {
        return !db->Exec("SELECT 1 FROM information_schema.tables WHERE table_schema = 'staff' AND "
                         "table_name = '_KeysState'")
                    .rows.empty();
    }

    // The step gave way once, in front of the user: by the apply, or by the
    // button in edit mode.
    void GiveWay(TSchemaRetry::TStep step) {
        if (step == TSchemaRetry::TStep::Config) {
            ASSERT_TRUE(Apply()) << ErrorLog().toStdString();
            DropATrigger();
            w->BtEditSettClick();
            HoldTheCardTable();
            ASSERT_TRUE(Apply()) << ErrorLog().toStdString();
            EXPECT_EQ(Count(ErrorLog(), "Прежние триггеры оставлены"), 1) << ErrorLog().toStdString();
        } else {
            ASSERT_TRUE(Apply()) << ErrorLog().toStdString();
            w->BtEditSettClick();
            HoldTheCardTable();
            test::DialogScript answers({"Yes"});
            w->ui.BtDellInfoFromBd->click();
            EXPECT_EQ(Count(ErrorLog(), "Из БД СКУД удалено не всё"), 1) << ErrorLog().toStdString();
        }
        EXPECT_TRUE(w->SchemaRetry().Pending());
        EXPECT_EQ(Count(ErrorLog(), TSchemaRetry::PendingText(step, 1)), 1) << ErrorLog().toStdString();
    }

    QString ErrorLog() const { return test::ReadText(w->Logger().ErrorLogFile()); }

    std::unique_ptr<zv::testing::TBast2Fixture> db;
    std::unique_ptr<test::TTcpRelay> relay;
    std::unique_ptr<SqlSession> held;
    QTemporaryDir tmp;
    std::unique_ptr<TForm1> w;
};

TEST_P(SchemaRetryTest, WhatGaveWayIsDoneByItselfOnceTheAcsCommits) {
    const TSchemaRetry::TStep step = GetParam();
    GiveWay(step);
    if (HasFatalFailure())
        return;
    bool completed = false;
    QObject::connect(&w->SchemaRetry(), &TSchemaRetry::Completed, w.get(), [&] { completed = true; });
    // Each attempt connects on its own: two of them met the transaction.
    const int before = relay->Accepted();
    ASSERT_TRUE(WaitUntil([&] { return relay->Accepted() >= before + 2; }, 60000)) << ErrorLog().toStdString();
    EXPECT_FALSE(completed);
    held->commit();
    held.reset();
    ASSERT_TRUE(WaitUntil([&] { return completed; }, 60000)) << ErrorLog().toStdString();
    EXPECT_FALSE(w->SchemaRetry().Pending());
    if (step == TSchemaRetry::TStep::Config) {
        EXPECT_FALSE(NeedsConfiguration());
        EXPECT_TRUE(w->WorkerRunning());
    } else {
        EXPECT_FALSE(QueueTableExists());
    }
    // Said once, however many attempts gave way.
    const QString log = ErrorLog();
    EXPECT_EQ(Count(log, TSchemaRetry::PendingText(step, 1)), 1) << log.toStdString();
    EXPECT_EQ(Count(log, TSchemaRetry::DoneText(step)), 1) << log.toStdString();
    const char* gaveWay =
        step == TSchemaRetry::TStep::Config ? "Прежние триггеры оставлены" : "Из БД СКУД удалено не всё";
    EXPECT_EQ(Count(log, gaveWay), 1) << log.toStdString();
}

TEST_P(SchemaRetryTest, TheUserEndsTheRetrying) {
    const TSchemaRetry::TStep step = GetParam();
    GiveWay(step);
    if (HasFatalFailure())
        return;
    // "Изм. настр." ends a renewal's retrying; "Сохр. настр." a clear's, made
    // in edit mode (the apply installs anew).
    if (step == TSchemaRetry::TStep::Config)
        w->BtEditSettClick();
    else
        w->BtSaveSettClick();
    EXPECT_FALSE(w->SchemaRetry().Pending());
    const int after = relay->Accepted();
    held->commit();
    held.reset();
    WaitUntil([] { return false; }, 3000);  // more than the pauses that would have passed
    EXPECT_EQ(relay->Accepted(), after);
    EXPECT_EQ(Count(ErrorLog(), TSchemaRetry::DoneText(step)), 0);
    EXPECT_EQ(NeedsConfiguration(), step == TSchemaRetry::TStep::Config);
    EXPECT_TRUE(QueueTableExists());
}

using SchemaRetryClose = SchemaRetryTest;

TEST_F(SchemaRetryClose, ACloseDuringAnAttemptEndsItInTime) {
    GiveWay(TSchemaRetry::TStep::Config);
    if (HasFatalFailure())
        return;
    w->show();
    ASSERT_TRUE(WaitUntil([&] { return w->SchemaRetry().Running(); }, 30000));
    QElapsedTimer closing;
    closing.start();
    test::DialogScript answers({"Yes"});
    w->close();
    ASSERT_TRUE(WaitUntil([&] { return !w->isVisible(); }, TForm1::kCloseDeadlineMs));
    EXPECT_LT(closing.elapsed(), TForm1::kCloseDeadlineMs);
    EXPECT_FALSE(w->SchemaRetry().Pending());
}

INSTANTIATE_TEST_SUITE_P(Steps, SchemaRetryTest,
                         ::testing::Values(TSchemaRetry::TStep::Config, TSchemaRetry::TStep::Clear),
                         [](const auto& info) {
                             return std::string(info.param == TSchemaRetry::TStep::Config ? "Renewal" : "Clear");
                         });

}  // namespace

int main(int argc, char** argv) {
    return zv::test::RunTestsWithCurl<QApplication>(argc, argv);
}
