// Date and time as the user's locale writes them: its short date, a blank and
// its long time (without a time-zone name). Used in log lines and state texts.
#pragma once

#include <QDateTime>
#include <QString>

namespace zv {

// The format of the user's locale used for both (QLocale::toString form).
QString DateTimeFormat();
QString DateTimeText(const QDateTime& t);
inline QString NowText() {
    return DateTimeText(QDateTime::currentDateTime());
}

}  // namespace zv
