#include "TerminalCommands.h"

#include "BatchRunner.h"
#include "IPFunctionLib.h"
#include "Logger.h"
#include "MessDlgs.h"
#include "SettingsControls.h"
#include "ShellHost.h"
#include "TerminalGrid.h"
#include "Unit2.h"
#include "ZvFaceDriver.h"
#include "ZvFaceIntegrationDriver.h"

#include <QAction>
#include <QGroupBox>
#include <QHeaderView>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>

namespace zv {

namespace {

QAction* Action(QObject* parent, const char* name, const char* text) {
    auto* a = new QAction(QString::fromUtf8(text), parent);
    a->setObjectName(QString::fromLatin1(name));
    return a;
}

QString Cell(const QString& text, const char* tag) {
    return QStringLiteral("<%1>%2</%1>").arg(QLatin1String(tag), text.toHtmlEscaped());
}

}  // namespace

TTerminalCommands::TTerminalCommands(TShellHost& host, QObject* parent)
    : QObject(parent), host_(host), form2_(new TForm2(host.Window())) {
    struct Def {
        QAction** action;
        const char* name;
        const char* text;
        void (TTerminalCommands::*slot)();
    };
    const Def defs[] = {
        {&BtChackAll, "BtChackAll", "Выбрать все", &TTerminalCommands::BtChackAllClick},
        {&BtUnChackAll, "BtUnChackAll", "Отменить выбор", &TTerminalCommands::BtUnChackAllClick},
        {&BtSyncDriver, "BtSyncDriver", "Синхронизировать", &TTerminalCommands::BtSyncDriverClick},
        {&BtUpdateDriver, "BtUpdateDriver", "Обновить", &TTerminalCommands::BtUpdateDriverClick},
        {&BtDelDriver, "BtDelDriver", "Удалить", &TTerminalCommands::BtDelDriverClick},
        {&BtInfoDriver, "BtInfoDriver", "Информ.", &TTerminalCommands::BtInfoDriverClick},
        {&BtClearDriver, "BtClearDriver", "Очистить", &TTerminalCommands::BtClearDriverClick},
        {&BtRestartDriver, "BtRestartDriver", "Перезагр.", &TTerminalCommands::BtRestartDriverClick},
        {&BtClearCongDriver, "BtClearCongDriver", "Сбросить конф.", &TTerminalCommands::BtClearCongDriverClick},
        {&BtSetTimeDriver, "BtSetTimeDriver", "Задать время", &TTerminalCommands::BtSetTimeDriverClick},
        {&RzToolButton6, "RzToolButton6", "Фото норм.", &TTerminalCommands::RzToolButton6Click},
        {&RzToolButton11, "RzToolButton11", "Фото трев.", &TTerminalCommands::RzToolButton11Click},
        {&N1, "N1", "Запросить конфиг.", &TTerminalCommands::N1Click},
        {&WEB1, "WEB1", "Запросить CallBacks", &TTerminalCommands::WEB1Click},
        {&N2, "N2", "Отправить команду реле", &TTerminalCommands::N2Click},
        {&RS2321, "RS2321", "Отправить код в RS232", &TTerminalCommands::RS2321Click},
        {&Wiegand1, "Wiegand1", "Отправить код в Wiegand", &TTerminalCommands::Wiegand1Click},
        {&WEB2, "WEB2", "Открыть WEB интерфейс", &TTerminalCommands::WEB2Click},
    };
    for (const Def& d : defs) {
        *d.action = Action(this, d.name, d.text);
        connect(*d.action, &QAction::triggered, this, d.slot);
    }
    N3 = Action(this, "N3", "Сохранить лог");
    connect(N3, &QAction::triggered, this, [this] { N3Click(); });
    // Shown only once the settings are applied for the local kind.
    RzToolButton6->setVisible(false);
    RzToolButton11->setVisible(false);
}

TTerminalCommands::~TTerminalCommands() {
    delete form2_.data();
}

// ---- widgets ----

QToolBar* TTerminalCommands::CreateToolBar(QWidget* parent) {
    auto* bar = new QToolBar(parent);
    bar->setObjectName(QStringLiteral("RzToolbar1"));
    bar->addActions({BtChackAll, BtUnChackAll});
    bar->addSeparator();
    bar->addActions({BtSyncDriver, BtUpdateDriver, BtDelDriver});
    bar->addSeparator();
    bar->addActions({BtInfoDriver, BtClearDriver, BtRestartDriver, BtClearCongDriver, BtSetTimeDriver});
    bar->addSeparator();
    bar->addActions({RzToolButton6, RzToolButton11});
    return bar;
}

QMenu* TTerminalCommands::CreateGridMenu() {
    TTerminalGrid& grid = host_.Grid();
    auto* menu = new QMenu(&grid);
    menu->setObjectName(QStringLiteral("PopupMenu1"));
    menu->addActions({N1, WEB1, N2, RS2321, Wiegand1, WEB2, N3});
    grid.setContextMenuPolicy(Qt::CustomContextMenu);
    connect(&grid, &QWidget::customContextMenuRequested, menu,
            [menu, &grid](const QPoint& at) { menu->popup(grid.viewport()->mapToGlobal(at)); });
    return menu;
}

QGroupBox* TTerminalCommands::CreateServiceGroup(QWidget* parent) {
    ServiceGroup = new QGroupBox(QStringLiteral("Сервисные функции"), parent);
    ServiceGroup->setObjectName(QStringLiteral("ServiceGroup"));
    RzBitBtn14 = new QPushButton(QStringLiteral("Полный сброс"), ServiceGroup);
    RzBitBtn14->setObjectName(QStringLiteral("RzBitBtn14"));
    RzBitBtn1 = new QPushButton(QStringLiteral("Удалить логотип"), ServiceGroup);
    RzBitBtn1->setObjectName(QStringLiteral("RzBitBtn1"));
    auto* layout = new QVBoxLayout(ServiceGroup);
    layout->addWidget(RzBitBtn14);
    layout->addWidget(RzBitBtn1);
    connect(RzBitBtn14, &QPushButton::clicked, this, &TTerminalCommands::RzBitBtn14Click);
    connect(RzBitBtn1, &QPushButton::clicked, this, &TTerminalCommands::RzBitBtn1Click);
    ServiceGroup->setVisible(false);
    return ServiceGroup;
}

void TTerminalCommands::ToggleServiceGroup() {
    if (ServiceGroup)
        ServiceGroup->setVisible(!ServiceGroup->isVisibleTo(ServiceGroup->parentWidget()));
}

// ---- helpers ----

int TTerminalCommands::SelectedRow() const {
    const TTerminalGrid& grid = host_.Grid();
    const int row = grid.currentRow();
    return row >= 0 && row < grid.rowCount() && !grid.selectedItems().isEmpty() ? row : -1;
}

void TTerminalCommands::SetTarget(const QString& ip) {
    TZvFaceDriver& client = host_.Client();
    client.SetDrviverIp(ip);
    client.SetDrviverPass(host_.Controls().EdFacePass->text());
}

bool TTerminalCommands::Batch(std::uint8_t op, bool confClear) {
    return host_.Grid().RunDriverCommand(host_.Client(), op, false, false,
                                         TBatchSettings::FromControls(host_.Controls(), QString(), confClear));
}

template <class Act>
void TTerminalCommands::ForEachConfirmedRow(const QString& question, Act act) {
    // The rows as they are now: dialogs let events run, and a later change of
    // the ticks must not change which terminals are asked about.
    for (const TBatchRow& row : host_.Grid().BatchRows()) {
        if (!row.checked)
            continue;
        if (MsgDlg(question + row.ip + QStringLiteral(" ?"), mtConfirmation, mbYesNo, 0) != mrYes)
            continue;
        act(row.ip);
    }
}

// ---- tool bar ----

void TTerminalCommands::BtChackAllClick() {
    TTerminalGrid& grid = host_.Grid();
    for (int r = 0; r < grid.rowCount(); ++r)
        grid.SetRowChecked(r, true);
}

void TTerminalCommands::BtUnChackAllClick() {
    TTerminalGrid& grid = host_.Grid();
    for (int r = 0; r < grid.rowCount(); ++r)
        grid.SetRowChecked(r, false);
}

void TTerminalCommands::BtSyncDriverClick() {
    ForEachConfirmedRow(QStringLiteral("Синхронизировать драйвер "), [this](const QString& ip) {
        SetTarget(ip);
        TZvFaceDriver& client = host_.Client();
        if (!client.PersonDelete(QString())) {
            MsgError(QStringLiteral("Операция невозможна. Ошибка очистки терминала ") + client.DrviverIp() +
                     QStringLiteral(" , проверьте связь"));
            return;
        }
        const QString local = host_.Controls().CmbLocalIp->currentText();
        client.SetIdentifyCallBack(local, false, kCallbackPort);
        client.SetDeviceHeartBeat(local, kCallbackPort);
        if (const auto integration = host_.Integration())
            integration->SyncDriver(client.DrviverIp());
    });
}

void TTerminalCommands::BtUpdateDriverClick() {
    ForEachConfirmedRow(QStringLiteral("Обновить драйвер "), [this](const QString& ip) {
        if (const auto integration = host_.Integration())
            integration->SyncDriver(ip);
    });
}

void TTerminalCommands::BtDelDriverClick() {
    const int row = SelectedRow();
    const auto integration = host_.Integration();
    if (row < 0 || !integration)
        return;
    TTerminalGrid& grid = host_.Grid();
    const QString ip = grid.RowIp(row);
    if (MsgDlg(QStringLiteral("Удалить драйвер ") + ip + QStringLiteral(" ?"), mtConfirmation, mbYesNo, 0) !=
        mrYes)
        return;
    if (!integration->DelDriver(ip)) {
        MsgError(QStringLiteral("Ошибка удаления драйвера"));
        return;
    }
    // The dialog let events run: find the row again by its address.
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
    form2_->Memo1->clear();
    SetTarget(host_.Grid().RowIp(row));
    QString json;
    if (!fetch(host_.Client(), json))
        return;
    form2_->Memo1->appendPlainText(TJsonDTO::PrettyPrintJSON(json));
    form2_->exec();
}

void TTerminalCommands::N1Click() {
    ShowJson([](TZvFaceDriver& client, QString& json) {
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
    host_.Client().OpenDoorControl(1, QString());
}

void TTerminalCommands::SendCode(quint8 kind) {
    const int row = SelectedRow();
    if (row < 0)
        return;
    const QString ip = host_.Grid().RowIp(row);
    QString code;
    int result = mrNone;
    if (!MsgInputQuery(QStringLiteral("Введите код"), QStringLiteral("Код"), QString(), code, result) ||
        code.isEmpty())
        return;
    SetTarget(ip);
    host_.Client().OpenDoorControl(kind, code);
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
    QSaveFile file(host_.Paths().programDir + QStringLiteral("/Log.html"));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(GridHtml().toUtf8());
    return file.commit();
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
    if (CheckIpFormat(findip_)) {
        MsgError(QStringLiteral("Неправильный формат IP адреса"));
        findip_.clear();
        return;
    }
    SetTarget(findip_);
    TDriverInfo info;
    if (!host_.Client().GetDeviceInfo(info))
        return;
    const auto integration = host_.Integration();
    if (!integration || !integration->AddDriver(findip_)) {
        MsgError(QStringLiteral("Ошибка добавления драйвера в базу"));
        return;
    }
    info.ip = findip_;
    TTerminalGrid& grid = host_.Grid();
    grid.UpdateGridRow(info, false, true);
    // The new terminal itself gets both callback addresses (adding a row has
    // cleared every tick, so a pass over the ticked rows would miss it).
    TLogger& logger = host_.Logger();
    grid.StartBackgroundCommands({{23, true}, {25, true}}, {TBatchRow{findip_, true}}, true,
                                 TBatchSettings::FromControls(host_.Controls(), QString(), false),
                                 [&logger](const QString& ip, const QString& code, const QString& text) {
                                     logger.LogProcessError(ip, code, text);
                                 });
}

void TTerminalCommands::BtDellInfoFromBdClick() {
    if (MsgDlg(QStringLiteral("Удалить служебную информацию из базы?"), mtWarning, mbYesNo, 0) != mrYes)
        return;
    TTerminalGrid& grid = host_.Grid();
    driverList_.clear();
    for (int r = 0; r < grid.rowCount(); ++r) {
        const QString ip = grid.RowIp(r);
        if (!ip.isEmpty())
            driverList_ << ip + u'=' + grid.RowName(r);
    }
    grid.InitGrid();
    if (const auto integration = host_.Integration())
        integration->BDClear();
}

void TTerminalCommands::RzBitBtn2Click() {
    QLineEdit* field = host_.Controls().Edit6;
    const QString dir = host_.ChooseFolder(field->text());
    if (dir.isEmpty())
        return;
    field->setText(dir);
    if (const auto integration = host_.Integration())
        integration->SetPhotoDir(dir);
}

void TTerminalCommands::BolidSequence(int code, const QString& paneLine) {
    // The worker is joined, so it cannot use the database meanwhile; it may
    // also have replaced the integration object before it ended.
    host_.StopWorker();
    if (const auto integration = host_.Integration())
        integration->BolidAddCode(code);
    host_.StartWorker();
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
    ForEachConfirmedRow(QStringLiteral("Выполнить полный сброс "), [this](const QString& ip) {
        SetTarget(ip);
        TZvFaceDriver& client = host_.Client();
        if (!client.DeviceReset(true))
            MsgError(QStringLiteral("Операция невозможна. Ошибка сброса терминала ") + client.DrviverIp() +
                     QStringLiteral(" , проверьте связь"));
    });
}

void TTerminalCommands::RzBitBtn1Click() {
    for (const TBatchRow& row : host_.Grid().BatchRows()) {
        if (!row.checked)
            continue;
        SetTarget(row.ip);
        host_.Client().ChangeLogo(QStringLiteral("-1"));
    }
}

}  // namespace zv
