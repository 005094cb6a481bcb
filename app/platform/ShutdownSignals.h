// SIGTERM and SIGINT as a Qt signal of the event loop: a logout, a shutdown or
// a service manager ends the program as its close box does, in order. The
// handler only writes the signal's number into a socket pair, whose other end
// a socket notifier reads on the thread that made the object; nothing else is
// safe inside a signal handler.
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
    // Installs the handlers; one object per process, made once the
    // application object exists.
    explicit TShutdownSignals(QObject* parent = nullptr);
    ~TShutdownSignals() override;

signals:
    // SIGTERM or SIGINT arrived (its number).
    void Received(int signal);

private:
    void ReadPending();

    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace zv
