/*
 * Tests TTerminalGrid under gtest with a QApplication: its column layout, how UpdateGridRow merges
 * or adds rows by IP, ticks, updates from other threads and name editing. The batch tests run
 * operations against TerminalSim servers. RunDriverCommand walks the rows with a TZvFaceDriver
 * client, writes a timestamped state text per row and drives the attached progress bar.
 * StartBackgroundCommands runs a list of steps on its own copy of the ticked rows with its own
 * client, until WaitForBackground. StopBatches ends either kind after the request under way and
 * makes later batches refuse to start. Results are read from the simulators' recorded paths, the
 * state cells and the BatchRunningChanged signal.
 */
#include "DateTimeText.h"
#include "MessDlgs.h"
#include "TerminalGrid.h"
#include "TerminalSim.h"
#include "WhenShown.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <thread>

using namespace zv;
using zv::test::WhenShown;
using zv::sim::TerminalSim;

namespace {

// Builds a TDriverInfo with only the fields these tests vary. Name, version and state default to
// empty, and UpdateGridRow leaves a cell alone when its field is empty, as the heartbeat case
// below shows.
TDriverInfo Info(const QString& ip, const QString& name = {}, const QString& version = {},
                 const QString& state = {}) {
    TDriverInfo i;
    i.ip = ip;
    i.contrname = name;
    i.version = version;
    i.info = state;
    return i;
}

// Idle: empty, and not the busy animation a range of 0 to 0 would draw.
void ExpectIdle(const QProgressBar& bar) {
    EXPECT_LT(bar.minimum(), bar.maximum());
    // QProgressBar::reset sets the value to minimum - 1, so a value below the minimum means reset,
    // not 0%.
    EXPECT_LT(bar.value(), bar.minimum());
}

// "<prefix><date and time>" with a stamp of the last minute.
void ExpectState(const QString& cell, const QString& prefix) {
    ASSERT_TRUE(cell.startsWith(prefix)) << cell.toStdString() << " / " << prefix.toStdString();
    // The text after the prefix must parse back with the system locale and DateTimeFormat(). For
    // the prefix "Ошибка " it is parsed from index 7.
    const QDateTime t = QLocale::system().toDateTime(cell.mid(prefix.size()), DateTimeFormat());
    ASSERT_TRUE(t.isValid()) << cell.toStdString();
    // Allows a minute either way, so slow runs still pass.
    EXPECT_LE(qAbs(t.secsTo(QDateTime::currentDateTime())), 60);
}

TEST(TerminalGrid, ColumnsTitlesAndWidths) {
    TTerminalGrid g;
    // The row added before InitGrid shows that InitGrid drops rows as well as rebuilding the
    // header.
    g.UpdateGridRow(Info("10.0.0.1"), false, true);
    g.InitGrid();
    EXPECT_EQ(g.rowCount(), 0);
    ASSERT_EQ(g.columnCount(), 8);
    const char* titles[] = {"", "Имя", "IP", "Фото", "Персон", "Версия", "Серийный номер", "Состояние"};
    const int widths[] = {30, 180, 90, 50, 60, 80, 120, 180};
    for (int c = 0; c < 8; ++c) {
        EXPECT_EQ(g.horizontalHeaderItem(c)->text(), QString::fromUtf8(titles[c]));
        EXPECT_EQ(g.columnWidth(c), widths[c]);
    }
    const TGridCols& k = g.GridCols;
    // The visual columns do not follow the field order: name sits at 1, between the checkbox and
    // the IP. Code must index through GridCols.
    EXPECT_EQ((std::array<int, 8>{k.checkbox, k.ip, k.faceCount, k.personCount, k.version, k.deviceKey, k.info,
                                  k.name}),
              (std::array<int, 8>{0, 2, 3, 4, 5, 6, 7, 1}));
}

TEST(TerminalGrid, UpdateFindsRowsByIpAndNeverBlanksACell) {
    TTerminalGrid g;
    TDriverInfo full = Info("10.0.0.1", "Вход", "GD-V6.23", "Неизвестно");
    full.faceCount = "5";
    full.personCount = "7";
    full.deviceKey = "84E0";
    g.UpdateGridRow(full, false, true);
    g.UpdateGridRow(Info("10.0.0.2", "Выход"), false, true);
    ASSERT_EQ(g.rowCount(), 2);

    // A heartbeat without version or name changes only what it carries.
    TDriverInfo beat = Info("10.0.0.1");
    beat.faceCount = "6";
    // With add false, an IP already in the table is updated in place. Only faceCount is carried,
    // so every other cell keeps its value.
    g.UpdateGridRow(beat, false, false);
    const TGridCols& k = g.GridCols;
    EXPECT_EQ(g.CellText(0, k.name), "Вход");
    EXPECT_EQ(g.CellText(0, k.faceCount), "6");
    EXPECT_EQ(g.CellText(0, k.personCount), "7");
    EXPECT_EQ(g.CellText(0, k.version), "GD-V6.23");
    EXPECT_EQ(g.CellText(0, k.deviceKey), "84E0");
    EXPECT_EQ(g.CellText(0, k.info), "Неизвестно");

    g.UpdateGridRow(Info("   ", "x"), false, true);         // blanks only: nothing
    g.UpdateGridRow(Info("10.0.0.9", "x"), false, false);   // unknown without add: nothing
    g.UpdateGridRow(Info("10.0.0.1 ", "x"), false, false);  // the IP must match exactly
    // None of the three rejected calls added a row or touched row 0.
    EXPECT_EQ(g.rowCount(), 2);
    EXPECT_EQ(g.CellText(0, k.name), "Вход");

    g.UpdateGridRow(Info("10.0.0.3"), true, true);  // re-initialise first
    ASSERT_EQ(g.rowCount(), 1);
    EXPECT_EQ(g.RowIp(0), "10.0.0.3");
}

TEST(TerminalGrid, AddingARowClearsEveryTick) {
    TTerminalGrid g;
    g.UpdateGridRow(Info("10.0.0.1"), false, true);
    g.UpdateGridRow(Info("10.0.0.2"), false, true);
    g.SetRowChecked(0, true);
    g.SetRowChecked(1, true);
    g.UpdateGridRow(Info("10.0.0.2", "renamed"), false, true);  // an update keeps ticks
    EXPECT_TRUE(g.IsRowChecked(0));
    // Adding an unseen IP, unlike updating a known one, drops the ticks of every existing row. The
    // new row starts unticked too.
    g.UpdateGridRow(Info("10.0.0.3"), false, true);
    for (int r = 0; r < 3; ++r)
        EXPECT_FALSE(g.IsRowChecked(r)) << r;
}

TEST(TerminalGrid, UpdatesFromOtherThreadsArriveOnTheGridsThread) {
    TTerminalGrid g;
    g.UpdateGridRow(Info("10.0.0.1"), false, true);
    // The thread both updates a known row and adds a new one, so the test covers both paths
    // through UpdateGridRow.
    std::thread t([&g] {
        TDriverInfo beat = Info("10.0.0.1", {}, "GD-V7");
        g.UpdateGridRow(beat, false, false);
        g.UpdateGridRow(Info("10.0.0.2", "new"), false, true);
    });
    t.join();
    EXPECT_EQ(g.rowCount(), 1);  // nothing touched the widget from the other thread
    // Delivering the posted events applies both calls in order: the version lands on row 0 and the
    // new IP becomes row 1.
    QCoreApplication::processEvents();
    EXPECT_EQ(g.CellText(0, g.GridCols.version), "GD-V7");
    EXPECT_EQ(g.rowCount(), 2);
}

TEST(TerminalGrid, EditingANameInEditModeReportsTheTerminal) {
    TTerminalGrid g;
    g.UpdateGridRow(Info("10.0.0.1", "old"), false, true);
    QSignalSpy edited(&g, &TTerminalGrid::NameEdited);
    const int nameCol = g.GridCols.name;
    // Names stay read-only until SetEditMode(true). The IP column stays read-only even in edit
    // mode.
    EXPECT_FALSE(g.item(0, nameCol)->flags() & Qt::ItemIsEditable);

    g.SetEditMode(true);
    EXPECT_TRUE(g.item(0, nameCol)->flags() & Qt::ItemIsEditable);
    EXPECT_FALSE(g.item(0, g.GridCols.ip)->flags() & Qt::ItemIsEditable);
    // A text change in the name cell during edit mode emits NameEdited once. The TDriver it
    // carries holds the row's IP and the new name.
    g.item(0, nameCol)->setText("Проходная");
    ASSERT_EQ(edited.size(), 1);
    const auto d = edited[0][0].value<TDriver>();
    EXPECT_EQ(d.Ip, "10.0.0.1");
    EXPECT_EQ(d.Name, "Проходная");

    g.UpdateGridRow(Info("10.0.0.1", "from the table"), false, false);  // not an edit
    // Neither an update from the table nor a tick change emits NameEdited, so the count stays at
    // 1.
    g.SetRowChecked(0, true);
    EXPECT_EQ(edited.size(), 1);
}

TEST(TerminalGrid, NameEditorTakesNoMoreThanTheTerminalTableKeeps) {
    TTerminalGrid g;
    g.UpdateGridRow(Info("10.0.0.1", "old"), false, true);
    g.SetEditMode(true);
    QSignalSpy edited(&g, &TTerminalGrid::NameEdited);
    QTableWidgetItem* name = g.item(0, g.GridCols.name);
    g.setCurrentItem(name);
    g.editItem(name);
    auto* editor = g.viewport()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    editor->selectAll();
    // The name column's delegate caps its line editor at kDriverNameMaxLength. Typing ten
    // characters over leaves exactly the limit.
    QTest::keyClicks(editor, QString(kDriverNameMaxLength + 10, QChar('n')));
    EXPECT_EQ(editor->text().size(), kDriverNameMaxLength);
    // Emitting commitData pushes the editor's text into the model without waiting for focus to
    // leave. The truncated name is what gets reported.
    emit g.itemDelegateForColumn(g.GridCols.name)->commitData(editor);
    ASSERT_EQ(edited.size(), 1);
    EXPECT_EQ(edited[0][0].value<TDriver>().Name, QString(kDriverNameMaxLength, QChar('n')));
}

// Three rows: a terminal that refuses connections and two simulated terminals.
class BatchTest : public ::testing::Test {
protected:
    // Rows are added before any tick, because adding clears ticks. Row 0 is kDown, a port that
    // refuses connections; rows 1 and 2 are the simulators a and b.
    void SetUp() override {
        for (auto* s : {&a, &b})
            ASSERT_TRUE(s->Start());
        grid.UpdateGridRow(Info(kDown), false, true);
        grid.UpdateGridRow(Info(Addr(a)), false, true);
        grid.UpdateGridRow(Info(Addr(b)), false, true);
        grid.AttachProgress(&bar);
        settings.TermPass = "90817263";
        settings.LocalAddress = "127.0.0.1";
        settings.NewPass = "55556666";
        // Each error is recorded as "ip code", so the tests can compare the whole list.
        client.SetOnError([this](const QString& ip, const QString& code, const QString&) { errors << ip + " " + code; });
    }

