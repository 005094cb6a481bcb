// The main window's handlers of terminal posts, the terminal settings groups
// and the terminal commands, bound to the window's widgets: tool bar, grid
// pop-up menu, side-bar buttons, the status-bar clock (shows and hides
// "Сервисные функции") and the log panes (a double click empties one).
//
// One command at a time: while a command waits for its terminals the window
// handles its events, and a second command started then would share the
// window's terminal client with it, so it is refused with a message.
#pragma once

#include <QObject>

#include <functional>
#include <memory>

namespace zv {

class TCallbackHandler;
class TForm1;
class TTerminalCommands;
class TTerminalSettings;

class TForm1Handlers : public QObject {
    Q_OBJECT
public:
    explicit TForm1Handlers(TForm1& form);
    ~TForm1Handlers() override;

    TCallbackHandler& Callbacks() { return *callbacks_; }
    TTerminalSettings& TerminalSettings() { return *settings_; }
    TTerminalCommands& Commands() { return *commands_; }

    // A command is running.
    bool Busy() const { return busy_; }
    // While a command runs: says so in a message box and gives True (the
    // caller then does nothing); otherwise False.
    bool RefuseWhileBusy();
    // The text of that message.
    static QString BusyText();
    // Runs `command` as the one command of the moment, refusing it with the
    // message while another runs; false when refused.
    bool RunCommand(const std::function<void()>& command);

signals:
    // The running command has ended.
    void CommandFinished();

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    // Connects a widget's signal to a command that is skipped while another runs.
    template <class Sender, class Signal, class Command>
    void Bind(Sender* sender, Signal signal, Command command);

    TForm1& form_;
    std::unique_ptr<TCallbackHandler> callbacks_;
    std::unique_ptr<TTerminalSettings> settings_;
    std::unique_ptr<TTerminalCommands> commands_;
    bool busy_ = false;
};

}  // namespace zv
