// Test helpers of the application shell: temporary program folders, waiting
// with the event loop running, and terminal simulators on their own loopback
// addresses at the terminal's own port.
#pragma once

#include "AppPaths.h"
#include "TerminalSim.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zv::test {

// Every path of the program inside `dir`.
inline AppPaths PathsIn(const QTemporaryDir& dir) {
    AppPaths p;
    p.programDir = dir.path() + "/prog";
    p.programFile = p.programDir + "/ZvFaceIntegrationDriver";
    p.appDataDir = dir.path() + "/data";
    p.autostartDir = dir.path() + "/autostart";
    return p;
}

// A copy of the program `exe` in `dir` under a name of its own, so that no
// other copy shares its single-instance lock; empty when it cannot be made.
inline QString CopyOfProgram(const QString& exe, const QTemporaryDir& dir) {
    const QString program = dir.path() + "/ZvFace-" + QUuid::createUuid().toString(QUuid::Id128).left(12);
    return QFile::copy(exe, program) ? program : QString();
}

// The environment that runs the program offscreen with its settings in
// "<dir>/config" (AppPaths follows the XDG configuration folder).
inline QProcessEnvironment ProgramEnvironment(const QTemporaryDir& dir) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("HOME", dir.path());
    env.insert("XDG_CONFIG_HOME", dir.path() + "/config");
    return env;
}

// Runs the event loop until `done` holds or `ms` have passed; the last answer of `done`.
inline bool WaitUntil(const std::function<bool()>& done, int ms = 20000) {
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

inline QString ReadText(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(f.readAll()) : QString();
}

// The local addresses that listen on TCP `port` now (from /proc/net/tcp and
// tcp6), as "0.0.0.0", "127.0.0.45", "[::]"...
inline std::vector<std::string> ListenersOn(int port) {
    std::vector<std::string> found;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile f(QString::fromLatin1(table));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        f.readLine();  // the heading
        for (QByteArray line = f.readLine(); !line.isEmpty(); line = f.readLine()) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() < 4 || fields[3] != "0A")  // LISTEN
                continue;
            const QList<QByteArray> local = fields[1].split(':');
            if (local.size() != 2 || local[1].toInt(nullptr, 16) != port)
                continue;
            const QByteArray& hex = local[0];
            if (hex.size() == 8) {
                const quint32 a = hex.toUInt(nullptr, 16);  // in the kernel's (little-endian) order
                found.push_back(std::to_string(a & 0xFF) + "." + std::to_string(a >> 8 & 0xFF) + "." +
                                std::to_string(a >> 16 & 0xFF) + "." + std::to_string(a >> 24));
            } else {
                found.push_back(hex.count('0') == hex.size() ? "[::]" : "[" + hex.toStdString() + "]");
            }
        }
    }
    return found;
}

// Why nothing could listen on ip:8090, in words for a test's failure.
inline std::string TerminalPortClash(const std::string& ip) {
    const std::vector<std::string> holders = ListenersOn(8090);
    const auto holds = [&](const std::string& a) {
        return std::find(holders.begin(), holders.end(), a) != holders.end();
    };
    const std::string text = "cannot listen on " + ip + ":8090, the terminal port the tests give their simulated terminals: ";
    if (holds("0.0.0.0") || holds("[::]"))
        return text + "another program listens on port 8090 on all addresses (" +
               (holds("0.0.0.0") ? "0.0.0.0" : "[::]") +
               ":8090), which takes the port from every 127.0.0.N too; stop it, or run the tests where port 8090 "
               "is free";
    if (holds(ip))
        return text + "another program or test process listens on " + ip + ":8090 already";
    return text + "port 8090 is taken there (no listener on it is visible now)";
}

// A simulated terminal at 127.0.0.N:8090, so that the grid and the ACS
// terminal list hold a bare address as they do for a real terminal.
inline std::unique_ptr<sim::TerminalSim> TerminalAt(int n, const std::string& pass = "90817263") {
    sim::SimOptions o;
    o.ip = "127.0.0." + std::to_string(n);
    o.port = 8090;
    o.pass = pass;
    auto t = std::make_unique<sim::TerminalSim>(o);
    if (!t->Start()) {
        ADD_FAILURE() << TerminalPortClash(o.ip);
        return nullptr;
    }
    return t;
}

// The person changes a terminal received, in order: "create <id>", "face <id>"
// and "delete <id>".
inline std::vector<std::string> PersonSteps(const sim::TerminalSim& t) {
    std::vector<std::string> steps;
    for (const sim::SimRequest& r : t.Requests()) {
        if (r.path == "/person/create")
            steps.push_back("create " + sim::SimJson::parse(r.param("person"))["id"].get<std::string>());
        else if (r.path == "/face")
            steps.push_back("face " + r.param("personId"));
        else if (r.path == "/person/delete")
            steps.push_back("delete " + r.param("id"));
    }
    return steps;
}

}  // namespace zv::test
