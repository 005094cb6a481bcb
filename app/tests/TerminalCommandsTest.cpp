/*
 * Drives TTerminalCommands button handlers against two live TerminalSim terminals, an address that
 * does not answer, and a database driver that only records calls, then checks the resulting HTTP
 * paths, dialog texts, grid rows and recorded operations. DialogScript answers each dialog from a
 * queued list and records what was shown, so every test scripts the user's clicks in order.
 * TRecordingDrv::result is static, so each test either keeps the success default set in SetUp or
 * flips it to false to exercise a failure branch. A parameterised table also covers CheckIpFormat
 * on its own.
 */
#include "AcsDriverRegistry.h"
#include "AppTestSupport.h"
#include "DialogScript.h"
#include "IPFunctionLib.h"
#include "ShellTestHost.h"
#include "TerminalCommands.h"
#include "TerminalSim.h"
#include "ConfigViewer.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QTimer>

using namespace zv;
using zv::sim::TerminalSim;
using zv::test::DialogScript;
using zv::test::ShellTestHost;

namespace {

// ---- the address check ----

struct IpCase {
    // Input handed unchanged to CheckIpFormat.
    const char* text;
    // Expected return value: true means the text is flagged as not being a dotted address.
    bool rejected;
};

class IpFormat : public ::testing::TestWithParam<IpCase> {};

// CheckIpFormat returns true for a bad address, so each row's flag is compared directly, and the
// text is printed on a mismatch.
TEST_P(IpFormat, RejectsWhatIsNoDottedAddress) {
    EXPECT_EQ(CheckIpFormat(QString::fromUtf8(GetParam().text)), GetParam().rejected) << GetParam().text;
}

// The table fixes the edge cases: a group of only zeros passes ("00", "000"), while a non-zero
// group with a leading zero ("03", "004", "01") fails, as does a first group of 0, a group above
// 255, padding, a port suffix and a full-width digit.
INSTANTIATE_TEST_SUITE_P(
    Table, IpFormat,
    ::testing::Values(IpCase{"", false}, IpCase{"10.0.0.0", false}, IpCase{"192.168.1.00", false},
                      IpCase{"10.20.30.40", false}, IpCase{"255.255.255.255", false}, IpCase{"1.000.0.0", false},
                      IpCase{"127.0.0.1", false}, IpCase{"10.0.0.256", true}, IpCase{"10.0.0", true},
                      IpCase{"01.2.3.4", true}, IpCase{"0.1.2.3", true}, IpCase{"10.0.0.1a", true},
                      IpCase{"1.2.3.4.5", true}, IpCase{"1..2.3", true}, IpCase{".1.2.3", true},
                      IpCase{"1.2.3.", true}, IpCase{"1234.1.1.1", true}, IpCase{"1.1234.1.1", true},
                      IpCase{"1.2.3.004", true}, IpCase{"1.2.03.4", true}, IpCase{"256.1.1.1", true},
                      IpCase{" 1.2.3.4", true}, IpCase{"1.2.3.4 ", true}, IpCase{"1.2.3.-4", true},
                      IpCase{"1.2.3.99999999999", true}, IpCase{"1.2.3.4:8090", true}, IpCase{"１.2.3.4", true}));

// ---- commands against simulated terminals and a recording ACS driver ----

// Records which database operations the commands asked for.
class TRecordingDrv : public TZvAcsDriver {
public:
    // Each construction overwrites last, so the tests always inspect the most recently created
    // driver.
    explicit TRecordingDrv(SqlSession& s) : TZvAcsDriver(s, {SqlFamily::MsSql}) { last = this; }
    // Static, so it stays set across tests.
    inline static TRecordingDrv* last = nullptr;
    // Static, so SetUp resets it to true before every test; tests set it to false to make each
    // recorded operation report failure.
    inline static bool result = true;

    // One entry per requested database operation, in call order, including its argument.
    QStringList calls;

