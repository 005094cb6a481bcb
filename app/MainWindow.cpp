#include "MainWindow.h"

#include "AnswerWatch.h"
#include "ApplyConnect.h"
#include "BoundedHttp.h"
#include "CallbackQueue.h"
#include "Form1Handlers.h"
#include "KeptTerminals.h"
#include "Logger.h"
#include "MessDlgs.h"
#include "OwedRefills.h"
#include "RunOffUi.h"
#include "SettingsControls.h"
#include "SettingsFile.h"
#include "TerminalGrid.h"
#include "ZvFaceDriver.h"
#include "ZvFaceDriverHttpServer.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDir>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>

#include <chrono>
#include <utility>

namespace zv {

namespace {

const QString kStatusError = QStringLiteral("Ошибка");
// How long a close waits for the worker on this thread before it waits for it
// with the window's events handled.
constexpr int kWorkerQuickEndMs = 200;
// What a close gives a database request under way, and one whose answer is arriving besides.
constexpr int kWorkerGraceMs = 2000;
constexpr int kAnsweringGraceMs = 6000;

// The designed size, made smaller where the screen's free area (without task
// bars) cannot hold it with the frame the window manager adds, and centred
// there: the status bar must be on the screen from the first start.
void FitToScreen(QWidget& w, QSize designed) {
    const QScreen* screen = w.screen() ? w.screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // Room for a title bar and borders, which are not known before the window is shown.
    constexpr int kFrameWidth = 16;
    constexpr int kFrameHeight = 48;
    const QRect free = screen->availableGeometry();
    const QSize size = designed.boundedTo(QSize(free.width() - kFrameWidth, free.height() - kFrameHeight))
                           .expandedTo(w.minimumSizeHint());
    w.resize(size);
    w.move(free.x() + qMax(0, (free.width() - size.width() - kFrameWidth) / 2),
           free.y() + qMax(0, (free.height() - size.height() - kFrameHeight) / 2));
}

}  // namespace

TForm1::TForm1(TForm1Options options, QWidget* parent) : QMainWindow(parent), options_(std::move(options)) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Kelvora Face Integration Driver ver. 8.5"));

    Fcurdir_ = options_.paths.LogDir();
    FdirNorm_ = Fcurdir_ + QStringLiteral("/Photo_Norm");
    FdirWarn_ = Fcurdir_ + QStringLiteral("/Photo_Warn");
    log_ = std::make_unique<TLogger>(Fcurdir_);
    controls_ = std::make_unique<TSettingsControls>(this, options_.paths.DefaultLocalBase());
    ui.Setup(this, *controls_);
    FitToScreen(*this, QSize(1280, 800));
    log_->AttachPanes(ui.Memo1, ui.Memo2);
    settings_ = std::make_unique<TSettingsFile>(*controls_, options_.paths, log_.get(), this);
    const TFdOnErrorProc processErrors = [log = log_.get()](const QString& ip, const QString& code,
                                                            const QString& text) {
        log->LogProcessError(ip, code, text);
    };
    worker_ = std::make_unique<TSyncWorker>(integration_, *log_, options_.opener);
    worker_->SetPauses(options_.pauses);
    owed_ = std::make_unique<TOwedRefills>(TOwedRefills::FileIn(options_.paths.SettingsDir()), log_.get());
    worker_->SetOwedRefills(owed_.get());
    if (const QStringList owed = owed_->All().keys(); !owed.isEmpty())
        log_->WriteLog(QStringLiteral("Очередь не наполнена до конца у терминалов %1: это будет сделано "
                                      "автоматически, когда БД ответит")
                           .arg(owed.join(QStringLiteral(", "))),
                       true);

