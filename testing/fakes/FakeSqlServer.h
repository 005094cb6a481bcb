// A recording SQL Server session that also keeps a catalogue of the objects the
// drivers make: tables with their columns (and which has an identity),
// indexes, triggers, sequences and the defaults that take their values. It carries out
// CREATE/ALTER/DROP of them and answers the catalogue questions (tables,
// columns, indexes, triggers) from it, failing as SQL Server does: an object
// made twice, a drop of what is not there, a column added twice. The ACS's own
// tables are not modelled: a trigger may go on any table. Schema changes are
// transactional, as on SQL Server: a rolled back transaction undoes them.
//
// Everything else is the recording fake's: every statement is recorded, and
// rules answer queries or make a statement fail before the catalogue sees it.
//
// The session's settings that outlive a statement (LOCK_TIMEOUT,
// DEADLOCK_PRIORITY, XACT_ABORT) are kept as SQL Server keeps them. A batch
// that opens with SET XACT_ABORT ON has run that statement before anything
// else: a rule that fails the batch stands for a batch cut short (the
// client's time-out), which leaves XACT_ABORT on; a batch that runs ends with
// it off, through its TRY or its CATCH.
#pragma once

#include "FakeSqlSession.h"

#include <QMap>
#include <QRegularExpression>
#include <QSet>

namespace zv::testing {

class FakeSqlServer : public FakeSqlSession {
public:
    FakeSqlServer() : FakeSqlSession(SqlFamily::MsSql) {}

    // ---- the catalogue (names compared regardless of case, as SQL Server's default collation does) ----

    void AddTable(const QString& name, const QStringList& columns) { tables_[name.toLower()] = {name, columns}; }
    // `definition`: the statement as sent, which SQL Server keeps as the trigger's text.
    void AddTrigger(const QString& name, const QString& table, const QString& definition = {}) {
        triggers_[name.toLower()] = {name, table.toLower(), definition};
    }
    void RemoveTrigger(const QString& name) { triggers_.remove(name.toLower()); }
    // As sp_rename does: the trigger keeps its table and its text, whose
    // CREATE TRIGGER still names it as it was made.
    void RenameTrigger(const QString& name, const QString& to) {
        TTrigger t = triggers_.take(name.toLower());
        t.name = to;
        triggers_[to.toLower()] = t;
    }
    bool TriggerDisabled(const QString& name) const { return triggers_.value(name.toLower()).disabled; }
    bool HasTable(const QString& name) const { return tables_.contains(name.toLower()); }
    QStringList Columns(const QString& table) const { return tables_.value(table.toLower()).columns; }
    bool HasIndex(const QString& name) const { return indexes_.contains(name.toLower()); }
    // The index's columns, as its statement lists them.
    QString IndexColumns(const QString& name) const { return indexes_.value(name.toLower()).columns; }
    QStringList Triggers() const {
        QStringList names;
        for (const TTrigger& t : triggers_)
            names << t.name;
        names.sort(Qt::CaseInsensitive);
        return names;
    }

    // The session's settings, as a batch would read them.
    struct TSessionSettings {
        int lockTimeout = -1;
        QString deadlockPriority = "NORMAL";
        bool xactAbort = false;
        bool operator==(const TSessionSettings&) const = default;
    };
    const TSessionSettings& Settings() const { return settings_; }
    // The settings in force when each batch began, in order.
    const std::vector<TSessionSettings>& BatchSettings() const { return batchSettings_; }

