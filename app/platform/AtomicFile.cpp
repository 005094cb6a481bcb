#include "AtomicFile.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstring>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace zv {

namespace {

QString ErrnoText() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

// The bytes written so far are on the disk, not only in the system's cache.
bool FlushToDisk(int fd) {
#ifdef Q_OS_WIN
    return ::_commit(fd) == 0;
#else
    return ::fsync(fd) == 0;
#endif
}

// The rename that replaced the file lasts through a power cut only once its
// folder is on the disk too. Windows has no such step.
void FlushFolder(const QString& path) {
#ifndef Q_OS_WIN
    const int fd = ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
#else
    Q_UNUSED(path);
#endif
}

}  // namespace

bool WriteFileAtomically(const QString& path, const QByteArray& bytes, bool ownerOnly, QString& error) {
    QSaveFile f(path);
    // Unbuffered, so that a short write (disk full) shows in write()'s count:
    // a buffered flush can lose it and the rename would then go ahead.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        error = f.errorString();
        return false;
    }
#ifndef Q_OS_WIN
    // Set before the first byte is written: the content may hold passwords.
    if (ownerOnly && !f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        error = f.errorString();
        return false;
    }
#else
    Q_UNUSED(ownerOnly);
#endif
    if (f.write(bytes) != bytes.size()) {
        error = f.errorString().isEmpty() ? QStringLiteral("short write") : f.errorString();
        f.cancelWriting();
        return false;
    }
    if (!FlushToDisk(f.handle())) {
        error = ErrnoText();
        f.cancelWriting();
        return false;
    }
    if (!f.commit()) {
        error = f.errorString();
        return false;
    }
    FlushFolder(path);
    return true;
}

}  // namespace zv
