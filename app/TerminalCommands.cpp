/*
 * Carries out the main window's terminal commands from the tool bar, pop-up menu and side bar.
 * Each handler reaches the grid, the one shared terminal client, the controls, the logger and the
 * integration object through the shell host. Terminal and database calls go through RunOffUi, and
 * events run during it and during dialogs. Handlers therefore take row snapshots, find rows again
 * by address, and check Stopping before reporting or going on. Synchronising and updating go
 * through the owed-refill record, so work left undone is kept there.
 */
#include "TerminalCommands.h"

#include "AtomicFile.h"
#include "BatchRunner.h"
#include "IPFunctionLib.h"
#include "Logger.h"
#include "MessDlgs.h"
#include "OwedRefills.h"
#include "RunOffUi.h"
#include "SettingsControls.h"
#include "ShellHost.h"
#include "TerminalGrid.h"
#include "ConfigViewer.h"
#include "ZvFaceDriver.h"
#include "ZvFaceIntegrationDriver.h"

#include <QPlainTextEdit>
#include <QUrl>

#include <type_traits>

namespace zv {

namespace {

QString Cell(const QString& text, const char* tag) {
    // Escaping keeps a name holding "<" or "&" from breaking the table. For example, Cell("a<b",
    // "td") gives "<td>a&lt;b</td>".
    return QStringLiteral("<%1>%2</%1>").arg(QLatin1String(tag), text.toHtmlEscaped());
}

}  // namespace

TTerminalCommands::TTerminalCommands(TShellHost& host, QObject* parent)
    : QObject(parent), host_(host), form2_(new TForm2(host.Window())) {}

TTerminalCommands::~TTerminalCommands() {
    // Deleted here so the dialog does not stay with the window after these commands are gone.
    delete form2_.data();
}

TForm2& TTerminalCommands::Form2() {
    return *form2_;
}

// ---- helpers ----

int TTerminalCommands::SelectedRow() const {
    const TTerminalGrid& grid = host_.Grid();
    const int row = grid.currentRow();
    // A row counts only if it is current, within range and something is selected. Otherwise the
    // result is -1; for example, an empty grid has current row -1.
    return row >= 0 && row < grid.rowCount() && !grid.selectedItems().isEmpty() ? row : -1;
}

void TTerminalCommands::SetTarget(const QString& ip) {
    TZvFaceDriver& client = host_.Client();
    // Every command shares one client. So each one re-points it, with the password currently in
    // the field, just before use.
    client.SetDrviverIp(ip);
    client.SetDrviverPass(host_.Controls().EdFacePass->text());
}

bool TTerminalCommands::Batch(std::uint8_t op, bool confClear) {
    // Runs one grid command over the ticked rows, with batch settings read from the controls.
    // confClear is true only for the configuration clear.
    return host_.Grid().RunDriverCommand(host_.Client(), op, false, false,
                                         TBatchSettings::FromControls(host_.Controls(), QString(), confClear));
}

bool TTerminalCommands::Stopping() const {
    return host_.Grid().BatchesStopped();
}

template <class Act>
void TTerminalCommands::ForEachConfirmedRow(const QString& question, Act act) {
    // The rows as they are now: dialogs let events run, and a later change of
    // the ticks must not change which terminals are asked about.
    for (const TBatchRow& row : host_.Grid().BatchRows()) {
        // Checked before each row, so a close during an earlier dialog ends the loop.
        if (Stopping())
            return;
        if (!row.checked)
            continue;
        if (MsgDlg(question + row.ip + QStringLiteral(" ?"), mtConfirmation, mbYesNo, 0) != mrYes)
            continue;
        // An action returning bool ends the loop with false. A void action never ends it early.
        if constexpr (std::is_same_v<decltype(act(row.ip)), bool>) {
            if (!act(row.ip))
                return;
        } else {
            act(row.ip);
        }
    }
}

// ---- tool bar ----

void TTerminalCommands::BtChackAllClick() {
    TTerminalGrid& grid = host_.Grid();
    // Ticks every row, unticks in the next handler; neither looks at the selection.
    for (int r = 0; r < grid.rowCount(); ++r)
        grid.SetRowChecked(r, true);
}

void TTerminalCommands::BtUnChackAllClick() {
    TTerminalGrid& grid = host_.Grid();
    for (int r = 0; r < grid.rowCount(); ++r)
        grid.SetRowChecked(r, false);
}

void TTerminalCommands::BtSyncDriverClick() {
    // A terminal wiped while the database cannot fill it again refuses
    // everyone until it can: with the database known to be down, no question.
    if (host_.DatabaseKnownDown()) {
        // Gives one message for all ticked rows, using the empty-address text. With no row ticked,
        // nothing is said.
        for (const TBatchRow& row : host_.Grid().BatchRows())
            if (row.checked) {
                SayNotWiped(QString());
                return;
            }
        return;
    }
    ForEachConfirmedRow(QStringLiteral("Синхронизировать драйвер "), [this](const QString& ip) {
        // Checked again for each row, because the database may have gone down during an earlier
        // row or a dialog. Returning false skips the rest.
        if (host_.DatabaseKnownDown()) {
            SayNotWiped(ip);
            return false;
        }
        SetTarget(ip);
        TZvFaceDriver& client = host_.Client();
        const QString local = host_.Controls().CmbLocalIp->currentText();
        const auto integration = host_.Integration();
        TOwedRefills& owed = host_.OwedRefills();
        // One unit per terminal: once its persons are deleted, its queue is
        // filled anew even when the window is closing meanwhile; what is left
        // undone is on record, and the worker does it.
        TOwedRefills::TResult done;
        RunOffUi([&] {
            done = owed.Synchronise(ip, client, integration.get(), [&] {
                // Points the terminal's identify callback and heartbeat at the local address
                // chosen in the combo box, on kCallbackPort.
                client.SetIdentifyCallBack(local, false, kCallbackPort);
                client.SetDeviceHeartBeat(local, kCallbackPort);
            });
        });
        using O = TOwedRefills::TOutcome;
        // DatabaseDown ends the loop. Outage is logged and the loop goes on. WipeUnanswered is
        // logged and then reported like a refusal, and the error box is held back during a close.
        switch (done.outcome) {
        case O::DatabaseDown:
            SayNotWiped(ip);
            return false;
        case O::Outage:
            host_.Logger().WriteLog(OwedText(ip), true);
            break;
        case O::WipeUnanswered:
            host_.Logger().WriteLog(
                QStringLiteral("Терминал %1 не ответил: он будет синхронизирован автоматически, когда ответит").arg(ip),
                true);
            [[fallthrough]];
        case O::WipeRefused:
            if (!Stopping())
                MsgError(QStringLiteral("Операция невозможна. Ошибка очистки терминала ") + client.DrviverIp() +
                         QStringLiteral(" , проверьте связь"));
            break;
        default:
            // Filled, or owed and said (a refusal of the database names its cause itself).
            break;
        }
        return true;
    });
}

void TTerminalCommands::SayNotWiped(const QString& ip) {
    const QString text = NotWipedText(ip);
    // The text is always logged; the box only appears when no close is under way.
    host_.Logger().WriteLog(text, true);
    if (!Stopping())
        MsgError(text);
}

QString TTerminalCommands::NotWipedText(const QString& ip) {
    // An empty address gives the plural text, used when the database was known down before any
    // terminal was tried.
    if (ip.isEmpty())
        return QStringLiteral("Операция невозможна. Нет связи с БД: терминалы не очищены, синхронизируйте их, когда "
                              "БД ответит");
    return QStringLiteral("Операция невозможна. БД не отвечает: терминал %1 не очищен, синхронизируйте его, когда "
                          "БД ответит")
        .arg(ip);
}

void TTerminalCommands::BtUpdateDriverClick() {
    ForEachConfirmedRow(QStringLiteral("Обновить драйвер "), [this](const QString& ip) {
        const auto integration = host_.Integration();
        // Without an integration object, the row is skipped silently.
        if (!integration)
            return;
        TOwedRefills& owed = host_.OwedRefills();
        TOwedRefills::TResult done;
        RunOffUi([&] { done = owed.Update(ip, integration.get()); });
        // Only Outage and WipeWaits are logged; the other outcomes pass without a word.
        if (done.outcome == TOwedRefills::TOutcome::Outage)
            host_.Logger().WriteLog(OwedText(ip), true);
        else if (done.outcome == TOwedRefills::TOutcome::WipeWaits)
            host_.Logger().WriteLog(QStringLiteral("Терминал %1 ещё ожидает синхронизации: его очередь будет "
                                                   "наполнена после очистки, автоматически")
                                        .arg(ip),
                                    true);
    });
}

QString TTerminalCommands::OwedText(const QString& ip) {
    return QStringLiteral("Очередь терминала %1 не наполнена: это будет сделано автоматически, когда БД ответит")
        .arg(ip);
}

void TTerminalCommands::BtDelDriverClick() {
    const int row = SelectedRow();
    const auto integration = host_.Integration();
    // Needs both a selected row and an integration object; otherwise nothing happens.
    if (row < 0 || !integration)
        return;
    TTerminalGrid& grid = host_.Grid();
    const QString ip = grid.RowIp(row);
    if (MsgDlg(QStringLiteral("Удалить драйвер ") + ip + QStringLiteral(" ?"), mtConfirmation, mbYesNo, 0) !=
        mrYes)
        return;
    bool deleted = false;
    TOwedRefills& owed = host_.OwedRefills();
    RunOffUi([&] {
        // The record is forgotten only after the database removal succeeded, so a failed delete
        // keeps what is owed.
        deleted = integration->DelDriver(ip);
        // A terminal no longer listed is owed nothing: a later one at this
        // address must not be wiped for it.
        if (deleted)
            owed.Forget(ip);
    });
    if (!deleted) {
        MsgError(QStringLiteral("Ошибка удаления драйвера"));
        return;
    }
    // Events ran meanwhile: find the row again by its address.
    for (int r = 0; r < grid.rowCount(); ++r)
        if (grid.RowIp(r) == ip) {
            grid.removeRow(r);
            break;
        }
}

void TTerminalCommands::BtInfoDriverClick() {
    Batch(0);
}

void TTerminalCommands::BtClearDriverClick() {
    if (MsgDlg(QStringLiteral("Вы уверны что хотите очистить выбранные устройства ?"), mtConfirmation, mbYesNo,
               0) != mrYes)
        return;
    // Three grid commands run in order after one confirmation. Their results are not checked, so
    // one failing does not stop the next.
    for (std::uint8_t op : {3, 15, 0})
        Batch(op);
}

void TTerminalCommands::BtRestartDriverClick() {
    Batch(1);
}

void TTerminalCommands::BtClearCongDriverClick() {
    Batch(12, true);
}

void TTerminalCommands::BtSetTimeDriverClick() {
    Batch(5);
}

void TTerminalCommands::RzToolButton6Click() {
    // Opens the normal photo folder; the next handler opens the warning one.
    host_.OpenUrl(QUrl::fromLocalFile(PhotoDirNorm(host_.Paths())));
}

void TTerminalCommands::RzToolButton11Click() {
    host_.OpenUrl(QUrl::fromLocalFile(PhotoDirWarn(host_.Paths())));
}

// ---- pop-up menu ----

void TTerminalCommands::ShowJson(const std::function<bool(TZvFaceDriver&, QString&)>& fetch) {
    const int row = SelectedRow();
    if (row < 0)
        return;
    // The memo is emptied first, so a fetch that fails or is stopped shows no dialog and leaves no
    // old text.
    form2_->Memo1->clear();
    SetTarget(host_.Grid().RowIp(row));
    QString json;
    bool fetched = false;
    TZvFaceDriver& client = host_.Client();
    RunOffUi([&] { fetched = fetch(client, json); });
    if (!fetched || Stopping())
        return;
    // The JSON is pretty-printed into the memo, then the dialog opens modally.
    form2_->Memo1->appendPlainText(TJsonDTO::PrettyPrintJSON(json));
    form2_->exec();
}

void TTerminalCommands::N1Click() {
    ShowJson([](TZvFaceDriver& client, QString& json) {
        // A failed config read shows nothing. On success, the fetched configuration is shown as
        // JSON.
        if (!client.GetDeviceConfig())
            return false;
        json = client.Config().AsJson();
        return true;
    });
}

void TTerminalCommands::WEB1Click() {
    ShowJson([](TZvFaceDriver& client, QString& json) { return client.GetCallBack(json); });
}

void TTerminalCommands::N2Click() {
    const int row = SelectedRow();
    if (row < 0)
        return;
    SetTarget(host_.Grid().RowIp(row));
    TZvFaceDriver& client = host_.Client();
    // Kind 1 with no code. SendCode below uses kinds 2 and 3 with a typed code.
    RunOffUi([&client] { client.OpenDoorControl(1, QString()); });
}

void TTerminalCommands::SendCode(quint8 kind) {
    const int row = SelectedRow();
    if (row < 0)
        return;
    const QString ip = host_.Grid().RowIp(row);
    QString code;
    int result = mrNone;
    // A cancelled query or an empty code sends nothing.
    if (!MsgInputQuery(QStringLiteral("Введите код"), QStringLiteral("Код"), QString(), code, result) ||
        code.isEmpty())
        return;
    SetTarget(ip);
    TZvFaceDriver& client = host_.Client();
    RunOffUi([&] { client.OpenDoorControl(kind, code); });
}

void TTerminalCommands::RS2321Click() {
    SendCode(2);
}

void TTerminalCommands::Wiegand1Click() {
    SendCode(3);
}

void TTerminalCommands::WEB2Click() {
    const int row = SelectedRow();
    if (row < 0)
        return;
    host_.OpenUrl(QUrl(QStringLiteral("http://") + host_.Grid().RowIp(row) + QStringLiteral(":8090")));
}

QString TTerminalCommands::GridHtml() const {
    const TTerminalGrid& grid = host_.Grid();
    QString html = QStringLiteral(
        "<html>\n<head>\n<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\n</head>\n"
        "<body>\n<table border=\"1\" cellspacing=\"0\" cellpadding=\"2\">\n<tr>");
    // A column with no header item gets an empty header cell.
    for (int c = 0; c < grid.columnCount(); ++c) {
        const QTableWidgetItem* title = grid.horizontalHeaderItem(c);
        html += Cell(title ? title->text() : QString(), "th");
    }
    html += QStringLiteral("</tr>\n");
    for (int r = 0; r < grid.rowCount(); ++r) {
        html += QStringLiteral("<tr>");
        for (int c = 0; c < grid.columnCount(); ++c)
            html += Cell(c == grid.GridCols.checkbox ? QString() : grid.CellText(r, c), "td");
        html += QStringLiteral("</tr>\n");
    }
    html += QStringLiteral("</table>\n</body>\n</html>\n");
    return html;
}

bool TTerminalCommands::N3Click() {
    QString error;
    // Writes Log.html in the program folder as a whole file. The error text is dropped, and only
    // success is returned.
    return WriteFileAtomically(host_.Paths().programDir + QStringLiteral("/Log.html"), GridHtml().toUtf8(), false,
                               error);
}

// ---- side bar ----

void TTerminalCommands::BtAddFaceClick() {
    host_.ClearProcessPane();
    if (findip_.isEmpty())
        findip_ = QStringLiteral("10.0.0.150");
    QString typed;
    int result = mrNone;
    const bool ok = MsgInputQuery(QStringLiteral("Поиск по IP"), QStringLiteral("IP адрес"), findip_, typed, result);
    if (!ok)
        return;
    findip_ = typed;
    // Here a true result means a malformed address; it is reported and the remembered address is
    // cleared.
    if (CheckIpFormat(findip_)) {
        MsgError(QStringLiteral("Неправильный формат IP адреса"));
        findip_.clear();
        return;
    }
    const QString ip = findip_;
    SetTarget(ip);
    TDriverInfo info;
    TZvFaceDriver& client = host_.Client();
    const auto integration = host_.Integration();
    bool answered = false;
    bool added = false;
    RunOffUi([&] {
        answered = client.GetDeviceInfo(info);
        // The terminal is added to the database only if it answered and an integration object
        // exists. A terminal that did not answer returns with no message here.
        added = answered && integration && integration->AddDriver(ip);
    });
    if (!answered)
        return;
    if (!added) {
        MsgError(QStringLiteral("Ошибка добавления драйвера в базу"));
        return;
    }
    info.ip = ip;
    TTerminalGrid& grid = host_.Grid();
    grid.UpdateGridRow(info, false, true);
    // The new terminal itself gets both callback addresses (adding a row has
    // cleared every tick, so a pass over the ticked rows would miss it).
    TLogger& logger = host_.Logger();
    // Runs commands 23 and 25 in the background for this one address only. Their errors go to the
    // process error log.
    grid.StartBackgroundCommands({{23, true}, {25, true}}, {TBatchRow{ip, true}}, true,
                                 TBatchSettings::FromControls(host_.Controls(), QString(), false),
                                 [&logger](const QString& ip, const QString& code, const QString& text) {
                                     logger.LogProcessError(ip, code, text);
                                 });
}

void TTerminalCommands::BtDellInfoFromBdClick() {
    if (MsgDlg(QStringLiteral("Удалить служебную информацию из базы?"), mtWarning, mbYesNo, 0) != mrYes)
        return;
    TTerminalGrid& grid = host_.Grid();
    QStringList& kept = host_.DriverList();
    kept.clear();
    for (int r = 0; r < grid.rowCount(); ++r) {
        const QString ip = grid.RowIp(r);
        if (!ip.isEmpty())
            kept << ip + u'=' + grid.RowName(r);
    }
    grid.InitGrid();
    host_.ClearDatabase();
}

void TTerminalCommands::RzBitBtn2Click() {
    QLineEdit* field = host_.Controls().Edit6;
    const QString dir = host_.ChooseFolder(field->text());
    // A cancelled choice (empty folder) changes neither the field nor the integration object.
    if (dir.isEmpty())
        return;
    field->setText(dir);
    // The photo folder is passed on only when an integration object exists.
    if (const auto integration = host_.Integration())
        integration->SetPhotoDir(dir);
}

void TTerminalCommands::BolidSequence(int code, const QString& paneLine) {
    // The worker is joined, so it cannot use the database meanwhile; it may
    // also have replaced the integration object before it ended.
    host_.StopWorker();
    if (const auto integration = host_.Integration())
        RunOffUi([&] { integration->BolidAddCode(code); });
    if (!Stopping())  // a close meanwhile keeps the worker stopped
        host_.StartWorker();
    // The pane line is added even when the worker stays stopped.
    host_.AddPaneLine(paneLine);
}

void TTerminalCommands::RzBitBtn10Click() {
    BolidSequence(0, QStringLiteral("Формирование доп. кода завершено"));
}

void TTerminalCommands::RzBitBtn12Click() {
    BolidSequence(1, QStringLiteral("Формирование доп. карты завершено"));
}

void TTerminalCommands::RzBitBtn13Click() {
    BolidSequence(2, QStringLiteral("Нормализация базы завершена"));
}

void TTerminalCommands::RzBitBtn14Click() {
    // The action returns nothing, so a failed reset is reported and the next ticked row is still
    // asked.
    ForEachConfirmedRow(QStringLiteral("Выполнить полный сброс "), [this](const QString& ip) {
        SetTarget(ip);
        TZvFaceDriver& client = host_.Client();
        bool reset = false;
        RunOffUi([&] { reset = client.DeviceReset(true); });
        if (!reset && !Stopping())
            MsgError(QStringLiteral("Операция невозможна. Ошибка сброса терминала ") + client.DrviverIp() +
                     QStringLiteral(" , проверьте связь"));
    });
}

void TTerminalCommands::RzBitBtn1Click() {
    TZvFaceDriver& client = host_.Client();
    client.SetDrviverPass(host_.Controls().EdFacePass->text());
    // A snapshot of the rows. Every ticked terminal gets logo "-1" in one RunOffUi call, which
    // ends early when batches are stopped; failures go unreported.
    const QList<TBatchRow> rows = host_.Grid().BatchRows();
    const TTerminalGrid& grid = host_.Grid();
    RunOffUi([&] {
        for (const TBatchRow& row : rows) {
            if (grid.BatchesStopped())
                return;
            if (!row.checked)
                continue;
            client.SetDrviverIp(row.ip);
            client.ChangeLogo(QStringLiteral("-1"));
        }
    });
}

}  // namespace zv
