// SQL Server's part in the tests of the SQL Server kinds, played on SQLite. No
// SQL Server runs here: a kind's driver runs on this session, whose database
// is SQLite, with the kind's change triggers as its BDConfig sends them. The
// engine's part of a trigger is played as SQL Server plays it: it fires once
// per statement, with the `inserted` and `deleted` tables of the whole
// statement, UPDATE(column) true for a column the statement sets (and for
// every column of an insert). SQLite reads the forms the statements use
// ([new], inner and cross joins, unions, case, three-valued NULL logic) as SQL
// Server does; five spellings of the dialect are translated and nothing else:
// getdate(), datalength(), top (1), the (NOLOCK) and WITH (READPAST) hints and
// the [dbo] prefix.
// Anything else SQLite does not know fails the statement.
//
// The ACS's own writes (the changes a test makes) go through Apply(), which
// runs the triggers; Acs() writes without them (a starting state).
#pragma once

#include "MsSqlTriggers.h"
#include "SqlServerDrivers.h"
#include "SqlSession.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

namespace zv::testing {

// A statement of the dialect in SQLite's spelling.
inline QString MsSqlToSqlite(QString sql) {
    static const QRegularExpression getdate(R"(\bgetdate\(\))", QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression datalength(R"(\bdatalength\()", QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression nolock(R"(\s*\(NOLOCK\))", QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression readpast(R"(\s+WITH \(READPAST\))", QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression top(R"(^SELECT top \(1\) )", QRegularExpression::CaseInsensitiveOption);
    sql.replace(getdate, "datetime('now')");
    sql.replace(datalength, "length(");
    sql.replace(nolock, "");
    sql.replace(readpast, "");
    sql.replace("[dbo].", "");
    // The whole statement's first row: a limit at its end says the same.
    if (top.match(sql).hasMatch())
        sql = sql.replace(top, "SELECT ") + "\nlimit 1";
    return sql;
}

// ---- a trigger as SQL Server runs it ----

enum class TOp { Insert, Update, Delete, Transaction };

struct TMsSqlTrigger {
    QString table;       // lower case
    QStringList events;  // upper case
    QStringList body;    // the lines between the outer begin and end
};

inline TMsSqlTrigger ParseMsSqlTrigger(const QString& sql) {
    static const QRegularExpression head(
        R"(^CREATE (?:OR ALTER )?TRIGGER (?:\[dbo\]\.)?\[?\w+\]? ON (?:\[dbo\]\.)?\[?(\w+)\]?$)",
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression after(R"(^AFTER (.+?)\s+AS$)", QRegularExpression::CaseInsensitiveOption);
    const QStringList lines = sql.split('\n');
    TMsSqlTrigger t;
    const auto h = head.match(lines.value(0));
    const auto a = after.match(lines.value(1));
    if (!h.hasMatch() || !a.hasMatch() || lines.value(2).trimmed().compare("begin", Qt::CaseInsensitive) != 0 ||
        lines.last().trimmed().compare("end", Qt::CaseInsensitive) != 0) {
        ADD_FAILURE() << "not a trigger of the expected form:\n" << sql.toStdString();
        return t;
    }
    t.table = h.captured(1).toLower();
    for (const QString& e : a.captured(1).split(','))
        t.events << e.trimmed().toUpper();
    // The ACS's statements report their own row counts only.
    if (lines.value(3).trimmed() != MsSqlNoCount())
        ADD_FAILURE() << "the trigger does not begin with " << MsSqlNoCount().toStdString() << ":\n" << sql.toStdString();
    t.body = lines.mid(4, lines.size() - 5);
    return t;
}

inline bool Fires(const TMsSqlTrigger& t, TOp op) {
    const char* event = op == TOp::Insert ? "INSERT" : op == TOp::Update ? "UPDATE" : "DELETE";
    return t.events.contains(event);
}

// Runs the body: its INSERT statements, those inside "if update (X) [or update (Y)]"
// blocks only when the change sets one of the columns named.
inline void RunMsSqlTriggerBody(SqlSession& db, const TMsSqlTrigger& t, TOp op, const QStringList& setColumns) {
    static const QRegularExpression ifUpdate(R"(^if\s+(.+)$)", QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression updateOf(R"(^update\s*\(\s*(\w+)\s*\)$)",
                                             QRegularExpression::CaseInsensitiveOption);
    std::vector<bool> active{true};
    bool pendingBlock = false;
    QStringList statement;
    auto flush = [&] {
        if (!statement.isEmpty() && std::all_of(active.begin(), active.end(), [](bool b) { return b; }))
            db.exec(MsSqlToSqlite(statement.join('\n')));
        statement.clear();
    };
    for (const QString& raw : t.body) {
        const QString line = raw.trimmed();
        if (const auto m = ifUpdate.match(line); m.hasMatch()) {
            flush();
            bool any = false;
            for (const QString& part :
                 m.captured(1).split(QRegularExpression(R"(\s+or\s+)", QRegularExpression::CaseInsensitiveOption))) {
                const auto u = updateOf.match(part.trimmed());
                if (!u.hasMatch()) {
                    ADD_FAILURE() << "condition not understood: " << line.toStdString();
                    return;
                }
                any = any || op == TOp::Insert || setColumns.contains(u.captured(1), Qt::CaseInsensitive);
            }
            active.push_back(any);
            pendingBlock = true;
        } else if (line.compare("begin", Qt::CaseInsensitive) == 0) {
            if (!pendingBlock) {
                ADD_FAILURE() << "a block without a condition";
                return;
            }
            pendingBlock = false;
        } else if (line.compare("end", Qt::CaseInsensitive) == 0) {
            flush();
            if (active.size() < 2) {
                ADD_FAILURE() << "an end without a block";
                return;
            }
            active.pop_back();
        } else if (line.startsWith("INSERT INTO _KeysState") || line.startsWith("DELETE FROM _KeysState")) {
            flush();
            statement << raw;
        } else if (!statement.isEmpty()) {
            statement << raw;
        } else {
            ADD_FAILURE() << "a statement of another kind: " << line.toStdString();
            return;
        }
    }
    flush();
    EXPECT_EQ(active.size(), 1u) << "a block left open";
}

// ---- the ACS's changes ----

// One statement of the ACS on one table: the rows `where` selects, updated with
// `set` or deleted; or rows inserted by `values` (what follows "INSERT INTO
// table "). Or a transaction of several such statements.
struct TChange {
    TOp op;
    QString table;
    QString where;
    QString set;                 // update: "a=1, b=NULL"
    QString values;              // insert: "VALUES (1, 'x', ...)" or "(a, b) VALUES (...), (...)"
    std::vector<TChange> parts;  // a transaction's statements
};

inline TChange Update(const QString& table, const QString& where, const QString& set) {
    return {TOp::Update, table, where, set, {}, {}};
}
inline TChange Delete(const QString& table, const QString& where) {
    return {TOp::Delete, table, where, {}, {}, {}};
}
inline TChange Insert(const QString& table, const QString& values) {
    return {TOp::Insert, table, {}, {}, values, {}};
}
inline TChange Transaction(std::vector<TChange> parts) {
    return {TOp::Transaction, {}, {}, {}, {}, std::move(parts)};
}

inline std::string Describe(const TChange& c) {
    switch (c.op) {
    case TOp::Insert:
        return ("INSERT INTO " + c.table + " " + c.values.left(120)).toStdString();
    case TOp::Update:
        return ("UPDATE " + c.table + " SET " + c.set.left(120) + " WHERE " + c.where).toStdString();
    case TOp::Delete:
        return ("DELETE FROM " + c.table + " WHERE " + c.where).toStdString();
    case TOp::Transaction:
        break;
    }
    std::string s = "BEGIN;";
    for (const TChange& p : c.parts)
        s += " " + Describe(p) + ";";
    return s + " COMMIT";
}

// ---- the session ----

class TMsSqlOnSqlite : public SqlSession {
public:
    // The kind's database: the ACS's tables of `schema` (SQLite statements),
    // the service tables and the kind's triggers as its driver, with
    // `codeAdd`, installs them.
    TMsSqlOnSqlite(TFdDriverType kind, bool codeAdd, const QStringList& schema) {
        SqlConnectParams p;
        p.driverName = "MSAcc";
        p.database = ":memory:";
        db_ = SqlOpen(p);
        FakeSqlServer s;
        auto d = MakeDriver(kind, s);
        d->SetCodeAdd(codeAdd);
        EXPECT_TRUE(d->BDConfig());
        QString keyType;
        static const QRegularExpression acsKey(R"(^CREATE TABLE _KeysState \(\nAcsKey ([^,]+),)");
        for (const auto& c : s.calls()) {
            if (const auto m = acsKey.match(c.sql); m.hasMatch())
                keyType = m.captured(1);
            else if (c.sql.startsWith("CREATE", Qt::CaseInsensitive) &&
                     c.sql.contains("TRIGGER", Qt::CaseInsensitive))
                triggers_.push_back(ParseMsSqlTrigger(c.sql));
        }
        EXPECT_FALSE(keyType.isEmpty()) << "no queue table made";
        // The queue as SQL Server keeps it: an identity numbers the rows in the order written.
        db_->exec("CREATE TABLE _KeysState (AcsKey " + keyType +
                  ", Driver TEXT, State INTEGER, Seq INTEGER PRIMARY KEY AUTOINCREMENT)");
        db_->exec("CREATE TABLE _Driver (IP TEXT PRIMARY KEY, Name TEXT)");
        for (const QString& t : schema)
            db_->exec(t);
    }

    // ---- the driver's session ----

    SqlFamily family() const override {
        return SqlFamily::MsSql;
    }
    SqlResult exec(const QString& sql, const std::vector<SqlValue>& params, int timeoutMs) override {
        // The session settings SQL Server bounds lock waits and transactions
        // with; one SQLite connection waits for nobody.
        static const QRegularExpression setting(R"(^SET (LOCK_TIMEOUT -?\d+|DEADLOCK_PRIORITY (LOW|NORMAL)|XACT_ABORT O(N|FF))$)");
        if (beforeExec)
            beforeExec(sql);
        if (setting.match(sql).hasMatch())
            return {};
        return db_->exec(MsSqlToSqlite(sql), params, timeoutMs);
    }
    // Takes the write lock at once, as SQL Server's first write would.
    void begin() override {
        db_->exec("BEGIN IMMEDIATE");
    }
    void commit() override {
        db_->commit();
    }
    void rollback() override {
        db_->rollback();
    }
    bool ping() override {
        return db_->ping();
    }
    bool isDuplicateKey(const SqlError& e) const override {
        return db_->isDuplicateKey(e);
    }

    // Sees each statement of the driver before it runs; may throw (a fault).
    std::function<void(const QString&)> beforeExec;

    // ---- the ACS ----

    // A write no trigger sees.
    void Acs(const QString& sql) {
        db_->exec(sql);
    }

    // The change with the triggers SQL Server would run for it; a transaction
    // refused in one of its statements leaves nothing behind.
    void Apply(const TChange& c) {
        if (c.op != TOp::Transaction) {
            ApplyStatement(c);
            return;
        }
        db_->begin();
        try {
            for (const TChange& p : c.parts)
                ApplyStatement(p);
        } catch (...) {
            db_->rollback();
            throw;
        }
        db_->commit();
    }

private:
    QString RowIds(const QString& sql) {
        QStringList ids;
        for (const auto& row : db_->exec(sql).rows)
            ids << SqlToText(row[0]);
        return "(" + ids.join(',') + ")";
    }

    void ApplyStatement(const TChange& c) {
        db_->exec("DROP TABLE IF EXISTS temp.inserted");
        db_->exec("DROP TABLE IF EXISTS temp.deleted");
        // The statement's rows are told by rowid, which none of the changes
        // moves: a key updated in place stays the same row.
        const QString rows =
            c.op == TOp::Insert ? QString("()") : RowIds("SELECT rowid FROM " + c.table + " WHERE " + c.where);
        const qint64 last = SqlToInt64(db_->exec("SELECT coalesce(max(rowid), 0) FROM " + c.table).rows[0][0]);
        const QString all = "SELECT * FROM " + c.table + " WHERE rowid IN ";
        db_->exec("CREATE TEMP TABLE deleted AS " + all + rows);
        QStringList setColumns;
        switch (c.op) {
        case TOp::Update: {
            db_->exec("UPDATE " + c.table + " SET " + c.set + " WHERE rowid IN " + rows);
            static const QRegularExpression col(R"((?:^|,)\s*(\w+)\s*=)");
            for (auto it = col.globalMatch(c.set); it.hasNext();)
                setColumns << it.next().captured(1);
            db_->exec("CREATE TEMP TABLE inserted AS " + all + rows);
            break;
        }
        case TOp::Delete:
            db_->exec("DELETE FROM " + c.table + " WHERE rowid IN " + rows);
            db_->exec("CREATE TEMP TABLE inserted AS " + all + "()");
            break;
        case TOp::Insert:
            db_->exec("INSERT INTO " + c.table + " " + c.values);
            db_->exec("CREATE TEMP TABLE inserted AS SELECT * FROM " + c.table + " WHERE rowid > " +
                      QString::number(last));
            break;
        case TOp::Transaction:
            ADD_FAILURE() << "a transaction inside a transaction";
            return;
        }
        for (const TMsSqlTrigger& t : triggers_) {
            if (t.table == c.table.toLower() && Fires(t, c.op))
                RunMsSqlTriggerBody(*db_, t, c.op, setColumns);
        }
    }

    std::unique_ptr<SqlSession> db_;
    std::vector<TMsSqlTrigger> triggers_;
};

}  // namespace zv::testing
