/*
 * Turns an engine's refusal into one that names the right the user lacks. SqlRefusalNamed picks a
 * per-family function that matches the server's message, and for MySQL and SQL Server its native
 * code, against patterns. That function builds a short phrase naming the right and its object. The
 * phrase goes after the fixed prefix kNamed and before the server's own text, and the new SqlError
 * keeps the native code and SQLSTATE. The prefix is also what SqlRefusalIsNamed looks for, so an
 * error is named only once. For PostgreSQL the refused statement supplies the right, because the
 * message names only the object.
 */
#include "SqlRefusal.h"

#include "SqlFault.h"

#include <QHash>
#include <QRegularExpression>

#include <optional>

namespace zv {

namespace {

// SqlRefusalText starts every message with this and SqlRefusalIsNamed tests for it, so both depend
// on this one constant.
const QString kNamed = QStringLiteral("У пользователя БД нет права ");

QString Quoted(const QString& name) {
    return QStringLiteral("«%1»").arg(name);
}

using TRight = std::optional<QString>;

TRight FirebirdRight(const SqlError& e) {
    // A metadata statement the user may not run at all names only itself.
    static const QRegularExpression statement(QStringLiteral(
        R"(((?:CREATE|ALTER|DROP|RECREATE)(?: OR ALTER)? \w+) \S+ failed\nThere is no privilege for this operation)"));
    // The metadata form has no object kind, so the captured statement is the right. Example:
    // "CREATE OR ALTER PROCEDURE P failed" gives "CREATE PROCEDURE", and RECREATE reads as CREATE.
    if (const QRegularExpressionMatch m = statement.match(e.text()); m.hasMatch())
        return m.captured(1).remove(QStringLiteral(" OR ALTER")).replace(QStringLiteral("RECREATE"), QStringLiteral("CREATE"));
    static const QRegularExpression refusal(QStringLiteral(R"(no permission for (\w+) access to (\w+) (\S+))"));
    const QRegularExpressionMatch m = refusal.match(e.text());
    if (!m.hasMatch())
        return std::nullopt;
    // A kind missing from this table stays in the server's own word.
    static const QHash<QString, QString> objects{
        {QStringLiteral("TABLE"), QStringLiteral("таблицу")},      {QStringLiteral("VIEW"), QStringLiteral("представление")},
        {QStringLiteral("PROCEDURE"), QStringLiteral("процедуру")}, {QStringLiteral("GENERATOR"), QStringLiteral("генератор")},
        {QStringLiteral("SEQUENCE"), QStringLiteral("генератор")},  {QStringLiteral("DATABASE"), QStringLiteral("базу данных")},
    };
    // Example: "no permission for SELECT access to TABLE PERSON" gives SELECT, then " на таблицу
    // ", then PERSON in guillemets.
    return m.captured(1) + " на " + objects.value(m.captured(2), m.captured(2)) + ' ' + Quoted(m.captured(3));
}

// The native code picks the pattern. A code whose pattern does not match falls through to nullopt
// and leaves the error unnamed. The exception is 1044, which still names the database, without its
// name.
TRight MySqlRight(const SqlError& e) {
    // The optional group drops a database prefix, so both 'db.t1' and `t1` capture t1.
    static const QRegularExpression table(
        QStringLiteral(R"(^(\w+) command denied .* for table [`']?(?:[^`'.]*[`']?\.[`']?)?([^`']+))"));
    static const QRegularExpression column(
        QStringLiteral(R"(^(\w+) command denied .* for column [`']([^`']+)[`'] in table [`']([^`']+))"));
    static const QRegularExpression routine(
        QStringLiteral(R"(^(\w+) command denied .* for routine [`']?(?:[^`'.]*[`']?\.[`']?)?([^`']+))"));
    static const QRegularExpression database(QStringLiteral(R"(to database [`']([^`']+))"));
    static const QRegularExpression needs(QStringLiteral(R"(you need \(at least one of\) the (.+?) privilege)"));
    switch (e.nativeCode()) {
    case 1142:  // a command on one table
        if (const QRegularExpressionMatch m = table.match(e.text()); m.hasMatch())
            return m.captured(1).toUpper() + " на таблицу " + Quoted(m.captured(2));
        break;
    case 1143:  // a command on one column
        if (const QRegularExpressionMatch m = column.match(e.text()); m.hasMatch())
            return m.captured(1).toUpper() + " на столбец " + Quoted(m.captured(2)) + " таблицы " + Quoted(m.captured(3));
        break;
    case 1370:  // a routine
        if (const QRegularExpressionMatch m = routine.match(e.text()); m.hasMatch())
            return m.captured(1).toUpper() + " на процедуру " + Quoted(m.captured(2));
        break;
    case 1044:  // the database as a whole
        if (const QRegularExpressionMatch m = database.match(e.text()); m.hasMatch())
            return "доступа к базе данных " + Quoted(m.captured(1));
        return QStringLiteral("доступа к базе данных");
    case 1227:  // a privilege of the whole server
        if (const QRegularExpressionMatch m = needs.match(e.text()); m.hasMatch())
            return m.captured(1);
        break;
    case 1419:  // triggers with binary logging on
        return QStringLiteral("SUPER, которое сервер с включённым двоичным журналом требует для создания триггеров "
                              "(или включите на сервере log_bin_trust_function_creators)");
    default:
        break;
    }
    return std::nullopt;
}

// A name as PostgreSQL's catalogue keeps it, without its schema: quoted as
// written, otherwise in lower case.
QString PgStoredName(const QString& written) {
    // Example: public."Person" gives Person, and public.Person gives person.
    const QString last = written.section('.', -1);
    return last.startsWith('"') ? last.mid(1, last.size() - 2) : last.toLower();
}

// PostgreSQL names the object only: the statement tells which right it wanted.
QString PgTableRight(const QString& table, const QString& statement) {
    // Tests in order: LOCK TABLE, then CREATE TRIGGER on this table, then a write to this table,
    // and otherwise SELECT. The trigger and write forms count only when their target, normalised
    // by PgStoredName, equals the name the server reported.
    static const QRegularExpression lock(QStringLiteral(R"(^\s*LOCK\s+TABLE\s)"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression trigger(
        QStringLiteral(R"x(^\s*CREATE\s+(?:OR\s+REPLACE\s+)?(?:CONSTRAINT\s+)?TRIGGER\s.*?\sON\s+((?:"[^"]*"|\w+)(?:\.(?:"[^"]*"|\w+))?))x"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression write(
        QStringLiteral(R"x(^\s*(INSERT\s+INTO|UPDATE|DELETE\s+FROM|TRUNCATE(?:\s+TABLE)?)\s+((?:"[^"]*"|\w+)(?:\.(?:"[^"]*"|\w+))?))x"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression where(QStringLiteral(R"(\bWHERE\b)"), QRegularExpression::CaseInsensitiveOption);
    const QString object = " на таблицу " + Quoted(table);
    // LOCK TABLE is read as a need for UPDATE, whatever table it names.
    if (lock.match(statement).hasMatch())
        return "UPDATE" + object + " (на время замены триггеров она блокируется)";
    if (const QRegularExpressionMatch m = trigger.match(statement); m.hasMatch() && PgStoredName(m.captured(1)) == table)
        return "TRIGGER" + object;
    if (const QRegularExpressionMatch m = write.match(statement); m.hasMatch() && PgStoredName(m.captured(2)) == table) {
        // The verb is the first word of the keyword, so "DELETE FROM" gives DELETE and "TRUNCATE
        // TABLE" gives TRUNCATE. Example: "UPDATE person SET a = 1 WHERE id = 2" refused on person
        // gives UPDATE and SELECT; an INSERT never adds SELECT.
        const QString verb = m.captured(1).section(QRegularExpression(QStringLiteral(R"(\s)")), 0, 0).toUpper();
        // A condition reads the table's columns as well.
        return verb + (verb != "INSERT" && where.match(statement).hasMatch() ? QStringLiteral(" и SELECT") : QString()) +
               object;
    }
    // Any other statement, or a write whose target is another table, falls back to SELECT.
    return "SELECT" + object;
}

TRight PgRight(const SqlError& e, const QString& statement) {
    // The name stops at a quote or a space, so a quoted name is read without its quotes.
    static const QRegularExpression denied(QStringLiteral(R"x(permission denied for (table|schema|sequence|function|database|view) "?([^"\s]+))x"));
    static const QRegularExpression owner(QStringLiteral(R"x(must be owner of (table|relation|function|schema|sequence|view) "?([^"\s]+))x"));
    // Matches any CREATE except CREATE TRIGGER, since a trigger only reaches its table's schema
    // and so needs USAGE there.
    static const QRegularExpression create(QStringLiteral(R"(^\s*CREATE\s+(?!(?:OR\s+REPLACE\s+)?(?:CONSTRAINT\s+)?TRIGGER\b))"),
                                           QRegularExpression::CaseInsensitiveOption);
    static const QHash<QString, QString> objects{
        {QStringLiteral("table"), QStringLiteral("таблицы")},       {QStringLiteral("relation"), QStringLiteral("таблицы")},
        {QStringLiteral("view"), QStringLiteral("представления")},  {QStringLiteral("function"), QStringLiteral("функции")},
        {QStringLiteral("schema"), QStringLiteral("схемы")},        {QStringLiteral("sequence"), QStringLiteral("последовательности")},
    };
    // The owner form is tried first and ignores the statement; each of its six kinds is in the
    // table, so the lookup always finds a word.
    if (const QRegularExpressionMatch m = owner.match(e.text()); m.hasMatch())
        return "владельца " + objects.value(m.captured(1)) + ' ' + Quoted(m.captured(2)) +
               " (изменять её и её триггеры может только владелец)";
    const QRegularExpressionMatch m = denied.match(e.text());
    if (!m.hasMatch())
        return std::nullopt;
    const QString kind = m.captured(1), name = m.captured(2);
    if (kind == "table" || kind == "view")
        return PgTableRight(name, statement);
    if (kind == "schema")
        // Making an object there needs CREATE; reaching one (a trigger on its table too) USAGE.
        return QString(create.match(statement).hasMatch() ? "CREATE" : "USAGE") + " на схему " + Quoted(name);
    if (kind == "sequence")
        return "USAGE на последовательность " + Quoted(name);
    if (kind == "function")
        return "EXECUTE на функцию " + Quoted(name);
    // Only the database kind is left. With no statement known the refusal is read as one to
    // connect, otherwise as one to create in it.
    return (statement.isEmpty() ? QStringLiteral("CONNECT") : QStringLiteral("CREATE")) + " на базу данных " + Quoted(name);
}

// Same shape as MySqlRight: the native code picks one pattern, and a mismatch leaves the error
// unnamed. The permission is kept in the server's own words, which may be several.
TRight MsSqlRight(const SqlError& e) {
    static const QRegularExpression object(QStringLiteral(R"(The (\w+(?: \w+)*) permission was denied on the object '([^']+)')"));
    static const QRegularExpression column(
        QStringLiteral(R"(The (\w+(?: \w+)*) permission was denied on the column '([^']+)' of the object '([^']+)')"));
    static const QRegularExpression database(QStringLiteral(R"((\w+(?: \w+)*) permission denied in database '([^']+)')"));
    static const QRegularExpression onObject(QStringLiteral(R"((\w+(?: \w+)*) permission was denied on object '([^']+)')"));
    static const QRegularExpression access(QStringLiteral(R"x(not able to access the database "([^"]+)")x"));
    switch (e.nativeCode()) {
    case 229:
        if (const QRegularExpressionMatch m = object.match(e.text()); m.hasMatch())
            return m.captured(1) + " на объект " + Quoted(m.captured(2));
        break;
    case 230:
        if (const QRegularExpressionMatch m = column.match(e.text()); m.hasMatch())
            return m.captured(1) + " на столбец " + Quoted(m.captured(2)) + " объекта " + Quoted(m.captured(3));
        break;
    case 262:
        if (const QRegularExpressionMatch m = database.match(e.text()); m.hasMatch())
            return m.captured(1) + " в базе данных " + Quoted(m.captured(2));
        break;
    case 300:
        if (const QRegularExpressionMatch m = onObject.match(e.text()); m.hasMatch())
            return m.captured(1) + " на объект " + Quoted(m.captured(2));
        break;
    case 916:
        if (const QRegularExpressionMatch m = access.match(e.text()); m.hasMatch())
            return "доступа к базе данных " + Quoted(m.captured(1));
        break;
    default:
        break;
    }
    return std::nullopt;
}

}  // namespace

QString SqlRefusalText(const QString& right, const QString& serverText) {
    return kNamed + right + ". " + serverText;
}

bool SqlRefusalIsNamed(const SqlError& e) {
    return e.text().startsWith(kNamed);
}

SqlError SqlRefusalNamed(SqlFamily family, const SqlError& e, const QString& statement) {
    // Returns e unchanged when it is already named or when SqlRefusalCode rejects it for this
    // family, so naming twice adds no second prefix.
    if (SqlRefusalIsNamed(e) || !SqlRefusalCode(family, e))
        return e;
    TRight right;
    switch (family) {
    case SqlFamily::Firebird:
        right = FirebirdRight(e);
        break;
    case SqlFamily::MySql:
        right = MySqlRight(e);
        break;
    case SqlFamily::PostgreSql:
        right = PgRight(e, statement);
        break;
    case SqlFamily::MsSql:
        right = MsSqlRight(e);
        break;
    // No patterns exist for SQLite and Access, so their refusals pass unchanged.
    case SqlFamily::Sqlite:
    case SqlFamily::Access:
        break;
    }
    if (!right)
        return e;
    // The native code and SQLSTATE carry over, so code-based checks still work on the named error;
    // the result is always a plain SqlError, whatever subclass e was.
    return SqlError(SqlRefusalText(*right, e.text()), e.nativeCode(), e.sqlState());
}

}  // namespace zv
