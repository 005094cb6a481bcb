// The terminal list kept beside the settings: it outlives the program, belongs
// to the database it was read from, and a damaged copy is named and ignored.
// And the program started while its ACS database (Bastion-2 on the real
// PostgreSQL server, through a relay) cannot be reached: the kept list fills
// the grid, a simulated terminal's recognition and heartbeat take the whole
// road through the real callback server to the photo folder and the grid, an
// address in no list stays ignored, and the database's own list replaces the
// kept one once it answers.
#include "Bast2Fixture.h"
#include "CallbackHandler.h"
#include "CurlTestMain.h"
#include "DialogScript.h"
#include "Form1Handlers.h"
#include "KeptTerminals.h"
#include "KindDbCases.h"
#include "Logger.h"
#include "MainWindow.h"
#include "PhotoDownloader.h"
#include "SettingsControls.h"
#include "SettingsFile.h"
#include "TcpRelay.h"
#include "TerminalGrid.h"
#include "ZvFaceDriver.h"
#include "WindowTestSupport.h"
#include "ZvFaceDriverHttpServer.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>

using namespace zv;
using zv::test::WaitUntil;

namespace {

// Occurrences of part in text; the tests use it to check that a message was written exactly once.
int Count(const QString& text, const QString& part) {
    return int(text.count(part));
}

// Settings naming a Bastion-2 database on a fixed server; only the kind, server and database are
// set, which is what a kept list is matched on.
TIntegrationSettings Database(const QString& name) {
    TIntegrationSettings s;
    s.DriverType = TFdDriverType::Fdbast2;
    s.Server = QStringLiteral("10.0.0.5");
    s.Database = name;
    return s;
}

// ---- the file ----

class KeptTerminalsFile : public ::testing::Test {
protected:
    // The folder may not exist yet; Write creates it before writing.
    QString File() const { return TKeptTerminals::FileIn(tmp.path() + "/data"); }
    QString ErrorLog() const { return test::ReadText(log.ErrorLogFile()); }
    void Write(const QByteArray& bytes) {
        QDir().mkpath(tmp.path() + "/data");
        QFile f(File());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    QTemporaryDir tmp;
    // Declared after tmp, so tmp already has its path when the logger is built.
    TLogger log{tmp.path() + "/Logs"};
};

TEST_F(KeptTerminalsFile, OutlivesTheProgramForItsOwnDatabaseOnly) {
    // Names that hold " = " or are empty must come back unchanged.
    const QStringList lines{"10.0.0.7=Проходная", "10.0.0.8=Склад = 2", "10.0.0.9="};
    {
        TKeptTerminals kept(File(), log);
        // No file yet: nothing kept for any database.
        EXPECT_TRUE(kept.For(Database("acs")).isEmpty());
        kept.Keep(Database("acs"), lines);
        EXPECT_TRUE(kept.Saved());
    }
    // A new object reads back what the first one wrote.
    TKeptTerminals kept(File(), log);
    EXPECT_EQ(kept.For(Database("acs")), lines);
    TIntegrationSettings otherKind = Database("acs");
    otherKind.DriverType = TFdDriverType::FdSigur;
    TIntegrationSettings otherServer = Database("acs");
    otherServer.Server = "10.0.0.6";
    // A different database name, kind or server each gives an empty list.
    for (const TIntegrationSettings& other : {Database("other"), otherKind, otherServer})
        EXPECT_TRUE(kept.For(other).isEmpty());
    // Who connects, and how, is not the database's identity.
    TIntegrationSettings otherUser = Database("acs");
    otherUser.UserName = "operator";
    EXPECT_EQ(kept.For(otherUser), lines);
    // Nothing was logged on the way.
    EXPECT_EQ(ErrorLog(), QString());
}

TEST_F(KeptTerminalsFile, ADamagedCopyIsNamedIgnoredAndReplacedWhole) {
    const struct {
        const char* what;
        QByteArray bytes;
        bool folder = false;
    } cases[] = {
        {"cut short", R"({"Kind":9,"Server":"10.0.0.5","Database":"acs","Database2":"","Terminals":[{"IP":"10.)"},
        {"not an object", R"([{"IP":"10.0.0.7","Name":"x"}])"},
        {"empty", ""},
        {"a terminal without an address", R"({"Kind":9,"Server":"10.0.0.5","Database":"acs","Database2":"",
                                              "Terminals":[{"IP":"","Name":"x"}]})"},
        {"a member of another type", R"({"Kind":"9","Server":"10.0.0.5","Database":"acs","Database2":"",
                                         "Terminals":[]})"},
        {"a folder", {}, true},
    };
    // Each case first clears whatever stands at the path, file or folder, so cases do not leak
    // into each other.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(File());
        QDir(File()).removeRecursively();
        if (c.folder)
            ASSERT_TRUE(QDir().mkpath(File()));
        else
            Write(c.bytes);
        const QString before = ErrorLog();
        TKeptTerminals kept(File(), log);
        EXPECT_TRUE(kept.For(Database("acs")).isEmpty());
        // Only the log text written by this construction.
        const QString said = ErrorLog().mid(before.size());
        // The damaged file is named exactly once, in native separators.
        EXPECT_EQ(Count(said, QDir::toNativeSeparators(File())), 1) << said.toStdString();
        EXPECT_TRUE(said.contains("не используется")) << said.toStdString();
        // With a folder at the path, rewriting is not checked.
        if (c.folder)
            continue;
        kept.Keep(Database("acs"), {"10.0.0.7=Вход"});
        // Keep writes the whole file again, and a fresh reader sees just the new list.
        EXPECT_EQ(TKeptTerminals(File(), log).For(Database("acs")), QStringList{"10.0.0.7=Вход"});
    }
}

