// The waiting part of applying the settings: a new integration object is
// created and connected, the service tables are installed when missing, the
// terminals kept in memory are written back and the terminal list is read.
// It runs on a thread of its own with the values taken when the apply began,
// and touches nothing of the window: what it made goes back in the outcome.
#pragma once

#include "SharedIntegration.h"

#include <QStringList>

#include <atomic>
#include <memory>

namespace zv {

// One line of the terminal list ("IP=Name") as a terminal.
TDriver DriverFromLine(const QString& line);

struct TApplyConnect {
    // ---- taken on the UI thread when the apply begins ----
    TIntegrationSettings settings;
    QStringList kept;  // terminals to write back, "IP=Name"
    TFdOnErrorProc onError;
    TSqlOpener opener = SqlOpen;
    // Set while a connection attempt is under way (the close says what it waits for).
    std::atomic<bool>* connecting = nullptr;

    // ---- the outcome ----
    // The new object, to be put in place; null when stopped before it was
    // made or after it connected (it is then let go on the working thread,
    // where closing its connection may wait).
    std::shared_ptr<TZvFaceIntegrationDriver> integration;
    bool connected = false;  // CheckBd gave True
    QString msg;             // CheckBd's message
    QStringList written;     // the kept lines that were written back
    bool listed = false;     // GetDrivers gave True
    QStringList drivers;     // the terminal list, "IP=Name"
    // The apply failed because of the database (unreachable, silent, the
    // connection lost, refusing for the moment), not because of the
    // settings: trying again later can succeed.
    bool transient = false;

    // Runs the steps; `stop` is looked at between them (the step under way
    // always ends first).
    void Run(const std::atomic_bool& stop);
};

}  // namespace zv
