/*
 * Implements the single-instance lock with a local socket. CheckPrevInstance derives a per-user
 * name. If a server already answers on it, CheckPrevInstance sends that server an activation line
 * and returns true. Otherwise it removes any leftover socket file and listens on the name itself.
 * For each later connection, it emits activateRequested when the data read contains "activate".
 */
#include "FirstHinstance.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace zv {

namespace {
constexpr char kActivate[] = "activate\n";
// Half a second each for the probe to connect and to flush its line; a holder that does not
// connect in time is treated as gone.
constexpr int kConnectWaitMs = 500;
}  // namespace

TFirstHinstance::TFirstHinstance(QObject* parent) : QObject(parent) {}

TFirstHinstance::~TFirstHinstance() {
    if (server_)
        server_->close();
}

QString TFirstHinstance::LockFile() const {
    return server_ ? server_->fullServerName() : QString();
}

QString TFirstHinstance::LockName(int mode, const QString& programPath) {
    QString key;
    // Mode 1 keys on the file name alone, so copies in different folders share one lock. Mode 0
    // keys on the whole path, with backslashes turned into slashes first.
    if (mode == 1)
        key = QFileInfo(QString(programPath).replace('\\', '/')).fileName();
    else if (mode == 0)
        key = QString(programPath).replace('\\', '/');
    else
        return QString();
    // The lock holds per user, like a name of one logon session; the hash keeps
    // any path characters out of the socket name.
    QString user;
#ifdef Q_OS_UNIX
    user = QString::number(::getuid());
#else
    user = qEnvironmentVariable("USERNAME");
#endif
    const QByteArray h = QCryptographicHash::hash((user + '\n' + key).toUtf8(), QCryptographicHash::Sha1).toHex();
    // The first 24 hex digits of the SHA-1 give a name of fixed length.
    return QStringLiteral("ZvFace-") + QString::fromLatin1(h.left(24));
}

bool TFirstHinstance::CheckPrevInstance(int mode, const QString& programPath) {
    const QString name = LockName(mode, programPath);
    if (name.isEmpty())
        return false;

    QLocalSocket probe;
    probe.connectToServer(name);
    if (probe.waitForConnected(kConnectWaitMs)) {
        probe.write(kActivate);
        probe.waitForBytesWritten(kConnectWaitMs);
        probe.disconnectFromServer();
        return true;
    }

    // Nobody answers: a socket file left by a crashed first instance is stale.
    QLocalServer::removeServer(name);
    server_ = new QLocalServer(this);
    // Restricts connections to the current user.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(name)) {
        delete server_;
        server_ = nullptr;
        return false;  // run without protection
    }
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* s = server_->nextPendingConnection()) {
            connect(s, &QLocalSocket::readyRead, this, [this, s] {
                if (s->readAll().contains("activate"))
                    emit activateRequested();
            });
            // Each accepted socket is deleted once its peer disconnects.
            connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
        }
    });
    // This process holds the lock now, so no earlier instance is reported.
    return false;
}

}  // namespace zv
