// A display of its own for a test that drives the program as a person would:
// an Xvfb server, and xdotool to find windows, move the mouse and type.
#pragma once

#include "AppTestSupport.h"

#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <unistd.h>

namespace zv::test {

class TXvfb {
public:
    TXvfb() {
        for (int n = 90 + int(::getpid() % 50); n < 400; n += 7) {
            const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(n);
            if (QFile::exists(socket) || QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)))
                continue;
            server_.start(QStringLiteral("Xvfb"), {QStringLiteral(":%1").arg(n), "-screen", "0", "1600x1000x24",
                                                   "-nolisten", "tcp"});
            if (!server_.waitForStarted(5000))
                return;
            if (WaitUntil([&] { return QFile::exists(socket) || server_.state() == QProcess::NotRunning; },
                                10000) &&
                server_.state() == QProcess::Running) {
                display_ = QStringLiteral(":%1").arg(n);
                return;
            }
            server_.waitForFinished(2000);
        }
    }
    ~TXvfb() {
        server_.terminate();
        if (!server_.waitForFinished(5000))
            server_.kill();
        server_.waitForFinished(5000);
    }
    // Empty when none could be started.
    const QString& Display() const { return display_; }

private:
    QProcess server_;
    QString display_;
};

// What xdotool prints, or empty when it fails.
inline QString XDoTool(const QString& display, const QStringList& args) {
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display);
    tool.setProcessEnvironment(env);
    tool.start(QStringLiteral("xdotool"), args);
    if (!tool.waitForFinished(10000) || tool.exitCode() != 0)
        return {};
    return QString::fromLocal8Bit(tool.readAllStandardOutput()).trimmed();
}

}  // namespace zv::test
