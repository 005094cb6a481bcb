// The main window with its handlers bound: a terminal added by address, its
// heartbeats and recognitions taking the whole road from the simulated
// terminal through the callback server to the grid, the photo folder and the
// alarm window; the clock and log-pane double clicks; one command at a time.
#include "AppTestSupport.h"
#include "CallbackHandler.h"
#include "CurlTestMain.h"
#include "DialogScript.h"
#include "Form1Handlers.h"
#include "SettingsControls.h"
#include "TerminalGrid.h"
#include "MainWindow.h"
#include "TemperatureAlarm.h"
#include "ZvFaceDriver.h"
#include "ZvFaceDriverHttpServer.h"
#include "ZvFaceIntegrationDriver.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QGroupBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidgetItem>
#include <QTest>

#include <optional>

using namespace zv;
using zv::test::DialogScript;
using zv::test::PathsIn;
using zv::test::WaitUntil;

namespace {

// A main window on temporary folders with its callback server on a free loopback port and the
// start-up apply an hour away, its settings applied once before each test.
class WindowWiring : public ::testing::Test {
protected:
    void SetUp() override {
        TForm1Options o;
        o.paths = PathsIn(tmp);
        o.callbackPort = 0;
        o.callbackHost = QStringLiteral("127.0.0.1");
        o.startDelayMs = 3600 * 1000;
        // Held in an optional so TearDown can skip the close when construction never happened.
        w.emplace(o);
        std::optional<bool> applied;
        // Connected before the save so a SettingsApplied emitted during the click is not missed.
        QObject::connect(&*w, &TForm1::SettingsApplied, [&applied](bool ok) { applied = ok; });
        w->BtSaveSettClick();
        ASSERT_TRUE(WaitUntil([&] { return applied.has_value(); }));
        ASSERT_TRUE(*applied);
        // These options choose no database, so the integration runs without a driver.
        ASSERT_EQ(w->Integration()->DriverType(), TFdDriverType::FdNone);
    }
    void TearDown() override {
        if (w) {
            // Closing asks for confirmation; the scripted "Yes" keeps the modal question from
            // blocking teardown.
            DialogScript answers({"Yes"});
            w->close();
        }
    }

