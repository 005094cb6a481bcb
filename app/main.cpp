#include "AcsServerClient.h"
#include "CloseDeadline.h"
#include "FirstHinstance.h"
#include "Logger.h"
#include "MessDlgs.h"
#include "MainWindow.h"
#include "ShutdownSignals.h"
#include "SqlClientSignals.h"
#include "ZvApplication.h"

#include <curl/curl.h>

#include <chrono>

namespace {

// libcurl's global state lives exactly as long as the program.
struct CurlGlobal {
    CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
    ~CurlGlobal() { curl_global_cleanup(); }
};

// The database client libraries' threads end once the window, its worker and
// their sessions are gone, before the process tears down.
struct SqlClients {
    ~SqlClients() { zv::SqlEndClientLibraries(); }
};

}  // namespace

int main(int argc, char** argv) {
    // SIGTERM, SIGINT and SIGHUP close the program as its close box does,
    // from here on: before anything that takes time, so that a signal in the
    // first moments is not met by the default action and ends the process
    // without its close. It waits until the window can close.
    zv::TShutdownSignals::Install();
    // Outlives everything below: a close that has begun ends the process in
    // time even if a library call holds the tear-down.
    zv::TCloseDeadline closeDeadline{std::chrono::milliseconds(zv::TForm1::kCloseDeadlineMs)};
    CurlGlobal curl;
    SqlClients sqlClients;
    // The ACS server's service model is registered once, before anything runs.
    zv::RegisterAcsServerClient();
    // No database client library shuts the sessions down on its own at a signal.
    zv::SqlLeaveSignalsToTheProgram();
    zv::TZvApplication app(argc, argv);
    zv::ApplyMainWindowDialogLook();

    // A second start only brings the running instance to the front.
    zv::TFirstHinstance instance;
    if (instance.CheckPrevInstance(1, QCoreApplication::applicationFilePath()))
        return 0;

    zv::TForm1 Form1;
    app.OnException = [&Form1](const QString& text) { Form1.Logger().WriteLog(text, true); };
    QObject::connect(&instance, &zv::TFirstHinstance::activateRequested, &Form1, &zv::TForm1::BringToFront);
    const auto armCloseDeadline = [&closeDeadline, &Form1, &instance] {
        closeDeadline.Arm(Form1.Logger().ErrorLogFile(), instance.LockFile());
    };
    QObject::connect(&Form1, &zv::TForm1::CloseBegun, &Form1, armCloseDeadline);
    QObject::connect(&Form1, &zv::TForm1::CloseSettingsSaved, &Form1,
                     [&closeDeadline] { closeDeadline.SettingsSaved(); });
    // Read only from here on, so that none reaches the event loop before the window listens.
    zv::TShutdownSignals shutdownSignals;
    QObject::connect(&shutdownSignals, &zv::TShutdownSignals::Received, &Form1, armCloseDeadline);
    QObject::connect(&shutdownSignals, &zv::TShutdownSignals::Received, &Form1, &zv::TForm1::CloseOnSignal);
    Form1.show();
    const int rc = app.exec();
    app.OnException = nullptr;
    return rc;
}