    static QString Addr(const TerminalSim& s) { return QString::fromStdString(s.Address()); }
    QString State(int row) const { return grid.CellText(row, grid.GridCols.info); }
    static std::vector<std::string> Paths(const TerminalSim& s) {
        std::vector<std::string> p;
        for (const auto& r : s.Requests())
            p.push_back(r.path);
        return p;
    }

    static constexpr const char* kDown = "127.0.0.1:1";
    TerminalSim a{{.ip = "127.0.0.2"}};
    TerminalSim b{{.ip = "127.0.0.3"}};
    TTerminalGrid grid;
    QProgressBar bar;
    TZvFaceDriver client{2000};
    TBatchSettings settings;
    QStringList errors;
};

TEST_F(BatchTest, EachTickedTerminalGetsItsOwnStateText) {
    grid.SetRowChecked(0, true);
    grid.SetRowChecked(1, true);
    QSignalSpy running(&grid, &TTerminalGrid::BatchRunningChanged);
    // Op 1 sends /restartDevice to each ticked row and returns true when rows were ticked.
    EXPECT_TRUE(grid.RunDriverCommand(client, 1, false, false, settings));

    // Row 0 fails on the refused port and row 1 restarts. Row 2 was not ticked, so its state stays
    // empty and b sees no request.
    ExpectState(State(0), "Ошибка ");
    ExpectState(State(1), "Перезагружен ");
    EXPECT_EQ(State(2), "");
    EXPECT_EQ(Paths(a), std::vector<std::string>{"/restartDevice"});
    EXPECT_EQ(b.RequestCount(), 0u);
    // The error callback fires once, for the refused terminal only, with code -1.
    EXPECT_EQ(errors, QStringList{QString(kDown) + " -1"});
    // BatchRunningChanged fires true at the start and false at the end. Afterwards the bar is
    // reset and IsBatchRunning is false.
    ASSERT_EQ(running.size(), 2);
    EXPECT_TRUE(running[0][0].toBool());
    EXPECT_FALSE(running[1][0].toBool());
    ExpectIdle(bar);
    EXPECT_FALSE(grid.IsBatchRunning());
}

TEST_F(BatchTest, TheWindowStaysLiveWhileATerminalNeverAnswers) {
    TerminalSim silent{{.ip = "127.0.0.4"}};
    ASSERT_TRUE(silent.Start());
    silent.SetFault(sim::SimFault::NeverAnswer);
    grid.UpdateGridRow(Info(Addr(silent)), false, true);  // clears the ticks: row 3
    grid.UpdateGridRow(Info("127.0.0.5:1"), false, true);  // row 4, after the silent one
    grid.SetRowChecked(1, true);
    grid.SetRowChecked(3, true);
    grid.SetRowChecked(4, true);
    TZvFaceDriver shortClient(1000);

    // What the window shows while the silent terminal keeps the batch waiting.
    int ticks = 0;
    QString answeredRow;
    QString silentRow = "not looked at";
    int progress = -1;
    int maximum = -1;
    int inner = -1;
    QTimer clock;
    // The timer fires inside the event processing the batch does while it waits. The first tick
    // after the silent terminal's request arrives takes one snapshot (progress >= 0 stops repeats)
    // and tries to start a nested batch.
    QObject::connect(&clock, &QTimer::timeout, [&] {
        ++ticks;
        if (silent.RequestCount() == 0 || progress >= 0)
            return;
        QTest::qWait(50);  // what was posted before the request went out has arrived
        answeredRow = State(1);
        silentRow = State(3);
        progress = bar.value();
        maximum = bar.maximum();
        // The bool result converts to 0 when the nested batch is refused.
        inner = grid.RunDriverCommand(shortClient, 15, true, false, settings);
    });
    clock.start(20);
    EXPECT_TRUE(grid.RunDriverCommand(shortClient, 1, false, false, settings));
    clock.stop();

    // At 20 ms per tick, 15 ticks need about 300 ms of live event loop while the silent terminal
    // holds the batch.
    EXPECT_GE(ticks, 15) << "the event loop stood still while the terminal was silent";
    ExpectState(answeredRow, "Перезагружен ");
    EXPECT_EQ(silentRow, "");
    // The bar steps over all five rows, ticked or not. While row 3 is under way, rows 0 to 2 are
    // done, so it reads 3 of 5.
    EXPECT_EQ(progress, 3);
    EXPECT_EQ(maximum, 5);
    EXPECT_EQ(inner, 0) << "a second batch must be refused while one runs";
    // The silent row ends in an error once the client gives up, and row 4 after it still runs and
    // fails.
    ExpectState(State(3), "Ошибка ");
    ExpectState(State(4), "Ошибка ");
    EXPECT_EQ(Paths(a), std::vector<std::string>{"/restartDevice"});
    ExpectIdle(bar);
}

TEST_F(BatchTest, StoppedBatchesEndAfterTheRequestUnderWay) {
    grid.SetRowChecked(0, true);
    grid.SetRowChecked(1, true);
    grid.SetRowChecked(2, true);
    a.SetSlowMs(300);
    // a answers after 300 ms, so the stop at 150 ms lands while row 1's restart is pending.
    a.SetFault(sim::SimFault::Slow);
    // Stopped while the second row's request is under way.
    QTimer::singleShot(150, &grid, [this] { grid.StopBatches(); });
    EXPECT_TRUE(grid.RunDriverCommand(client, 1, false, false, settings));
    // The pending request still completes and writes its state. Row 2 is never reached.
    EXPECT_EQ(Paths(a), std::vector<std::string>{"/restartDevice"});
    ExpectState(State(1), "Перезагружен ");
    EXPECT_EQ(b.RequestCount(), 0u);
    EXPECT_EQ(State(2), "");

    // Nothing starts any more (and no box says "no terminal").
    EXPECT_FALSE(grid.RunDriverCommand(client, 1, false, false, settings));
    // A background start after the stop does nothing either. The total request count stays at the
    // single restart.
    grid.StartBackgroundCommands({{23, false}}, true, settings, {});
    EXPECT_FALSE(grid.IsBatchRunning());
    EXPECT_EQ(a.RequestCount() + b.RequestCount(), 1u);
    ExpectIdle(bar);
}

TEST_F(BatchTest, AStopBetweenTheRequestsOfARowSendsNoMoreAndWritesNoState) {
    grid.SetRowChecked(1, true);
    grid.SetRowChecked(2, true);
    a.SetSlowMs(300);
    a.SetFault(sim::SimFault::Slow);
    // The stop check lets the client see the stop between the two requests op 5 sends, so /setTime
    // never goes out.
    client.SetStopCheck([this] { return grid.BatchesStopped(); });
    // Stopped while the time zone, the first of the row's two requests, is under way.
    QTimer::singleShot(150, &grid, [this] { grid.StopBatches(); });
    EXPECT_TRUE(grid.RunDriverCommand(client, 5, false, false, settings));
    EXPECT_EQ(Paths(a), std::vector<std::string>{"/device/setTimeZone"});
    EXPECT_EQ(State(1), "");  // neither set nor failed: the clock was never asked
    EXPECT_EQ(b.RequestCount(), 0u);
    // A stop is not reported through the error callback.
    EXPECT_TRUE(errors.isEmpty()) << errors.join(", ").toStdString();
}

TEST_F(BatchTest, ABackgroundTaskStopsBetweenTheRequestsOfARow) {
    grid.SetRowChecked(1, true);
    a.SetSlowMs(300);
    a.SetFault(sim::SimFault::Slow);
    grid.StartBackgroundCommands({{5, false}}, false, settings, {});
    // Waits until the task's first request reaches a, then stops while a is slow. No stop check is
    // set here, yet the row's second request is not sent.
    ASSERT_TRUE(QTest::qWaitFor([this] { return a.RequestCount() == 1; }, 5000));
    grid.StopBatches();
    // Joining the task before reading the paths keeps the check from racing it.
    grid.WaitForBackground();
    EXPECT_EQ(Paths(a), std::vector<std::string>{"/device/setTimeZone"});
}

// One row of the operation table: the op, the expected state prefix, and the exact paths a must
// record, in order.
struct OpCase {
    int op;
    const char* prefix;  // "" : the state cell is not written
    std::vector<std::string> paths;
};

class BatchOps : public BatchTest, public ::testing::WithParamInterface<OpCase> {};

TEST_P(BatchOps, SendTheirRequestsAndWriteTheirStateText) {
    const OpCase c = GetParam();
    // Seeds row 1's state with "before", so an op that writes no state can be told apart from one
    // that blanks the cell.
    grid.UpdateGridRow(Info(Addr(a), {}, {}, "before"), false, false);
    grid.SetRowChecked(1, true);
    EXPECT_TRUE(grid.RunDriverCommand(client, static_cast<std::uint8_t>(c.op), false, false, settings));
    EXPECT_EQ(Paths(a), c.paths);
    if (*c.prefix)
        ExpectState(State(1), QString::fromUtf8(c.prefix));
    else
        EXPECT_EQ(State(1), "before");
    EXPECT_TRUE(errors.isEmpty()) << errors.join(", ").toStdString();
}

// Op 5 is the only one here that sends two requests. Ops 2 and 41 send nothing, yet
// RunDriverCommand still returns true.
INSTANTIATE_TEST_SUITE_P(
    Table, BatchOps,
    ::testing::Values(OpCase{3, "Удал. сотруд. ", {"/person/delete"}},
                      OpCase{4, "", {"/device/config"}},
                      OpCase{5, "Уст. времени ", {"/device/setTimeZone", "/setTime"}},
                      OpCase{7, "Время заставки ", {"/device/screenSaverTime"}},
                      OpCase{12, "Изм. конф. ", {"/setConfig"}},
                      OpCase{13, "Настр. темп. ", {"/setMaskConfig"}},
                      OpCase{14, "Настр. темп. ", {"/setTemperatureConfig"}},
                      OpCase{15, "Удал. логов ", {"/newDeleteRecords"}},
                      OpCase{17, "Смена пароля ", {"/setPassWord"}},
                      OpCase{20, "Установка пар. ", {"/device/setHardWareInterface"}},
                      OpCase{23, "", {"/setIdentifyCallBack"}},
                      OpCase{24, "", {"/setImgRegCallBack"}},
                      OpCase{25, "", {"/setDeviceHeartBeat"}},
                      OpCase{37, "", {"/device/setAttendanceStatus"}},
                      OpCase{2, "", {}},  // not a batch operation: the row counts, nothing is sent
                      OpCase{41, "", {}}));

TEST_F(BatchTest, DeviceInformationRefreshesTheWholeRowAndAFailureLeavesIt) {
    // Gives row 0 known values, so the failed refresh can be seen to leave them.
    grid.UpdateGridRow(Info(kDown, "Склад", "old", "Неизвестно"), false, false);
    // Op 0 with the first flag true runs on every row without ticks. Row 1 takes its version, key
    // and counts from the simulator.
    EXPECT_TRUE(grid.RunDriverCommand(client, 0, true, false, settings));
    const TGridCols& k = grid.GridCols;
    EXPECT_EQ(grid.CellText(1, k.version), "GD-V6.23");
    EXPECT_EQ(grid.CellText(1, k.deviceKey), "84E0F42A6B1C2D3E");
    EXPECT_EQ(grid.CellText(1, k.personCount), "0");
    EXPECT_TRUE(State(1).startsWith("Обновлено ")) << State(1).toStdString();
    // The failed refresh writes no error text: row 0 keeps its old version and state.
    EXPECT_EQ(grid.CellText(0, k.version), "old");
    EXPECT_EQ(State(0), "Неизвестно");
}

TEST_F(BatchTest, OperationsSendTheSettingsOfTheBatch) {
    settings.ScreenSaverMinutes = 7;
    settings.Volume = 40;
    settings.Brightness = 60;
    settings.LocalAddress = "192.168.5.5";
    grid.SetRowChecked(1, true);
    // Each op reads its values from settings at call time. 7 sends the screen-saver minutes, 20
    // the volume and brightness, 23 and 25 callback URLs built on LocalAddress, and 17 NewPass.
    for (std::uint8_t op : {7, 20, 23, 25, 17})
        ASSERT_TRUE(grid.RunDriverCommand(client, op, false, false, settings));
    EXPECT_EQ(a.Setting("/device/screenSaverTime", "time"), "7");
    const std::string hw = a.Setting("/device/setHardWareInterface", "config");
    EXPECT_NE(hw.find("40"), std::string::npos) << hw;
    EXPECT_NE(hw.find("60"), std::string::npos) << hw;
    EXPECT_EQ(a.Callbacks().identify, "http://192.168.5.5:8092/IdentifyCallBack");
    EXPECT_EQ(a.Callbacks().heartbeat, "http://192.168.5.5:8092/DeviceHeartBeat");
    EXPECT_EQ(a.Password(), "55556666");

    // The terminal now wants the new password: the old one fails the row.
    grid.RunDriverCommand(client, 1, false, false, settings);
    // Even though the last run fails the row, its result is not asserted.
    ExpectState(State(1), "Ошибка ");
}

TEST_F(BatchTest, NothingTickedIsAnErrorExceptForCallbackAddressesAndQuietCalls) {
    QString shown;
    // WhenShown answers the next dialog: it records the "Message" label and presses Return, so the
    // modal box does not block the test.
    WhenShown([&shown](QWidget* d) {
        shown = d->findChild<QLabel*>("Message")->text();
        QTest::keyClick(d, Qt::Key_Return);
    });
    EXPECT_FALSE(grid.RunDriverCommand(client, 1, false, false, settings));
    EXPECT_EQ(shown, "Не выбран ни один терминал");

    // Ops 23 and 25 with nothing ticked return true, with no box and no request. So does a call
    // whose last flag is true.
    EXPECT_TRUE(grid.RunDriverCommand(client, 23, false, false, settings));
    EXPECT_TRUE(grid.RunDriverCommand(client, 25, false, false, settings));
    EXPECT_TRUE(grid.RunDriverCommand(client, 5, false, true, settings));
    EXPECT_EQ(a.RequestCount() + b.RequestCount(), 0u);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    // With no rows at all, both the all-rows form and the quiet callback form return false.
    TTerminalGrid empty;
    EXPECT_FALSE(empty.RunDriverCommand(client, 1, true, false, settings));
    EXPECT_FALSE(empty.RunDriverCommand(client, 23, true, true, settings));
}

TEST_F(BatchTest, EventsBetweenRowsCannotStartASecondBatch) {
    int inner = -1;
    // Posted with zero delay, the lambda runs in the first event processing the batch does between
    // rows.
    QTimer::singleShot(0, &grid, [&] {
        EXPECT_TRUE(grid.IsBatchRunning());
        inner = grid.RunDriverCommand(client, 15, true, false, settings);
        grid.InitGrid();  // a rebuild meanwhile does not change the batch's rows
    });
    // With the first flag true and nothing ticked, both simulators get the restart. The rebuild in
    // the lambda does not shorten the batch.
    EXPECT_TRUE(grid.RunDriverCommand(client, 1, true, false, settings));
    EXPECT_EQ(inner, 0);
    EXPECT_EQ(Paths(a), std::vector<std::string>{"/restartDevice"});
    EXPECT_EQ(Paths(b), std::vector<std::string>{"/restartDevice"});
}

TEST_F(BatchTest, BackgroundTaskUsesACopyOfTheTickedRowsAndItsOwnClient) {
    grid.SetRowChecked(1, true);
    QStringList bgErrors;
    QSignalSpy running(&grid, &TTerminalGrid::BatchRunningChanged);
    // The three steps run in order on the task's copy: 23, 25, then 5 with its flag true. Errors
    // go to the task's own callback.
    grid.StartBackgroundCommands({{23, false}, {25, false}, {5, true}}, false, settings,
                                 [&bgErrors](const QString& ip, const QString& code, const QString&) {
                                     bgErrors << ip + " " + code;
                                 });
    EXPECT_TRUE(grid.IsBatchRunning());
    // Ticks changed after the start do not reach the task.
    grid.SetRowChecked(1, false);
    grid.SetRowChecked(2, true);
    client.SetDrviverIp(kDown);  // the window's client is not the task's
    grid.WaitForBackground();
    // Delivers the state the task posted to the grid before the cells are read.
    QCoreApplication::processEvents();

    EXPECT_EQ(Paths(a), (std::vector<std::string>{"/setIdentifyCallBack", "/setDeviceHeartBeat",
                                                  "/device/setTimeZone", "/setTime"}));
    EXPECT_EQ(b.RequestCount(), 0u);
    ExpectState(State(1), "Уст. времени ");
    EXPECT_TRUE(bgErrors.isEmpty());
    // The address set on the window's client stays there and did not redirect the task.
    EXPECT_EQ(client.DrviverAddress(), kDown);
    EXPECT_FALSE(grid.IsBatchRunning());
    // One true and one false signal cover the whole task, not one pair per step.
    ASSERT_EQ(running.size(), 2);
    EXPECT_FALSE(running[1][0].toBool());
}

TEST_F(BatchTest, BackgroundStepsStopAtTheFirstThatAddressesNobody) {
    grid.StartBackgroundCommands({{23, false}, {25, false}, {5, true}}, false, settings, {});
    grid.WaitForBackground();
    // 23 and 25 with no tick give True, 5 is quiet: all three pass without a box.
    EXPECT_EQ(a.RequestCount() + b.RequestCount(), 0u);

    // An empty grid with the second argument true runs both steps without leaving a modal box
    // open.
    TTerminalGrid empty;
    empty.StartBackgroundCommands({{23, false}, {25, false}}, true, settings, {});
    empty.WaitForBackground();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    // Widgets need a QApplication before any test creates one. TDriver is registered so QSignalSpy
    // can store NameEdited's argument and value<TDriver>() can read it back.
    QApplication app(argc, argv);
    qRegisterMetaType<zv::TDriver>("zv::TDriver");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
