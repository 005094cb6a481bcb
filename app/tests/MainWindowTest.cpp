// The main window without an ACS database: how it comes up, what it does with
// what the terminals post, a callback port that is taken, and closing.
#include "AppTestSupport.h"
#include "DialogScript.h"
#include "Form1Handlers.h"
#include "Logger.h"
#include "SettingsControls.h"
#include "SettingsFile.h"
#include "ShutdownSignals.h"
#include "TestFiles.h"
#include "TerminalCommands.h"
#include "TerminalGrid.h"
#include "MainWindow.h"
#include "WhenShown.h"
#include "ZvFaceDriver.h"
#include "ZvFaceDriverHttpServer.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTcpServer>
#include <QTest>
#include <QtTest/qtestspontaneevent.h>
#include <QWheelEvent>

#include <csignal>
#include <optional>
#include <string>

#include <unistd.h>

using namespace zv;
using zv::test::PathsIn;
using zv::test::WaitUntil;
using zv::test::WhenShown;

namespace {

// Every test gets its own temporary folders for the program, its data and its settings.
class MainWindowTest : public ::testing::Test {
protected:
    // A window on temporary folders whose start-up apply does not come by itself.
    TForm1Options Options() {
        TForm1Options o;
        o.paths = PathsIn(tmp);
        o.callbackPort = 0;
        o.callbackHost = QStringLiteral("127.0.0.1");
        // One hour, longer than any test runs.
        o.startDelayMs = 3600 * 1000;
        return o;
    }

    // Starts from the presets of a new settings file, applies the edit and writes the file the
    // window reads, so it must be called before the window is constructed.
    void WriteSettings(const std::function<void(TConf&)>& edit) {
        auto conf = TSettingsFile::NewConf();
        edit(*conf);
        TSettingsFile::WriteFile(PathsIn(tmp).SettingsFile(), *conf);
    }

    static void AddRows(TForm1& w, std::initializer_list<const char*> ips) {
        for (const char* ip : ips) {
            TDriverInfo row;
            row.ip = ip;
            w.Grid().UpdateGridRow(row, false, true);
        }
    }

    // An integration object of the local kind, connected as an apply leaves it:
    // the commands that need the database take it as answering.
    static void Connect(TForm1& w) {
        // The local kind needs no connection parameters, so CheckBd with empty ones succeeds and
        // leaves the object as an apply would.
        auto local = std::make_shared<TZvFaceIntegrationDriver>(TFdDriverType::FdNone);
        QString msg;
        bool need = false;
        ASSERT_TRUE(local->CheckBd({}, {}, {}, {}, {}, msg, need));
        w.SetIntegration(local);
        w.SetDbIndicator(true);
    }

    // Registers the click before the call that opens the question, because that call does not
    // return until the question is answered.
    static void Answer(const char* button) {
        WhenShown([button](QWidget* d) { d->findChild<QPushButton*>(button)->click(); });
    }

