// The main window's handlers of terminal posts, the terminal settings groups
// and the terminal commands, bound to the window's widgets: tool bar, grid
// pop-up menu, side-bar buttons, the status-bar clock (shows and hides
// "Сервисные функции") and the log panes (a double click empties one).
//
// While one command runs, the others do nothing: a batch lets events run
// between terminals, and a command started there would share the window's
// terminal client with it.
#pragma once

#include <QObject>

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