    Grid().InitGrid();
    ZvFace = std::make_unique<TZvFaceDriver>(options_.clientTimeoutMs);
    ZvFace->SetOnError(processErrors);
    // Once closing has stopped the commands, not one more request goes out.
    ZvFace->SetStopCheck([grid = &Grid()] { return grid->BatchesStopped(); });
    callbackQueue_ = std::make_unique<TCallbackQueue>([log = log_.get()](const QString& ip) {
        log->WriteLog(
            QStringLiteral("Окно не успевает обработать события терминалов, приём новых событий приостановлен (%1)")
                .arg(ip),
            true);
    });
    ZvFaceServer_ = std::make_unique<TZvFaceDriverHttpServer>(options_.callbackPort, options_.callbackHost);
    ZvFaceServer_->SetOnError(processErrors);
    ZvFaceServer_->SetOnCallBack([this](TFdCallBackType kind, const QString& ip, const TFdCallBackData& data,
                                        const QStringList& body) { FdCallBack(kind, ip, data, body); });
    if (!ZvFaceServer_->Active())
        log_->WriteLog(QStringLiteral("Сервер событий терминалов не запущен (порт %1): %2")
                           .arg(options_.callbackPort)
                           .arg(ZvFaceServer_->ListenError()),
                       false);

    // The addresses first, so that a damaged one in the file is reported with
    // the address taken in its place.
    FillLocalAddresses();
    settings_->LoadConfig();
    controls_->SelectLocalAddress(settings_->LocAdr());
    CreateFolders();

    // Every binding of a child's signal goes through this receiver: it is
    // deleted first when the window goes, so that nothing the children signal
    // while they are taken down reaches a half-destroyed window.
    bindings_ = new QObject(this);
    connect(callbackQueue_.get(), &TCallbackQueue::Received, bindings_,
            [this](TFdCallBackType kind, const QString& ip, const TFdCallBackData& data, const QStringList& body) {
                emit CallBackReceived(kind, ip, data, body);
            });

    // Created: nothing connected, only the photo folder may be chosen.
    SetEditing(false);
    for (QWidget* w : std::initializer_list<QWidget*>{ui.BtAddFace, ui.BtEditSett, ui.RzBitBtn10, ui.RzBitBtn12,
                                                      ui.RzBitBtn13})
        w->setEnabled(false);
    ui.RzBitBtn2->setEnabled(true);

    connect(ui.BtSaveSett, &QPushButton::clicked, bindings_, [this] { BtSaveSettClick(); });
    connect(ui.BtEditSett, &QPushButton::clicked, bindings_, [this] { BtEditSettClick(); });
    connect(controls_->CmbDriverType, &QComboBox::activated, bindings_, [this] { CmbDriverTypeCloseUp(); });
    controls_->CmbLocalIp->installEventFilter(this);
    connect(ui.RzTrayIcon1, &QSystemTrayIcon::activated, bindings_, [this](QSystemTrayIcon::ActivationReason r) {
        if (r == QSystemTrayIcon::Trigger)
            BringToFront();
    });
    if (QSystemTrayIcon::isSystemTrayAvailable())
        ui.RzTrayIcon1->show();
    connect(&Grid(), &TTerminalGrid::NameEdited, bindings_, [this](const TDriver& d) {
        const auto integr = Integration();
        if (!integr || integr->UpdDriver(d))
            return;
        // A refused name (reported by the integration object) is not kept:
        // the row shows again what the terminal table holds.
        QStringList drivers;
        if (integr->GetDrivers(drivers))
            for (const QString& line : drivers)
                if (const TDriver stored = DriverFromLine(line); stored.Ip == d.Ip)
                    Grid().SetRowName(d.Ip, stored.Name);
    });
    applyRetry_ = new TApplyRetry(
        *log_, options_.pauses.dbFailure, [this] { return CommandRunning(); },
        [this] {
            if (!closing_ && !closedDown_ && !applyStop_)
                handlers_->RunCommand([this] { ApplySettings(true); });
        },
        this);
    schemaRetry_ = new TSchemaRetry(*log_, options_.pauses.dbFailure, options_.opener, this);
    keptList_ = std::make_unique<TKeptTerminals>(TKeptTerminals::FileIn(options_.paths.SettingsDir()), *log_);
    keepGrid_ = new QTimer(this);
    keepGrid_->setSingleShot(true);
    keepGrid_->setInterval(0);
    connect(keepGrid_, &QTimer::timeout, this, [this] {
        if (gridListed_)
            keptList_->Keep(applied_, Grid().ListedLines());
    });
    ConnectSwitches();
    handlers_ = new TForm1Handlers(*this);
    // A close that waited for a command or a batch goes on once none runs.
    const auto closeIfWaiting = [this] {
        if (closing_ && !closedDown_ && !CommandRunning())
            QTimer::singleShot(0, this, &QWidget::close);
    };
    connect(&Grid(), &TTerminalGrid::BatchRunningChanged, bindings_, closeIfWaiting);
    connect(handlers_, &TForm1Handlers::CommandFinished, bindings_, closeIfWaiting);