    QTemporaryDir tmp;
};

TEST_F(MainWindowTest, ComesUpWithNothingConnectedAndTheCommandsInPlace) {
    WriteSettings([](TConf& c) { c.LocAdr = "127.0.0.1"; });
    TForm1 w(Options());
    const TSettingsControls& c = w.Controls();

    // Only the photo folder may be chosen until the settings are applied.
    for (QWidget* x : std::initializer_list<QWidget*>{c.EdServer, c.EdBd, c.EdBdAdd, c.EdBdLogin, c.EdBdPass,
                                                      c.CmbDriverType, c.CmbLocalIp, w.ui.BtSaveSett,
                                                      w.ui.BtDellInfoFromBd, w.ui.BtAddFace, w.ui.BtEditSett,
                                                      w.ui.RzBitBtn10, w.ui.RzBitBtn12, w.ui.RzBitBtn13})
        EXPECT_FALSE(x->isEnabled()) << x->objectName().toStdString();
    EXPECT_TRUE(w.ui.RzBitBtn2->isEnabled());
    EXPECT_EQ(w.Integration(), nullptr);
    EXPECT_FALSE(w.WorkerRunning());

    // LocAdr from the settings is selected, and the loopback address is the list's last item.
    EXPECT_EQ(c.CmbLocalIp->currentText(), "127.0.0.1");
    EXPECT_EQ(c.CmbLocalIp->itemText(c.CmbLocalIp->count() - 1), "127.0.0.1");
    // The photo folders are created under Logs when the window is built, before any apply.
    for (const QString& dir : {w.Fcurdir(), w.FdirNorm(), w.FdirWarn()})
        EXPECT_TRUE(QDir(dir).exists()) << dir.toStdString();
    EXPECT_EQ(w.FdirNorm(), PathsIn(tmp).programDir + "/Logs/Photo_Norm");
    EXPECT_EQ(w.FdirWarn(), PathsIn(tmp).programDir + "/Logs/Photo_Warn");

    // The places the commands are bound to, by name and caption.
    const std::pair<const char*, const char*> actions[] = {
        {"BtChackAll", "Выбрать все"},     {"BtUnChackAll", "Отменить выбор"},  {"BtSyncDriver", "Синхронизировать"},
        {"BtUpdateDriver", "Обновить"},    {"BtDelDriver", "Удалить"},          {"BtInfoDriver", "Информ."},
        {"BtClearDriver", "Очистить"},     {"BtRestartDriver", "Перезагр."},    {"BtClearCongDriver", "Сбросить конф."},
        {"BtSetTimeDriver", "Задать время"}, {"RzToolButton6", "Фото норм."},   {"RzToolButton11", "Фото трев."},
        {"N1", "Запросить конфиг."},       {"WEB1", "Запросить CallBacks"},     {"N2", "Отправить команду реле"},
        {"RS2321", "Отправить код в RS232"}, {"Wiegand1", "Отправить код в Wiegand"},
        {"WEB2", "Открыть WEB интерфейс"}, {"N3", "Сохранить лог"},
    };
    for (const auto& [name, text] : actions) {
        const auto* a = w.findChild<QAction*>(name);
        ASSERT_NE(a, nullptr) << name;
        EXPECT_EQ(a->text(), QString::fromUtf8(text));
    }
    // The two photo buttons appear only after an apply, as the next test checks.
    EXPECT_FALSE(w.ui.RzToolButton6->isVisible());
    EXPECT_FALSE(w.ui.RzToolButton11->isVisible());
    EXPECT_TRUE(w.ui.GrpService->isHidden());
    EXPECT_TRUE(w.ui.GrpNetwork->isHidden());
    EXPECT_EQ(w.ui.GrpIntegration->title(), "Расширенные настройки интеграции");
    for (TGlyphStatus* g : {w.ui.RzGlyphStatus1, w.ui.RzGlyphStatus2, w.ui.RzGlyphStatus3})
        EXPECT_FALSE(g->isEnabled());
    EXPECT_EQ(w.ui.RzGlyphStatus2->text(), "База данных:");
}

TEST_F(MainWindowTest, StartUpAppliesTheSettingsAfterTheDelay) {
    for (const bool hidden : {false, true}) {
        SCOPED_TRACE(hidden ? "start minimised" : "no settings file");
        // Removing the data folder lets the second pass start from its own settings file and not
        // from the one the first pass's apply wrote.
        QDir(PathsIn(tmp).appDataDir).removeRecursively();
        if (hidden)
            WriteSettings([](TConf& c) { c.HideOnStart = true; });
        TForm1Options o = Options();
        o.startDelayMs = 100;
        TForm1 w(o);
        w.show();
        // Records whether the window was already minimised when the apply was reported, which
        // shows that HideOnStart takes effect before it.
        bool minimisedBefore = false;
        std::optional<bool> applied;
        QObject::connect(&w, &TForm1::SettingsApplied, [&](bool ok) {
            applied = ok;
            minimisedBefore = w.isMinimized();
        });
        ASSERT_TRUE(WaitUntil([&] { return applied.has_value(); }));
        EXPECT_TRUE(*applied);
        EXPECT_EQ(minimisedBefore, hidden);

        // The local terminal list next to the program.
        EXPECT_EQ(w.Controls().CmbDriverType->currentIndex(), 0);
        EXPECT_EQ(w.Controls().EdBd->text(), QDir::toNativeSeparators(PathsIn(tmp).programDir + "/ZvFace.db"));
        EXPECT_TRUE(QFile::exists(PathsIn(tmp).programDir + "/ZvFace.db"));
        EXPECT_TRUE(QFile::exists(PathsIn(tmp).SettingsFile()));
        EXPECT_NE(w.Integration(), nullptr);
        EXPECT_TRUE(w.WorkerRunning());
        EXPECT_TRUE(w.ui.RzGlyphStatus2->isEnabled());
        EXPECT_TRUE(w.ui.RzToolButton6->isVisible());
        EXPECT_TRUE(w.ui.RzToolButton11->isVisible());
        EXPECT_TRUE(w.ui.BtEditSett->isEnabled());
        EXPECT_TRUE(w.ui.BtAddFace->isEnabled());
        EXPECT_FALSE(w.ui.BtSaveSett->isEnabled());
        EXPECT_FALSE(w.Controls().EdBd->isEnabled());

        // Edit mode stops the worker and unlocks the settings, but keeps the integration object.
        w.BtEditSettClick();
        EXPECT_FALSE(w.WorkerRunning());
        EXPECT_TRUE(w.ui.BtSaveSett->isEnabled());
        EXPECT_TRUE(w.Controls().EdBd->isEnabled());
        EXPECT_FALSE(w.ui.BtEditSett->isEnabled());
        EXPECT_TRUE(w.Status().isEmpty());
        EXPECT_TRUE(w.Grid().EditMode());
        EXPECT_NE(w.Integration(), nullptr) << "kept until the next apply";
        w.hide();
    }
}

TEST_F(MainWindowTest, ADamagedSettingsFileOutlivesTheStartUpApply) {
    // Cut short while another program wrote it: the ACS settings are in it.
    const QByteArray damaged = R"({"driverType":1,"baseName":"C:\\SCD17K.FDB","login":"SYSDBA","pass":"secret","wTy)";
    test::WriteAll(PathsIn(tmp).SettingsFile(), damaged);
    TForm1Options o = Options();
    o.startDelayMs = 100;
    TForm1 w(o);
    std::optional<bool> applied;
    QObject::connect(&w, &TForm1::SettingsApplied, [&](bool ok) { applied = ok; });
    ASSERT_TRUE(WaitUntil([&] { return applied.has_value(); }));