    SqlResult exec(const QString& sql, const std::vector<SqlValue>& params, int timeoutMs) override {
        if (sql.trimmed().startsWith("SET XACT_ABORT ON;\n")) {
            batchSettings_.push_back(settings_);
            settings_.xactAbort = true;
        }
        const SqlResult scripted = FakeSqlSession::exec(sql, params, timeoutMs);
        const QString s = sql.trimmed();
        QRegularExpressionMatch m;
        const auto is = [&](const char* pattern) {
            m = QRegularExpression(QString::fromLatin1(pattern), QRegularExpression::CaseInsensitiveOption).match(s);
            return m.hasMatch();
        };
        if (is(R"(^SET XACT_ABORT ON;\n)")) {
            RunBatch(s);
        } else if (is(R"(^SET XACT_ABORT (ON|OFF)$)")) {
            settings_.xactAbort = m.captured(1).toUpper() == "ON";
        } else if (is(R"(^SET LOCK_TIMEOUT (-?\d+)$)")) {
            settings_.lockTimeout = m.captured(1).toInt();
        } else if (is(R"(^SET DEADLOCK_PRIORITY (LOW|NORMAL|HIGH)$)")) {
            settings_.deadlockPriority = m.captured(1).toUpper();
        } else if (is(R"(^IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION$)")) {
            if (saved_) {
                Restore(*saved_);
                saved_.reset();
            }
        } else if (is(R"(^BEGIN TRANSACTION$)")) {
            if (saved_)
                throw SqlError("nested transactions are not modelled");
            saved_ = Catalogue();
        } else if (is(R"(^COMMIT TRANSACTION$)")) {
            if (!saved_)
                throw SqlError("The COMMIT TRANSACTION request has no corresponding BEGIN TRANSACTION.", 3902);
            saved_.reset();
        } else if (is(R"(^ROLLBACK TRANSACTION$)")) {
            if (!saved_)
                throw SqlError("The ROLLBACK TRANSACTION request has no corresponding BEGIN TRANSACTION.", 3903);
            Restore(*saved_);
            saved_.reset();
        } else if (is(R"(^CREATE TABLE (\w+) \(([\s\S]*)\)$)")) {
            Absent(m.captured(1));
            QStringList columns;
            for (const QString& c : m.captured(2).split(','))
                columns << c.trimmed().section(QRegularExpression(R"(\s)"), 0, 0);
            AddTable(m.captured(1), columns);
        } else if (is(R"(^DROP TABLE (\w+)$)")) {
            const QString t = Present(tables_, m.captured(1), "drop the table");
            tables_.remove(t);
            identities_.remove(t);
            for (auto it = defaults_.begin(); it != defaults_.end();)
                it = it->table == t ? defaults_.erase(it) : std::next(it);
            for (auto it = indexes_.begin(); it != indexes_.end();)
                it = it->table == t ? indexes_.erase(it) : std::next(it);
            for (auto it = triggers_.begin(); it != triggers_.end();)
                it = it->table == t ? triggers_.erase(it) : std::next(it);
        } else if (is(R"(^ALTER TABLE (\w+) ADD CONSTRAINT (\w+) DEFAULT \(NEXT VALUE FOR (\w+)\) FOR (\w+)$)")) {
            const QString t = Present(tables_, m.captured(1), "alter the table");
            AddDefault(m.captured(2), t, m.captured(3));
        } else if (is(R"(^ALTER TABLE (\w+) ADD (\w+) (.*)$)")) {
            const QString t = Present(tables_, m.captured(1), "alter the table");
            if (Columns(t).contains(m.captured(2), Qt::CaseInsensitive))
                throw SqlError("Column names in each table must be unique. Column name '" + m.captured(2) +
                                   "' in table '" + m.captured(1) + "' is specified more than once.",
                               2705);
            const QString column = m.captured(2), definition = m.captured(3);
            if (definition.contains("IDENTITY", Qt::CaseInsensitive))
                identities_ << t;
            static const QRegularExpression numbered(R"(CONSTRAINT (\w+) DEFAULT \(NEXT VALUE FOR (\w+)\))");
            if (const auto d = numbered.match(definition); d.hasMatch())
                AddDefault(d.captured(1), t, d.captured(2));
            tables_[t].columns << column;
        } else if (is(R"(^ALTER TABLE (\w+) DROP COLUMN (\w+)$)")) {
            const QString t = Present(tables_, m.captured(1), "alter the table");
            for (const TIndex& i : std::as_const(indexes_)) {
                if (i.table == t && i.columns.contains(m.captured(2), Qt::CaseInsensitive))
                    throw SqlError("ALTER TABLE DROP COLUMN failed because one or more objects access this column.",
                                   4922);
            }
            if (!tables_[t].columns.removeOne(m.captured(2)))
                throw SqlError("ALTER TABLE DROP COLUMN failed because column '" + m.captured(2) + "' does not exist.",
                               4924);
            identities_.remove(t);
        } else if (is(R"(^EXEC sp_rename '(\w+)\.(\w+)', '(\w+)', 'COLUMN'$)")) {
            const QString t = Present(tables_, m.captured(1), "rename a column of");
            QStringList& columns = tables_[t].columns;
            const qsizetype at = columns.indexOf(m.captured(2));
            if (at < 0 || columns.contains(m.captured(3), Qt::CaseInsensitive))
                throw SqlError("Either the parameter @objname is ambiguous or the claimed @objtype (COLUMN) is wrong.",
                               15248);
            columns[at] = m.captured(3);
        } else if (is(R"(^IF EXISTS \([\s\S]*\) DROP INDEX (\w+) ON (\w+)$)")) {
            if (indexes_.value(m.captured(1).toLower()).table == m.captured(2).toLower())
                indexes_.remove(m.captured(1).toLower());
        } else if (is(R"(^CREATE SEQUENCE (\w+) )")) {
            Absent(m.captured(1));
            sequences_ << m.captured(1).toLower();
        } else if (is(R"(^DROP SEQUENCE (\w+)$)")) {
            if (!sequences_.contains(m.captured(1).toLower()))
                Present(tables_, m.captured(1), "drop the sequence");
            for (const TDefault& d : std::as_const(defaults_)) {
                if (d.sequence == m.captured(1).toLower())
                    throw SqlError("Cannot DROP SEQUENCE '" + m.captured(1) + "' because it is being referenced.", 3729);
            }
            sequences_.remove(m.captured(1).toLower());
        } else if (is(R"(from sys\.sequences where name='(\w+)'$)")) {
            return Found(sequences_.contains(m.captured(1).toLower()));
        } else if (is(R"(sys\.default_constraints\s+where name='(\w+)' and parent_object_id=OBJECT_ID\('(\w+)'\)$)")) {
            return Found(defaults_.value(m.captured(1).toLower()).table == m.captured(2).toLower());
        } else if (is(R"(^CREATE INDEX (\w+) ON (\w+) \(([^)]*)\)$)")) {
            const QString t = Present(tables_, m.captured(2), "index the table");
            if (HasIndex(m.captured(1)))
                throw SqlError("The operation failed because an index or statistics with name '" + m.captured(1) +
                                   "' already exists on table '" + m.captured(2) + "'.",
                               1913);
            indexes_[m.captured(1).toLower()] = {t, m.captured(3)};
        } else if (is(R"(^CREATE (OR ALTER )?TRIGGER (?:\[dbo\]\.)?\[?(\w+)\]? ON (?:\[dbo\]\.)?\[?(\w+)\]?)")) {
            if (m.captured(1).isEmpty())
                Absent(m.captured(2));
            AddTrigger(m.captured(2), m.captured(3), sql);
        } else if (is(R"(^(?:ALTER TABLE \[?\w+\]? )?(DISABLE|ENABLE) TRIGGER \[?(\w+)\]?(?: ON \[?\w+\]?)?$)")) {
            triggers_[Present(triggers_, m.captured(2), "find the object")].disabled =
                m.captured(1).compare("DISABLE", Qt::CaseInsensitive) == 0;
        } else if (is(R"(^DROP TRIGGER \[?(\w+)\]?$)")) {
            triggers_.remove(Present(triggers_, m.captured(1), "drop the trigger"));
        } else if (is(R"(information_schema\.tables\s+where TABLE_NAME='(\w+)'$)")) {
            return Found(HasTable(m.captured(1)));
        } else if (is(R"(information_schema\.columns\s+where TABLE_NAME='(\w+)' and COLUMN_NAME='(\w+)'$)")) {
            return Found(Columns(m.captured(1)).contains(m.captured(2), Qt::CaseInsensitive));
        } else if (is(R"(sys\.indexes\s+where name='(\w+)' and object_id=OBJECT_ID\('(\w+)'\)$)")) {
            return Found(indexes_.value(m.captured(1).toLower()).table == m.captured(2).toLower());
        } else if (is(R"(from sys\.triggers\b)")) {
            // The columns the query names, in the catalogue's order.
            const bool disabled = s.contains("is_disabled", Qt::CaseInsensitive);
            SqlResult r = disabled ? Rows({"name", "is_disabled", "definition"}) : Rows({"name", "definition"});
            for (const TTrigger& t : triggers_) {
                std::vector<SqlValue> row{t.name};
                if (disabled)
                    row.push_back(qint64{t.disabled ? 1 : 0});
                row.push_back(t.definition.isEmpty() ? SqlValue() : SqlValue(t.definition));
                r.rows.push_back(std::move(row));
            }
            return r;
        }
        return scripted;
    }

