// SQLite through libsqlite3: the local terminal list. Values bind by number;
// each value keeps its own storage class. The command time-out is how long a
// statement waits for another process's lock.
#include "SqlEngines.h"
#include "SqlPlaceholders.h"

#include <sqlite3.h>

namespace zv {

namespace {

// The std::unique_ptr calls this deleter only for a non-null statement, so a blank statement that
// sqlite3_prepare_v2 leaves as null is never finalized.
struct StatementDeleter {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using StatementPtr = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

}  // namespace

class SqliteSqlSession : public SqlSessionBase {
public:
    explicit SqliteSqlSession(const SqlEngineConfig& c) : SqlSessionBase(SqlFamily::Sqlite, SqlTextEncoding::Utf8, c)
    {
        const QByteArray path = c.database.toUtf8();
        const int rc = sqlite3_open_v2(path.constData(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        if (rc != SQLITE_OK) {
            // The message is built before the close, because sqlite3_errmsg reads from the handle;
            // if the open left no handle at all, sqlite3_errstr turns the code alone into text.
            const SqlError error(QStringLiteral("%1: %2").arg(c.database, db_ ? QString::fromUtf8(sqlite3_errmsg(db_))
                                                                             : QString::fromUtf8(sqlite3_errstr(rc))),
                                 rc);
            // A constructor that throws never reaches the destructor, so any handle the failed
            // open allocated must be closed here.
            sqlite3_close(db_);
            db_ = nullptr;
            throw error;
        }
        // With extended codes on, lastError reports the detailed result code rather than only the
        // primary one.
        sqlite3_extended_result_codes(db_, 1);
    }

    ~SqliteSqlSession() override { sqlite3_close(db_); }

    SqlResult exec(const QString& sql, const std::vector<SqlValue>& params, int timeoutMs) override
    {
        // The busy time-out is set again on each call, so every exec waits for other processes'
        // locks for its own time-out.
        sqlite3_busy_timeout(db_, effectiveTimeoutMs(timeoutMs));
        QString text = sql;
        if (!params.empty()) {
            // Placeholders are rewritten only when values are given, so SQL text with no values
            // reaches SQLite unchanged.
            const SqlPlaceholders parts = SqlPlaceholders::parse(sql, SqlFamily::Sqlite, static_cast<int>(params.size()));
            text = parts.numbered('?');
        }

        // The text may hold several statements; the last one that yields
        // columns gives the result.
        const QByteArray bytes = text.toUtf8();
        const char* tail = bytes.constData();
        const char* end = tail + bytes.size();
        SqlResult result;
        while (tail < end) {
            sqlite3_stmt* raw = nullptr;
            // sqlite3_prepare_v2 moves tail past the statement it compiled, so each pass of the
            // loop takes the next statement until the text is used up.
            if (sqlite3_prepare_v2(db_, tail, static_cast<int>(end - tail), &raw, &tail) != SQLITE_OK)
                throw lastError();
            StatementPtr stmt(raw);
            // The tail has already moved past the blanks or comment, so the loop still ends.
            if (!stmt)
                continue;  // only blanks or a comment were left
            // Each statement binds from the first value on, so two statements with one parameter
            // each both get params[0].
            bind(stmt.get(), params);
            SqlResult current = run(stmt.get());
            // Statements without columns, such as an INSERT, keep the earlier result; if no
            // statement yields columns, exec returns an empty result.
            if (!current.columns.isEmpty())
                result = std::move(current);
        }
        return result;
    }

private:
    SqlError lastError() const
    {
        return SqlError(QString::fromUtf8(sqlite3_errmsg(db_)), sqlite3_extended_errcode(db_));
    }

    void bind(sqlite3_stmt* stmt, const std::vector<SqlValue>& params) const
    {
        const int count = sqlite3_bind_parameter_count(stmt);
        for (int n = 1; n <= count; ++n) {
            // Extra values beyond the highest parameter number are left unused; too few values
            // stop the statement before it runs.
            if (n > static_cast<int>(params.size()))
                throw SqlError(QStringLiteral("The statement has more parameters than values"));
            const SqlValue& v = params[static_cast<std::size_t>(n - 1)];
            int rc = SQLITE_OK;
            if (const auto* i = std::get_if<qint64>(&v)) {
                rc = sqlite3_bind_int64(stmt, n, *i);
            } else if (const auto* d = std::get_if<double>(&v)) {
                rc = sqlite3_bind_double(stmt, n, *d);
            } else if (const auto* s = std::get_if<QString>(&v)) {
                const QByteArray utf8 = s->toUtf8();
                // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because utf8 is
                // destroyed at the end of this pass.
                rc = sqlite3_bind_text64(stmt, n, utf8.constData(), static_cast<sqlite3_uint64>(utf8.size()),
                                         SQLITE_TRANSIENT, SQLITE_UTF8);
            } else if (const auto* b = std::get_if<QByteArray>(&v)) {
                rc = sqlite3_bind_blob64(stmt, n, b->constData(), static_cast<sqlite3_uint64>(b->size()), SQLITE_TRANSIENT);
            } else {
                // Any other alternative of SqlValue binds as SQL NULL.
                rc = sqlite3_bind_null(stmt, n);
            }
            if (rc != SQLITE_OK)
                throw lastError();
        }
    }

    SqlResult run(sqlite3_stmt* stmt) const
    {
        SqlResult result;
        // The names are read once before stepping, and a statement with no columns gives an empty
        // list.
        const int columns = sqlite3_column_count(stmt);
        for (int c = 0; c < columns; ++c)
            result.columns.append(QString::fromUtf8(sqlite3_column_name(stmt, c)));
        for (;;) {
            const int rc = sqlite3_step(stmt);
            if (rc == SQLITE_DONE)
                return result;
            // Any other step code, for example a lock still held after the busy time-out, throws,
            // and the caller's StatementPtr finalizes the statement as the stack unwinds.
            if (rc != SQLITE_ROW)
                throw lastError();
            std::vector<SqlValue> row;
            row.reserve(static_cast<std::size_t>(columns));
            for (int c = 0; c < columns; ++c) {
                // The type is read per cell because SQLite types each value and not the column, so
                // one column may give an integer in one row and text in the next.
                switch (sqlite3_column_type(stmt, c)) {
                case SQLITE_INTEGER:
                    row.emplace_back(static_cast<qint64>(sqlite3_column_int64(stmt, c)));
                    break;
                case SQLITE_FLOAT:
                    row.emplace_back(sqlite3_column_double(stmt, c));
                    break;
                case SQLITE_TEXT:
                    row.emplace_back(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, c)),
                                                       sqlite3_column_bytes(stmt, c)));
                    break;
                case SQLITE_BLOB:
                    row.emplace_back(QByteArray(static_cast<const char*>(sqlite3_column_blob(stmt, c)),
                                                sqlite3_column_bytes(stmt, c)));
                    break;
                default:
                    row.emplace_back(std::monostate());
                }
            }
            result.rows.push_back(std::move(row));
        }
    }

    sqlite3* db_ = nullptr;
};

std::unique_ptr<SqlSession> SqlOpenSqlite(const SqlEngineConfig& c)
{
    // This throws SqlError from the constructor when the database cannot be opened or created.
    return std::make_unique<SqliteSqlSession>(c);
}

}  // namespace zv
