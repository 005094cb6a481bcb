/*
 * Drives the callback handler along the whole road: a simulated terminal posts recognitions and
 * heartbeats to the real callback server, whose callbacks are queued onto the handler on the test
 * thread. The handler then fetches photos from the simulator's FTP server into the norm or warn
 * folder, updates grid rows and raises the alarm window. A fixed clock makes every photo name
 * predictable. Parameterised cases hand malformed bodies straight to FdCallBack, and the last
 * tests check the alarm window's look and its timer.
 */
#include "CallbackHandler.h"
#include "CurlTestMain.h"
#include "ShellTestHost.h"
#include "TerminalSim.h"
#include "TestFiles.h"
#include "TemperatureAlarm.h"
#include "ZvFaceDriverHttpServer.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using namespace zv;
using zv::sim::TerminalSim;
using zv::test::ReadAll;
using zv::test::ShellTestHost;

namespace {

// Every file under `dir`, relative to it.
QStringList FilesUnder(const QString& dir) {
    QStringList files;
    // Hidden files and subfolders are included, so a file written anywhere under `dir`, even a
    // dot-file or one in a nested folder, shows up in the checks.
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(dir).relativeFilePath(it.next());
    // Sorting makes the comparison with an expected list independent of the iterator's order.
    files.sort();
    return files;
}

// Only the address and the name are set; every other column keeps its default.
TDriverInfo Row(const QString& ip, const QString& name = {}) {
    TDriverInfo i;
    i.ip = ip;
    i.contrname = name;
    return i;
}

// A simulated terminal on its own loopback address with its FTP server, the
// real callback server, and the handler on a window stand-in (the main window
// itself is in the wiring test). The terminal's
// callback addresses point at the server, so its posts take the whole road.
class CallbackTest : public ::testing::Test {
protected:
    static constexpr const char* kTermIp = "127.0.0.5";

    void SetUp() override {
        ASSERT_TRUE(sim.Start());
        ASSERT_TRUE(server.Active()) << server.ListenError().toStdString();
        // The handler fetches photos from the simulator's FTP port.
        handler = std::make_unique<TCallbackHandler>(host, static_cast<quint16>(sim.FtpPort()));
        // With this clock every photo name begins "2022-04-18 09-05-07", and the heartbeat's info
        // cell equals DriverInfoUpdatedText of that moment.
        handler->Now = [] { return QDateTime(QDate(2022, 4, 18), QTime(9, 5, 7)); };
        // Queued to this thread as the main window does.
        server.SetOnCallBack([h = handler.get()](TFdCallBackType kind, const QString& ip, const TFdCallBackData& data,
                                                 const QStringList& body) {
            // The handler's work runs only when this thread's event loop turns, which is why
            // Recognise waits on a signal spy rather than returning at once.
            QMetaObject::invokeMethod(h, [=] { h->FdCallBack(kind, ip, data, body); }, Qt::QueuedConnection);
        });

        // The terminal's callback addresses are set to this server's port, so its posts arrive
        // over real HTTP.
        host.client.SetDrviverIp(QString::fromStdString(sim.Address()));
        ASSERT_TRUE(host.client.SetIdentifyCallBack("127.0.0.1", false, server.Port()));
        ASSERT_TRUE(host.client.SetDeviceHeartBeat("127.0.0.1", server.Port()));

        // Photos are fetched only while this box is checked; the test that unchecks it expects no
        // files and no alarm.
        host.controls.RzCheckBox17->setChecked(true);
        // Row 0 is another terminal and row 1 is kTermIp; the heartbeat and direct-post tests read
        // both rows.
        host.grid->UpdateGridRow(Row("127.0.0.9", "Склад"), false, true);
        host.grid->UpdateGridRow(Row(kTermIp, "Проходная"), false, true);
    }

    // The handler, declared after the server, is destroyed first, so the callback that points at
    // it is cleared before that happens.
    void TearDown() override { server.SetOnCallBack({}); }

