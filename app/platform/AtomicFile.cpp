#include "AtomicFile.h"

#include <QSaveFile>

namespace zv {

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
    if (!f.commit()) {
        error = f.errorString();
        return false;
    }
    return true;
}

}  // namespace zv
