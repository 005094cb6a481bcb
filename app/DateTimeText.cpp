#include "DateTimeText.h"

#include <QLocale>
#include <QRegularExpression>

namespace zv {

namespace {
QString LongTimeFormatWithoutZone(const QLocale& l) {
    // Qt's long time format carries the zone ("t"); the log lines never did.
    QString f = l.timeFormat(QLocale::LongFormat);
    static const QRegularExpression zone(QStringLiteral("\\s*t+\\s*"));
    f.replace(zone, QStringLiteral(" "));
    return f.trimmed();
}
}  // namespace

QString DateTimeFormat() {
    static const QString format = [] {
        const QLocale l = QLocale::system();
        return l.dateFormat(QLocale::ShortFormat) + ' ' + LongTimeFormatWithoutZone(l);
    }();
    return format;
}

QString DateTimeText(const QDateTime& t) {
    return QLocale::system().toString(t, DateTimeFormat());
}

}  // namespace zv