    // The presets were applied and written; what the file held is kept beside it.
    TConf now;
    QString why;
    // The file now reads as Loaded, so the apply rewrote it with the presets.
    EXPECT_EQ(TSettingsFile::ReadFile(PathsIn(tmp).SettingsFile(), now, why), TSettingsFile::ReadResult::Loaded);
    const QDir dir(PathsIn(tmp).SettingsDir());
    const QStringList kept = dir.entryList({"Config.zvf.damaged-*"}, QDir::Files);
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(test::ReadAll(dir.filePath(kept[0])), damaged);
    // Memo2 names the kept copy by its native path.
    EXPECT_TRUE(w.ui.Memo2->toPlainText().contains(QDir::toNativeSeparators(dir.filePath(kept[0]))));
}

TEST_F(MainWindowTest, AnAddressIsPickedFromTheListNeverTyped) {
    TForm1 w(Options());
    w.BtEditSettClick();
    QComboBox* list = w.Controls().CmbLocalIp;
    // A non-editable combo box would jump to an item matching typed keys; the item inserted here
    // matches "10.9", so an unchanged selection shows that typing picks nothing.
    list->insertItem(0, "10.9.9.9");
    list->setCurrentIndex(list->count() - 1);
    const QString before = list->currentText();
    QTest::keyClicks(list, "10.9");
    EXPECT_EQ(list->currentText(), before);
}