TEST_F(KeptTerminalsFile, AFailedWriteIsSaidOnceAndDoneAtTheNextChange) {
    // The settings folder cannot be made: a file stands in its place.
    const QString blocked = tmp.path() + "/blocked";
    QFile f(blocked);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    // The list's folder would have to sit inside a plain file, so every save fails.
    const QString file = TKeptTerminals::FileIn(blocked);
    TKeptTerminals kept(file, log);
    kept.Keep(Database("acs"), {"10.0.0.7=Вход"});
    EXPECT_FALSE(kept.Saved());
    kept.Keep(Database("acs"), {"10.0.0.7=Вход", "10.0.0.8=Выход"});
    EXPECT_FALSE(kept.Saved());
    // Two failed saves give a single log entry.
    EXPECT_EQ(Count(ErrorLog(), "Не удалось сохранить список терминалов"), 1) << ErrorLog().toStdString();
    // What is in memory still serves.
    EXPECT_EQ(kept.For(Database("acs")).size(), 2);

    ASSERT_TRUE(QFile::remove(blocked));
    // With the blocking file gone, the next Keep saves.
    kept.Keep(Database("acs"), {"10.0.0.7=Вход", "10.0.0.8=Выход"});
    EXPECT_TRUE(kept.Saved());
    EXPECT_EQ(TKeptTerminals(file, log).For(Database("acs")).size(), 2);
}

// ---- the program without its database ----

const QString kIp = QStringLiteral("127.0.0.131");
// Addresses of a terminal in no list and of a terminal added to the database later.
const QString kStrangerIp = QStringLiteral("127.0.0.132");
const QString kNewIp = QStringLiteral("127.0.0.133");