    // Always reports a usable database that needs no configuration.
    bool CheckBd(QString&, bool& NeedConf) override {
        NeedConf = false;
        return true;
    }
    bool BDConfig() override { return Step("BDConfig"); }
    bool BDClear(bool OnlyTrig) override { return Step(OnlyTrig ? "BDClear(true)" : "BDClear(false)"); }
    bool AddDriver(const QString& Drv) override { return Step("AddDriver " + Drv); }
    bool DelDriver(const QString& Drv) override { return Step("DelDriver " + Drv); }
    bool SyncDriver(const QString& Drv) override { return Step("SyncDriver " + Drv); }
    bool AddCode(int Typ) override { return Step("AddCode " + QString::number(Typ)); }

private:
    // Every overridden operation goes through here, so all of them log first and then return the
    // shared result.
    bool Step(const QString& call) {
        calls << call;
        return result;
    }
};

// Each test gets three grid rows in this order: 0 is terminal a, 1 is kDown, 2 is terminal b.
class Commands : public ::testing::Test {
protected:
    // Row 1's address; in every test that reaches it, the terminal there does not answer, and the
    // tests expect an error dialog or client error for it.
    static constexpr const char* kDown = "127.0.0.1:1";

    void SetUp() override {
        TRecordingDrv::result = true;
        // Both simulators must be listening before their addresses go into the grid.
        ASSERT_TRUE(a.Start());
        ASSERT_TRUE(b.Start());
        host.integration = std::make_shared<TZvFaceIntegrationDriver>(TFdDriverType::FdBolid, host.sql.opener());
        QString msg;
        bool need = false;
        // The integration must pass its database check before commands that touch the database can
        // run.
        ASSERT_TRUE(host.integration->CheckBd("srv", "db", "", "u", "p", msg, need));
        host.controls.CmbLocalIp->addItem("127.0.0.1");
        // Row order here fixes the row indexes that Tick and Select use.
        for (const QString& ip : {Addr(a), QString(kDown), Addr(b)}) {
            TDriverInfo row;
            row.ip = ip;
            host.grid->UpdateGridRow(row, false, true);
        }
    }

    static QString Addr(const TerminalSim& s) { return QString::fromStdString(s.Address()); }
    // Request paths in arrival order, so assertions check both which operations were sent and
    // their sequence.
    static std::vector<std::string> Paths(const TerminalSim& s) {
        std::vector<std::string> p;
        for (const auto& r : s.Requests())
            p.push_back(r.path);
        return p;
    }
    void Tick(std::initializer_list<int> rows) {
        for (int r : rows)
            host.grid->SetRowChecked(r, true);
    }
    void Select(int row) { host.grid->selectRow(row); }
    // Dereferences the latest driver, so it is only valid once one has been constructed.
    QStringList DbCalls() const { return TRecordingDrv::last->calls; }

