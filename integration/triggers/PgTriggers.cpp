#include "PgTriggers.h"

#include "SqlFault.h"
#include "SqlRefusal.h"
#include "TriggerDialect.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <chrono>
#include <utility>

namespace zv {

namespace {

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
QString Catalogue(const TAcsServiceNames&) {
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
           "coalesce(' SET ' || array_to_string(p.proconfig, ' SET '), ''),\n"
           "'$$' || p.prosrc || '$$'\n"
           "FROM pg_trigger t\n"
           "JOIN pg_class c ON c.oid = t.tgrelid\n"
           "JOIN pg_namespace n ON n.oid = c.relnamespace\n"
           "JOIN pg_proc p ON p.oid = t.tgfoid\n"
           "JOIN pg_namespace pn ON pn.oid = p.pronamespace\n"
           // Ours is never on another session's temporary table.
           "WHERE NOT t.tgisinternal AND c.relpersistence <> 't'";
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

QString Table(const TAcsServiceNames& n, const QString& table) {
    const QString t = n.quoted ? '"' + table + '"' : table;
    return n.schema.isEmpty() ? t : n.schema + '.' + t;
}

QString Function(const TAcsServiceNames& n, const QString& name) {
    return n.schema.isEmpty() ? name : n.schema + '.' + name;
}

QString Schema(const TAcsServiceNames& n) {
    return n.schema.isEmpty() ? QStringLiteral("public") : n.schema;
}

// A name as the catalogue keeps it, without its schema.
QString Stored(const TAcsServiceNames& n, const QString& name) {
    return n.quoted ? name : name.toLower();
}

// Text for a string literal of our own statements.
QString Literal(const QString& text) {
    return '\'' + QString(text).replace('\'', "''") + '\'';
}

// The table whose lock serialises the change triggers at the ACS's commits.
QString CommitLock(const TAcsServiceNames& n) {
    return n.queueTable + "_Lock";
}

// A trigger of ours: its name as stored, its table as written, and the
// function it executes as to_regprocedure reads it. A function bears its
// trigger's name, in the service tables' schema.
struct TOurTrigger {
    QString name;
    QString table;
    QString function;
};

std::vector<TOurTrigger> OurTriggers(const TAcsServiceNames& n, const QStringList& drops) {
    std::vector<TOurTrigger> ours;
    for (const QString& s : drops) {
        const QString name = SqlTriggerName(s);
        if (!name.isEmpty())
            ours.push_back({name.toLower(), TableOf(s), Function(n, name) + "()"});
    }
    return ours;
}

// Triggers of ours that someone renamed: on the table of one of ours,
// executing its function under another name. A constraint trigger keeps the
// name it was made with in its constraint, so ours could not be made again
// beside it. Rows: the trigger's name, its table as written.
SqlResult Renamed(SqlSession& on, const std::vector<TOurTrigger>& ours, int timeoutMs) {
    if (ours.empty())
        return {};
    QStringList rows;
    for (const TOurTrigger& t : ours)
        rows << "(" + Literal(t.name) + ", " + Literal(t.table) + ", " + Literal(t.function) + ")";
    return on.exec("SELECT t.tgname, r.tbl FROM (VALUES " + rows.join(", ") + ") r (name, tbl, fn)\n"
                   "JOIN pg_catalog.pg_trigger t ON t.tgrelid = pg_catalog.to_regclass(r.tbl)\n"
                   "AND t.tgfoid = pg_catalog.to_regprocedure(r.fn)\n"
                   "WHERE NOT t.tgisinternal AND t.tgname <> CAST(r.name AS name)",
                   {}, timeoutMs);
}

QString DropRenamed(const std::vector<SqlValue>& row) {
    return "DROP TRIGGER IF EXISTS \"" + SqlToText(row.at(0)).replace('"', "\"\"") + "\" ON " + SqlToText(row.at(1));
}

// Why the installation asks for a right it does not use itself.
const QString kRunsAsInstaller = QStringLiteral(
    "Функции триггеров программы выполняются с правами пользователя, который настраивает БД: без этого права каждая "
    "запись СКУД в таблицы, за которыми следят триггеры, завершалась бы ошибкой. Ничего не изменено.");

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
        for (const auto& row : Renamed(on, OurTriggers(sql.names, drops), timeoutMs).rows) {
            steps << DropRenamed(row);
            locks[QuotedName(SqlToText(row.at(1)))] = true;
        }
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
        for (const QString& s : steps) {
            try {
                run(s);
            } catch (const SqlError& e) {
                // A constraint of that name on the table, not made by a trigger of ours.
                if (!on.isDuplicateKey(e) || SqlTriggerName(s).isEmpty())
                    throw;
                throw SqlError(QStringLiteral("Триггер %1 не создан: у таблицы %2 уже есть ограничение с этим именем. %3")
                                   .arg(SqlTriggerName(s), CatalogueName(TableOf(s)), e.text()),
                               e.nativeCode(), e.sqlState());
            }
        }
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

// The functions run with their owner's rights, the installing user's: the
// ACS's users need none on our tables. Names resolve only in the system
// catalogue, whatever the caller's search_path holds and whoever may create
// in the ACS's schema: every object is written with its schema, and no
// operator or function of another schema can be taken for the system's own
// (the temporary schema, last, is never searched for them).
QString Runs() {
    return " LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp;";
}

// The function runs only as the trigger of the table it was made for: bound
// by anyone to another table (a temporary one of their own), it does nothing.
QString OnlyOn(const QString& table) {
    const QStringList parts = CatalogueName(table).split('.');
    QString differs = "TG_TABLE_NAME <> " + Literal(parts.last());
    if (parts.size() > 1)
        differs = "TG_TABLE_SCHEMA <> " + Literal(parts.first()) + " OR " + differs;
    return "IF " + differs + " THEN\nRETURN NULL;\nEND IF;\n";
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
    // The lock is taken at the ACS's commit and held until its end; it is
    // self-exclusive and needs a right on our table to ask for, while the
    // locks a role without rights can keep on any table (those its parsed
    // statements take) never meet it.
    return "CREATE OR REPLACE FUNCTION " + Function(n, t.name) + "() RETURNS TRIGGER AS $$\n"
           "DECLARE\n"
           "st integer;\n"
           "BEGIN\n" + OnlyOn(t.table) +
           "IF TG_OP = 'UPDATE' THEN\n"
           "IF (" + oldCols.join(", ") + ") IS NOT DISTINCT FROM\n"
           "(" + newCols.join(", ") + ") THEN\n"
           "RETURN NULL;\n"
           "END IF;\n"
           "END IF;\n"
           "LOCK TABLE " + Table(n, CommitLock(n)) + " IN SHARE UPDATE EXCLUSIVE MODE;\n"
           "FOR st IN 0..1 LOOP\n"
           "INSERT INTO " + queue + ' ' + columns + "\n" + keys +
           "END LOOP;\n"
           "RETURN NULL;\n"
           "END;\n"
           "$$" + Runs();
}

QString ChangeTrigger(const TAcsServiceNames& n, const TPgChangeTrigger& t) {
    return "CREATE CONSTRAINT TRIGGER " + t.name + "\n"
           "AFTER INSERT OR UPDATE OR DELETE ON " + t.table + "\n"
           "DEFERRABLE INITIALLY DEFERRED\n"
           "FOR EACH ROW EXECUTE FUNCTION " + Function(n, t.name) + "()";
}

// The functions of ours, as to_regprocedure reads them.
QStringList OurFunctions(const TAcsServiceNames& n, const std::vector<TPgChangeTrigger>& triggers) {
    QStringList out;
    for (const TPgChangeTrigger& t : triggers)
        out << Function(n, t.name) + "()";
    return out << Function(n, "DelDrv") + "()";
}

QString RegProcedures(const QStringList& functions) {
    QStringList out;
    for (const QString& f : functions)
        out << "pg_catalog.to_regprocedure(" + Literal(f) + ")";
    return out.join(", ");
}

// A right the owner of a function of ours needs when the function runs:
// kind S a schema, T a table, C a column of a table.
struct TPgRight {
    QString function;  // as to_regprocedure reads it
    char kind;
    QString object;  // as written in SQL
    QString column;  // as stored
    QString privilege;

    QString Named() const {
        const QString name = CatalogueName(object).section('.', -1);
        if (kind == 'S')
            return privilege + " на схему «" + name + "»";
        if (kind == 'T')
            return privilege + " на таблицу «" + name + "»";
        return privilege + " на столбец «" + column + "» таблицы «" + name + "»";
    }
    QString Grant() const {
        if (kind == 'S')
            return "GRANT " + privilege + " ON SCHEMA " + object + " TO CURRENT_USER";
        return "GRANT " + privilege + (kind == 'C' ? " (\"" + column + "\")" : QString()) + " ON " + object +
               " TO CURRENT_USER";
    }
    bool operator==(const TPgRight& o) const {
        return kind == o.kind && object == o.object && column == o.column && privilege == o.privilege;
    }
};

std::vector<TPgRight> Rights(const TAcsServiceNames& n, const std::vector<TPgChangeTrigger>& triggers) {
    const QString queue = Table(n, n.queueTable);
    const QString schema = Schema(n);
    std::vector<TPgRight> out;
    for (const TPgChangeTrigger& t : triggers) {
        const QString f = Function(n, t.name) + "()";
        out.push_back({f, 'S', schema, {}, "USAGE"});
        out.push_back({f, 'T', Table(n, CommitLock(n)), {}, "UPDATE"});  // what LOCK TABLE asks
        out.push_back({f, 'T', queue, {}, "INSERT"});
        out.push_back({f, 'C', Table(n, n.driverTable), Stored(n, "IP"), "SELECT"});
        if (t.via) {
            const QString viaSchema = CatalogueName(t.via->table).section('.', 0, -2);
            if (!viaSchema.isEmpty() && viaSchema != schema)
                out.push_back({f, 'S', viaSchema, {}, "USAGE"});
            out.push_back({f, 'C', t.via->table, t.via->column, "SELECT"});
            out.push_back({f, 'C', t.via->table, t.key, "SELECT"});
        }
    }
    const QString delDrv = Function(n, "DelDrv") + "()";
    out.push_back({delDrv, 'S', schema, {}, "USAGE"});
    out.push_back({delDrv, 'T', queue, {}, "DELETE"});
    out.push_back({delDrv, 'C', queue, Stored(n, "Driver"), "SELECT"});
    return out;
}

// The rights of `rights` that a role lacks: the role is `owner`, an
// expression over r (the rights, with r.fn the function) and what `from`
// joins. Rows: the index in `rights`, the role's name, and 1 where the
// session's user may grant the right (it owns the object). A right on an
// object that is not there yet is no lack: whoever makes it owns it.
SqlResult Lacking(SqlSession& on, const std::vector<TPgRight>& rights, const QString& owner, const QString& from,
                  int timeoutMs) {
    QStringList rows;
    for (std::size_t i = 0; i < rights.size(); ++i) {
        const TPgRight& r = rights[i];
        rows << QString("(%1, %2, %3, %4, %5, %6)")
                    .arg(i)
                    .arg(Literal(r.function), Literal(QString(r.kind)), Literal(r.object), Literal(r.column),
                         Literal(r.privilege));
    }
    return on.exec(
        "SELECT q.i, pg_catalog.pg_get_userbyid(q.who),\n"
        "CASE WHEN coalesce(pg_catalog.pg_has_role(q.objowner, 'USAGE'), false) THEN 1 ELSE 0 END\n"
        "FROM (SELECT r.i, " + owner + " AS who, CASE r.k\n"
        "WHEN 'S' THEN pg_catalog.has_schema_privilege(" + owner + ", pg_catalog.to_regnamespace(r.obj), r.p)\n"
        "WHEN 'T' THEN pg_catalog.has_table_privilege(" + owner + ", pg_catalog.to_regclass(r.obj), r.p)\n"
        "ELSE pg_catalog.has_column_privilege(" + owner + ", pg_catalog.to_regclass(r.obj),\n"
        "(SELECT a.attnum FROM pg_catalog.pg_attribute a WHERE a.attrelid = pg_catalog.to_regclass(r.obj)\n"
        "AND a.attname = CAST(r.col AS name) AND NOT a.attisdropped), r.p) END AS held,\n"
        "CASE r.k WHEN 'S' THEN (SELECT s.nspowner FROM pg_catalog.pg_namespace s\n"
        "WHERE s.oid = pg_catalog.to_regnamespace(r.obj))\n"
        "ELSE (SELECT c.relowner FROM pg_catalog.pg_class c WHERE c.oid = pg_catalog.to_regclass(r.obj)) END AS objowner\n"
        "FROM (VALUES " + rows.join(",\n") + ") r (i, fn, k, obj, col, p)" + from + ") q\n"
        "WHERE NOT coalesce(q.held, true)\n"
        "ORDER BY q.i",
        {}, timeoutMs);
}

}  // namespace

QStringList PgCreateTriggers(const TAcsServiceNames& n, const std::vector<TPgChangeTrigger>& triggers) {
    QStringList out;
    // A function handed to another owner comes back to the installation's
    // user. Nobody else may execute it: a trigger needs no right to run its
    // function, and bound to another table it would write the queue with our
    // rights.
    const auto owned = [&](const QString& name) {
        return QStringList{"ALTER FUNCTION " + Function(n, name) + "() OWNER TO CURRENT_USER;",
                           "REVOKE ALL ON FUNCTION " + Function(n, name) + "() FROM PUBLIC;"};
    };
    for (const TPgChangeTrigger& t : triggers)
        out << ChangeFunction(n, t) << owned(t.name) << ChangeTrigger(n, t);
    const QString queue = Table(n, n.queueTable);
    const QString driverColumn = n.quoted ? "\"Driver\"" : "Driver";
    const QString ipColumn = n.quoted ? "\"IP\"" : "IP";
    out << "CREATE OR REPLACE FUNCTION " + Function(n, "DelDrv") + "() RETURNS TRIGGER AS $$\n"
           "BEGIN\n" + OnlyOn(Table(n, n.driverTable)) +
           "DELETE FROM " + queue + "\n"
           "WHERE " + driverColumn + "=OLD." + ipColumn + ";\n"
           "RETURN NULL;\n"
           "END;\n"
           "$$" + Runs()
        << owned("DelDrv")
        << "CREATE TRIGGER DelDrv\n"
           "AFTER DELETE ON " + Table(n, n.driverTable) + "\n"
           "FOR EACH ROW EXECUTE FUNCTION " + Function(n, "DelDrv") + "();";
    // What any other role was given on them goes as well, with what it passed on.
    out << "DO $$\nDECLARE r record;\nBEGIN\n"
           "FOR r IN SELECT p.oid::pg_catalog.regprocedure AS fn, a.grantee FROM pg_catalog.pg_proc p\n"
           "CROSS JOIN LATERAL pg_catalog.aclexplode(p.proacl) a\n"
           "WHERE p.oid IN (" + RegProcedures(OurFunctions(n, triggers)) + ") AND a.grantee <> p.proowner LOOP\n"
           "EXECUTE pg_catalog.format('REVOKE ALL ON FUNCTION %s FROM %s CASCADE', r.fn,\n"
           "CASE WHEN r.grantee = 0 THEN 'PUBLIC' ELSE pg_catalog.quote_ident(pg_catalog.pg_get_userbyid(r.grantee)) END);\n"
           "END LOOP;\nEND $$";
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

QString PgTriggerCatalogue(const TAcsServiceNames& n, const std::vector<TPgChangeTrigger>& triggers) {
    QStringList ours;
    for (const TOurTrigger& t : OurTriggers(n, PgDropTriggers(n, triggers)))
        ours << "(CAST(" + Literal(t.name) + " AS name), CAST(to_regclass(" + Literal(t.table) + ") AS oid))";
    return Catalogue(n) + "\nAND (t.tgname, t.tgrelid) IN (VALUES " + ours.join(", ") + ")";
}

std::vector<TAcsServiceObject> PgServiceSteps(const TAcsServiceNames& n) {
    const QString lock = Table(n, CommitLock(n));
    const QString lockLookup = "SELECT 1 FROM pg_catalog.pg_class c\n"
                               "JOIN pg_catalog.pg_namespace s ON s.oid = c.relnamespace\n"
                               "WHERE s.nspname = " + Literal(Schema(n)) + " AND c.relname = " +
                               Literal(Stored(n, CommitLock(n))) + " AND c.relkind = 'r'";
    // Our tables and the queue's numbering: PUBLIC holds no right on them
    // (nor on a column), whatever default privileges or an earlier hand gave.
    const QString ours = "SELECT c.oid, c.relkind, c.relacl FROM pg_catalog.pg_class c\n"
                         "WHERE c.oid IN (pg_catalog.to_regclass(" + Literal(Table(n, n.queueTable)) + "),\n"
                         "pg_catalog.to_regclass(" + Literal(Table(n, n.driverTable)) + "),\n"
                         "pg_catalog.to_regclass(" + Literal(lock) + "))\n"
                         "OR c.relkind = 'S' AND c.oid IN (SELECT d.objid FROM pg_catalog.pg_depend d\n"
                         "WHERE d.classid = 'pg_catalog.pg_class'::pg_catalog.regclass\n"
                         "AND d.refclassid = 'pg_catalog.pg_class'::pg_catalog.regclass\n"
                         "AND d.refobjid = pg_catalog.to_regclass(" + Literal(Table(n, n.queueTable)) + ")\n"
                         "AND d.deptype IN ('a', 'i'))";
    const QString publicNone =
        "SELECT 1 WHERE NOT EXISTS (SELECT 1 FROM (" + ours + ") o\n"
        "WHERE EXISTS (SELECT 1 FROM pg_catalog.aclexplode(o.relacl) a WHERE a.grantee = 0)\n"
        "OR EXISTS (SELECT 1 FROM pg_catalog.pg_attribute t CROSS JOIN LATERAL pg_catalog.aclexplode(t.attacl) a\n"
        "WHERE t.attrelid = o.oid AND a.grantee = 0))";
    // A table's REVOKE takes its columns' rights as well.
    const QString revoke = "DO $$\nDECLARE o record;\nBEGIN\nFOR o IN " + ours + " LOOP\n"
                           "EXECUTE pg_catalog.format('REVOKE ALL ON %s %s FROM PUBLIC',\n"
                           "CASE WHEN o.relkind = 'S' THEN 'SEQUENCE' ELSE 'TABLE' END, o.oid::pg_catalog.regclass);\n"
                           "END LOOP;\nEND $$";
    return {{lockLookup, "CREATE TABLE " + lock + " ()"}, {publicNone, revoke}};
}

TAcsServiceObject PgCommitLockDrop(const TAcsServiceNames& n) {
    return {PgServiceSteps(n).front().lookup, "DROP TABLE " + Table(n, CommitLock(n))};
}

QStringList PgFaults(SqlSession& on, const TAcsServiceNames& n, const std::vector<TPgChangeTrigger>& triggers,
                     int timeoutMs) {
    QStringList out;
    const std::vector<TPgRight> rights = Rights(n, triggers);
    for (const auto& row : Lacking(on, rights, "p.proowner",
                                   "\nJOIN pg_catalog.pg_proc p ON p.oid = pg_catalog.to_regprocedure(r.fn)", timeoutMs)
                               .rows) {
        const TPgRight& r = rights.at(static_cast<std::size_t>(SqlToInt64(row.at(0))));
        out << "у владельца функции " + r.function + " «" + SqlToText(row.at(1)) + "» нет права " + r.Named();
    }
    for (const auto& row :
         on.exec("SELECT p.oid::pg_catalog.regprocedure::text,\n"
                 "CASE WHEN a.grantee = 0 THEN 'PUBLIC' ELSE pg_catalog.pg_get_userbyid(a.grantee)::text END\n"
                 "FROM pg_catalog.pg_proc p\n"
                 "CROSS JOIN LATERAL pg_catalog.aclexplode(coalesce(p.proacl, pg_catalog.acldefault('f', p.proowner))) a\n"
                 "WHERE p.oid IN (" + RegProcedures(OurFunctions(n, triggers)) + ") AND a.grantee <> p.proowner",
                 {}, timeoutMs)
             .rows)
        out << "функцию " + SqlToText(row.at(0)) + " может выполнять " + SqlToText(row.at(1));
    for (const auto& row : Renamed(on, OurTriggers(n, PgDropTriggers(n, triggers)), timeoutMs).rows)
        out << "триггер «" + SqlToText(row.at(0)) + "» таблицы " + CatalogueName(SqlToText(row.at(1))) +
                   " выполняет функцию программы под другим именем";
    return out;
}

void PgClaimOwnerRights(SqlSession& on, const TAcsServiceNames& n, const std::vector<TPgChangeTrigger>& triggers,
                        int timeoutMs) {
    std::vector<TPgRight> rights;
    for (const TPgRight& r : Rights(n, triggers)) {
        if (std::find(rights.begin(), rights.end(), r) == rights.end())
            rights.push_back(r);
    }
    const SqlResult lacking = Lacking(
        on, rights, "(SELECT m.oid FROM pg_catalog.pg_roles m WHERE m.rolname = CURRENT_USER)", {}, timeoutMs);
    for (const auto& row : lacking.rows) {
        const TPgRight& r = rights.at(static_cast<std::size_t>(SqlToInt64(row.at(0))));
        if (SqlToText(row.at(2)) != "1")
            throw SqlError(SqlRefusalText(r.Named(), kRunsAsInstaller));
    }
    // The owner of the object took the right from itself: it gives it back.
    for (const auto& row : lacking.rows)
        on.exec(rights.at(static_cast<std::size_t>(SqlToInt64(row.at(0)))).Grant(), {}, timeoutMs);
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
