// Replacing a file as a whole: the bytes go to a temporary file beside it,
// which is renamed over the old one only when every byte was written and is on
// the disk, and the folder is then flushed so that the rename is too. A full
// disk, a crash or a power cut never leaves a half-written file behind: after
// a true return the new content survives them; otherwise the old one does.
#pragma once

#include <QByteArray>
#include <QString>

namespace zv {

// ownerOnly: the file is readable and writable by its owner only (POSIX).
// Returns false with the reason in `error` when the file was not replaced.
bool WriteFileAtomically(const QString& path, const QByteArray& bytes, bool ownerOnly, QString& error);

}  // namespace zv