    // Posts a recognition from the terminal and waits until it is handled and
    // its download has ended; the remote photo file is returned.
    QString Recognise(const std::string& temperature, int state) {
        // The spy is made before the post so that a quick Handled is not missed.
        QSignalSpy handled(handler.get(), &TCallbackHandler::Handled);
        std::string path;
        EXPECT_TRUE(sim.PostRecognition("p1", temperature, state, &path));
        EXPECT_TRUE(handled.wait(5000));
        // The photo has to be on disk before the folders are compared.
        handler->Downloader().WaitForDone();
        const QString remote = QString::fromStdString(path);
        // The remote path is re-rooted at the FTP root from "IdentifyRecords/" on, so
        // "/x/IdentifyRecords/a.jpg" becomes "<root>/IdentifyRecords/a.jpg", the file the
        // simulator served.
        return QString::fromStdString(sim.FtpRoot()) + "/" + remote.mid(remote.indexOf("IdentifyRecords/"));
    }

    QString Norm() const { return PhotoDirNorm(host.paths); }
    QString Warn() const { return PhotoDirWarn(host.paths); }
    bool AlarmShown() { return handler->AlarmWindow().isVisible(); }

    ShellTestHost host;
    TerminalSim sim{{.ip = kTermIp, .ftp = true}};
    TZvFaceDriverHttpServer server{0, QStringLiteral("127.0.0.1")};
    std::unique_ptr<TCallbackHandler> handler;
};

// State 1 files the photo under Norm with no alarm; state 2 files it under Warn and raises the
// alarm. Each recognition flips the log indicator once, so the count reaches 2.
TEST_F(CallbackTest, RecognitionsLandInTheirFolderUnderTheirNameAndRaiseTheAlarmLocally) {
    host.UseLocalKind();
    const QString normal = Recognise("36.6", 1);
    EXPECT_EQ(FilesUnder(Norm()), QStringList{"2022-04-18 09-05-07 _ 36.6.jpg"});
    EXPECT_EQ(ReadAll(Norm() + "/2022-04-18 09-05-07 _ 36.6.jpg"), ReadAll(normal));
    EXPECT_FALSE(ReadAll(normal).isEmpty());
    EXPECT_FALSE(AlarmShown());

    const QString raised = Recognise("38.1", 2);
    EXPECT_EQ(FilesUnder(Warn()), QStringList{"2022-04-18 09-05-07 _ 38.1.jpg"});
    EXPECT_EQ(ReadAll(Warn() + "/2022-04-18 09-05-07 _ 38.1.jpg"), ReadAll(raised));
    ASSERT_TRUE(AlarmShown());
    EXPECT_EQ(handler->AlarmWindow().RzLabel2->text(), "Проходная");
    EXPECT_EQ(handler->AlarmWindow().RzLabel3->text(), "38.1");
    EXPECT_EQ(host.calls, QStringList{"RestoreIfMinimised"});
    EXPECT_EQ(host.logToggles, 2);
}

// Each slash, carriage return and line feed becomes '_' in the file name, so
// "../../../../escaped\r\n" gives ".._.._.._.._escaped__", while the label shows the text
// unchanged.
TEST_F(CallbackTest, AHostileTemperatureTextStaysInsideThePhotoFolder) {
    host.UseLocalKind();
    Recognise("../../../../escaped\r\n", 2);
    const QStringList all = FilesUnder(host.dir.path());
    EXPECT_TRUE(all.contains("Logs/Photo_Warn/2022-04-18 09-05-07 _ .._.._.._.._escaped__.jpg")) << all.join(", ").toStdString();
    for (const QString& f : all)
        EXPECT_TRUE(f.startsWith("Logs/")) << f.toStdString();
    EXPECT_EQ(handler->AlarmWindow().RzLabel3->text(), "../../../../escaped\r\n");
}

TEST_F(CallbackTest, WithoutPhotoLoggingNothingIsFetchedAndNoAlarm) {
    host.UseLocalKind();
    host.controls.RzCheckBox17->setChecked(false);
    Recognise("38.5", 2);
    EXPECT_TRUE(FilesUnder(host.dir.path() + "/Logs").isEmpty());
    EXPECT_FALSE(AlarmShown());
    // The indicator still flips once even though no photo is fetched.
    EXPECT_EQ(host.logToggles, 1);
}

TEST_F(CallbackTest, OtherKindsOnlyChooseTheFolderAndNoObjectMeansNoAlarm) {
    // With no integration object the photo is still filed and no alarm is raised; the clock then
    // moves one second so that the second name differs.
    Recognise("38.5", 2);  // settings not applied yet
    host.integration = std::make_shared<TZvFaceIntegrationDriver>(TFdDriverType::FdPerco, host.sql.opener());
    handler->Now = [] { return QDateTime(QDate(2022, 4, 18), QTime(9, 5, 8)); };
    Recognise("38.6", 2);
    EXPECT_EQ(FilesUnder(Warn()),
              (QStringList{"2022-04-18 09-05-07 _ 38.5.jpg", "2022-04-18 09-05-08 _ 38.6.jpg"}));
    EXPECT_FALSE(AlarmShown());
    EXPECT_TRUE(host.calls.isEmpty());
}

TEST_F(CallbackTest, AnUnknownSenderOnlyFlipsTheLogIndicator) {
    host.UseLocalKind();
    // InitGrid removes both rows, so only a foreign address is known and the terminal's post finds
    // no row.
    host.grid->InitGrid();
    host.grid->UpdateGridRow(Row("127.0.0.50", "Другой"), false, true);
    Recognise("38.5", 2);
    EXPECT_EQ(host.logToggles, 1);
    EXPECT_TRUE(FilesUnder(host.dir.path() + "/Logs").isEmpty());
    EXPECT_FALSE(AlarmShown());
}

TEST_F(CallbackTest, HeartbeatUpdatesTheRowOfItsIp) {
    sim.AddPerson("7", "Иванов И.");
    QSignalSpy handled(handler.get(), &TCallbackHandler::Handled);
    ASSERT_TRUE(sim.PostHeartbeat());
    ASSERT_TRUE(handled.wait(5000));
    const TTerminalGrid& g = *host.grid;
    const TGridCols& k = g.GridCols;
    ASSERT_EQ(g.rowCount(), 2);
    // The simulator holds one person and no face, giving "1" and "0" in row 1.
    EXPECT_EQ(g.CellText(1, k.personCount), "1");
    EXPECT_EQ(g.CellText(1, k.faceCount), "0");
    EXPECT_EQ(g.CellText(1, k.version), "GD-V6.23");
    EXPECT_EQ(g.CellText(1, k.deviceKey), "84E0F42A6B1C2D3E");
    EXPECT_EQ(g.CellText(1, k.info), DriverInfoUpdatedText(QDateTime(QDate(2022, 4, 18), QTime(9, 5, 7))));
    EXPECT_TRUE(g.CellText(1, k.info).startsWith("Обновлено "));
    EXPECT_EQ(g.CellText(1, k.name), "Проходная");
    EXPECT_EQ(g.CellText(0, k.version), "");
    EXPECT_EQ(host.logToggles, 0);
}

struct DirectCase {
    const char* name;
    TFdCallBackType kind;
    const char* body;
    int toggles;
    // `toggles` is the expected count of indicator flips and `alarm` whether the alarm window ends
    // up shown.
    const char* version0;  // version cell of the first row afterwards
    bool alarm = false;
};

class DirectPosts : public CallbackTest, public ::testing::WithParamInterface<DirectCase> {};

// Posts handed to the handler as the server would, with bodies no terminal sends.
TEST_P(DirectPosts, ChangeOnlyWhatTheyShould) {
    const DirectCase c = GetParam();
    host.UseLocalKind();
    // Called directly, bypassing the server, always as if sent from kTermIp.
    handler->FdCallBack(c.kind, kTermIp, TFdCallBackData(QByteArray(c.body)), {});
    handler->Downloader().WaitForDone();
    // Queued work that the call started is run before the checks.
    QCoreApplication::processEvents();
    EXPECT_EQ(host.logToggles, c.toggles);
    EXPECT_EQ(host.grid->CellText(0, host.grid->GridCols.version), QString::fromUtf8(c.version0));
    // No case changes the sender's own row or adds a row, and none writes under Logs.
    EXPECT_EQ(host.grid->CellText(1, host.grid->GridCols.version), "");
    EXPECT_EQ(host.grid->rowCount(), 2);
    EXPECT_TRUE(FilesUnder(host.dir.path() + "/Logs").isEmpty());
    EXPECT_EQ(AlarmShown(), c.alarm);
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, DirectPosts,
    ::testing::Values(
        DirectCase{"HeartbeatOfAnotherIp", TFdCallBackType::DeviceHeartBeat, R"({"ip":"127.0.0.9","version":"V9"})",
                   0, "V9"},
        DirectCase{"HeartbeatWithoutIp", TFdCallBackType::DeviceHeartBeat, R"({"version":"V9"})", 0, ""},
        // Not UTF-8: read in the local code page (here UTF-8, with a replacement character), not refused.
        DirectCase{"HeartbeatNotUtf8", TFdCallBackType::DeviceHeartBeat, "{\"ip\":\"127.0.0.9\",\"version\":\"V\xC0\"}",
                   0, "V\xEF\xBF\xBD"},
        DirectCase{"HeartbeatOfUnknownIp", TFdCallBackType::DeviceHeartBeat, R"({"ip":"10.1.1.1","version":"V9"})", 0,
                   ""},
        DirectCase{"HeartbeatNotAnObject", TFdCallBackType::DeviceHeartBeat, "42", 0, ""},
        DirectCase{"RecognitionNotAnObject", TFdCallBackType::IdentifyCallBack, "\"text\"", 1, ""},
        DirectCase{"RecognitionNotJson", TFdCallBackType::IdentifyCallBack, "<html>", 1, ""},
        DirectCase{"RecognitionEscapingPath", TFdCallBackType::IdentifyCallBack,
                   R"({"path":"/x/IdentifyRecords/../../../etc/passwd","temperature":"38","temperatureState":2})", 1,
                   "", true},
        DirectCase{"Event", TFdCallBackType::EventCallBack, R"({"ip":"127.0.0.9","version":"V9"})", 0, ""},
        DirectCase{"ImgReg", TFdCallBackType::ImgRegCallBack, R"({"ip":"127.0.0.9","version":"V9"})", 0, ""},
        DirectCase{"CardReg", TFdCallBackType::CardRegCallBack, R"({"ip":"127.0.0.9","version":"V9"})", 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the alarm window ----

TEST(AlarmWindow, LooksAsDesignedAndWaitsTenSeconds) {
    // A default window has a 10 s timer that starts only when an alarm is shown.
    TForm3 w;
    EXPECT_EQ(w.windowTitle(), "Измерение температуры");
    EXPECT_EQ(w.size(), QSize(365, 164));
    EXPECT_EQ(w.RzLabel1->text(), "Измерение температуры на терминале:");
    EXPECT_EQ(w.Timer1->interval(), 10000);
    EXPECT_FALSE(w.Timer1->isActive());
    EXPECT_FALSE(w.isModal());
}

TEST(AlarmWindow, ASecondAlarmReplacesTheTextsAndStartsTheTimeAgain) {
    constexpr int kAlarm = 1000;
    // The second argument sets the alarm time to 1000 ms.
    TForm3 w(nullptr, kAlarm);
    QElapsedTimer clock;
    clock.start();
    w.ShowAlarm("Вход", "38.0");
    ASSERT_TRUE(w.isVisible());
    EXPECT_TRUE(w.Timer1->isActive());
    QTest::qWait(600);
    const int firstLeft = w.Timer1->remainingTime();
    const qint64 rearmed = clock.elapsed();
    // Shown again after about 600 ms, when about 400 ms were left, the timer restarts at its full
    // time.
    w.ShowAlarm("", "39.1");
    EXPECT_EQ(w.RzLabel2->text(), "");
    EXPECT_EQ(w.RzLabel3->text(), "39.1");
    // The whole time again, not what the first alarm had left, however long the wait above took.
    EXPECT_GT(w.Timer1->remainingTime(), firstLeft);
    QTRY_VERIFY_WITH_TIMEOUT(!w.isVisible(), 30000);
    // A 50 ms margin allows for timer coarseness.
    EXPECT_GE(clock.elapsed(), rearmed + kAlarm - 50);
    EXPECT_FALSE(w.Timer1->isActive());
}

TEST(AlarmWindow, ClosingByHandStopsTheTimer) {
    TForm3 w;
    w.ShowAlarm("Вход", "38.0");
    w.close();
    EXPECT_FALSE(w.Timer1->isActive());
}

}  // namespace

// QApplication is needed because the handler and the alarm window create widgets.
int main(int argc, char** argv) {
    return zv::test::RunTestsWithCurl<QApplication>(argc, argv);
}