// One notch of the wheel over the widget under the pointer, as the window system delivers it.
void TurnWheel(QWidget* under) {
    const QPointF pos(under->width() / 2.0, under->height() / 2.0);
    // An angle delta of -120 is one standard downward notch of the wheel.
    QWheelEvent e(pos, under->mapToGlobal(pos), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    // Only an event from the window system travels on to the parents when
    // ignored (sendEvent would mark it as the program's own).
    QSpontaneKeyEvent::setSpontaneous(&e);
    // Calling notify directly keeps the spontaneous mark that was set above.
    qApp->notify(under, &e);
}

TEST_F(MainWindowTest, TheWheelChangesOnlyAFocusedSettingAndOtherwiseScrollsTheSideBar) {
    TForm1 w(Options());
    w.resize(1000, 400);  // the side bar needs its scroll bar
    w.show();
    QApplication::setActiveWindow(&w);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    // The side bar's scroll area is found by its object name.
    QScrollBar* bar = w.findChild<QScrollArea*>("RzGroupBar1")->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    QSpinBox* score = w.Controls().AdvSpinEdit2;  // "Порог сравнения"
    QComboBox* distance = w.Controls().RzComboBox2;

    // Under the pointer but never clicked into: the side bar moves, the settings do not.
    TurnWheel(score->findChild<QLineEdit*>());
    // 80 is the threshold's value when the window comes up.
    EXPECT_EQ(score->value(), 80);
    // The ignored wheel event travelled up to the scroll area and moved the side bar.
    EXPECT_GT(bar->value(), 0);
    TurnWheel(distance);
    EXPECT_EQ(distance->currentIndex(), 0);
    EXPECT_FALSE(score->hasFocus() || distance->hasFocus()) << "the wheel gave a setting the focus";

    score->setFocus();
    ASSERT_TRUE(score->hasFocus());
    const int scrolled = bar->value();
    // Once the spin box has focus it takes the wheel, and the side bar stays where it was.
    TurnWheel(score->findChild<QLineEdit*>());
    EXPECT_NE(score->value(), 80);
    EXPECT_EQ(bar->value(), scrolled);
}

TEST_F(MainWindowTest, TakenCallbackPortAndCommandsBeforeTheFirstApplyGiveALogLineAtMost) {
    QTcpServer squatter;
    // The squatter holds a local port, so the window's event server cannot listen on it.
    ASSERT_TRUE(squatter.listen(QHostAddress::LocalHost));
    TForm1Options o = Options();
    o.callbackPort = squatter.serverPort();
    TForm1 w(o);
    ASSERT_NE(w.ZvFaceServer(), nullptr);
    EXPECT_FALSE(w.ZvFaceServer()->Active());
    ASSERT_TRUE(WaitUntil([&] { return w.ui.Memo1->toPlainText().contains("Сервер событий терминалов не запущен"); }));

    // No integration object yet: switches and name edits reach nothing.
    w.Controls().RzCheckBox14->toggle();
    w.Controls().RzCheckBox15->toggle();
    emit w.Grid().NameEdited(TDriver{"10.0.0.1", "Вход"});
    w.BtEditSettClick();
    EXPECT_EQ(w.Integration(), nullptr);
}

TEST_F(MainWindowTest, TerminalPostsReachTheUiThreadWithTheSendersAddress) {
    TForm1 w(Options());
    auto terminal = test::TerminalAt(31);
    ASSERT_TRUE(terminal);
    TZvFaceDriver client(3000);
    client.SetDrviverIp(QString::fromStdString(terminal->Ip()));
    // Points the simulated terminal's heartbeat at the window's event server.
    ASSERT_TRUE(client.SetDeviceHeartBeat("127.0.0.1", w.ZvFaceServer()->Port()));

    QString ip;
    QString data;
    Qt::HANDLE thread = nullptr;
    TFdCallBackType kind = TFdCallBackType::EventCallBack;
    // Without a context object the slot runs on the emitting thread, so the recorded thread shows
    // where CallBackReceived was emitted.
    QObject::connect(&w, &TForm1::CallBackReceived,
                     [&](TFdCallBackType k, const QString& from, const TFdCallBackData& d, const QStringList&) {
                         kind = k;
                         ip = from;
                         data = QString::fromUtf8(d.Utf8());
                         thread = QThread::currentThreadId();
                     });
    ASSERT_TRUE(terminal->PostHeartbeat());
    ASSERT_TRUE(WaitUntil([&] { return !ip.isEmpty(); }));
    EXPECT_EQ(kind, TFdCallBackType::DeviceHeartBeat);
    // The sender's address is the simulated terminal's loopback address.
    EXPECT_EQ(ip, "127.0.0.31");
    EXPECT_TRUE(data.contains("84E0F42A6B1C2D3E"));
    EXPECT_EQ(thread, QThread::currentThreadId());
}

TEST_F(MainWindowTest, ClosingAsksFirstThenStopsTheWorkerFreesTheServerAndSaves) {
    TForm1 w(Options());
    w.show();
    w.StartWorker();
    ASSERT_TRUE(w.WorkerRunning());

    Answer("No");
    // Answering "No" cancels the close: the worker and the server stay, and no settings file is
    // written.
    EXPECT_FALSE(w.close());
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(w.WorkerRunning());
    EXPECT_NE(w.ZvFaceServer(), nullptr);
    EXPECT_FALSE(QFile::exists(PathsIn(tmp).SettingsFile()));

    // Ticking this box before the confirmed close shows that the settings are saved on closing,
    // with HideOnStart set.
    w.Controls().CHbStartHude->setChecked(true);
    Answer("Yes");
    EXPECT_TRUE(w.close());
    EXPECT_FALSE(w.WorkerRunning());
    EXPECT_EQ(w.ZvFaceServer(), nullptr);
    EXPECT_EQ(w.Integration(), nullptr);
    TConf saved;
    QString why;
    ASSERT_EQ(TSettingsFile::ReadFile(PathsIn(tmp).SettingsFile(), saved, why), TSettingsFile::ReadResult::Loaded);
    EXPECT_TRUE(saved.HideOnStart);
}

// SIGTERM or SIGINT: closed as after "Yes", without asking; a question open
// at that moment, the closing one among them, is dismissed.
TEST_F(MainWindowTest, ASignalClosesWithoutAskingAndDismissesAnOpenQuestion) {
    for (const bool questionOpen : {false, true}) {
        SCOPED_TRACE(questionOpen ? "while the closing question is open" : "nothing open");
        // Each pass uses its own folder, so the settings-file check sees only this pass's save.
        QTemporaryDir folder;
        TForm1Options o = Options();
        o.paths = PathsIn(folder);
        TForm1 w(o);
        w.show();
        w.StartWorker();
        ASSERT_TRUE(w.WorkerRunning());
        if (questionOpen) {
            bool asked = false;
            WhenShown([&](QWidget*) {
                asked = true;
                // The signal arrives while the closing question is open; close() then returns true
                // even though nobody answered the question.
                w.CloseOnSignal();
            });
            EXPECT_TRUE(w.close());
            EXPECT_TRUE(asked);
        } else {
            // Records every dialog shown; an empty record means the signal closed the window
            // without asking anything.
            test::DialogScript dialogs;
            w.CloseOnSignal();
            ASSERT_TRUE(WaitUntil([&] { return !w.isVisible(); }, 5000));
            EXPECT_TRUE(dialogs.seen.isEmpty()) << dialogs.seen.join(" / ").toStdString();
        }
        EXPECT_FALSE(w.isVisible());
        EXPECT_FALSE(w.WorkerRunning());
        EXPECT_EQ(w.ZvFaceServer(), nullptr);
        EXPECT_TRUE(QFile::exists(PathsIn(folder).SettingsFile()));
        // Lets this window's pending events run before the next pass builds another window.
        QCoreApplication::processEvents();
    }
}

// A real signal while a command asks, once per ticked terminal or for a typed
// value: its loop ends without another question, nothing is sent, and the
// window closes.
TEST_F(MainWindowTest, ASignalWhileACommandAsksEndsItWithoutAnotherQuestion) {
    struct Case {
        const char* name;
        int signal;
        std::function<void(TForm1&)> start;
        QString firstQuestion;
    };
    const Case cases[] = {
        {"sync", SIGTERM, [](TForm1& w) { w.ui.BtSyncDriver->trigger(); }, "Синхронизировать драйвер 127.0.0.45 ?"},
        {"update", SIGINT, [](TForm1& w) { w.ui.BtUpdateDriver->trigger(); }, "Обновить драйвер 127.0.0.45 ?"},
        {"reset", SIGHUP, [](TForm1& w) { w.ui.RzBitBtn14->click(); }, "Выполнить полный сброс 127.0.0.45 ?"},
        {"code", SIGTERM, [](TForm1& w) { w.ui.RS2321->trigger(); }, "Код []"},
        {"add", SIGHUP,
         [](TForm1& w) { w.Handlers().RunCommand([&w] { w.Handlers().Commands().BtAddFaceClick(); }); },
         "IP адрес [10.0.0.150]"},
    };
    auto first = test::TerminalAt(45);
    auto second = test::TerminalAt(46);
    ASSERT_TRUE(first && second);
    // Turns the real signals sent below into Received, which each window connects to
    // CloseOnSignal.
    TShutdownSignals shutdown;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        TForm1Options o = Options();
        o.paths = PathsIn(folder);
        TForm1 w(o);
        QObject::connect(&shutdown, &TShutdownSignals::Received, &w, &TForm1::CloseOnSignal);
        w.show();
        Connect(w);
        AddRows(w, {"127.0.0.45", "127.0.0.46"});
        // Both terminals are ticked and the first row is selected, so each command has a terminal
        // or a default value to ask about.
        w.ui.BtChackAll->trigger();
        w.Grid().selectRow(0);

        // The first dialog gets the signal; any later one is recorded and dismissed.
        QStringList seen;
        QPointer<QWidget> current;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            // Polls every 10 ms for a new modal dialog and records it: the Message label's text,
            // or the Prompt with the Edit's text in brackets, or else the window title.
            auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!d || d == current)
                return;
            current = d;
            const auto* message = d->findChild<QLabel*>("Message");
            const auto* prompt = d->findChild<QLabel*>("Prompt");
            seen << (message ? message->text()
                             : prompt ? prompt->text() + " [" + d->findChild<QLineEdit*>("Edit")->text() + "]"
                                      : d->windowTitle());
            // The first dialog triggers a real signal to this process. Any later dialog is
            // recorded and rejected, so the test cannot hang and the extra question shows up in
            // `seen`.
            if (seen.size() == 1)
                ::kill(::getpid(), c.signal);
            else
                d->reject();
        });
        poll.start(10);
        c.start(w);
        ASSERT_TRUE(WaitUntil([&] { return !w.isVisible(); }, 15000));
        poll.stop();
        // Exactly one question was seen, which means the command's loop asked nothing more after
        // the signal.
        EXPECT_EQ(seen.join(" / ").toStdString(), c.firstQuestion.toStdString());
        // Neither terminal received any request.
        EXPECT_EQ(first->RequestCount() + second->RequestCount(), 0u);
        EXPECT_TRUE(QFile::exists(PathsIn(folder).SettingsFile()));
    }
}

