// Replacing a file as a whole: the bytes go to a temporary file beside it,
// which is renamed over the old one only when every byte was written, so a
// full disk or a crash never leaves a half-written file behind.
#pragma once

#include <QByteArray>
#include <QString>

namespace zv {

// ownerOnly: the file is readable and writable by its owner only (POSIX).
// Returns false with the reason in `error` when the file was not replaced.
bool WriteFileAtomically(const QString& path, const QByteArray& bytes, bool ownerOnly, QString& error);

}  // namespace zv
