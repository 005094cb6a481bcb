// The whole road of a change, end to end: the main window (offscreen) applies
// the PERCo kind on a real Firebird database with two simulated terminals on
// their own addresses, and the worker keeps both terminals in step with the
// ACS through changes, a terminal that is down, a person already on a
// terminal and a database outage.
#include "AppTestSupport.h"
#include "Logger.h"
#include "PercoFixture.h"
#include "SettingsControls.h"
#include "TerminalGrid.h"
#include "TestPictures.h"
#include "MainWindow.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QProcess>
#include <QPlainTextEdit>
#include <QPushButton>

#include <algorithm>
#include <set>

using namespace zv;
using namespace zv::testing;
using zv::test::PathsIn;
using zv::test::WaitUntil;
using P = TPercoFixture;

namespace {

const QString kT1 = QStringLiteral("127.0.0.24");
const QString kT2 = QStringLiteral("127.0.0.25");
constexpr qint64 kLarge = 2001;  // the person with a camera-sized portrait

// Takes the fixture database off line (every attachment is cut, new ones are
// refused) or brings it back, as an outage of the server would.
void SetDatabaseOnline(const P& db, bool online) {
    QStringList args{online ? "-online" : "-shut", online ? "normal" : "full"};
    if (!online)
        args << "-force" << "0";
    args << db.Database() << "-user" << db.UserName() << "-password" << db.Password();
    QProcess gfix;
    gfix.setProcessChannelMode(QProcess::MergedChannels);
    gfix.start("gfix", args);
    ASSERT_TRUE(gfix.waitForFinished(30000));
    ASSERT_EQ(gfix.exitCode(), 0) << gfix.readAll().toStdString();
}

class SyncE2eTest : public ::testing::Test {
protected:
    void SetUp() override {
        ZV_PERCO_DATABASE(db, TPercoSchema::PortraitTable, true);
        TPercoPerson large;
        large.id = kLarge;
        large.shortFio = "Щукина Ё.Ъ.";
        large.cards = {{"777001", 0}};
        large.portrait = test::CameraJpeg({1600, 1200});
        db->AddPerson(large);
        t1 = test::TerminalAt(24);
        t2 = test::TerminalAt(25);
        ASSERT_TRUE(t1 && t2);

        TForm1Options o;
        o.paths = PathsIn(tmp);
        o.callbackPort = 0;
        o.callbackHost = "127.0.0.1";
        o.startDelayMs = 3600 * 1000;
        o.pauses = {1, 2, 1};
        w = std::make_unique<TForm1>(o);
    }

    void TearDown() override {
        if (w)
            w->StopWorker();
        if (db && !dbOnline)
            SetDatabaseOnline(*db, true);
    }

    // Fills the connection fields for the fixture and applies them.
    bool Apply(const QString& password) {
        w->BtEditSettClick();
        TSettingsControls& c = w->Controls();
        c.CmbDriverType->setCurrentIndex(int(TFdDriverType::FdPerco));
        w->CmbDriverTypeCloseUp();
        c.EdBd->setText(db->Database());
        c.EdBdLogin->setText(db->UserName());
        c.EdBdPass->setText(password);
        c.CmbLocalIp->setCurrentIndex(c.CmbLocalIp->findText("127.0.0.1"));
        bool applied = false;
        QObject::connect(w.get(), &TForm1::SettingsApplied, w.get(), [&](bool ok) { applied = ok; },
                         Qt::SingleShotConnection);
        w->BtSaveSettClick();
        return applied;
    }

    static std::set<std::string> Ids(const sim::TerminalSim& t) {
        std::set<std::string> ids;
        for (const std::string& id : {"1001", "1002", "1003", "1004", "1005", "1006", "1007", "2001"})
            if (t.HasPerson(id))
                ids.insert(id);
        return ids;
    }

    // Both terminals hold exactly `ids` and nothing is queued any more.
    bool Settled(const std::set<std::string>& ids) {
        return Ids(*t1) == ids && Ids(*t2) == ids && db->Queue().empty();
    }