TEST_F(MainWindowTest, CloseDuringTheStartUpBatchWaitsOnlyForTheRequestUnderWay) {
    auto terminal = test::TerminalAt(32);
    ASSERT_TRUE(terminal);
    // The terminal answers 400 ms late, so the start-up batch is still under way when the close
    // comes.
    terminal->SetSlowMs(400);
    terminal->SetFault(sim::SimFault::Slow);
    TForm1 w(Options());
    w.show();
    // Saving with one terminal in the list starts the start-up batch for that row.
    w.DriverList() = {"127.0.0.32=Проходная"};
    w.BtEditSettClick();
    w.BtSaveSettClick();
    ASSERT_EQ(w.Grid().rowCount(), 1);
    ASSERT_TRUE(w.Grid().IsBatchRunning());

    Answer("Yes");
    // The first close only marks the window as closing; it hides once the request under way has
    // ended.
    EXPECT_FALSE(w.close());
    EXPECT_EQ(w.Status(), TForm1::ClosingText());
    ASSERT_TRUE(WaitUntil([&] { return !w.isVisible(); }));
    EXPECT_FALSE(w.WorkerRunning());
    EXPECT_FALSE(w.Grid().IsBatchRunning());
    EXPECT_EQ(w.ZvFaceServer(), nullptr);
    // The identify address was under way; heartbeat, zone and clock were not sent.
    ASSERT_EQ(terminal->RequestCount(), 1u);
    EXPECT_EQ(terminal->LastRequest()->path, "/setIdentifyCallBack");
}

