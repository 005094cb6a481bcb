// Readable gtest output for Qt values, and names for table cases.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cctype>
#include <ostream>
#include <string>

inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

inline void PrintTo(const QStringList& l, std::ostream* os) {
    *os << '{';
    for (qsizetype i = 0; i < l.size(); ++i)
        *os << (i ? ", \"" : "\"") << l[i].toStdString() << '"';
    *os << '}';
}

inline void PrintTo(const QByteArray& b, std::ostream* os) {
    *os << b.size() << " bytes";
    if (b.size() <= 32)
        *os << " 0x" << b.toHex().toStdString();
}

// A case's name as gtest takes it in a test's name: its letters and digits.
inline std::string GtestName(const std::string& name) {
    std::string out;
    for (const char ch : name)
        if (std::isalnum(static_cast<unsigned char>(ch)))
            out += ch;
    return out;
}