    // The worker reports through queued calls: widgets stay on this thread.
    // The calls go through a receiver of their own, so that those still
    // pending when the worker stops can be dropped (StopWorker).
    workerReports_ = new QObject(this);
    connect(worker_.get(), &TSyncWorker::ChangeIndicator, workerReports_,
            [this](bool on) { SetChangeIndicator(on); }, Qt::QueuedConnection);
    connect(worker_.get(), &TSyncWorker::DatabaseIndicator, workerReports_,
            [this](bool on) { SetDbIndicator(on); }, Qt::QueuedConnection);
    connect(worker_.get(), &TSyncWorker::StatusText, workerReports_,
            [this](const QString& text) { SetStatus(text); }, Qt::QueuedConnection);
    connect(log_.get(), &TLogger::DatabaseDown, workerReports_, [this] { SetDbIndicator(false); },
            Qt::QueuedConnection);

    // Marks come from the worker's threads and the commands' own thread.
    owed_->SetOnChange([this] {
        QMetaObject::invokeMethod(bindings_, [this] { ShowOwedRefills(); }, Qt::QueuedConnection);
    });
    // What is owed to terminals no longer listed goes once the list is read.
    connect(this, &TForm1::SettingsApplied, bindings_, [this](bool ok) {
        if (!ok)
            return;
        QStringList ips;
        for (int r = 0; r < Grid().rowCount(); ++r)
            ips << Grid().RowIp(r);
        // It may write the record, which waits for the disk (and for a write under way).
        RunOffUi([this, &ips] { owed_->Listed(ips); });
    });
    // A refill that waits for the database past the command time-out is said.
    auto* owedTimer = new QTimer(bindings_);
    connect(owedTimer, &QTimer::timeout, bindings_, [this] { ShowOwedRefills(); });
    owedTimer->start(1000);
    ShowOwedRefills();

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setSingleShot(true);
    Timer1->setInterval(options_.startDelayMs);
    connect(Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);
    Timer1->start();
}

TForm1::~TForm1() {
    // Nothing announces a change of the owed refills to a window that is going.
    owed_->SetOnChange({});
    // The server's last posts must not wait for a window that is going.
    callbackQueue_->Close();
    // A signal refused the dialogs for this window's close, not for good.
    if (signalled_)
        RefuseDialogs(false);
    delete bindings_;
    delete handlers_;
    // Nothing that runs on another thread may outlive what it uses.
    worker_->StopAndJoin();
    schemaRetry_->Stop();
    schemaRetry_->Join();
    Grid().WaitForBackground();
    delete workerReports_;
    if (closing_ && !closedDown_) {
        SqlEndClosing();
        HttpEndClosing();
    }
}

// ---- start-up ----

void TForm1::FillLocalAddresses() {
    QComboBox* list = controls_->CmbLocalIp;
    list->clear();
    list->addItems(TZvFaceDriverHttpServer::GetLocalAdres());
}

void TForm1::CreateFolders() {
    for (const QString& dir : {Fcurdir_, FdirNorm_, FdirWarn_})
        if (!QDir().mkpath(dir))
            log_->WriteLog(QStringLiteral("Не удалось создать папку ") + QDir::toNativeSeparators(dir), true);
}

