/*
 * Wires the main window's actions, buttons and panes to the command, settings and callback objects
 * it owns, and serialises their work. Every handler bound through Bind runs through RunCommand.
 * RunCommand refuses with an information box while another command is under way, and emits
 * CommandFinished when each command ends. Callback posts from the window go straight to the
 * callback handler. Double-clicking the clock status toggles the service group, and
 * double-clicking either log pane clears it.
 */
#include "Form1Handlers.h"

#include "CallbackHandler.h"
#include "MessDlgs.h"
#include "TerminalCommands.h"
#include "TerminalSettings.h"
#include "MainWindow.h"

#include <QAction>
#include <QEvent>
#include <QGroupBox>
#include <QPlainTextEdit>
#include <QPushButton>

#include <memory>

namespace zv {

TForm1Handlers::TForm1Handlers(TForm1& form)
    : QObject(&form),
      form_(form),
      callbacks_(std::make_unique<TCallbackHandler>(form)),
      settings_(std::make_unique<TTerminalSettings>(form)),
      commands_(std::make_unique<TTerminalCommands>(form)) {
    TForm1Ui& ui = form.ui;
    // Posts that the window emits as CallBackReceived reach FdCallBack without passing the busy
    // guard.
    connect(&form, &TForm1::CallBackReceived, callbacks_.get(), &TCallbackHandler::FdCallBack);

    TTerminalCommands* c = commands_.get();
    // Pairs each action with a member of the commands object; the loop below binds each pair to a
    // lambda that calls that member.
    const std::pair<QAction*, void (TTerminalCommands::*)()> actions[] = {
        {ui.BtChackAll, &TTerminalCommands::BtChackAllClick},
        {ui.BtUnChackAll, &TTerminalCommands::BtUnChackAllClick},
        {ui.BtSyncDriver, &TTerminalCommands::BtSyncDriverClick},
        {ui.BtUpdateDriver, &TTerminalCommands::BtUpdateDriverClick},
        {ui.BtDelDriver, &TTerminalCommands::BtDelDriverClick},
        {ui.BtInfoDriver, &TTerminalCommands::BtInfoDriverClick},
        {ui.BtClearDriver, &TTerminalCommands::BtClearDriverClick},
        {ui.BtRestartDriver, &TTerminalCommands::BtRestartDriverClick},
        {ui.BtClearCongDriver, &TTerminalCommands::BtClearCongDriverClick},
        {ui.BtSetTimeDriver, &TTerminalCommands::BtSetTimeDriverClick},
        {ui.RzToolButton6, &TTerminalCommands::RzToolButton6Click},
        {ui.RzToolButton11, &TTerminalCommands::RzToolButton11Click},
        {ui.N1, &TTerminalCommands::N1Click},
        {ui.WEB1, &TTerminalCommands::WEB1Click},
        {ui.N2, &TTerminalCommands::N2Click},
        {ui.RS2321, &TTerminalCommands::RS2321Click},
        {ui.Wiegand1, &TTerminalCommands::Wiegand1Click},
        {ui.WEB2, &TTerminalCommands::WEB2Click},
    };
    for (const auto& [action, handler] : actions)
        Bind(action, &QAction::triggered, [c, handler = handler] { (c->*handler)(); });
    // Bound outside the table with its own lambda, but still through RunCommand and its busy
    // guard.
    Bind(ui.N3, &QAction::triggered, [c] { c->N3Click(); });

    const std::pair<QPushButton*, void (TTerminalCommands::*)()> buttons[] = {
        {ui.BtAddFace, &TTerminalCommands::BtAddFaceClick},
        {ui.BtDellInfoFromBd, &TTerminalCommands::BtDellInfoFromBdClick},
        {ui.RzBitBtn2, &TTerminalCommands::RzBitBtn2Click},
        {ui.RzBitBtn10, &TTerminalCommands::RzBitBtn10Click},
        {ui.RzBitBtn12, &TTerminalCommands::RzBitBtn12Click},
        {ui.RzBitBtn13, &TTerminalCommands::RzBitBtn13Click},
        {ui.RzBitBtn14, &TTerminalCommands::RzBitBtn14Click},
        {ui.RzBitBtn1, &TTerminalCommands::RzBitBtn1Click},
    };
    for (const auto& [button, handler] : buttons)
        Bind(button, &QPushButton::clicked, [c, handler = handler] { (c->*handler)(); });

    TTerminalSettings* s = settings_.get();
    // The settings buttons share the same busy guard, so none of them starts while a terminal
    // command runs.
    Bind(ui.RzBitBtn6, &QPushButton::clicked, [s] { s->RzBitBtn6Click(); });
    Bind(ui.RzBitBtn5, &QPushButton::clicked, [s] { s->RzBitBtn5Click(); });
    Bind(ui.RzBitBtn11, &QPushButton::clicked, [s] { s->RzBitBtn11Click(); });

    QGroupBox* service = ui.GrpService;
    // Bypasses RunCommand, so the service group toggles even while a command runs.
    connect(ui.RzClockStatus1, &TClockStatus::DoubleClicked, this,
            [service] { service->setVisible(service->isHidden()); });
    for (QPlainTextEdit* pane : {ui.Memo1, ui.Memo2})
        pane->viewport()->installEventFilter(this);
}

TForm1Handlers::~TForm1Handlers() = default;

QString TForm1Handlers::BusyText() {
    return QStringLiteral("Выполняется другая операция, дождитесь её завершения");
}

bool TForm1Handlers::RefuseWhileBusy() {
    if (!busy_)
        return false;
    // The refused command neither runs nor waits to run later.
    MsgDlg(BusyText(), mtInformation, mbOKOnly, 0);
    return true;
}

bool TForm1Handlers::RunCommand(const std::function<void()>& command) {
    if (RefuseWhileBusy())
        return false;
    // Set before the command runs. A click that arrives through an event loop the command opens,
    // such as a modal dialog's, is then refused.
    busy_ = true;
    // Cleared however the command ends, so one failure never locks every command.
    const std::shared_ptr<void> clear(nullptr, [this](void*) {
        busy_ = false;
        // Emitted on a normal return and while an exception unwinds alike, after busy_ is already
        // false, so a receiver may start the next command.
        emit CommandFinished();
    });
    command();
    return true;
}

template <class Sender, class Signal, class Command>
void TForm1Handlers::Bind(Sender* sender, Signal signal, Command command) {
    // The lambda keeps its own copy of command; RunCommand's result is dropped, since a refusal
    // has already shown its box.
    connect(sender, signal, this, [this, command] { RunCommand(command); });
}

// Consumes a double click on either log pane's viewport after clearing that pane, so the edit does
// not receive it too; every other event passes to the base filter.
bool TForm1Handlers::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() == QEvent::MouseButtonDblClick)
        for (QPlainTextEdit* pane : {form_.ui.Memo1, form_.ui.Memo2})
            if (watched == pane->viewport()) {
                pane->clear();
                return true;
            }
    return QObject::eventFilter(watched, e);
}

}  // namespace zv
