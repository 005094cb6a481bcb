// A recording SqlSession: every statement is kept with its bound values and
// time-out; answers come from rules matched on the statement text.
#pragma once

#include "SqlFault.h"
#include "SqlSession.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace zv::testing {

// A result with the given column names and rows.
inline SqlResult Rows(const QStringList& columns, std::vector<std::vector<SqlValue>> rows = {}) {
    SqlResult r;
    r.columns = columns;
    r.rows = std::move(rows);
    return r;
}

class FakeSqlSession : public SqlSession {
public:
    struct Call {
        QString sql;
        std::vector<SqlValue> params;
        int timeoutMs = 0;
    };

    // Which statements a rule applies to.
    using TMatch = std::function<bool(const QString& sql)>;

    explicit FakeSqlSession(SqlFamily family = SqlFamily::MsSql) : family_(family) {}

    // Statements containing `needle` answer `result` (the next `times` of them; -1 always).
    FakeSqlSession& answer(const QString& needle, SqlResult result, int times = -1) {
        return answer(Containing(needle), std::move(result), times);
    }
    FakeSqlSession& answer(TMatch match, SqlResult result, int times = -1) {
        std::lock_guard g(lock_);
        rules_.push_back({std::move(match), std::move(result), std::nullopt, times});
        return *this;
    }
    // Statements containing `needle` fail with `error`.
    FakeSqlSession& fail(const QString& needle, SqlError error, int times = -1) {
        return fail(Containing(needle), std::move(error), times);
    }
    FakeSqlSession& fail(TMatch match, SqlError error, int times = -1) {
        std::lock_guard g(lock_);
        rules_.push_back({std::move(match), std::nullopt, std::move(error), times});
        return *this;
    }

    // The connection goes down: every statement fails and ping answers false.
    void kill() { alive_ = false; }
    // Each statement takes this long (to let threads meet inside it).
    void setDelay(std::chrono::milliseconds d) { delay_ = d; }
    // Whether two statements ever ran at the same time.
    bool overlapped() const { return overlapped_; }

    std::vector<Call> calls() const {
        std::lock_guard g(lock_);
        return calls_;
    }
    QStringList statements() const {
        QStringList r;
        for (const Call& c : calls())
            r << c.sql;
        return r;
    }

    SqlFamily family() const override { return family_; }

    SqlResult exec(const QString& sql, const std::vector<SqlValue>& params, int timeoutMs) override {
        if (inside_.fetch_add(1) > 0)
            overlapped_ = true;
        struct Leave {
            std::atomic<int>& n;
            ~Leave() { n.fetch_sub(1); }
        } leave{inside_};
        if (delay_.count() > 0)
            std::this_thread::sleep_for(delay_);

        std::lock_guard g(lock_);
        calls_.push_back({sql, params, timeoutMs});
        if (!alive_)
            throw SqlError("connection lost", 10054);
        for (Rule& r : rules_) {
            if (r.times == 0 || !r.match(sql))
                continue;
            if (r.times > 0)
                --r.times;
            if (r.error)
                throw *r.error;
            return *r.result;
        }
        return SqlResult();
    }

    // Recorded as SQL Server's statements, so rules can answer or fail them.
    void begin() override { exec("BEGIN TRANSACTION", {}, 0); }
    void commit() override { exec("COMMIT TRANSACTION", {}, 0); }
    void rollback() override { exec("ROLLBACK TRANSACTION", {}, 0); }

    bool ping() override { return alive_; }

    bool isDuplicateKey(const SqlError& e) const override { return SqlDuplicateKey(SqlFamily::MsSql, e); }

private:
    static TMatch Containing(const QString& needle) {
        return [needle](const QString& sql) { return sql.contains(needle); };
    }

    struct Rule {
        TMatch match;
        std::optional<SqlResult> result;
        std::optional<SqlError> error;
        int times;
    };

    const SqlFamily family_;
    mutable std::mutex lock_;
    std::vector<Rule> rules_;
    std::vector<Call> calls_;
    std::atomic<bool> alive_{true};
    std::atomic<int> inside_{0};
    std::atomic<bool> overlapped_{false};
    std::chrono::milliseconds delay_{0};
};

// Hands out fake sessions in place of SqlOpen and keeps what it was asked for.
// The sessions belong to whoever opened them; `sessions` only points at them.
class FakeSqlOpener {
public:
    std::vector<SqlConnectParams> opened;
    std::vector<FakeSqlSession*> sessions;
    std::optional<SqlError> refuse;  // every open fails with it
    SqlFamily family = SqlFamily::MsSql;
    // Makes each session; a plain recording one of `family` when not set.
    std::function<std::unique_ptr<FakeSqlSession>()> make;

    auto opener() {
        return [this](const SqlConnectParams& p) -> std::unique_ptr<SqlSession> {
            opened.push_back(p);
            if (refuse)
                throw *refuse;
            auto s = make ? make() : std::make_unique<FakeSqlSession>(family);
            sessions.push_back(s.get());
            return s;
        };
    }
    FakeSqlSession& last() { return *sessions.back(); }
};

}  // namespace zv::testing
