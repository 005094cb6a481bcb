#include "ShutdownSignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <stdexcept>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zv {

namespace {

// The socket pair lives as long as the process: a signal that comes while the
// object is being taken down must not write into a descriptor reused meanwhile.
int gSignalWrite = -1;
int gSignalRead = -1;

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

void onSignal(int signal) {
    const int saved = errno;
    const auto byte = static_cast<char>(signal);
    // A full socket already holds a byte that says the same.
    [[maybe_unused]] const ssize_t n = ::write(gSignalWrite, &byte, 1);
    errno = saved;
}

}  // namespace

void TShutdownSignals::Install() {
    if (gSignalRead >= 0)
        return;
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0)
        throw std::runtime_error("no socket pair for the shutdown signals");
    gSignalRead = fds[0];
    gSignalWrite = fds[1];

    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : kSignals)
        ::sigaction(signal, &action, nullptr);
}

TShutdownSignals::TShutdownSignals(QObject* parent) : QObject(parent) {
    Install();
    // A signal that came before this object is already waiting in the socket:
    // the notifier reports it as soon as the event loop runs.
    notifier_ = new QSocketNotifier(gSignalRead, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TShutdownSignals::ReadPending);
}

TShutdownSignals::~TShutdownSignals() {
    // Signals from now on find no reader: they are taken and dropped.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (const int signal : kSignals)
        ::sigaction(signal, &ignore, nullptr);
}

void TShutdownSignals::ReadPending() {
    char bytes[16];
    for (;;) {
        const ssize_t n = ::read(gSignalRead, bytes, sizeof bytes);
        if (n <= 0)
            return;
        for (ssize_t i = 0; i < n; ++i)
            emit Received(bytes[i]);
    }
}

}  // namespace zv