    // Declared first so the override is active before host and cmd are built; members are
    // initialised in declaration order.
    TAcsDriverRegistry::TOverride recording{TFdDriverType::FdBolid, AcsDriverFactory<TRecordingDrv>()};
    ShellTestHost host;
    TerminalSim a{{.ip = "127.0.0.10"}};
    TerminalSim b{{.ip = "127.0.0.11"}};
    // Declared after host because it takes host by reference.
    TTerminalCommands cmd{host};
};

TEST_F(Commands, SelectAllAndNone) {
    cmd.BtChackAllClick();
    // Checks all three fixture rows after check-all, then that uncheck-all clears every one.
    EXPECT_EQ(host.grid->BatchRows().size(), 3);
    for (const TBatchRow& r : host.grid->BatchRows())
        EXPECT_TRUE(r.checked);
    cmd.BtUnChackAllClick();
    for (const TBatchRow& r : host.grid->BatchRows())
        EXPECT_FALSE(r.checked);
}

TEST_F(Commands, SynchroniseAsksPerTerminalAndReportsOneThatCannotBeCleared) {
    Tick({0, 1, 2});
    // Answers: yes for a, yes for kDown, OK on kDown's error, no for b.
    DialogScript dialogs({"Yes", "Yes", "OK", "No"});
    cmd.BtSyncDriverClick();
    EXPECT_EQ(dialogs.seen,
              (QStringList{"Confirm: Синхронизировать драйвер " + Addr(a) + " ?",
                           "Confirm: Синхронизировать драйвер 127.0.0.1:1 ?",
                           "Error: Операция невозможна. Ошибка очистки терминала 127.0.0.1 , проверьте связь",
                           "Confirm: Синхронизировать драйвер " + Addr(b) + " ?"}));
    // Sync wipes the people on a and then registers both callbacks.
    EXPECT_EQ(Paths(a), (std::vector<std::string>{"/person/delete", "/setIdentifyCallBack", "/setDeviceHeartBeat"}));
    EXPECT_EQ(a.LastRequest()->param("url"), "http://127.0.0.1:8092/DeviceHeartBeat");
    // Declining the confirmation sends b nothing.
    EXPECT_EQ(b.RequestCount(), 0u);
    // Only a reaches the database; kDown's failed wipe skips its database step.
    EXPECT_EQ(DbCalls(), QStringList{"SyncDriver 127.0.0.10"});
}

// A terminal wiped while the database cannot fill it refuses everyone until
// it can: nothing is wiped, and the user is told why.
TEST_F(Commands, SynchroniseWipesNothingWhileTheDatabaseIsDown) {
    Tick({0, 2});
    // With the database already known to be down, the command refuses before asking about any
    // terminal.
    host.databaseDown = true;
    {
        DialogScript dialogs({"OK"});
        cmd.BtSyncDriverClick();
        EXPECT_EQ(dialogs.seen, QStringList{"Error: " + TTerminalCommands::NotWipedText({})});
    }
    // Not known yet, but the database does not answer when asked first.
    host.databaseDown = false;
    // Killing the open SQL connection makes the first database query fail even though the flag
    // says the database is up.
    host.sql.last().kill();
    {
        DialogScript dialogs({"Yes", "OK"});
        cmd.BtSyncDriverClick();
        // After a's failure the command stops, so b is never asked about.
        EXPECT_EQ(dialogs.seen, (QStringList{"Confirm: Синхронизировать драйвер " + Addr(a) + " ?",
                                             "Error: " + TTerminalCommands::NotWipedText(Addr(a))}));
    }
    EXPECT_EQ(a.RequestCount() + b.RequestCount(), 0u);
    EXPECT_TRUE(DbCalls().isEmpty());
    EXPECT_TRUE(host.owed.Empty());
    // Each refusal is written to the error log once, two in all.
    EXPECT_EQ(test::ReadText(host.logger.ErrorLogFile()).count("Операция невозможна. "), 2);
}

TEST_F(Commands, UpdateRequeuesEachConfirmedTerminal) {
    Tick({0, 2});
    // No for a, yes for b; update only re-queues in the database and sends no HTTP.
    DialogScript dialogs({"No", "Yes"});
    cmd.BtUpdateDriverClick();
    EXPECT_EQ(dialogs.seen, (QStringList{"Confirm: Обновить драйвер " + Addr(a) + " ?",
                                         "Confirm: Обновить драйвер " + Addr(b) + " ?"}));
    EXPECT_EQ(DbCalls(), QStringList{"SyncDriver " + Addr(b)});
    EXPECT_EQ(a.RequestCount() + b.RequestCount(), 0u);
}

TEST_F(Commands, DeleteRemovesTheSelectedTerminalFromTheDatabaseAndTheGrid) {
    {
        DialogScript none;
        // With no row selected, delete returns without asking anything.
        cmd.BtDelDriverClick();  // nothing selected
        EXPECT_TRUE(none.seen.isEmpty());
    }
    // Both owed a wipe: the terminals did not answer "Синхронизировать".
    a.SetFault(sim::SimFault::Refuse);
    b.SetFault(sim::SimFault::Refuse);
    Tick({1, 2});
    {
        // Yes then OK on the error, once for kDown and once for b.
        DialogScript dialogs({"Yes", "OK", "Yes", "OK"});
        cmd.BtSyncDriverClick();
    }
    a.SetFault(sim::SimFault::None);
    b.SetFault(sim::SimFault::None);
    ASSERT_EQ(host.owed.State(Addr(b)), TOwedRefills::TState::WipePending);
    Select(2);
    {
        DialogScript dialogs({"No", "Yes"});
        // The first click is declined and the grid keeps three rows; the second is confirmed.
        cmd.BtDelDriverClick();
        EXPECT_EQ(host.grid->rowCount(), 3);
        cmd.BtDelDriverClick();
        EXPECT_EQ(dialogs.seen, QStringList(2, "Confirm: Удалить драйвер " + Addr(b) + " ?"));
    }
    EXPECT_EQ(DbCalls(), QStringList{"DelDriver " + Addr(b)});
    // Deleting b clears its owed wipe but leaves kDown's pending.
    EXPECT_EQ(host.owed.State(Addr(b)), TOwedRefills::TState::None) << "a later terminal there is not wiped for it";
    EXPECT_EQ(host.owed.State(kDown), TOwedRefills::TState::WipePending);
    ASSERT_EQ(host.grid->rowCount(), 2);
    // kDown moves into no other position; with b gone it is still row 1.
    EXPECT_EQ(host.grid->RowIp(1), kDown);
    EXPECT_EQ(b.RequestCount(), 0u);

    // From here the database delete fails: an error is shown and the grid row is kept.
    TRecordingDrv::result = false;
    Select(0);
    DialogScript failing({"Yes", "OK"});
    cmd.BtDelDriverClick();
    EXPECT_EQ(failing.seen.value(1), "Error: Ошибка удаления драйвера");
    EXPECT_EQ(host.grid->rowCount(), 2);
}

TEST_F(Commands, BatchButtonsRunTheirOperationsOnTheTickedTerminals) {
    Tick({0});
    cmd.BtInfoDriverClick();
    cmd.BtRestartDriverClick();
    cmd.BtSetTimeDriverClick();
    // Information, restart, then time zone before time, all to a only, since only row 0 is ticked.
    EXPECT_EQ(Paths(a), (std::vector<std::string>{"/device/information", "/restartDevice", "/device/setTimeZone",
                                                  "/setTime"}));
    // The information answer fills the version column.
    EXPECT_EQ(host.grid->CellText(0, host.grid->GridCols.version), "GD-V6.23");
    EXPECT_EQ(b.RequestCount(), 0u);

    a.ClearRequests();
    DialogScript dialogs({"No", "Yes"});
    // Declined first: nothing sent; then confirmed: wipe people, delete records, reread
    // information.
    cmd.BtClearDriverClick();
    EXPECT_EQ(a.RequestCount(), 0u);
    cmd.BtClearDriverClick();
    EXPECT_EQ(dialogs.seen, QStringList(2, "Confirm: Вы уверны что хотите очистить выбранные устройства ?"));
    EXPECT_EQ(Paths(a), (std::vector<std::string>{"/person/delete", "/newDeleteRecords", "/device/information"}));
}

TEST_F(Commands, ResetConfigurationSendsThePresetsOnceAndThenTheValuesAgain) {
    Tick({0});
    // The changed client value must not reach the terminal on a reset.
    host.client.Config().CompanyName = "Changed";
    cmd.BtClearCongDriverClick();
    // The reset sends the defaults of TAnsw_DeviceConfig instead of the client's values.
    EXPECT_EQ(a.Config().at("companyName"), TAnsw_DeviceConfig().CompanyName.toStdString());
    host.client.Config().CompanyName = "Changed again";
    // Running the grid's command 12 directly afterwards sends the client's current values.
    host.grid->RunDriverCommand(host.client, 12, false, false, TBatchSettings::FromControls(host.controls, {}, false));
    EXPECT_EQ(a.Config().at("companyName"), "Changed again");
}

TEST_F(Commands, NoTerminalTickedIsSaidForBatchButtons) {
    DialogScript dialogs;
    cmd.BtRestartDriverClick();
    // A batch button with no ticked row shows this error and sends nothing.
    EXPECT_EQ(dialogs.seen, QStringList{"Error: Не выбран ни один терминал"});
}

TEST_F(Commands, ConfigurationAndCallbacksAreShownAsIndentedJson) {
    DialogScript dialogs({"close", "close"});
    // With no row selected, nothing is shown.
    cmd.N1Click();  // nothing selected: nothing shown
    EXPECT_TRUE(dialogs.seen.isEmpty());

    Select(0);
    host.client.SetDrviverIp(Addr(a));
    // Registers a callback on a first so that WEB1Click has a callback to show.
    ASSERT_TRUE(host.client.SetIdentifyCallBack("127.0.0.1", false, 8092));
    cmd.N1Click();
    cmd.WEB1Click();
    ASSERT_EQ(dialogs.seen.size(), 2);
    // The configuration is shown as indented JSON with a title prefix.
    EXPECT_TRUE(dialogs.seen[0].startsWith("Конфигурация: {\n")) << dialogs.seen[0].toStdString();
    EXPECT_TRUE(dialogs.seen[0].contains("\"companyName\": \"Factory\"")) << dialogs.seen[0].toStdString();
    // The callback JSON keeps escaped slashes as the terminal returned them.
    EXPECT_TRUE(dialogs.seen[1].contains(R"("identifyCallBack": "http:\/\/127.0.0.1:8092\/IdentifyCallBack")")) << dialogs.seen[1].toStdString();
    // The memo was emptied between the two.
    EXPECT_FALSE(dialogs.seen[1].contains("companyName"));

    // A terminal that does not answer shows nothing.
    Select(1);
    // kDown does not answer: no dialog opens, and the failure goes to clientErrors.
    cmd.N1Click();
    EXPECT_EQ(dialogs.seen.size(), 2);
    EXPECT_FALSE(host.clientErrors.isEmpty());
}

TEST_F(Commands, RelayAndCodesGoToTheSelectedTerminal) {
    Select(0);
    // RS232: A1B2 is sent, Cancel sends nothing; Wiegand: an empty entry sends nothing, 123456 is
    // sent.
    DialogScript dialogs({"type:A1B2", "Cancel", "type:", "type:123456"});
    // The relay command opens no prompt.
    cmd.N2Click();
    cmd.RS2321Click();
    cmd.RS2321Click();
    cmd.Wiegand1Click();
    cmd.Wiegand1Click();
    EXPECT_EQ(dialogs.seen, QStringList(4, "Введите код: Код []"));
    std::vector<std::pair<std::string, std::string>> sent;
    for (const auto& r : a.Requests())
        sent.emplace_back(r.param("type"), r.param("content"));
    // Expected in order: relay as type 1 with no content, RS232 as type 2 with the text unchanged,
    // and Wiegand as type 3 with the code wrapped as #26WG...#.
    EXPECT_EQ(sent, (std::vector<std::pair<std::string, std::string>>{{"1", ""}, {"2", "A1B2"}, {"3", "#26WG123456#"}}));
}

// What a web server in front of a terminal answers is logged as it came, never as "No errors".
TEST_F(Commands, AnAnswerThatIsNoVerdictIsLoggedAsWhatCameBack) {
    Select(0);
    // First an HTTP 503 with an empty body, then an HTTP 200 whose body is not the terminal's JSON
    // answer.
    a.SetRawAnswer("/device/openDoorControl", 503, "");
    cmd.N2Click();
    a.SetRawAnswer("/device/openDoorControl", 200, "<html>Gateway</html>");
    cmd.N2Click();
    const QString logged = zv::test::ReadText(host.logger.ProcessLogFile());
    // Both are logged with code -1 and the HTTP status; the body is logged as it came, or marked
    // empty.
    EXPECT_TRUE(logged.contains(Addr(a) + ": -1 HTTP 503 (empty answer)")) << logged.toStdString();
    EXPECT_TRUE(logged.contains(Addr(a) + ": -1 HTTP 200: <html>Gateway</html>")) << logged.toStdString();
    EXPECT_FALSE(logged.contains("No errors"));
}

TEST_F(Commands, WebInterfaceAndPhotoFoldersOpenInTheShell) {
    TDriverInfo row;
    row.ip = "10.1.2.3";
    // Added as row 3 so the web address built from it is known exactly.
    host.grid->UpdateGridRow(row, false, true);
    // With nothing selected, nothing opens; host.opened then holds only the three below.
    cmd.WEB2Click();  // nothing selected
    Select(3);
    cmd.WEB2Click();
    cmd.RzToolButton6Click();
    cmd.RzToolButton11Click();
    // The web interface is on port 8090 of the row's address; the photo folders are under the
    // program's Logs folder.
    EXPECT_EQ(host.opened, (QList<QUrl>{QUrl("http://10.1.2.3:8090"),
                                         QUrl::fromLocalFile(host.dir.path() + "/Logs/Photo_Norm"),
                                         QUrl::fromLocalFile(host.dir.path() + "/Logs/Photo_Warn")}));
}

TEST_F(Commands, SaveLogWritesTheWholeGridWithEscapedCells) {
    // Empties the grid so that only the row added below is exported.
    host.grid->InitGrid();
    TDriverInfo row;
    row.ip = "10.0.0.5";
    row.contrname = "<b>Вход</b> & \"Выход\"";
    row.version = "V1";
    host.grid->UpdateGridRow(row, false, true);
    const QString file = host.dir.path() + "/Log.html";
    {
        QFile old(file);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        // A longer file already at the target; the exact comparison below only holds if the old
        // content is fully replaced.
        old.write("an older export that is much longer than the new one ......................................");
    }
    ASSERT_TRUE(cmd.N3Click());
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString html = QString::fromUtf8(f.readAll());
    // Header row and data row in grid column order; the name cell has <, >, & and the double quote
    // escaped as HTML entities.
    EXPECT_EQ(html, "<html>\n<head>\n<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\n"
                    "</head>\n<body>\n<table border=\"1\" cellspacing=\"0\" cellpadding=\"2\">\n"
                    "<tr><th></th><th>Имя</th><th>IP</th><th>Фото</th><th>Персон</th><th>Версия</th>"
                    "<th>Серийный номер</th><th>Состояние</th></tr>\n"
                    "<tr><td></td><td>&lt;b&gt;Вход&lt;/b&gt; &amp; &quot;Выход&quot;</td><td>10.0.0.5</td><td></td>"
                    "<td></td><td>V1</td><td></td><td></td></tr>\n</table>\n</body>\n</html>\n");
}

TEST_F(Commands, AddingATerminalRegistersItsCallbacksOnItAlone) {
    // The prompt's address is a bare IP, so this terminal serves the API port.
    TerminalSim added{{.ip = "127.0.0.91", .port = 8090}};
    ASSERT_TRUE(added.Start()) << "127.0.0.91:8090 is taken";
    // Ticked rows that the add must leave untouched.
    Tick({0, 2});
    {
        DialogScript dialogs({"type:127.0.0.91"});
        cmd.BtAddFaceClick();
        // The prompt's default address is 10.0.0.150.
        EXPECT_EQ(dialogs.seen, QStringList{"Поиск по IP: IP адрес [10.0.0.150]"});
    }
    // Part of the add finishes in the background; processEvents then delivers the queued results
    // to the grid.
    host.grid->WaitForBackground();
    QCoreApplication::processEvents();

    // The process pane is cleared once, before the search.
    EXPECT_EQ(host.calls, QStringList{"ClearProcessPane"});
    EXPECT_EQ(cmd.findip(), "127.0.0.91");
    EXPECT_EQ(DbCalls(), QStringList{"AddDriver 127.0.0.91"});
    ASSERT_EQ(host.grid->rowCount(), 4);
    EXPECT_EQ(host.grid->RowIp(3), "127.0.0.91");
    // The new row gets the version from the information answer and an empty name.
    EXPECT_EQ(host.grid->CellText(3, host.grid->GridCols.version), "GD-V6.23");
    EXPECT_EQ(host.grid->RowName(3), "");
    // Both callbacks point at the local address from the combo box and port 8092.
    EXPECT_EQ(added.Callbacks().identify, "http://127.0.0.1:8092/IdentifyCallBack");
    EXPECT_EQ(added.Callbacks().heartbeat, "http://127.0.0.1:8092/DeviceHeartBeat");
    EXPECT_EQ(a.RequestCount() + b.RequestCount(), 0u);  // the formerly ticked rows get nothing

    // The same address again updates its row.
    DialogScript again({"OK"});
    // The prompt now offers the last address, and accepting it updates row 3 instead of adding a
    // fifth row.
    cmd.BtAddFaceClick();
    host.grid->WaitForBackground();
    EXPECT_EQ(again.seen, QStringList{"Поиск по IP: IP адрес [127.0.0.91]"});
    EXPECT_EQ(host.grid->rowCount(), 4);
}

TEST_F(Commands, AddingATerminalStopsAtEachFailure) {
    // Cancel keeps the default; a rejected address empties it; a terminal that
    // does not answer and a database that refuses add nothing.
    {
        // Clicks: Cancel; a group above 255 then OK on the error; Cancel; and an address with no
        // terminal.
        DialogScript dialogs({"Cancel", "type:10.0.0.256", "OK", "Cancel", "type:127.0.0.92"});
        cmd.BtAddFaceClick();
        // Cancel leaves the remembered address at its default.
        EXPECT_EQ(cmd.findip(), "10.0.0.150");
        cmd.BtAddFaceClick();
        // A rejected address empties the remembered one, yet the next prompt still offers the
        // default.
        EXPECT_EQ(cmd.findip(), "");
        cmd.BtAddFaceClick();
        cmd.BtAddFaceClick();
        EXPECT_EQ(dialogs.seen,
                  (QStringList{"Поиск по IP: IP адрес [10.0.0.150]", "Поиск по IP: IP адрес [10.0.0.150]",
                               "Error: Неправильный формат IP адреса", "Поиск по IP: IP адрес [10.0.0.150]",
                               "Поиск по IP: IP адрес [10.0.0.150]"}));
    }
    EXPECT_EQ(cmd.findip(), "127.0.0.92");
    EXPECT_EQ(host.clientErrors.size(), 1);  // the unanswered device information
    EXPECT_TRUE(DbCalls().isEmpty());
    EXPECT_EQ(host.grid->rowCount(), 3);

    TerminalSim added{{.ip = "127.0.0.93", .port = 8090}};
    ASSERT_TRUE(added.Start());
    TRecordingDrv::result = false;
    DialogScript refused({"type:127.0.0.93", "OK"});
    cmd.BtAddFaceClick();
    // The terminal answers but the database add fails, so the error shows and no row is added.
    EXPECT_EQ(refused.seen.value(1), "Error: Ошибка добавления драйвера в базу");
    EXPECT_EQ(host.grid->rowCount(), 3);
    host.grid->WaitForBackground();
    // After the failure only the information request reached the terminal; no callbacks were
    // registered.
    EXPECT_EQ(Paths(added), std::vector<std::string>{"/device/information"});
}

TEST_F(Commands, RemovingTheServiceInformationKeepsTheTerminalsInMemory) {
    TDriverInfo named;
    named.ip = kDown;
    named.contrname = "Склад";
    // Names row 1 so that the saved list can be shown to keep names.
    host.grid->UpdateGridRow(named, false, false);
    DialogScript dialogs({"No", "Yes"});
    // Declined first: the grid keeps its three rows.
    cmd.BtDellInfoFromBdClick();
    EXPECT_EQ(host.grid->rowCount(), 3);
    cmd.BtDellInfoFromBdClick();
    EXPECT_EQ(dialogs.seen, QStringList(2, "Warning: Удалить служебную информацию из базы?"));
    // Before the grid is emptied, each row is kept as "address=name" in grid order.
    EXPECT_EQ(host.driverList, (QStringList{Addr(a) + "=", QString(kDown) + "=Склад", Addr(b) + "="}));
    EXPECT_EQ(host.grid->rowCount(), 0);
    // One database clear of everything, not only the triggers.
    EXPECT_EQ(DbCalls(), QStringList{"BDClear(false)"});
}

TEST_F(Commands, BolidButtonsStopTheWorkerAroundTheCodeJobAndAlwaysWriteTheirLine) {
    cmd.RzBitBtn10Click();
    TRecordingDrv::result = false;
    // From here every database step fails, but the pane line and worker restart still follow.
    cmd.RzBitBtn12Click();
    cmd.RzBitBtn13Click();
    // Each button stops the worker, runs its job, restarts it and then writes its line.
    EXPECT_EQ(host.calls, (QStringList{"StopWorker", "StartWorker", "Pane Формирование доп. кода завершено",
                                       "StopWorker", "StartWorker", "Pane Формирование доп. карты завершено",
                                       "StopWorker", "StartWorker", "Pane Нормализация базы завершена"}));
    // Filtered, because the jobs may record other database calls too.
    const QStringList codes = DbCalls().filter("AddCode");
    EXPECT_EQ(codes, (QStringList{"AddCode 0", "AddCode 1", "AddCode 2"}));
}

TEST_F(Commands, FullResetAsksPerTerminalAndRemovingLogosDoesNot) {
    Tick({0, 1, 2});
    // Same answer pattern as the sync test: yes, yes, OK on kDown's error, no for b.
    DialogScript dialogs({"Yes", "Yes", "OK", "No"});
    cmd.RzBitBtn14Click();
    EXPECT_EQ(dialogs.seen, (QStringList{"Confirm: Выполнить полный сброс " + Addr(a) + " ?",
                                         "Confirm: Выполнить полный сброс 127.0.0.1:1 ?",
                                         "Error: Операция невозможна. Ошибка сброса терминала 127.0.0.1 , проверьте связь",
                                         "Confirm: Выполнить полный сброс " + Addr(b) + " ?"}));
    EXPECT_EQ(Paths(a), std::vector<std::string>{"/device/reset"});
    EXPECT_EQ(b.RequestCount(), 0u);

    a.ClearRequests();
    // Removing logos asks nothing, so the dialog count stays at 4.
    cmd.RzBitBtn1Click();
    EXPECT_EQ(dialogs.seen.size(), 4);  // no confirmation
    EXPECT_EQ(Paths(a), std::vector<std::string>{"/changeLogo"});
    // The logo is removed by sending -1 as the image.
    EXPECT_EQ(a.LastRequest()->param("imgBase64"), "-1");
    // b gets the removal too, although it was declined for the reset above.
    EXPECT_EQ(Paths(b), std::vector<std::string>{"/changeLogo"});
}

struct SilentCase {
    const char* name;
    // The command to run, called through a member-function pointer on cmd.
    void (TTerminalCommands::*click)();
    QStringList answers;  // the dialogs the command opens
    size_t requests;      // what the silent terminal receives
};

// Reuses the Commands fixture, so the three usual rows exist and the silent terminal becomes row
// 3.
class SilentTerminal : public Commands, public ::testing::WithParamInterface<SilentCase> {};

TEST_P(SilentTerminal, TheWindowsEventsGoOnWhileTheCommandWaits) {
    TerminalSim silent{{.ip = "127.0.0.12"}};
    ASSERT_TRUE(silent.Start());
    // The simulator accepts the request but never replies, so the client runs until its timeout.
    silent.SetFault(sim::SimFault::NeverAnswer);
    TDriverInfo row;
    row.ip = Addr(silent);
    host.grid->UpdateGridRow(row, false, true);
    // Only row 3 is ticked and selected, so a and b must stay untouched.
    Tick({3});
    Select(3);

    int ticks = 0;
    QTimer clock;
    QObject::connect(&clock, &QTimer::timeout, [&ticks] { ++ticks; });
    // Ticks every 20 ms only while the event loop runs during the command.
    clock.start(20);
    DialogScript dialogs(GetParam().answers);
    (cmd.*GetParam().click)();
    clock.stop();

    // The client waits 2 s for the answer: a frozen loop would tick a few times at most.
    EXPECT_GE(ticks, 40);
    // Each command sends exactly one request and stops when it gets no answer.
    EXPECT_EQ(silent.RequestCount(), GetParam().requests);
    EXPECT_EQ(dialogs.seen.size(), GetParam().answers.size());
    EXPECT_EQ(a.RequestCount() + b.RequestCount(), 0u);
}

// Sync and reset confirm once and then acknowledge the error; the case names become the test
// names.
INSTANTIATE_TEST_SUITE_P(
    Commands, SilentTerminal,
    ::testing::Values(SilentCase{"config", &TTerminalCommands::N1Click, {}, 1},
                      SilentCase{"relay", &TTerminalCommands::N2Click, {}, 1},
                      SilentCase{"sync", &TTerminalCommands::BtSyncDriverClick, {"Yes", "OK"}, 1},
                      SilentCase{"reset", &TTerminalCommands::RzBitBtn14Click, {"Yes", "OK"}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Commands, ThePhotoFolderGoesToTheFieldAndTheIntegrationObject) {
    host.controls.Edit6->setText("/old");
    // No folder is set to choose, so the dialog is cancelled and the field keeps its value.
    cmd.RzBitBtn2Click();  // cancelled
    EXPECT_EQ(host.controls.Edit6->text(), "/old");
    host.folderToChoose = "/photos/acs";
    cmd.RzBitBtn2Click();
    // Both times the chooser opens at the field's current folder.
    EXPECT_EQ(host.calls, (QStringList{"ChooseFolder /old", "ChooseFolder /old"}));
    EXPECT_EQ(host.controls.Edit6->text(), "/photos/acs");
    // The chosen folder also reaches the driver created last.
    EXPECT_EQ(TRecordingDrv::last->PhotoDir(), "/photos/acs");
}

}  // namespace

int main(int argc, char** argv) {
    // Created before the tests run, since the commands use widgets and dialogs that need an
    // application object and its event loop.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