    QString ErrorLog() const { return test::ReadText(w->Logger().ErrorLogFile()); }

    QTemporaryDir tmp;
    std::unique_ptr<P> db;
    std::unique_ptr<sim::TerminalSim> t1, t2;
    std::unique_ptr<TForm1> w;
    bool dbOnline = true;
};

TEST_F(SyncE2eTest, WrongPasswordShowsAnErrorAndStartsNothing) {
    EXPECT_FALSE(Apply("wrong-password"));
    EXPECT_EQ(w->Status(), "Ошибка");
    EXPECT_FALSE(w->WorkerRunning());
    EXPECT_TRUE(w->ui.BtEditSett->isEnabled());
    EXPECT_FALSE(w->ui.BtSaveSett->isEnabled());
    EXPECT_FALSE(QFile::exists(PathsIn(tmp).SettingsFile()));
    EXPECT_TRUE(ErrorLog().contains("Ошибка подключения к БД"));
    EXPECT_EQ(t1->RequestCount() + t2->RequestCount(), 0u);
}

TEST_F(SyncE2eTest, TerminalsFollowTheAcsThroughChangesOutagesAndDuplicates) {
    // Terminals kept in memory while the service data was away come back with their names.
    w->DriverList() = {kT1 + "=Вход", kT2 + "=Выход"};
    // A person the first terminal already holds under the same id, with old data.
    t1->AddPerson("1001", "Старое Имя", "999");

    ASSERT_TRUE(Apply(db->Password()));
    EXPECT_TRUE(db->TableExists("_KeysState"));
    EXPECT_TRUE(db->TableExists("_Driver"));
    EXPECT_FALSE(db->Triggers().isEmpty());
    EXPECT_TRUE(w->ui.RzGlyphStatus2->isEnabled());
    EXPECT_NE(w->Status(), "Ошибка");
    EXPECT_TRUE(w->DriverList().isEmpty());
    ASSERT_EQ(w->Grid().rowCount(), 2);
    EXPECT_EQ(w->Grid().RowIp(0), kT1);
    EXPECT_EQ(w->Grid().RowName(0), "Вход");
    EXPECT_EQ(w->Grid().RowName(1), "Выход");
    EXPECT_TRUE(QFile::exists(PathsIn(tmp).SettingsFile()));
    EXPECT_TRUE(w->WorkerRunning());

    // The background task: callback addresses, then the zone and the clock.
    for (sim::TerminalSim* t : {t1.get(), t2.get()}) {
        ASSERT_TRUE(WaitUntil([&] { return !t->Setting("/setTime", "timestamp").empty(); }));
        EXPECT_NE(t->Callbacks().identify.find("127.0.0.1"), std::string::npos);
        EXPECT_NE(t->Callbacks().heartbeat.find("127.0.0.1"), std::string::npos);
        EXPECT_FALSE(t->Setting("/device/setTimeZone", "timeZone").empty());
    }

    // Every qualifying person onto both terminals.
    const auto integr = w->Integration();
    ASSERT_TRUE(integr->SyncDriver(kT1));
    ASSERT_TRUE(integr->SyncDriver(kT2));
    const std::set<std::string> all{"1001", "1002", "2001"};
    ASSERT_TRUE(WaitUntil([&] { return Settled(all); }, 60000));
    for (sim::TerminalSim* t : {t1.get(), t2.get()}) {
        EXPECT_EQ((*t->Person("1001"))["name"], "Иванов И.И.");
        EXPECT_EQ((*t->Person("1001"))["idcardNum"], "255");
        EXPECT_EQ((*t->Person("2001"))["name"], "Щукина Ё.Ъ.");
        EXPECT_EQ((*t->Person("2001"))["idcardNum"], "777001");
        const auto faces = t->Faces("2001");
        ASSERT_EQ(faces.size(), 1u);
        EXPECT_EQ(QImage::fromData(QByteArray::fromStdString(faces[0])).size(), QSize(1400, 1050));
        EXPECT_EQ(t->Faces("1001").size(), 1u);
    }

    // A card barred in the ACS leaves both terminals.
    db->SetAccessProhibit(P::kIvanov, true);
    ASSERT_TRUE(WaitUntil([&] { return Settled({"1002", "2001"}); }, 60000));

    // A terminal that is down keeps its rows and catches up when it is back.
    t2->SetFault(sim::SimFault::Refuse);
    db->SetAccessProhibit(kLarge, true);
    ASSERT_TRUE(WaitUntil([&] { return Ids(*t1) == std::set<std::string>{"1002"} && db->Queue(kT1).empty(); }));
    const quint64 passes = w->Worker().PassCount();
    ASSERT_TRUE(WaitUntil([&] { return w->Worker().PassCount() >= passes + 2; }));
    EXPECT_FALSE(db->Queue(kT2).empty());
    EXPECT_TRUE(t2->HasPerson("2001"));
    t2->SetFault(sim::SimFault::None);
    ASSERT_TRUE(WaitUntil([&] { return Settled({"1002"}); }, 60000));

    // Changes queued, then the database goes down: the worker pauses, keeps
    // trying and loses nothing once the database is back.
    w->StopWorker();
    db->SetAccessProhibit(P::kIvanov, false);
    db->SetAccessProhibit(kLarge, false);
    db->SetAccessProhibit(P::kPetrova, true);
    const size_t queued = db->Queue().size();
    ASSERT_GT(queued, 0u);
    SetDatabaseOnline(*db, false);
    dbOnline = false;
    w->StartWorker();
    ASSERT_TRUE(WaitUntil([&] { return ErrorLog().contains("Ошибка ProcessGetRec"); }));
    ASSERT_TRUE(WaitUntil([&] { return !w->ui.RzGlyphStatus2->isEnabled(); }));
    ASSERT_TRUE(WaitUntil([&] { return w->Status() == "Ошибка"; }));
    EXPECT_EQ(Ids(*t1), std::set<std::string>{"1002"});
    SetDatabaseOnline(*db, true);
    dbOnline = true;
    ASSERT_TRUE(WaitUntil([&] { return ErrorLog().contains("Переподключение к базе"); }, 60000));
    ASSERT_TRUE(WaitUntil([&] { return w->ui.RzGlyphStatus2->isEnabled(); }));
    EXPECT_NE(w->Status(), "Ошибка");
    // The outage cut the fixture's own attachment: the queue is read on a new one.
    const auto fresh = SqlOpen(TestConnectParams(TestEngine::Firebird, db->Database(), db->Password()));
    const auto queueLeft = [&] {
        return SqlToInt64(fresh->exec("SELECT count(*) FROM \"_KeysState\"").rows.at(0).at(0));
    };
    ASSERT_TRUE(WaitUntil([&] {
        return Ids(*t1) == std::set<std::string>{"1001", "2001"} &&
               Ids(*t2) == std::set<std::string>{"1001", "2001"} && queueLeft() == 0;
    }, 60000));

    // Edit mode: the worker has ended when the button returns.
    w->BtEditSettClick();
    EXPECT_FALSE(w->WorkerRunning());
    EXPECT_FALSE(w->ui.RzGlyphStatus2->isEnabled());
    EXPECT_TRUE(w->Grid().EditMode());
    EXPECT_TRUE(w->ui.BtSaveSett->isEnabled());

    // A name typed into the grid goes to the ACS terminal table.
    w->Grid().item(1, w->Grid().GridCols.name)->setText("Склад");
    const SqlResult names = fresh->exec("SELECT \"Name\" FROM \"_Driver\" WHERE \"IP\"=:ip", {kT2});
    ASSERT_EQ(names.rows.size(), 1u);
    EXPECT_EQ(SqlToText(names.rows[0][0]), "Склад");
}

// A web page from a server in front of one terminal and an empty 503 from the
// other, restarting, in place of their answers to the person creation: every
// row stays, the log says what came back, and both terminals get every person
// once they answer again.
TEST_F(SyncE2eTest, AnswersThatAreNoVerdictNeverDropAChange) {
    w->DriverList() = {kT1 + "=Вход", kT2 + "=Выход"};
    ASSERT_TRUE(Apply(db->Password()));
    t1->SetFault(sim::SimFault::NotJson, "/person/create");
    t2->SetRawAnswer("/person/create", 503, "");
    const auto integr = w->Integration();
    ASSERT_TRUE(integr->SyncDriver(kT1));
    ASSERT_TRUE(integr->SyncDriver(kT2));
    const auto processLog = [&] { return test::ReadText(w->Logger().ProcessLogFile()); };
    ASSERT_TRUE(WaitUntil([&] {
        const QString log = processLog();
        return log.contains(kT1 + ":8090: -1 HTTP 200: <html>") && log.contains(kT2 + ":8090: -1 HTTP 503 (empty answer)");
    }));
    const quint64 passes = w->Worker().PassCount();
    ASSERT_TRUE(WaitUntil([&] { return w->Worker().PassCount() >= passes + 2; }));
    // The three persons to deliver are all still queued for both.
    EXPECT_GE(db->Queue(kT1).size(), 3u);
    EXPECT_GE(db->Queue(kT2).size(), 3u);
    EXPECT_TRUE(Ids(*t1).empty());
    EXPECT_TRUE(Ids(*t2).empty());
    EXPECT_FALSE(processLog().contains("No errors"));

    t1->SetFault(sim::SimFault::None);
    t2->ClearAnswers();
    ASSERT_TRUE(WaitUntil([&] { return Settled({"1001", "1002", "2001"}); }, 60000));
    for (sim::TerminalSim* t : {t1.get(), t2.get()})
        EXPECT_EQ(t->FaceCount(), 3u);
}

// A third terminal that never answers holds only its own changes: the two
// others receive every change, each in its queue order, meanwhile.
TEST_F(SyncE2eTest, ATerminalThatNeverAnswersDelaysNoOther) {
    const QString kDead = QStringLiteral("127.0.0.26");
    auto dead = test::TerminalAt(26);
    ASSERT_TRUE(dead);
    dead->SetFault(sim::SimFault::NeverAnswer);
    w->DriverList() = {kDead + "=Склад", kT1 + "=Вход", kT2 + "=Выход"};
    ASSERT_TRUE(Apply(db->Password()));
    // A queue of creations and, after them, a removal and a creation anew of one person.
    w->StopWorker();
    const auto integr = w->Integration();
    for (const QString& ip : {kDead, kT1, kT2})
        ASSERT_TRUE(integr->SyncDriver(ip));
    db->SetAccessProhibit(P::kIvanov, true);
    db->SetAccessProhibit(P::kIvanov, false);
    const std::vector<TQueueRow> queued = db->Queue(kT1);
    // What a terminal receives, in queue order: a person queued again while on the
    // terminal (one row per card) is refused, deleted and created anew.
    std::vector<std::string> expected;
    std::set<std::string> present;
    for (const TQueueRow& row : queued) {
        const std::string id = std::to_string(row.acsKey);
        if (row.state == 0) {
            expected.push_back("delete " + id);
            present.erase(id);
        } else if (row.acsKey == P::kIvanov || row.acsKey == P::kPetrova || row.acsKey == kLarge) {
            if (present.count(id))
                expected.insert(expected.end(), {"create " + id, "delete " + id});
            expected.insert(expected.end(), {"create " + id, "face " + id});
            present.insert(id);
        }
    }
    // The bar and the lifting of it each renew the person: a removal, then a creation.
    ASSERT_EQ(std::count(expected.begin(), expected.end(), "delete 1001"), 2);
    w->StartWorker();

    ASSERT_TRUE(WaitUntil([&] { return Ids(*t1) == std::set<std::string>{"1001", "1002", "2001"} &&
                                       Ids(*t2) == Ids(*t1) && db->Queue(kT1).empty() && db->Queue(kT2).empty(); },
                          60000));
    for (const sim::TerminalSim* t : {t1.get(), t2.get()})
        EXPECT_EQ(test::PersonSteps(*t), expected);
    EXPECT_EQ(db->Queue(kDead).size(), queued.size());
    EXPECT_EQ(dead->PersonCount(), 0u);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
