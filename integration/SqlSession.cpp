/*
 * Converts the variant values of SQL results into text, whole numbers and bytes, and finds a
 * result's column by name; a null value is the variant's std::monostate.
 */
#include "SqlSession.h"

namespace zv {

bool SqlIsNull(const SqlValue& v) {
    return std::holds_alternative<std::monostate>(v);
}

QString SqlToText(const SqlValue& v) {
    if (const auto* i = std::get_if<qint64>(&v))
        return QString::number(*i);
    // Doubles keep up to 15 significant digits.
    if (const auto* d = std::get_if<double>(&v))
        return QString::number(*d, 'g', 15);
    if (const auto* s = std::get_if<QString>(&v))
        return *s;
    // Bytes become text one Latin-1 character per byte; null gives a null QString.
    if (const auto* b = std::get_if<QByteArray>(&v))
        return QString::fromLatin1(*b);
    return QString();
}

qint64 SqlToInt64(const SqlValue& v) {
    if (const auto* i = std::get_if<qint64>(&v))
        return *i;
    bool ok = false;
    qint64 r = 0;
    if (const auto* d = std::get_if<double>(&v)) {
        // A double counts only when whole: 3.0 gives 3, 3.5 throws. Strings are trimmed first;
        // null and bytes always throw.
        ok = *d == static_cast<double>(static_cast<qint64>(*d));
        r = static_cast<qint64>(*d);
    } else if (const auto* s = std::get_if<QString>(&v)) {
        r = s->trimmed().toLongLong(&ok);
    }
    if (!ok)
        throw SqlError("Value is not a whole number: " + SqlToText(v));
    return r;
}

QByteArray SqlToBytes(const SqlValue& v) {
    if (const auto* b = std::get_if<QByteArray>(&v))
        return *b;
    // Null gives an empty array; numbers and text give the UTF-8 of their text.
    if (SqlIsNull(v))
        return QByteArray();
    return SqlToText(v).toUtf8();
}

int SqlResult::column(const QString& name) const {
    // Compared without letter case; the first match wins and -1 means no column has the name.
    for (int i = 0; i < columns.size(); ++i) {
        if (columns[i].compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

std::unique_ptr<SqlSession> SqlOpen(const SqlConnectParams& p) {
    throw SqlError("No database engine for " + p.driverName);
}

}  // namespace zv