void TForm1::Timer1Timer() {
    Timer1->stop();
    // A command started before the first apply ends first.
    if (handlers_->Busy()) {
        Timer1->start();
        return;
    }
    if (controls_->CHbStartHude->isChecked())
        showMinimized();
    BtSaveSettClick();
}

// ---- modes ----

void TForm1::SetEditing(bool editing) {
    const TSettingsControls& c = *controls_;
    for (QWidget* w : std::initializer_list<QWidget*>{c.EdServer, c.EdBd, c.EdBdAdd, c.EdBdLogin, c.EdBdPass,
                                                      c.CmbDriverType, c.CmbLocalIp, ui.RzBitBtn2, ui.BtSaveSett,
                                                      ui.BtDellInfoFromBd})
        w->setEnabled(editing);
    for (QWidget* w : std::initializer_list<QWidget*>{ui.BtAddFace, ui.BtEditSett, ui.RzBitBtn10, ui.RzBitBtn12,
                                                      ui.RzBitBtn13})
        w->setEnabled(!editing);
}

void TForm1::BtSaveSettClick() {
    // Applying or editing the settings is a command like any other: one at a time.
    handlers_->RunCommand([this] {
        StopRetries();
        ApplySettings();
    });
}

void TForm1::StopRetries() {
    applyRetry_->Stop();
    schemaRetry_->Stop();
    if (schemaRetry_->Running())
        RunOffUi([this] { schemaRetry_->Join(); });
}

void TForm1::ClearDatabase() {
    // The database's list is gone (or going): the kept one stays as it was.
    gridListed_ = false;
    StopRetries();
    const auto integration = Integration();
    if (!integration)
        return;
    bool gaveWay = false;
    RunOffUi([&] { gaveWay = !integration->BDClear() && integration->GaveWay(); });
    if (gaveWay && !closing_)
        schemaRetry_->Start(TSchemaRetry::TStep::Clear, applied_);
}

void TForm1::ApplySettings(bool retry) {
    // This is the first apply or one came before it: the start-up has nothing left to do.
    Timer1->stop();
    // Nothing of a previous run may use what is replaced below.
    StopWorker();
    // What the pane says of the outage stays while it lasts.
    if (!retry) {
        ClearProcessPane();
        keptSaid_ = false;
    }
    Grid().SetEditMode(false);
    SetEditing(false);
    SetDbIndicator(false);

    // The values as they are now: whatever is edited while the database is
    // being connected does not change what this apply connects to or sends.
    TApplyConnect apply;
    apply.settings = TIntegrationSettings::FromControls(*controls_);
    applied_ = apply.settings;
    // Until the database gives its list, the kept one takes the terminals'
    // posts (it stays in place while a retry waits).
    if (!retry || !gridKept_) {
        Grid().InitGrid();
        gridListed_ = false;
        gridKept_ = Grid().AddListed(keptList_->For(apply.settings), TKeptTerminals::RowText()) > 0;
    }
    apply.kept = FDriverList;
    apply.onError = applyRetry_->Reports(retry);
    apply.opener = options_.opener;
    apply.connecting = &applyConnecting_;
    const TBatchSettings batch = BatchSettings();
    if (apply.settings.DriverType == TFdDriverType::FdNone) {
        ui.RzToolButton6->setVisible(true);
        ui.RzToolButton11->setVisible(true);
    }
    SetStatus(ConnectingText());

    // The database may keep the apply waiting for as long as its connection
    // allows: the window answers meanwhile, its commands refused as while any
    // other command runs, and a close ends the apply after the step under way.
    applying_ = true;
    const std::shared_ptr<void> applied(nullptr, [this](void*) { applying_ = false; });
    RunOffUi([this, &apply] {
        // The old connection closes before the new one opens, here too,
        // since closing may wait as well.
        integration_.Set(nullptr);
        apply.Run(applyStop_);
    });
    for (const QString& line : std::as_const(apply.written))
        FDriverList.removeOne(line);
    const bool failed = !apply.connected || !apply.listed;
    applyRetry_->Reported(failed, apply.transient);
    if (applyStop_) {
        emit SettingsApplied(false);
        return;
    }
    if (const std::shared_ptr<TZvFaceIntegrationDriver>& integr = apply.integration) {
        // Switches flipped meanwhile reached no object: the new one takes them now.
        const TIntegrationSettings now = TIntegrationSettings::FromControls(*controls_);
        if (now.GuestGr != apply.settings.GuestGr)
            integr->SetGuestGr(now.GuestGr);
        if (now.BolidCodeAddProp != apply.settings.BolidCodeAddProp)
            integr->SetBolidCodeAddProp(now.BolidCodeAddProp);
        if (now.WigType != apply.settings.WigType)
            integr->SetWigType(now.WigType);
        integration_.Set(integr);
    }
    applyRetry_->Ended(failed, apply.transient);
    if (failed) {
        QString status = applyRetry_->Pending() ? applyRetry_->RetryText() : kStatusError;
        if (gridKept_) {
            status += "; " + TKeptTerminals::StatusText();
            if (!std::exchange(keptSaid_, true))
                log_->WriteLog(QStringLiteral("Список терминалов не получен из БД: события терминалов принимаются "
                                              "по сохранённому списку (%1)")
                                   .arg(Grid().rowCount()),
                               true);
        }
        SetStatus(status);
        emit SettingsApplied(false);
        return;
    }
    keptSaid_ = false;
    SetStatus(apply.msg);
    Grid().InitGrid();
    gridKept_ = false;
    Grid().AddListed(apply.drivers, QStringLiteral("Неизвестно"));
    gridListed_ = true;
    keptList_->Keep(applied_, Grid().ListedLines());
    if (apply.configGaveWay)
        schemaRetry_->Start(TSchemaRetry::TStep::Config, apply.settings);

    try {
        settings_->SaveConfig();
    } catch (const std::exception& e) {
        log_->LogException(e);
    }

    Grid().StartBackgroundCommands({{23, false}, {25, false}, {5, true}}, true, batch,
                                   [log = log_.get()](const QString& ip, const QString& code, const QString& text) {
                                       log->LogProcessError(ip, code, text);
                                   });
    StartWorker();
    // On only now: connected, the terminal list read and the worker running.
    SetDbIndicator(true);
    ShowOwedRefills();
    emit SettingsApplied(true);
}