    // Whether a column of the table numbers its rows by identity.
    bool HasIdentity(const QString& table) const { return identities_.contains(table.toLower()); }
    void AddIdentity(const QString& table) { identities_ << table.toLower(); }
    // The sequence the named default of the table's column takes its values from.
    QString DefaultSequence(const QString& name) const { return defaults_.value(name.toLower()).sequence; }

private:
    struct TTable {
        QString name;
        QStringList columns;
    };
    struct TIndex {
        QString table;  // lower case
        QString columns;
    };
    struct TTrigger {
        QString name;
        QString table;  // lower case
        QString definition;
        bool disabled = false;  // DISABLE TRIGGER
    };

    struct TDefault {
        QString table;     // lower case
        QString sequence;  // lower case
    };
    // The catalogue as it was when the open transaction began.
    struct TCatalogue {
        QMap<QString, TTable> tables;
        QMap<QString, TIndex> indexes;
        QMap<QString, TTrigger> triggers;
        QSet<QString> sequences, identities;
        QMap<QString, TDefault> defaults;
    };

    TCatalogue Catalogue() const { return {tables_, indexes_, triggers_, sequences_, identities_, defaults_}; }
    void Restore(const TCatalogue& c) {
        tables_ = c.tables;
        indexes_ = c.indexes;
        triggers_ = c.triggers;
        sequences_ = c.sequences;
        identities_ = c.identities;
        defaults_ = c.defaults;
    }

