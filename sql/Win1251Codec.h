// Windows-1251, the code page of the Russian ACS databases, as our own table so
// that it behaves the same everywhere and loses nothing: the one byte the code
// page leaves unassigned (0x98) decodes to U+0098 and encodes back to 0x98.
#pragma once

#include <QByteArray>
#include <QString>

namespace zv {

class Win1251Codec {
public:
    static QString decode(const QByteArray& bytes);
    // Characters the code page cannot hold become '?'.
    static QByteArray encode(const QString& text);
};

}  // namespace zv
