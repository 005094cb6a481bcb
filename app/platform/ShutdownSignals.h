// SIGTERM, SIGINT and SIGHUP as a Qt signal of the event loop: a logout, a
// shutdown, a service manager or the loss of the terminal the program was
// started from ends the program as its close box does, in order. The handler
// only writes the signal's number into a socket pair, whose other end a socket
// notifier reads on the thread that made the object; nothing else is safe
// inside a signal handler.
//
// The handler is installed first thing in the program (Install), long before
// the application object exists: a signal that comes meanwhile waits in the
// socket pair and is taken once the event loop reads it.
//
// The handler is a plain one (no SA_SIGINFO), so that a library that installs
// its own handler later and keeps the earlier one, as libfbclient does, still
// calls it.
#pragma once

#include <QObject>

class QSocketNotifier;

namespace zv {

class TShutdownSignals : public QObject {
    Q_OBJECT
public:
    // Installs the handlers, once per process; needs no application object.
    static void Install();
    // Reads what the handlers wrote (installing them when that has not been
    // done); one object per process, made once the application object exists.
    explicit TShutdownSignals(QObject* parent = nullptr);
    ~TShutdownSignals() override;

signals:
    // SIGTERM, SIGINT or SIGHUP arrived (its number).
    void Received(int signal);

private:
    void ReadPending();

    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace zv