    void AddDefault(const QString& name, const QString& table, const QString& sequence) {
        if (!sequences_.contains(sequence.toLower()))
            throw SqlError("Invalid object name '" + sequence + "'.", 208);
        Absent(name);
        defaults_[name.toLower()] = {table, sequence.toLower()};
    }

    // A batch that runs in a transaction of its own (XACT_ABORT, TRY and a
    // CATCH that rolls back): its statements one by one, all undone when one
    // fails. Those that change
    // nothing the catalogue keeps (data, settings, the sequence's next value)
    // only pass.
    void RunBatch(const QString& batch) {
        if (saved_)
            throw SqlError("nested transactions are not modelled");
        const TCatalogue before = Catalogue();
        static const QRegularExpression passes(
            R"(^(SET XACT_ABORT O(N|FF)|BEGIN TRY|BEGIN TRANSACTION|COMMIT TRANSACTION|DECLARE @\w+ |EXEC sp_executesql N'SELECT |EXEC\('UPDATE |EXEC\(@\w+\)$|EXEC\('ALTER TABLE \w+ ALTER COLUMN ))");
        // What runs when all goes well: the TRY block.
        const qsizetype tryEnd = batch.indexOf("\nEND TRY\n");
        if (!batch.contains("\nBEGIN TRY\n") || tryEnd < 0 || !batch.contains("\nBEGIN CATCH\nIF @@TRANCOUNT > 0 ROLLBACK"))
            throw SqlError("a batch without TRY and a CATCH that rolls back is not modelled");
        try {
            for (QString part : batch.left(tryEnd).split(";\n")) {
                part = part.trimmed();
                if (part.endsWith(';'))
                    part.chop(1);
                if (!passes.match(part).hasMatch())
                    exec(part, {}, 0);
            }
        } catch (...) {
            Restore(before);
            settings_.xactAbort = false;
            throw;
        }
        settings_.xactAbort = false;
    }

    static SqlResult Found(bool found) {
        SqlResult r = Rows({"name"});
        if (found)
            r.rows.push_back({QString("x")});
        return r;
    }

    void Absent(const QString& name) const {
        if (tables_.contains(name.toLower()) || triggers_.contains(name.toLower()))
            throw SqlError("There is already an object named '" + name + "' in the database.", 2714);
    }

    // The key of an object that must exist for `what` (a verb and a kind of object).
    template <class TMap>
    static QString Present(const TMap& map, const QString& name, const char* what) {
        if (!map.contains(name.toLower()))
            throw SqlError(QString("Cannot %1 '%2', because it does not exist or you do not have permission.")
                               .arg(QString::fromLatin1(what), name),
                           3701);
        return name.toLower();
    }

    QMap<QString, TTable> tables_;
    QMap<QString, TIndex> indexes_;
    QMap<QString, TTrigger> triggers_;
    QSet<QString> sequences_;   // lower case
    QSet<QString> identities_;  // tables with an identity column, lower case
    QMap<QString, TDefault> defaults_;
    std::optional<TCatalogue> saved_;
    TSessionSettings settings_;
    std::vector<TSessionSettings> batchSettings_;
};

}  // namespace zv::testing