    QTemporaryDir tmp;
    std::optional<TForm1> w;
};

TEST_F(WindowWiring, AnAddedTerminalsPostsReachTheGridThePhotoFolderAndTheAlarm) {
    // The photos come from the terminal's own FTP port.
    sim::TerminalSim terminal({.ip = "127.0.0.95", .port = 8090, .ftp = true, .ftpPort = 8010});
    ASSERT_TRUE(terminal.Start()) << "127.0.0.95:8090 or :8010 is taken";
    {
        // Types the address into the IP search prompt, whose default is shown as 10.0.0.150.
        DialogScript answers({"type:127.0.0.95"});
        w->ui.BtAddFace->click();
        EXPECT_EQ(answers.seen, QStringList{"Поиск по IP: IP адрес [10.0.0.150]"});
    }
    // The row is added in the background, so the grid is checked only after that work ends.
    w->Grid().WaitForBackground();
    ASSERT_EQ(w->Grid().rowCount(), 1);
    EXPECT_EQ(w->Grid().RowIp(0), "127.0.0.95");
    // The terminal was told to call back on port 8092, but this window listens elsewhere, so the
    // client below re-points the terminal at the real port.
    EXPECT_EQ(terminal.Callbacks().identify,
              "http://" + w->Controls().CmbLocalIp->currentText().toStdString() + ":8092/IdentifyCallBack");

    // This window's server listens on a port of its own here.
    TZvFaceDriver client(3000);
    client.SetDrviverIp("127.0.0.95");
    ASSERT_TRUE(client.SetIdentifyCallBack("127.0.0.1", false, w->ZvFaceServer()->Port()));
    ASSERT_TRUE(client.SetDeviceHeartBeat("127.0.0.1", w->ZvFaceServer()->Port()));

    // The person count starts at "0"; a heartbeat after one person is added should show "1".
    const int persons = w->Grid().GridCols.personCount;
    EXPECT_EQ(w->Grid().CellText(0, persons), "0");
    terminal.AddPerson("7", "Иванов И.");
    ASSERT_TRUE(terminal.PostHeartbeat());
    EXPECT_TRUE(WaitUntil([&] { return w->Grid().CellText(0, persons) == "1"; }, 5000));

    w->Controls().RzCheckBox17->setChecked(true);
    const bool indicator = w->LogIndicator();
    ASSERT_TRUE(terminal.PostRecognition("p1", "38.4", 2));
    const QString warn = w->FdirWarn();
    // The photo is fetched from the terminal's FTP port after the post, so the folder is polled
    // for up to 10 s.
    EXPECT_TRUE(WaitUntil([&] { return !QDir(warn).entryList(QDir::Files).isEmpty(); }, 10000));
    const QStringList photos = QDir(warn).entryList(QDir::Files);
    ASSERT_EQ(photos.size(), 1);
    // The file name ends with the posted temperature, which also appears on the alarm window and
    // flips the log indicator.
    EXPECT_TRUE(photos[0].endsWith(" _ 38.4.jpg")) << photos[0].toStdString();
    TForm3& alarm = w->Handlers().Callbacks().AlarmWindow();
    EXPECT_TRUE(alarm.isVisible());
    EXPECT_EQ(alarm.RzLabel3->text(), "38.4");
    EXPECT_NE(w->LogIndicator(), indicator);
    alarm.close();
}

TEST_F(WindowWiring, ClockShowsTheServiceGroupAndADoubleClickEmptiesALogPane) {
    w->show();
    QGroupBox* service = w->ui.GrpService;
    EXPECT_TRUE(service->isHidden());
    QTest::mouseDClick(w->ui.RzClockStatus1, Qt::LeftButton);
    EXPECT_FALSE(service->isHidden());
    QTest::mouseDClick(w->ui.RzClockStatus1, Qt::LeftButton);
    EXPECT_TRUE(service->isHidden());

    for (QPlainTextEdit* pane : {w->ui.Memo1, w->ui.Memo2}) {
        pane->setPlainText("a line");
        QTest::mouseDClick(pane->viewport(), Qt::LeftButton);
        EXPECT_TRUE(pane->toPlainText().isEmpty());
    }
}

TEST_F(WindowWiring, ASecondCommandIsRefusedWithAMessageWhileOneRuns) {
    TDriverInfo row;
    row.ip = "127.0.0.1:1";  // nobody listens: the batch still passes the row
    w->Grid().UpdateGridRow(row, false, true);
    w->Grid().SetRowChecked(0, true);
    const QString log = w->Paths().programDir + "/Log.html";
    bool ranDuringBatch = false;
    // A zero-delay timer fires inside the event loop that runs while the restart command is busy,
    // so both clicks arrive mid-command.
    QTimer::singleShot(0, &*w, [&] {
        ranDuringBatch = w->CommandRunning();
        w->ui.N3->trigger();             // "Сохранить лог"
        w->ui.BtEditSett->click();       // "Изм. настр."
    });
    DialogScript answers({"OK", "OK"});
    w->ui.BtRestartDriver->trigger();
    EXPECT_TRUE(ranDuringBatch);
    // Both are refused with the busy text: no log file is written and edit mode is not entered.
    EXPECT_EQ(answers.seen, QStringList(2, "Information: " + TForm1Handlers::BusyText()));
    EXPECT_FALSE(QFile::exists(log));
    EXPECT_FALSE(w->Grid().EditMode());
    // The unreachable row still gets its result, an error message in the info column.
    EXPECT_TRUE(w->Grid().CellText(0, w->Grid().GridCols.info).startsWith("Ошибка "));

    EXPECT_FALSE(w->CommandRunning());
    // Once the command is over the same action saves the log with no further dialog.
    w->ui.N3->trigger();
    EXPECT_TRUE(QFile::exists(log));
    EXPECT_EQ(answers.seen.size(), 2);
}

TEST_F(WindowWiring, AnEditedNameIsStoredAndARefusedOneGivesWayToTheStoredName) {
    const auto integr = w->Integration();
    ASSERT_TRUE(integr->AddDriver("10.0.0.7"));
    ASSERT_TRUE(integr->UpdDriver(TDriver{"10.0.0.7", "Вход"}));
    TDriverInfo row;
    row.ip = "10.0.0.7";
    row.contrname = "Вход";
    w->Grid().UpdateGridRow(row, false, true);
    // Edit mode makes the name cell editable and its changes handled.
    w->Grid().SetEditMode(true);
    const auto stored = [&] {
        QStringList drivers;
        EXPECT_TRUE(integr->GetDrivers(drivers));
        return drivers;
    };
    QTableWidgetItem* name = w->Grid().item(0, w->Grid().GridCols.name);
    ASSERT_NE(name, nullptr);

    // Each accepted change is written through to the stored list as "ip=name".
    name->setText("Проходная");
    EXPECT_EQ(stored(), QStringList{"10.0.0.7=Проходная"});

    // A refused name leaves the stored entry as it was and puts the stored name back in the cell.
    name->setText(QString(51, QChar('x')));  // longer than the terminal table keeps
    EXPECT_EQ(stored(), QStringList{"10.0.0.7=Проходная"});
    EXPECT_EQ(w->Grid().CellText(0, w->Grid().GridCols.name), "Проходная");
}

}  // namespace

int main(int argc, char** argv) {
    return zv::test::RunTestsWithCurl<QApplication>(argc, argv);
}