TEST_F(MainWindowTest, CloseDuringACommandEndsItAfterTheSilentTerminalsRequest) {
    auto silent = test::TerminalAt(33);
    auto next = test::TerminalAt(34);
    ASSERT_TRUE(silent && next);
    silent->SetFault(sim::SimFault::NeverAnswer);
    TForm1Options o = Options();
    // The silent terminal's request ends after 1000 ms.
    o.clientTimeoutMs = 1000;
    TForm1 w(o);
    w.show();
    AddRows(w, {"127.0.0.33", "127.0.0.34"});
    w.Grid().SetRowChecked(0, true);
    w.Grid().SetRowChecked(1, true);

    // Closed while the silent terminal keeps "Перезагр." waiting.
    QString said;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // Closes only once, as soon as the silent terminal has been asked; `said` keeps the status
        // shown right after the close.
        if (silent->RequestCount() == 0 || !said.isEmpty())
            return;
        said = "asked";
        Answer("Yes");
        EXPECT_FALSE(w.close());
        said = w.Status();
        EXPECT_TRUE(w.isVisible());
    });
    poll.start(10);
    // The timer fires while trigger() is still inside the command, so the close arrives in the
    // middle of it.
    w.ui.BtRestartDriver->trigger();
    poll.stop();

    EXPECT_EQ(said, TForm1::ClosingText());
    ASSERT_TRUE(WaitUntil([&] { return !w.isVisible(); }, 5000));
    // The second ticked terminal must never be asked.
    EXPECT_EQ(next->RequestCount(), 0u) << "the batch went on after the close";
    EXPECT_EQ(w.ZvFaceServer(), nullptr);
}

