// Single-instance lock: the first instance listens on a local socket named after
// the program file; a later start asks it to come to the front and ends.
#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

namespace zv {

class TFirstHinstance : public QObject {
    Q_OBJECT
public:
    explicit TFirstHinstance(QObject* parent = nullptr);
    ~TFirstHinstance() override;

    // Mode 1: the lock is named after the program file name; mode 0: after its
    // full path. True when another instance holds the lock (it has been asked to
    // come to the front); false when this process holds it now, when no lock could
    // be made, or for any other mode.
    bool CheckPrevInstance(int mode, const QString& programPath);

    // The socket name used for a program path and mode (empty for other modes).
    static QString LockName(int mode, const QString& programPath);
    // The socket file of the lock this process holds; empty when it holds none.
    QString LockFile() const;

signals:
    // A later start asked this instance to show its window.
    void activateRequested();

private:
    QLocalServer* server_ = nullptr;
};

}  // namespace zv