class KeptListProgram : public ::testing::Test {
protected:
    // Skips or fails when no PostgreSQL server is available.
    void SetUp() override {
        QString why;
        db = zv::testing::TBast2Fixture::Create(false, &why);
        if (!db)
            ZV_SKIP_OR_FAIL_NO_SERVER(why);
        // The service tables and the terminal, straight to the server.
        acs = std::make_unique<TZvFaceIntegrationDriver>(db->DriverType());
        QString msg;
        bool need = false;
        ASSERT_TRUE(acs->CheckBd(db->Server(), db->Database(), {}, db->UserName(), db->Password(), msg, need));
        ASSERT_TRUE(acs->BDConfig());
        ASSERT_TRUE(acs->AddDriver(kIp));
        ASSERT_TRUE(acs->UpdDriver({kIp, QStringLiteral("Проходная")}));
        // Takes a free local port and releases it when SetUp ends. The window's opener always
        // points there, and the relay can listen there again each time it is started.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    }

    void StartRelay() {
        const zv::testing::TestServer s = zv::testing::TestServerOf(zv::testing::TestEngine::PostgreSql);
        relay = std::make_unique<test::TTcpRelay>("127.0.0.1", port, s.host.toStdString(), s.port);
        ASSERT_TRUE(relay->Listening());
    }

    // Window options whose database connection goes through the relay's port.
    TForm1Options Options(int startDelayMs) { return test::WindowOptions(tmp, test::RelayOpener(port), startDelayMs); }

    QString ErrorLog() const { return test::ReadText(w->Logger().ErrorLogFile()); }

    std::unique_ptr<zv::testing::TBast2Fixture> db;
    std::unique_ptr<TZvFaceIntegrationDriver> acs;
    quint16 port = 0;
    std::unique_ptr<test::TTcpRelay> relay;
    QTemporaryDir tmp;
    std::unique_ptr<TForm1> w;
};

TEST_F(KeptListProgram, StartedWithItsDatabaseDownItTakesTheKeptTerminalsRecognitions) {
    // Two loopback addresses, so both simulated terminals can use port 8090 and the downloader's
    // FTP port.
    sim::TerminalSim terminal(
        {.ip = kIp.toStdString(), .port = 8090, .ftp = true, .ftpPort = TPhotoDownloader::kFtpPort});
    ASSERT_TRUE(terminal.Start()) << test::TerminalPortClash(kIp.toStdString());
    sim::TerminalSim stranger(
        {.ip = kStrangerIp.toStdString(), .port = 8090, .ftp = true, .ftpPort = TPhotoDownloader::kFtpPort});
    ASSERT_TRUE(stranger.Start()) << test::TerminalPortClash(kStrangerIp.toStdString());

    // A first run reads the list from the database; its settings are saved.
    StartRelay();
    // The hour-long start delay keeps the window from applying settings by itself; the save click
    // applies them here.
    w = std::make_unique<TForm1>(Options(3600 * 1000));
    {
        test::FillConnection(*w, db->DriverType(), db->Server(), db->Database(), db->UserName(), db->Password());
        w->Controls().RzCheckBox17->setChecked(true);
        QSignalSpy applied(w.get(), &TForm1::SettingsApplied);
        w->BtSaveSettClick();
        // Exactly one apply, and it succeeded, with the one terminal in the grid.
        ASSERT_EQ(applied.size(), 1);
        ASSERT_TRUE(applied[0][0].toBool()) << ErrorLog().toStdString();
        ASSERT_EQ(w->Grid().rowCount(), 1);
        // The grid's background work and the worker are stopped before the window is destroyed.
        w->Grid().WaitForBackground();
        w->StopWorker();
    }
    w.reset();

    // Started again while nothing answers at the database's address.
    relay.reset();
    w = std::make_unique<TForm1>(Options(100));
    int failures = 0;
    // Each failed apply counts; two of them show the window has retried while the test waits.
    QObject::connect(w.get(), &TForm1::SettingsApplied, w.get(), [&](bool ok) { failures += !ok; });
    ASSERT_TRUE(WaitUntil([&] { return failures >= 2; }, 60000)) << ErrorLog().toStdString();
    EXPECT_TRUE(w->ApplyRetryPending());
    ASSERT_EQ(w->Grid().rowCount(), 1);
    EXPECT_EQ(w->Grid().RowIp(0), kIp);
    EXPECT_EQ(w->Grid().RowName(0), QStringLiteral("Проходная"));
    // The row comes from the kept list and is marked so.
    EXPECT_EQ(w->Grid().CellText(0, w->Grid().GridCols.info), TKeptTerminals::RowText());
    // The status joins the retry text for one attempt with the kept-list text.
    EXPECT_EQ(w->Status(), TForm1::ApplyRetryText(1) + "; " + TKeptTerminals::StatusText());
    EXPECT_EQ(Count(ErrorLog(), "по сохранённому списку"), 1) << ErrorLog().toStdString();

    // The terminals post to this window's server (its port is its own here).
    for (const QString& ip : {kIp, kStrangerIp}) {
        TZvFaceDriver client(3000);
        client.SetDrviverIp(ip);
        ASSERT_TRUE(client.SetIdentifyCallBack("127.0.0.1", false, w->ZvFaceServer()->Port()));
        ASSERT_TRUE(client.SetDeviceHeartBeat("127.0.0.1", w->ZvFaceServer()->Port()));
    }
    TCallbackHandler& callbacks = w->Handlers().Callbacks();
    QStringList handled;
    // Handled fires for every finished callback, ignored ones included, so it shows when the
    // stranger's post has been dealt with.
    QObject::connect(&callbacks, &TCallbackHandler::Handled, w.get(),
                     [&](TFdCallBackType, const QString& ip) { handled << ip; });
    // The log indicator changes when a recognition is handled.
    const bool indicator = w->LogIndicator();
    ASSERT_TRUE(terminal.PostRecognition("p1", "38.4", 2));
    ASSERT_TRUE(WaitUntil([&] { return !QDir(w->FdirWarn()).entryList(QDir::Files).isEmpty(); }, 20000));
    const QStringList photos = QDir(w->FdirWarn()).entryList(QDir::Files);
    ASSERT_EQ(photos.size(), 1);
    // The saved photo's name ends with the value the terminal posted.
    EXPECT_TRUE(photos[0].endsWith(" _ 38.4.jpg")) << photos[0].toStdString();
    EXPECT_NE(w->LogIndicator(), indicator);
    terminal.AddPerson("7", "Иванов И.");
    ASSERT_TRUE(terminal.PostHeartbeat());
    // After the heartbeat, the grid shows the one person now on the terminal.
    EXPECT_TRUE(WaitUntil([&] { return w->Grid().CellText(0, w->Grid().GridCols.personCount) == "1"; }, 10000));

    // An address in no list stays ignored.
    ASSERT_TRUE(stranger.PostRecognition("p2", "38.9", 2));
    ASSERT_TRUE(WaitUntil([&] { return handled.contains(kStrangerIp); }, 10000));
    // Any download the stranger's post could have started is finished before the photo folder is
    // counted.
    callbacks.Downloader().WaitForDone();
    EXPECT_EQ(QDir(w->FdirWarn()).entryList(QDir::Files).size(), 1);
    EXPECT_EQ(w->Grid().rowCount(), 1);

    // The database answers again: its own list, changed meanwhile, takes over.
    ASSERT_TRUE(acs->AddDriver(kNewIp));
    StartRelay();
    ASSERT_TRUE(WaitUntil([&] { return w->WorkerRunning(); }, 30000)) << ErrorLog().toStdString();
    // The database's list of two replaces the kept one, with neither row marked as kept.
    ASSERT_EQ(w->Grid().rowCount(), 2);
    for (int r = 0; r < 2; ++r)
        EXPECT_NE(w->Grid().CellText(r, w->Grid().GridCols.info), TKeptTerminals::RowText());
    EXPECT_FALSE(w->Status().contains(TKeptTerminals::StatusText())) << w->Status().toStdString();
    EXPECT_EQ(Count(ErrorLog(), TForm1::ApplyRestoredText()), 1);
    TIntegrationSettings s = TIntegrationSettings::FromControls(w->Controls());
    // The kept file now holds the database's two terminals for the current settings.
    EXPECT_EQ(TKeptTerminals(TKeptTerminals::FileIn(w->Paths().SettingsDir()), w->Logger()).For(s).size(), 2);
    w->Grid().WaitForBackground();
    w->StopWorker();
}

}  // namespace

// libcurl's global set-up wraps a QApplication, since the tests build windows.
int main(int argc, char** argv) {
    return zv::test::RunTestsWithCurl<QApplication>(argc, argv);
}