struct CloseCase {
    const char* name;
    QAction* (*command)(TForm1&);
    // The silent terminal hangs on this path only (empty: on every path).
    std::string hangPath;
    QStringList answers;  // the command's own questions
};

// Gives each case its name in gtest's output.
void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }

class CloseDuringACommand : public MainWindowTest, public ::testing::WithParamInterface<CloseCase> {};

// Commands that send more than one request to a terminal: after the close,
// at most the request under way finishes.
TEST_P(CloseDuringACommand, SendsNoRequestAfterTheOneUnderWay) {
    const CloseCase& c = GetParam();
    auto silent = test::TerminalAt(36);
    auto next = test::TerminalAt(37);
    ASSERT_TRUE(silent && next);
    silent->SetFault(sim::SimFault::NeverAnswer, c.hangPath);
    // The hanging request ends by this client time-out.
    constexpr int kTimeoutMs = 4000;
    TForm1Options o = Options();
    o.clientTimeoutMs = kTimeoutMs;
    TForm1 w(o);
    w.show();
    Connect(w);
    AddRows(w, {"127.0.0.36", "127.0.0.37"});
    w.ui.BtChackAll->trigger();

    QStringList answers = c.answers;
    answers << "Yes";  // the closing question
    test::DialogScript dialogs(answers);
    // True once the silent terminal has received a request on the hang path, or any request when
    // no path is set.
    const auto hanging = [&] {
        for (const sim::SimRequest& r : silent->Requests())
            if (c.hangPath.empty() || r.path == c.hangPath)
                return true;
        return false;
    };
    QElapsedTimer sinceClose;
    size_t sentBeforeClose = 0;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // Closes only once, after the command has reached the request that hangs.
        if (sinceClose.isValid() || !hanging())
            return;
        sentBeforeClose = silent->RequestCount();
        sinceClose.start();
        EXPECT_FALSE(w.close());
        EXPECT_EQ(w.Status(), TForm1::ClosingText());
    });
    poll.start(10);
    c.command(w)->trigger();
    poll.stop();

    ASSERT_TRUE(sinceClose.isValid()) << "the silent terminal was never asked";
    ASSERT_TRUE(WaitUntil([&] { return !w.isVisible(); }, 3 * kTimeoutMs));
    // The request under way ends by its time-out; the pair's second one is not sent.
    EXPECT_LT(sinceClose.elapsed(), kTimeoutMs * 8 / 5);
    // Waits a moment so that a request sent late would still be counted.
    QTest::qWait(300);
    EXPECT_EQ(silent->RequestCount(), sentBeforeClose) << "a request went out after the close";
    EXPECT_EQ(next->RequestCount(), 0u) << "the command went on after the close";
    // Cut short by the close, nothing is reported as a failure.
    EXPECT_EQ(dialogs.seen.size(), answers.size()) << dialogs.seen.join(" / ").toStdString();
}

// The third argument names each instance after its case.
INSTANTIATE_TEST_SUITE_P(
    Commands, CloseDuringACommand,
    ::testing::Values(
        // Time zone, then the clock.
        CloseCase{"SetTime", [](TForm1& w) { return w.ui.BtSetTimeDriver; }, "", {}},
        // All persons deleted, then the identify and the heartbeat addresses.
        CloseCase{"Synchronise", [](TForm1& w) { return w.ui.BtSyncDriver; }, "/setIdentifyCallBack", {"Yes"}},
        // Three passes: persons, records, information.
        CloseCase{"Clear", [](TForm1& w) { return w.ui.BtClearDriver; }, "", {"Yes"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

int main(int argc, char** argv) {
    // The tests create widgets and windows, which need a QApplication.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
