#include "PgTriggers.h"

#include "SqlFault.h"
#include "TriggerDialect.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <chrono>
#include <utility>

namespace zv {

namespace {

// Serialises the change triggers of concurrent ACS transactions until their commits.
const char* const kCommitLock = "6518487075320587569";

const QString kName = QStringLiteral(R"((?:"[^"]*"|\w+)(?:\.(?:"[^"]*"|\w+))?)");

// A name as the catalogue keeps it: quoted parts as written, the others in
// lower case; the schema, where one is written, kept before a dot.
QString CatalogueName(const QString& written) {
    static const QRegularExpression kPart(QStringLiteral(R"x("([^"]*)"|(\w+))x"));
    QStringList parts;
    for (auto it = kPart.globalMatch(written); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        parts << (m.captured(0).startsWith('"') ? m.captured(1) : m.captured(2).toLower());
    }
    return parts.join('.');
}

// A name for LOCK TABLE: every part quoted, so that one table is one text.
QString QuotedName(const QString& written) {
    QStringList parts = CatalogueName(written).split('.');
    for (QString& p : parts)
        p = '"' + p + '"';
    return parts.join('.');
}

// A name written without its schema is the catalogue's one of any schema.
bool SameName(const QString& ours, const QString& stored) {
    return ours == stored || (!ours.contains('.') && stored.section('.', 1) == ours);
}

// The body between the dollar quotes of a function statement (or of the
// catalogue's column), white space normalised.
QString Body(const QString& text) {
    const int from = text.indexOf("$$");
    const int to = text.lastIndexOf("$$");
    return from < 0 || to <= from ? QString() : text.mid(from + 2, to - from - 2).simplified();
}

// In any schema: the ACS's tables need not be in the service tables' one. The
// trigger is reported as PgTriggerForm writes one, then the body of the
// function it executes, kept without the $$ quotes it was written in.
QString Catalogue(const TAcsServiceNames& n) {
    const auto table = [&](const QString& name) {
        return (n.schema.isEmpty() ? QString() : n.schema + '.') + (n.quoted ? '"' + name + '"' : name);
    };
    return "SELECT t.tgname,\n"
           "concat_ws(' ', CASE WHEN t.tgconstraint <> 0 THEN 'CONSTRAINT' END,\n"
           "CASE WHEN t.tgtype & 2 <> 0 THEN 'BEFORE' WHEN t.tgtype & 64 <> 0 THEN 'INSTEAD OF' ELSE 'AFTER' END,\n"
           "concat_ws(' OR ', CASE WHEN t.tgtype & 8 <> 0 THEN 'DELETE' END,\n"
           "CASE WHEN t.tgtype & 4 <> 0 THEN 'INSERT' END,\n"
           "CASE WHEN t.tgtype & 32 <> 0 THEN 'TRUNCATE' END,\n"
           "CASE WHEN t.tgtype & 16 <> 0 THEN 'UPDATE' || coalesce(' OF ' || (SELECT string_agg(a.attname, ', ' "
           "ORDER BY a.attname)\n"
           "FROM pg_attribute a WHERE a.attrelid = t.tgrelid AND a.attnum = ANY (t.tgattr::int2[])), '') END)),\n"
           "n.nspname || '.' || c.relname,\n"
           "concat_ws(' ', CASE WHEN t.tgdeferrable THEN 'DEFERRABLE' END,\n"
           "CASE WHEN t.tginitdeferred THEN 'INITIALLY DEFERRED' END,\n"
           "CASE WHEN t.tgtype & 1 <> 0 THEN 'FOR EACH ROW' ELSE 'FOR EACH STATEMENT' END,\n"
           "CASE WHEN t.tgqual IS NOT NULL THEN 'WHEN' END,\n"
           "CASE WHEN t.tgnargs > 0 THEN 'ARGUMENTS' END,\n"
           "CASE t.tgenabled WHEN 'O' THEN NULL WHEN 'D' THEN 'DISABLED' WHEN 'R' THEN 'ENABLE REPLICA' "
           "ELSE 'ENABLE ALWAYS' END),\n"
           "pn.nspname || '.' || p.proname,\n"
           "CASE WHEN p.prosecdef THEN 'SECURITY DEFINER' ELSE 'SECURITY INVOKER' END || "
           "coalesce(' SET ' || array_to_string(p.proconfig, ' SET '), '') ||\n"
           // A function handed to an owner without rights on our tables fails the ACS's writes.
           "CASE WHEN coalesce(has_table_privilege(p.proowner, to_regclass('" + table(n.queueTable) + "'), 'INSERT')\n"
           "AND has_table_privilege(p.proowner, to_regclass('" + table(n.driverTable) + "'), 'SELECT'), true)\n"
           "THEN '' ELSE ' OWNER WITHOUT RIGHTS' END,\n"
           "'$$' || p.prosrc || '$$'\n"
           "FROM pg_trigger t\n"
           "JOIN pg_class c ON c.oid = t.tgrelid\n"
           "JOIN pg_namespace n ON n.oid = c.relnamespace\n"
           "JOIN pg_proc p ON p.oid = t.tgfoid\n"
           "JOIN pg_namespace pn ON pn.oid = p.pronamespace\n"
           "WHERE NOT t.tgisinternal";
}

// The trigger's definition (the first four lines of PgTriggerForm) is the same.
bool SameDefinition(const QString& ours, const QStringList& stored) {
    const QStringList form = PgTriggerForm(ours).split('\n');
    return form.size() == 4 && stored.size() >= 4 && form[0] == stored[0] && SameName(form[1], stored[1]) &&
           form[2] == stored[2] && SameName(form[3], stored[3]);
}

// How a function runs, from its statement's end or the catalogue's line:
// SECURITY DEFINER or INVOKER, then each setting; blanks and case aside.
QString Security(const QString& text) {
    const int body = text.lastIndexOf("$$");
    QString tail = (body < 0 ? text : text.mid(body + 2)).toUpper();
    tail.remove(QRegularExpression(QStringLiteral(R"(\bLANGUAGE\s+\w+|;)")));
    if (!tail.contains(QRegularExpression(QStringLiteral(R"(\bSECURITY\s+(DEFINER|INVOKER)\b)"))))
        tail += " SECURITY INVOKER";
    tail.remove(QRegularExpression(QStringLiteral(R"(\s+)")));
    return tail;
}

// `statement` is the CREATE TRIGGER, followed by the function it executes
// where that is ours: everything the catalogue keeps must be equal, the body
// after white space is normalised.
bool Same(const QString& statement, const QString& stored) {
    static const QRegularExpression kFunction(QStringLiteral(R"(\bCREATE\s+(?:OR\s+REPLACE\s+)?FUNCTION\b)"),
                                              QRegularExpression::CaseInsensitiveOption);
    const int f = statement.indexOf(kFunction);
    const QStringList kept = stored.split('\n');
    if (!SameDefinition(f < 0 ? statement : statement.left(f), kept))
        return false;
    return f < 0 || (kept.size() > 5 && Security(statement.mid(f)) == Security(kept[4]) &&
                     Body(statement.mid(f)) == Body(kept.mid(5).join('\n')));
}

// The table a CREATE or DROP TRIGGER statement names, as written.
QString TableOf(const QString& statement) {
    static const QRegularExpression kOn("\\sON\\s+(" + kName + ")", QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = kOn.match(statement);
    return m.hasMatch() ? m.captured(1) : QString();
}

const QString kLockNotAvailable = QStringLiteral("55P03");
// A lock wait shorter than this is not worth asking for.
constexpr qint64 kLeastLockWaitMs = 10;

bool LockConflict(const SqlError& e) {
    return SqlLockConflict(SqlFamily::PostgreSql, e);
}

// All lock waits of one try together end well before the server looks for a
// deadlock (deadlock_timeout): an ACS transaction that queues behind a lock the
// try holds while it waits for the next is then never the one found in a cycle
// and aborted, and waits half a second at most, however many tables there are.
int LockBudgetMs(SqlSession& on, int timeoutMs) {
    const SqlResult r = on.exec("SELECT setting FROM pg_settings WHERE name = 'deadlock_timeout'", {}, timeoutMs);
    bool ok = false;
    const int deadlock = r.rows.empty() || r.rows[0].empty() ? 0 : SqlToText(r.rows[0][0]).toInt(&ok);
    return std::clamp(ok ? deadlock / 2 : 500, 50, 500);
}

const QRegularExpression kDropTrigger(QStringLiteral(R"(^\s*DROP\s+TRIGGER\s+(?!IF\s+EXISTS\b))"),
                                      QRegularExpression::CaseInsensitiveOption);

// One try: every lock the renewal needs is taken first, in one order, each
// waiting a short while at most. A trigger whose definition is ours already
// stays and only its function is replaced, which locks no table; one that
// differs is dropped and made again under ACCESS EXCLUSIVE (what DROP TRIGGER
// takes), a new one under SHARE ROW EXCLUSIVE (what CREATE TRIGGER takes), so
// that no lock is raised halfway.
void RenewOnce(SqlSession& on, const TAcsServiceSql& sql, const QStringList& drops, const QStringList& creates,
               int timeoutMs) {
    const auto run = [&](const QString& s) { on.exec(s, {}, timeoutMs); };
    on.begin();
    SqlCommitOrRollBack(on, [&] {
        const int budgetMs = LockBudgetMs(on, timeoutMs);
        run("SET LOCAL lock_timeout = " + QString::number(budgetMs));
        const std::map<QString, QString> present = StoredTriggers(on, sql, timeoutMs);
        QSet<QString> kept;
        for (const QString& s : creates) {
            const QString name = SqlTriggerName(s).toLower();
            const auto it = present.find(name);
            if (!name.isEmpty() && it != present.end() && SameDefinition(s, it->second.split('\n')))
                kept.insert(name);
        }
        std::map<QString, bool> locks;  // table -> ACCESS EXCLUSIVE
        QStringList steps;
        for (const QString& s : drops) {
            const QString name = SqlTriggerName(s).toLower();
            if (present.count(name) && !kept.contains(name)) {
                // The name may be another table's trigger in another schema.
                steps << QString(s).replace(kDropTrigger, "DROP TRIGGER IF EXISTS ");
                locks[QuotedName(TableOf(s))] = true;
            }
        }
        for (const QString& s : creates) {
            const QString name = SqlTriggerName(s).toLower();
            if (name.isEmpty()) {
                steps << s;
            } else if (!kept.contains(name)) {
                steps << s;
                locks.try_emplace(QuotedName(TableOf(s)), false);
            }
        }
        // Each lock waits what is left of the try's budget.
        const auto start = std::chrono::steady_clock::now();
        for (const auto& [table, exclusive] : locks) {
            const auto spent =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
            const qint64 leftMs = budgetMs - spent.count();
            if (leftMs < kLeastLockWaitMs)
                throw SqlError(QStringLiteral("Блокировки таблиц СКУД не получены за %1 мс").arg(budgetMs), 0,
                               kLockNotAvailable);
            if (spent.count() > 0)
                run("SET LOCAL lock_timeout = " + QString::number(leftMs));
            run("LOCK TABLE " + table + " IN " + (exclusive ? "ACCESS EXCLUSIVE" : "SHARE ROW EXCLUSIVE") + " MODE");
        }
        for (const QString& s : steps)
            run(s);
    });
}

void Renew(SqlSession& on, const TAcsServiceSql& sql, const QStringList& drops, const QStringList& creates,
           int timeoutMs, const QString& gaveWay) {
    RenewYielding([&] { RenewOnce(on, sql, drops, creates, timeoutMs); }, LockConflict, gaveWay);
}

// A schema step in a transaction of its own under the same budget: one table,
// one lock wait.
void SchemaStep(SqlSession& on, const QString& statement, int timeoutMs, const QString& gaveWay) {
    RenewYielding(
        [&] {
            on.begin();
            SqlCommitOrRollBack(on, [&] {
                on.exec("SET LOCAL lock_timeout = " + QString::number(LockBudgetMs(on, timeoutMs)), {}, timeoutMs);
                on.exec(statement, {}, timeoutMs);
            });
        },
        LockConflict, gaveWay);
}

QString Table(const TAcsServiceNames& n, const QString& table) {
    const QString t = n.quoted ? '"' + table + '"' : table;
    return n.schema.isEmpty() ? t : n.schema + '.' + t;
}

QString Function(const TAcsServiceNames& n, const QString& name) {
    return n.schema.isEmpty() ? name : n.schema + '.' + name;
}

// The functions run with their owner's rights, the installing user's: the
// ACS's users need none on our tables, and names resolve only in the system
// catalogue and our schema, whatever the caller's search_path holds.
QString Runs(const TAcsServiceNames& n) {
    return " LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, " +
           (n.schema.isEmpty() ? QString("public") : n.schema) + ", pg_temp;";
}

QString ChangeFunction(const TAcsServiceNames& n, const TPgChangeTrigger& t) {
    const QString queue = Table(n, n.queueTable);
    const QString drivers = Table(n, n.driverTable);
    const QString ip = drivers + '.' + (n.quoted ? "\"IP\"" : "IP");
    const QString columns = n.quoted ? "(\"AcsKey\",\"Driver\",\"State\")" : "(AcsKey,Driver,State)";
    QStringList oldCols, newCols;
    for (const QString& c : t.watched) {
        oldCols << "old." + c;
        newCols << "new." + c;
    }
    QString keys;
    if (t.via) {
        keys = "SELECT " + t.via->table + '.' + t.key + ", " + ip + ", st FROM " + drivers + "\n" +
               "INNER JOIN " + t.via->table + " on " + t.via->table + '.' + t.via->column + " IN (old." + t.via->own +
               ", new." + t.via->own + ");\n";
    } else {
        keys = "SELECT k." + t.key + ", " + ip + ", st FROM " + drivers + "\n" +
               "CROSS JOIN (SELECT old." + t.key + " UNION SELECT new." + t.key + ") k (" + t.key + ")\n" +
               "WHERE k." + t.key + " IS NOT NULL;\n";
    }
    return "CREATE OR REPLACE FUNCTION " + Function(n, t.name) + "() RETURNS TRIGGER AS $$\n"
           "DECLARE\n"
           "st integer;\n"
           "BEGIN\n"
           "IF TG_OP = 'UPDATE' THEN\n"
           "IF (" + oldCols.join(", ") + ") IS NOT DISTINCT FROM\n"
           "(" + newCols.join(", ") + ") THEN\n"
           "RETURN NULL;\n"
           "END IF;\n"
           "END IF;\n"
           "PERFORM pg_advisory_xact_lock(" + kCommitLock + ");\n"
           "FOR st IN 0..1 LOOP\n"
           "INSERT INTO " + queue + ' ' + columns + "\n" + keys +
           "END LOOP;\n"
           "RETURN NULL;\n"
           "END;\n"
           "$$" + Runs(n);
}

QString ChangeTrigger(const TAcsServiceNames& n, const TPgChangeTrigger& t) {
    return "CREATE CONSTRAINT TRIGGER " + t.name + "\n"
           "AFTER INSERT OR UPDATE OR DELETE ON " + t.table + "\n"
           "DEFERRABLE INITIALLY DEFERRED\n"
           "FOR EACH ROW EXECUTE FUNCTION " + Function(n, t.name) + "()";
}

}  // namespace

QStringList PgCreateTriggers(const TAcsServiceNames& n, const std::vector<TPgChangeTrigger>& triggers) {
    QStringList out;
    // A function handed to another owner comes back to the installation's user.
    const auto owned = [&](const QString& name) { return "ALTER FUNCTION " + Function(n, name) + "() OWNER TO CURRENT_USER;"; };
    for (const TPgChangeTrigger& t : triggers)
        out << ChangeFunction(n, t) << owned(t.name) << ChangeTrigger(n, t);
    const QString queue = Table(n, n.queueTable);
    const QString driverColumn = n.quoted ? "\"Driver\"" : "Driver";
    const QString ipColumn = n.quoted ? "\"IP\"" : "IP";
    out << "CREATE OR REPLACE FUNCTION " + Function(n, "DelDrv") + "() RETURNS TRIGGER AS $$\n"
           "BEGIN\n"
           "DELETE FROM " + queue + "\n"
           "WHERE " + driverColumn + "=OLD." + ipColumn + ";\n"
           "RETURN NULL;\n"
           "END;\n"
           "$$" + Runs(n)
        << owned("DelDrv")
        << "CREATE TRIGGER DelDrv\n"
           "AFTER DELETE ON " + Table(n, n.driverTable) + "\n"
           "FOR EACH ROW EXECUTE FUNCTION " + Function(n, "DelDrv") + "();";
    return out;
}

QStringList PgDropTriggers(const TAcsServiceNames& n, const std::vector<TPgChangeTrigger>& triggers) {
    QStringList out;
    for (const TPgChangeTrigger& t : triggers)
        out << "DROP TRIGGER " + t.name + " ON " + t.table + ";";
    out << "DROP TRIGGER DelDrv ON " + Table(n, n.driverTable) + ";";
    return out;
}

QStringList PgMissingIndexes(SqlSession& on, const std::vector<TPgChangeTrigger>& triggers, int timeoutMs) {
    QStringList out;
    std::vector<std::pair<QString, QString>> asked;
    for (const TPgChangeTrigger& t : triggers) {
        if (!t.via)
            continue;
        const std::pair<QString, QString> index{t.via->table, t.via->column};
        if (std::find(asked.begin(), asked.end(), index) != asked.end())
            continue;
        asked.push_back(index);
        // 2: the table is there and no valid whole-table index starts with the column.
        const SqlResult r = on.exec(
            "WITH r AS (SELECT to_regclass(CAST(:t AS text)) AS oid, CAST(:c AS name) AS col)\n"
            "SELECT CASE WHEN r.oid IS NULL THEN 0\n"
            "WHEN EXISTS (SELECT 1 FROM pg_index i\n"
            "JOIN pg_attribute a ON a.attrelid = i.indrelid AND a.attnum = i.indkey[0]\n"
            "WHERE i.indrelid = r.oid AND a.attname = r.col AND i.indisvalid AND i.indpred IS NULL) THEN 1\n"
            "ELSE 2 END FROM r",
            {index.first, index.second}, timeoutMs);
        if (r.rows.empty() || r.rows[0].empty() || SqlToText(r.rows[0][0]) != "2")
            continue;
        out << "В таблице " + CatalogueName(index.first) + " нет индекса по полю " + index.second +
                   ": триггеры программы на каждую изменённую строку СКУД читают всю эту таблицу, и массовые "
                   "изменения в СКУД идут медленно. Индекс программа не создаёт, это решение владельца СКУД "
                   "(например: CREATE INDEX ON " + index.first + " (" + index.second + "))";
    }
    return out;
}

QString PgTriggerForm(const QString& createTrigger) {
    static const QRegularExpression kTrigger(
        "^\\s*CREATE\\s+(?:OR\\s+REPLACE\\s+)?(CONSTRAINT\\s+)?TRIGGER\\s+" + kName +
            "\\s+(BEFORE|AFTER|INSTEAD\\s+OF)\\s+(.+?)\\s+ON\\s+(" + kName + ")(.*?)\\bEXECUTE\\s+"
            "(?:FUNCTION|PROCEDURE)\\s+(" + kName + ")\\s*\\((.*)\\)\\s*;?\\s*$",
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression kOr(QStringLiteral(R"(\s+OR\s+)"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression kUpdateOf(QStringLiteral(R"(^UPDATE\s+OF\s+(.*)$)"),
                                              QRegularExpression::CaseInsensitiveOption |
                                                  QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch m = kTrigger.match(createTrigger);
    if (!m.hasMatch())
        return {};
    QStringList events;
    for (const QString& e : m.captured(3).split(kOr)) {
        if (const auto of = kUpdateOf.match(e.trimmed()); of.hasMatch()) {
            QStringList columns;
            for (const QString& c : of.captured(1).split(','))
                columns << CatalogueName(c.trimmed());
            columns.sort();
            events << "UPDATE OF " + columns.join(", ");
        } else {
            events << e.simplified().toUpper();
        }
    }
    events.sort();
    QStringList head;
    if (!m.captured(1).isEmpty())
        head << "CONSTRAINT";
    head << m.captured(2).simplified().toUpper() << events.join(" OR ");

    const QString tail = m.captured(5).simplified().toUpper();
    const auto has = [&](const char* words) {
        return tail.contains(QRegularExpression(QStringLiteral("\\b%1\\b").arg(QLatin1String(words))));
    };
    QStringList form;
    if (has("DEFERRABLE") && !has("NOT DEFERRABLE"))
        form << "DEFERRABLE";
    if (has("INITIALLY DEFERRED"))
        form << "INITIALLY DEFERRED";
    form << (has("FOR EACH ROW") ? "FOR EACH ROW" : "FOR EACH STATEMENT");
    if (has("WHEN"))
        form << "WHEN";
    if (!m.captured(7).trimmed().isEmpty())
        form << "ARGUMENTS";
    return QStringList{head.join(' '), CatalogueName(m.captured(4)), form.join(' '), CatalogueName(m.captured(6))}
        .join('\n');
}

const TTriggerDialect& PgTriggerDialect() {
    static const TTriggerDialect d{Catalogue, Same, Renew, nullptr, SchemaStep};
    return d;
}

}  // namespace zv
