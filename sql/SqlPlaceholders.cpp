/*
 * Scans a statement once, left to right, and cuts it at each ":name" found outside quoted text,
 * quoted names, comments, PostgreSQL dollar-quoted bodies and the "::" and ":=" pairs. The two
 * helpers in the anonymous namespace return the index just past a skipped run, and parse moves its
 * cursor there. Names are lower-cased and numbered by first appearance. After the scan, parse
 * checks the count of names against the values given, and numbered rebuilds the text from the
 * pieces with a numbered marker.
 */
#include "SqlPlaceholders.h"

namespace zv {

namespace {

// Only ASCII letters and the underscore start a name, so ":1" or ":é" stays plain text.
bool isNameStart(QChar c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool isNameChar(QChar c) { return isNameStart(c) || (c >= '0' && c <= '9'); }

// Index just past a quoted run that starts at `from` with `quote`. A doubled
// quote stays inside; a backslash escapes the next character where the
// dialect says so.
qsizetype skipQuoted(const QString& s, qsizetype from, QChar quote, bool backslashEscapes)
{
    // An unclosed quote runs to the end of the text. Example: for 'it''s' starting at 0, the
    // doubled quote at 3 and 4 is stepped over and 7 is returned.
    qsizetype i = from + 1;
    while (i < s.size()) {
        const QChar c = s.at(i);
        if (backslashEscapes && c == '\\') {
            // A backslash that is the last character steps past the end; the loop test then stops
            // and s.size() is returned.
            i += 2;
            continue;
        }
        if (c == quote) {
            if (i + 1 < s.size() && s.at(i + 1) == quote) {
                i += 2;
                continue;
            }
            return i + 1;
        }
        ++i;
    }
    return s.size();
}

// Index just past a PostgreSQL dollar-quoted body starting at `from`, or
// `from` itself when no dollar quote starts there ("$1" is a parameter).
qsizetype skipDollarQuoted(const QString& s, qsizetype from)
{
    qsizetype i = from + 1;
    // Reads the tag's name characters after the opening "$", but a digit right after it ends the
    // scan. So "$1" stops at from + 1 and, lacking a second "$", is no dollar quote, while "$fn$ x
    // $fn$" returns the index past the closing "$fn$".
    while (i < s.size() && isNameChar(s.at(i)) && !(i == from + 1 && s.at(i).isDigit()))
        ++i;
    if (i >= s.size() || s.at(i) != '$')
        return from;
    const QString tag = s.mid(from, i - from + 1);
    const qsizetype end = s.indexOf(tag, i + 1);
    // An unclosed body swallows the rest of the text.
    return end < 0 ? s.size() : end + tag.size();
}

}  // namespace

SqlPlaceholders SqlPlaceholders::parse(const QString& sql, SqlFamily family, int valueCount)
{
    const bool mySql = family == SqlFamily::MySql;
    const bool pg = family == SqlFamily::PostgreSql;
    // Each family's quoting forms decide what is skipped; a family without brackets scans "[" as
    // plain text.
    const bool brackets = family == SqlFamily::MsSql || family == SqlFamily::Sqlite || family == SqlFamily::Access;

    SqlPlaceholders out;
    QStringList names;
    qsizetype pieceStart = 0;
    qsizetype i = 0;
    while (i < sql.size()) {
        const QChar c = sql.at(i);
        const QChar next = i + 1 < sql.size() ? sql.at(i + 1) : QChar();
        if (c == '\'') {
            // In MySQL every string takes backslash escapes; in PostgreSQL only an E'...' string
            // does, told by the letter just before the quote.
            const bool escapeString = mySql || (pg && i > 0 && (sql.at(i - 1) == 'E' || sql.at(i - 1) == 'e'));
            i = skipQuoted(sql, i, c, escapeString);
        } else if (c == '"') {
            i = skipQuoted(sql, i, c, mySql);
        } else if (c == '`' && (mySql || family == SqlFamily::Sqlite)) {
            i = skipQuoted(sql, i, c, false);
        } else if (c == '[' && brackets) {
            const qsizetype end = sql.indexOf(']', i + 1);
            i = end < 0 ? sql.size() : end + 1;
        } else if ((c == '-' && next == '-') || (c == '#' && mySql)) {
            const qsizetype end = sql.indexOf('\n', i);
            i = end < 0 ? sql.size() : end + 1;
        } else if (c == '/' && next == '*') {
            const qsizetype end = sql.indexOf("*/", i + 2);
            i = end < 0 ? sql.size() : end + 2;
        } else if (c == '$' && pg && (i == 0 || !isNameChar(sql.at(i - 1)))) {
            const qsizetype end = skipDollarQuoted(sql, i);
            // When no dollar quote starts here, step one character so "$1" goes on as plain text.
            i = end > i ? end : i + 1;
        } else if (c == ':' && (next == ':' || next == '=')) {
            i += 2;
        } else if (c == ':' && isNameStart(next)) {
            qsizetype end = i + 1;
            while (end < sql.size() && isNameChar(sql.at(end)))
                ++end;
            // Lower-casing makes ":Id" and ":id" share one value.
            const QString name = sql.mid(i + 1, end - i - 1).toLower();
            qsizetype index = names.indexOf(name);
            if (index < 0) {
                index = names.size();
                names.append(name);
            }
            out.pieces_.append(sql.mid(pieceStart, i - pieceStart));
            out.valueIndexes_.push_back(static_cast<int>(index));
            // The piece before the placeholder ends at its colon; the next piece starts just past
            // the name.
            pieceStart = i = end;
        } else {
            ++i;
        }
    }
    // The tail is always added, so there is one piece more than indexes. Example: "a=:x or b=:y or
    // c=:x" gives pieces "a=", " or b=", " or c=", "" and indexes 0, 1, 0.
    out.pieces_.append(sql.mid(pieceStart));
    if (names.size() != valueCount) {
        throw SqlError(QStringLiteral("The statement has %1 parameter(s) but %2 value(s) were given")
                           .arg(names.size())
                           .arg(valueCount));
    }
    return out;
}

QString SqlPlaceholders::numbered(QChar marker) const
{
    // Relies on parse having added the tail piece. Example: pieces "a=", " or b=", "" with indexes
    // 0, 1 and marker '$' give "a=$1 or b=$2".
    QString text = pieces_.first();
    for (qsizetype i = 1; i < pieces_.size(); ++i)
        text += marker + QString::number(valueIndexes_[static_cast<std::size_t>(i - 1)] + 1) + pieces_.at(i);
    return text;
}

}  // namespace zv