void TForm1::BtEditSettClick() {
    handlers_->RunCommand([this] {
        StopRetries();
        StopWorker();
        SetChangeIndicator(false);
        SetDbIndicator(false);
        SetLogIndicator(false);
        ClearProcessPane();
        SetEditing(true);
        SetStatus(QString());
        Grid().SetEditMode(true);
    });
}

void TForm1::CmbDriverTypeCloseUp() {
    controls_->ApplyDriverTypeDefaults();
}

void TForm1::CloseOnSignal() {
    if (closedDown_)
        return;
    // Nobody answers a question or a message now. None opens from here on, so
    // a command that asks per terminal ends its loop at once; each open one is
    // dismissed, the innermost first (again at every further signal), and the
    // close comes once their loops have ended.
    RefuseDialogs(true);
    for (int open = 0; open < 32; ++open) {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            break;
        dialog->reject();
    }
    if (signalled_)
        return;
    signalled_ = true;
    QTimer::singleShot(0, this, &QWidget::close);
}

void TForm1::BringToFront() {
    if (isMinimized())
        showNormal();
    else
        show();
    raise();
    activateWindow();
}

// ---- switches that act on the running integration object ----

void TForm1::ConnectSwitches() {
    TSettingsControls& c = *controls_;
    connect(c.RzCheckBox14, &QCheckBox::toggled, bindings_, [this](bool on) {
        if (const auto integr = Integration())
            integr->SetGuestGr(on);
    });
    connect(c.RzCheckBox15, &QCheckBox::toggled, bindings_, [this](bool on) {
        if (const auto integr = Integration())
            integr->SetBolidCodeAddProp(on);
    });
    connect(c.RzComboBox3, &QComboBox::activated, bindings_, [this](int index) {
        if (const auto integr = Integration())
            integr->SetWigType(static_cast<std::uint8_t>(qMax(0, index)));
    });

    // The worker reads copies; each change of what it reads renews them.
    for (QLineEdit* e : {c.EdServer, c.EdBd, c.EdBdAdd, c.EdBdLogin, c.EdBdPass, c.EdFacePass, c.Edit6})
        connect(e, &QLineEdit::textChanged, bindings_, [this] { PushWorkerSettings(); });
    for (QCheckBox* b : {c.RzCheckBox14, c.RzCheckBox15, c.RzCheckBox17})
        connect(b, &QCheckBox::toggled, bindings_, [this] { PushWorkerSettings(); });
    for (QComboBox* l : {c.CmbDriverType, c.RzComboBox3})
        connect(l, &QComboBox::currentIndexChanged, bindings_, [this] { PushWorkerSettings(); });
    QAbstractItemModel* rows = Grid().model();
    connect(rows, &QAbstractItemModel::rowsInserted, bindings_, [this] { PushWorkerTerminals(); });
    connect(rows, &QAbstractItemModel::rowsRemoved, bindings_, [this] { PushWorkerTerminals(); });
    connect(rows, &QAbstractItemModel::modelReset, bindings_, [this] { PushWorkerTerminals(); });
    connect(rows, &QAbstractItemModel::dataChanged, bindings_, [this](const QModelIndex& from, const QModelIndex& to) {
        if (from.column() <= Grid().GridCols.ip && to.column() >= Grid().GridCols.ip)
            PushWorkerTerminals();
    });
    // A terminal added, removed or renamed changes the kept list too.
    for (const auto changed : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(rows, changed, keepGrid_, [this] { keepGrid_->start(); });
    connect(rows, &QAbstractItemModel::dataChanged, keepGrid_, [this](const QModelIndex& from, const QModelIndex& to) {
        const TGridCols& c = Grid().GridCols;
        if (from.column() <= qMax(c.ip, c.name) && to.column() >= qMin(c.ip, c.name))
            keepGrid_->start();
    });
}

bool TForm1::eventFilter(QObject* watched, QEvent* e) {
    // An address can only be picked from the list, never typed.
    if (watched == controls_->CmbLocalIp && e->type() == QEvent::KeyPress &&
        !static_cast<QKeyEvent*>(e)->text().isEmpty())
        return true;
    return QMainWindow::eventFilter(watched, e);
}

// ---- worker ----

void TForm1::PushWorkerTerminals() {
    QStringList ips;
    const TTerminalGrid& g = Grid();
    for (int r = 0; r < g.rowCount(); ++r)
        ips << g.RowIp(r);
    worker_->SetTerminals(ips);
}

void TForm1::PushWorkerSettings() {
    worker_->SetTermPass(controls_->EdFacePass->text());
    worker_->SetReconnectSettings(TIntegrationSettings::FromControls(*controls_));
}

void TForm1::StopWorker() {
    worker_->RequestStop();
    // A worker in the middle of reconnecting ends once its connection attempt
    // does: the window answers meanwhile.
    if (worker_->isRunning())
        RunOffUi([this] { worker_->wait(); });
    JoinWorker();
}

void TForm1::JoinWorker() {
    worker_->StopAndJoin();
    // What the stopped run reported and was not shown yet would now only
    // overwrite what edit mode or the next apply shows.
    QCoreApplication::removePostedEvents(workerReports_, QEvent::MetaCall);
}

void TForm1::StartWorker() {
    PushWorkerTerminals();
    PushWorkerSettings();
    worker_->Start();
}

bool TForm1::WorkerRunning() const {
    return worker_->isRunning();
}

std::shared_ptr<TZvFaceIntegrationDriver> TForm1::NewIntegration() const {
    return TIntegrationSettings::FromControls(*controls_).NewIntegration(
        [log = log_.get()](const QString& ip, const QString& code, const QString& text) {
            log->LogDbError(ip, code, text);
        },
        options_.opener);
}

TBatchSettings TForm1::BatchSettings(const QString& newPass, bool confClear) const {
    return TBatchSettings::FromControls(*controls_, newPass, confClear);
}

// ---- status ----

void TForm1::ShowOwedRefills() {
    TTerminalGrid& g = Grid();
    const QString wipe = TOwedRefills::StateText(TOwedRefills::TState::WipePending);
    const QString refill = TOwedRefills::StateText(TOwedRefills::TState::RefillOwed);
    for (int r = 0; r < g.rowCount(); ++r) {
        const QString ip = g.RowIp(r);
        const QString now = g.CellText(r, g.GridCols.info);
        TDriverInfo info;
        info.ip = ip;
        info.info = owed_->CellText(ip);
        if (info.info.isEmpty() && (now.startsWith(wipe) || now.startsWith(refill)))
            info.info = QStringLiteral("Очередь наполнена");
        if (!info.info.isEmpty() && info.info != now)
            g.UpdateGridRow(info, false, false);
    }
    // What changed is said; what is said again is left under a later text.
    const QString text = owed_->StatusText(std::chrono::milliseconds(options_.commandTimeoutMs));
    if (text == owedShown_)
        return;
    if (!text.isEmpty())
        SetStatus(text);
    else if (Status() == owedShown_)
        SetStatus(QString());
    owedShown_ = text;
}

bool TForm1::DatabaseKnownDown() const {
    return !Integration() || !ui.RzGlyphStatus2->isEnabled() || worker_->Reconnecting() || ApplyRetryPending() ||
           !owed_->FillingLongerThan(std::chrono::milliseconds(options_.commandTimeoutMs)).isEmpty();
}

void TForm1::ClearProcessPane() {
    ui.Memo1->clear();
}

void TForm1::AddPaneLine(const QString& line) {
    ui.Memo1->appendPlainText(line);
}

void TForm1::RestoreIfMinimised() {
    if (isMinimized())
        BringToFront();
}

void TForm1::SetStatus(const QString& text) {
    controls_->Edit5->setText(text);
}

QString TForm1::Status() const {
    return controls_->Edit5->text();
}

void TForm1::SetChangeIndicator(bool on) {
    ui.RzGlyphStatus1->setEnabled(on);
}

void TForm1::SetDbIndicator(bool on) {
    ui.RzGlyphStatus2->setEnabled(on);
}

void TForm1::SetLogIndicator(bool on) {
    ui.RzGlyphStatus3->setEnabled(on);
}

bool TForm1::LogIndicator() const {
    return ui.RzGlyphStatus3->isEnabled();
}

// ---- callbacks ----

void TForm1::FdCallBack(TFdCallBackType CallBack, const QString& ip, const TFdCallBackData& Data,
                        const QStringList& Body) {
    callbackQueue_->Push(CallBack, ip, Data, Body);
}

// ---- closing ----

void TForm1::closeEvent(QCloseEvent* e) {
    if (closedDown_) {
        e->accept();
        return;
    }
    if (!closing_) {
        // A signal while the question is open answers it.
        if (!signalled_ &&
            MsgDlg(QStringLiteral("Уверены что хотите завершить приложение?"), mtConfirmation, mbYesNo, 0) != mrYes &&
            !signalled_) {
            e->ignore();
            return;
        }
        closing_ = true;
        applyStop_ = true;
        applyRetry_->Stop();
        schemaRetry_->Stop();
        // The settings go first: whatever the close waits for afterwards, they are kept.
        SaveSettings();
        // Every database request and terminal exchange under way has its
        // short while, then it is abandoned: its connection is cut and the
        // call returns with an error, so no wait runs to its own time-out.
        SqlBeginClosing(std::chrono::milliseconds(kWorkerGraceMs), std::chrono::milliseconds(kAnsweringGraceMs));
        HttpBeginClosing(std::chrono::milliseconds(kWorkerGraceMs));
        emit CloseBegun();
    }
    // The worker winds down meanwhile; it is joined before anything goes.
    worker_->RequestStop();
    if (CommandRunning()) {
        // A command or batch still uses the window's client and the grid, or
        // an apply the database: it ends after the request under way, and the
        // close goes on then.
        if (!Grid().BatchesStopped()) {
            Grid().StopBatches();
            FollowCommandClosing();
        }
        e->ignore();
        return;
    }
    // A renewal or clear tried again ends after its request under way.
    if (schemaRetry_->Running()) {
        SayClosing(ClosingDbText());
        handlers_->RunCommand([this] { RunOffUi([this] { schemaRetry_->Join(); }); });
        e->ignore();
        return;
    }
    // A worker in the middle of a connection attempt or of a request ends once
    // that does: the window answers meanwhile, refusing commands, and the
    // close goes on when the wait ends.
    if (!worker_->wait(QDeadlineTimer(kWorkerQuickEndMs))) {
        SayClosing(worker_->Reconnecting() ? ClosingWorkerConnectText() : ClosingWorkerText());
        handlers_->RunCommand([this] { RunOffUi([this] { worker_->wait(); }); });
        e->ignore();
        return;
    }
    JoinWorker();
    CloseDown();
    e->accept();
}

bool TForm1::CommandRunning() const {
    return handlers_->Busy() || ui.AdvStringGrid1->IsBatchRunning();
}

QString TForm1::ConnectingText() {
    return QStringLiteral("Подключение к БД...");
}

QString TForm1::ClosingDbText() {
    return QStringLiteral("Завершение: ожидается ответ БД на текущий запрос, остальные запросы операции отменены");
}

QString TForm1::CommandClosingText() const {
    if (applying_)
        return applyConnecting_ ? ClosingApplyConnectText() : ClosingApplyText();
    // A command (a refill's queueing, a terminal's removal) waits for the
    // database while its terminal client waits for nothing.
    if (handlers_->Busy() && !ZvFace->RequestUnderWay() && SqlRequestsUnderWay() > 0)
        return ClosingDbText();
    return ClosingText();
}

void TForm1::FollowCommandClosing() {
    SayClosing(CommandClosingText());
    if (!closingText_) {
        closingText_ = new QTimer(this);
        closingText_->setInterval(250);
        connect(closingText_, &QTimer::timeout, this, [this] {
            if (closedDown_ || !CommandRunning()) {
                closingText_->stop();
                return;
            }
            if (const QString text = CommandClosingText(); text != saidClosing_)
                SayClosing(text);
        });
    }
    closingText_->start();
}

QString TForm1::ClosingApplyText() {
    return QStringLiteral("Завершение: ожидается ответ БД на текущий запрос, применение настроек прервано");
}

QString TForm1::ClosingApplyConnectText() {
    return QStringLiteral("Завершение: ожидается окончание попытки подключения к БД, применение настроек прервано");
}

QString TForm1::ClosingWorkerText() {
    return QStringLiteral("Завершение: ожидается окончание текущего запроса синхронизации");
}

QString TForm1::ClosingWorkerConnectText() {
    return QStringLiteral("Завершение: ожидается окончание попытки подключения к БД");
}

QString TForm1::ClosingText() {
    return QStringLiteral(
        "Завершение: ожидается ответ терминала на текущий запрос, остальные запросы операции отменены");
}

void TForm1::CloseDown() {
    // A start-up apply still pending must not start the worker again after closing.
    Timer1->stop();
    // Each step on its own, so that the settings are written whatever fails before.
    try {
        callbackQueue_->Close();
        ZvFaceServer_.reset();
    } catch (...) {
    }
    try {
        integration_.Set(nullptr);
    } catch (...) {
    }
    SaveSettings();
    SqlEndClosing();
    HttpEndClosing();
    closedDown_ = true;
}

void TForm1::SaveSettings() {
    try {
        settings_->SaveConfig();
        emit CloseSettingsSaved();
    } catch (const std::exception& e) {
        log_->LogException(e);
    } catch (...) {
    }
}

void TForm1::SayClosing(const QString& text) {
    saidClosing_ = text;
    SetStatus(text);
    // The process log takes it, and the pane with it.
    log_->WriteLog(text, false);
}

}  // namespace zv
