#include "SqlClientSignals.h"

#include <ibase.h>

#include <mutex>

namespace zv {

namespace {

// Asked before the library shuts down: anything but 0 declines.
int declineSignalShutdown(const int reason, const int, void*) {
    return reason == fb_shutrsn_signal ? 1 : 0;
}

}  // namespace

void SqlLeaveSignalsToTheProgram() {
    static std::once_flag once;
    std::call_once(once, [] {
        ISC_STATUS_ARRAY status{};
        fb_shutdown_callback(status, declineSignalShutdown, fb_shut_confirmation, nullptr);
    });
}

void SqlEndClientLibraries() {
    fb_shutdown(5000, fb_shutrsn_exit_called);
}

}  // namespace zv
