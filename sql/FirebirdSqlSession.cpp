// Firebird through its own client library (libfbclient, the legacy ISC API).
//
// Reads share one read-only, read-committed transaction: each statement in it
// sees what was committed before it ran, and Firebird 3 starts such a
// transaction pre-committed, so it holds back no garbage collection. A
// transaction per read would cost two more round trips and, on a database
// with forced writes, a synchronous page write at its commit. Selects stay
// prepared for their next run, which saves the round trip and the server's
// compiling of a prepare. Writes do not: a prepared write would not fire a
// trigger that another attachment made after it was prepared.
//
// Both keep the tables they name in use: while they are held, a DROP of one
// of those tables, by this attachment or any other, waits and then fails with
// "object in use". So this session lets go of them (ends the reads'
// transaction, frees the prepared statements) after a second without a
// statement, at the first statement once they have been held for a second,
// before any statement other than a select or a plain write (its own DDL),
// and after any failure, a lost connection among them.
//
// Every other statement runs in a transaction of its own (read committed,
// record versions, wait), committed when the statement succeeded and rolled
// back otherwise, so a write is durable when exec returns. So do the reads the
// shared transaction would serve wrongly: those of the monitoring tables, which
// keep one snapshot for a whole transaction, and those with a BLOB parameter,
// whose temporary blob would live as long as the transaction. A select that
// writes (a selectable procedure) is refused in the read-only transaction and
// runs again in one of its own.
//
// Between begin() and commit() or rollback(), every statement runs in that
// one explicit transaction instead.
//
// Firebird 3 has no statement time-out; the transaction's lock time-out (the
// command time-out) bounds at least the waits for locked rows. Nor can its
// client tell a server at work from a silent one: every call waits at most the
// session's answer bound (AnswerWatch.h), long enough for the short requests of
// the worker and, raised for them, for a refill or an installation.
#include "FirebirdCommon.h"
#include "SqlFault.h"
#include "SqlPlaceholders.h"

#include <ibase.h>

#include <QDateTime>
#include <QRegularExpression>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <optional>
#include <thread>

namespace zv {

namespace {

constexpr short kCharsetNone = 0;
constexpr short kCharsetOctets = 1;
constexpr short kBlobSubtypeText = 1;
constexpr int kMaxInlineText = 32767;  // longer text goes only into BLOB parameters
constexpr unsigned short kBlobChunk = 65535;  // the most one call reads; the server sends it in one answer
constexpr std::chrono::milliseconds kHold{1000};  // how long the session keeps tables in use (above)
constexpr std::size_t kMaxPrepared = 16;

struct XsqldaDeleter {
    void operator()(XSQLDA* p) const { std::free(p); }
};
using XsqldaPtr = std::unique_ptr<XSQLDA, XsqldaDeleter>;

XsqldaPtr allocSqlda(int count)
{
    count = std::max(count, 1);
    auto* p = static_cast<XSQLDA*>(std::calloc(1, XSQLDA_LENGTH(count)));
    if (p == nullptr)
        throw std::bad_alloc();
    p->version = SQLDA_VERSION1;
    p->sqln = static_cast<ISC_SHORT>(count);
    return XsqldaPtr(p);
}

XsqldaPtr copySqlda(const XSQLDA* from)
{
    XsqldaPtr p = allocSqlda(from->sqln);
    std::memcpy(p.get(), from, XSQLDA_LENGTH(from->sqln));
    return p;
}

enum class Access { Read, Write };

// `lockTimeoutSec` 0: a lock another transaction holds is refused at once,
// and the request does not queue ahead of later ones for it.
void startTransaction(isc_db_handle* db, isc_tr_handle* handle, Access access, int lockTimeoutSec,
                      SqlTextEncoding encoding)
{
    const char tpb[] = {
        isc_tpb_version3, static_cast<char>(access == Access::Read ? isc_tpb_read : isc_tpb_write), isc_tpb_read_committed,
        isc_tpb_rec_version, static_cast<char>(lockTimeoutSec > 0 ? isc_tpb_wait : isc_tpb_nowait), isc_tpb_lock_timeout, 4,
        static_cast<char>(lockTimeoutSec & 0xFF), static_cast<char>((lockTimeoutSec >> 8) & 0xFF),
        static_cast<char>((lockTimeoutSec >> 16) & 0xFF), static_cast<char>((lockTimeoutSec >> 24) & 0xFF),
    };
    const unsigned short length = lockTimeoutSec > 0 ? sizeof tpb : 5;  // no time-out without a wait
    ISC_STATUS_ARRAY status;
    if (isc_start_transaction(status, handle, 1, db, length, tpb))
        FirebirdThrowStatus(status, encoding);
}

// A transaction that rolls back unless committed.
class Transaction {
public:
    Transaction(isc_db_handle* db, int lockTimeoutSec, SqlTextEncoding encoding) : encoding_(encoding)
    {
        startTransaction(db, &handle_, Access::Write, lockTimeoutSec, encoding_);
    }
    ~Transaction()
    {
        if (handle_ != 0) {
            ISC_STATUS_ARRAY status;  // a lost connection cannot roll back either; nothing more to do
            isc_rollback_transaction(status, &handle_);
        }
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    isc_tr_handle* handle() { return &handle_; }
    void commit()
    {
        ISC_STATUS_ARRAY status;
        if (isc_commit_transaction(status, &handle_))
            FirebirdThrowStatus(status, encoding_);
        handle_ = 0;
    }

private:
    isc_tr_handle handle_ = 0;
    SqlTextEncoding encoding_;
};

// A prepared statement with what describing it gave.
struct Prepared {
    ~Prepared()
    {
        if (handle != 0) {
            ISC_STATUS_ARRAY status;  // sent without waiting for the answer
            isc_dsql_free_statement(status, &handle, DSQL_drop);
        }
    }

    isc_stmt_handle handle = 0;
    int type = 0;
    XsqldaPtr out;
    XsqldaPtr in;         // as described; every run binds into a copy
    bool shared = false;  // runs in the reads' transaction
};

bool isSelect(int type)
{
    return type == isc_info_sql_stmt_select || type == isc_info_sql_stmt_select_for_upd;
}

// Selects and plain writes; anything else may change the schema.
bool isSelectOrWrite(int type)
{
    return isSelect(type) || type == isc_info_sql_stmt_insert || type == isc_info_sql_stmt_update
        || type == isc_info_sql_stmt_delete;
}

int statementType(isc_stmt_handle* stmt, SqlTextEncoding encoding)
{
    const char items[] = {isc_info_sql_stmt_type};
    char buffer[16] = {};
    ISC_STATUS_ARRAY status;
    if (isc_dsql_sql_info(status, stmt, sizeof items, items, sizeof buffer, buffer))
        FirebirdThrowStatus(status, encoding);
    if (buffer[0] != isc_info_sql_stmt_type)
        return 0;
    const short length = static_cast<short>(isc_vax_integer(buffer + 1, 2));
    return static_cast<int>(isc_vax_integer(buffer + 3, length));
}

// A value of the descriptor area's buffer, which need not be aligned for it.
template <typename T>
T load(const char* data)
{
    T value;
    std::memcpy(&value, data, sizeof value);
    return value;
}

QString decodeDate(const ISC_DATE* date)
{
    tm t{};
    isc_decode_sql_date(date, &t);
    return QDate(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday).toString(Qt::ISODate);
}

QString decodeTime(const ISC_TIME* time)
{
    tm t{};
    isc_decode_sql_time(time, &t);
    const int ms = static_cast<int>((*time % 10000) / 10);
    return QTime(t.tm_hour, t.tm_min, t.tm_sec, ms).toString(ms ? QStringLiteral("hh:mm:ss.zzz") : QStringLiteral("hh:mm:ss"));
}

}  // namespace

class FirebirdSqlSession : public SqlSessionBase {
public:
    FirebirdSqlSession(const SqlEngineConfig& c, SqlTextEncoding encoding)
        : SqlSessionBase(SqlFamily::Firebird, encoding, c),
          encoding_(encoding),
          dialect_(static_cast<unsigned short>(c.sqlDialect == 1 ? 1 : 3))
    {
        int copy = -1;
        db_ = FirebirdAttach(c, dialect_, encoding_, copy);
        int port = 0;
        if (FirebirdServerOf(c.database, server_, port))
            server_ += ':' + QString::number(port);
        // A cut shuts our duplicate of the socket down, as for the other
        // engines: the call waiting on it returns, and the library closes its
        // own descriptor later on its own thread. Its own abort would close
        // that descriptor under the thread reading it, and the number could
        // go to another file before the library let go of it.
        socket_ = adoptSocket(copy);
        if (socket_ < 0) {
            // No socket of ours: the library's cancel, which closes nothing,
            // at least ends a statement the server is working on.
            cutConnection_ = [db = db_]() mutable {
                ISC_STATUS_ARRAY status;
                fb_cancel_operation(status, &db, fb_cancel_raise);
            };
        }
        try {
            releaser_ = std::thread([this] { releaseWhenIdle(); });
        } catch (...) {
            ISC_STATUS_ARRAY status;
            isc_detach_database(status, &db_);
            throw;
        }
    }

    ~FirebirdSqlSession() override
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        idle_.notify_one();
        releaser_.join();
        // The detach waits for the server's answer too.
        TAnswerWatch watch(answerBound(0), cutConnection_);
        // A detach with a transaction open would fail and leave the attachment behind.
        release();
        try {
            endExplicit(false);
        } catch (const SqlError&) {
        }
        ISC_STATUS_ARRAY status;  // on a lost connection the detach fails; the handle is released anyway
        isc_detach_database(status, &db_);
    }

    SqlResult exec(const QString& sql, const std::vector<SqlValue>& params, int timeoutMs) override
    {
        QString text = sql;
        std::vector<int> valueIndexes;
        if (!params.empty()) {
            const SqlPlaceholders parts = SqlPlaceholders::parse(sql, SqlFamily::Firebird, static_cast<int>(params.size()));
            text = parts.pieces().join('?');
            valueIndexes = parts.valueIndexes();
        }
        const int lockTimeoutSec = std::max(1, (effectiveTimeoutMs(timeoutMs) + 999) / 1000);

        std::lock_guard<std::mutex> lock(mutex_);
        return request(timeoutMs, [&] {
            if (heldSince_ && Clock::now() - *heldSince_ >= kHold)
                release();
            SqlResult result;
            try {
                result = run(text, params, valueIndexes, lockTimeoutSec);
            } catch (const SqlError&) {
                // The connection may be gone, and with it what was held.
                release();
                throw;
            }
            lastUse_ = Clock::now();
            // The releaser sleeps until a second after the last use; only
            // one that sleeps with nothing held needs waking.
            if (heldSince_ && releaserWakes_ == Clock::time_point::max()) {
                releaserWakes_ = Clock::time_point::min();  // awake until it sleeps again
                idle_.notify_one();
            }
            return result;
        });
    }

    void begin() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (explicit_ != 0)
            throw SqlError(QStringLiteral("A transaction is open already"));
        request(0, [&] {
            startTransaction(&db_, &explicit_, Access::Write, std::max(1, (effectiveTimeoutMs(0) + 999) / 1000),
                             encoding_);
        });
    }

    void beginYielding(int lockWaitMs) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (explicit_ != 0)
            throw SqlError(QStringLiteral("A transaction is open already"));
        request(0, [&] {
            startTransaction(&db_, &explicit_, Access::Write, std::max(0, (lockWaitMs + 999) / 1000), encoding_);
        });
    }

    void commit() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        request(0, [&] { endExplicit(true); });
    }

    void rollback() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (lost_) {
            // Nothing to undo on a connection that is gone; the handle goes, so a new transaction may begin.
            TAnswerWatch watch(answerBound(0), cutConnection_);
            endExplicit(false);
            explicit_ = 0;
        }
        request(0, [&] { endExplicit(false); });
    }

private:
    using Clock = std::chrono::steady_clock;

    // One request under its answer bound. Keep-alive probes left unanswered
    // end a connection before that bound; the client library then says only
    // that it could not read, so the silence is told as the watch tells it.
    // A connection the server reset or closed is told so, with the server (the
    // socket tells which).
    // Once the connection is gone, every later request fails at once with
    // what ended it, the release's silence included.
    template <class F>
    auto request(int timeoutMs, F&& body) -> decltype(body())
    {
        throwIfLost();
        try {
            return answeredOrGone(timeoutMs, body, [this](const SqlError& e) -> std::optional<SqlNoAnswer::TCause> {
                if (SocketTimedOut(socket_))
                    return SqlNoAnswer::TCause::Silence;
                // Mid-request, "unable to complete a network request" is a
                // connection lost as well.
                const TSqlFault fault = SqlFaultOf(SqlFamily::Firebird, e);
                if (fault != TSqlFault::Reset && fault != TSqlFault::Unreachable)
                    return std::nullopt;
                return SqlSocketLoss(socket_);
            });
        } catch (const SqlNoAnswer& e) {
            if (socket_ >= 0)  // shut down by the cut, given up by the system, reset or closed
                lost_.emplace(e);
            throw;
        } catch (const SqlError&) {
            throwIfLost();  // a release within the request was cut
            throw;
        }
    }

    void throwIfLost() const
    {
        if (lost_)
            throw *lost_;
    }

    // Ends the explicit transaction, if one is open. A commit that fails
    // leaves it open for a rollback; a rollback on a lost connection has
    // nothing more to undo.
    void endExplicit(bool commit)
    {
        if (explicit_ == 0)
            return;
        ISC_STATUS_ARRAY status;
        if (commit) {
            if (isc_commit_transaction(status, &explicit_))
                FirebirdThrowStatus(status, encoding_);
        } else if (isc_rollback_transaction(status, &explicit_)) {
            explicit_ = 0;
        }
    }

    SqlResult run(const QString& text, const std::vector<SqlValue>& params, const std::vector<int>& valueIndexes,
                  int lockTimeoutSec)
    {
        const QByteArray sqlBytes = encode(text);
        std::unique_ptr<Prepared> fresh;
        Prepared* p = findPrepared(sqlBytes);
        if (p == nullptr) {
            fresh = prepare(text, sqlBytes);
            p = fresh.get();
            if (p->in->sqld != static_cast<int>(valueIndexes.size())) {
                throw SqlError(QStringLiteral("The statement expects %1 value(s) but has %2 placeholder(s)")
                                   .arg(p->in->sqld)
                                   .arg(valueIndexes.size()));
            }
            if (!isSelectOrWrite(p->type))
                release();
        }

        // Inside an explicit transaction every statement runs in it, reads too:
        // they see its own changes.
        std::optional<Transaction> own;
        if (!p->shared && explicit_ == 0)
            own.emplace(&db_, lockTimeoutSec, encoding_);
        isc_tr_handle* tr = explicit_ != 0 ? &explicit_ : p->shared ? readTransaction() : own->handle();
        // A shared statement has no BLOB parameter: nothing bound belongs to the transaction.
        XsqldaPtr in = copySqlda(p->in.get());
        Buffers inBuffers;
        inBuffers.indicators = std::make_unique<short[]>(static_cast<std::size_t>(std::max<short>(in->sqld, 1)));
        for (int i = 0; i < in->sqld; ++i)
            bindValue(&in->sqlvar[i], &inBuffers.indicators[i], params[valueIndexes[i]], tr, inBuffers);
        XSQLDA* inArg = in->sqld > 0 ? in.get() : nullptr;

        SqlResult result;
        try {
            result = execute(*p, tr, inArg);
        } catch (const SqlError& e) {
            if (!p->shared || explicit_ != 0 || e.nativeCode() != isc_read_only_trans)
                throw;
            ISC_STATUS_ARRAY ignored;  // the cursor may or may not have opened
            isc_dsql_free_statement(ignored, &p->handle, DSQL_close);
            p->shared = false;
            own.emplace(&db_, lockTimeoutSec, encoding_);
            result = execute(*p, own->handle(), inArg);
        }
        if (own)
            own->commit();
        // A write stays unprepared: a prepared write would not fire a trigger
        // that another attachment made after it was prepared.
        if (fresh && isSelect(fresh->type))
            keep(sqlBytes, std::move(fresh));
        return result;
    }

    std::unique_ptr<Prepared> prepare(const QString& text, const QByteArray& sqlBytes)
    {
        auto p = std::make_unique<Prepared>();
        ISC_STATUS_ARRAY status;
        if (isc_dsql_allocate_statement(status, &db_, &p->handle))
            FirebirdThrowStatus(status, encoding_);
        // Any transaction serves for preparing; the reads' one is at hand.
        p->out = allocSqlda(16);
        if (isc_dsql_prepare(status, readTransaction(), &p->handle, 0, sqlBytes.constData(), dialect_, p->out.get()))
            FirebirdThrowStatus(status, encoding_);
        if (p->out->sqld > p->out->sqln) {
            p->out = allocSqlda(p->out->sqld);
            if (isc_dsql_describe(status, &p->handle, dialect_, p->out.get()))
                FirebirdThrowStatus(status, encoding_);
        }
        p->type = statementType(&p->handle, encoding_);
        p->in = allocSqlda(16);
        if (isc_dsql_describe_bind(status, &p->handle, dialect_, p->in.get()))
            FirebirdThrowStatus(status, encoding_);
        if (p->in->sqld > p->in->sqln) {
            p->in = allocSqlda(p->in->sqld);
            if (isc_dsql_describe_bind(status, &p->handle, dialect_, p->in.get()))
                FirebirdThrowStatus(status, encoding_);
        }
        bool blobParameter = false;
        for (int i = 0; i < p->in->sqld; ++i)
            blobParameter = blobParameter || (p->in->sqlvar[i].sqltype & ~1) == SQL_BLOB;
        p->shared = p->type == isc_info_sql_stmt_select && !blobParameter
                 && !text.contains(QLatin1String("MON$"), Qt::CaseInsensitive);
        return p;
    }

    SqlResult execute(Prepared& p, isc_tr_handle* tr, XSQLDA* in)
    {
        ISC_STATUS_ARRAY status;
        SqlResult result;
        XSQLDA* out = p.out.get();
        if (isSelect(p.type)) {
            Buffers outBuffers = prepareOutput(out, result);
            if (isc_dsql_execute(status, tr, &p.handle, dialect_, in))
                FirebirdThrowStatus(status, encoding_);
            for (;;) {
                const ISC_STATUS fetched = isc_dsql_fetch(status, &p.handle, dialect_, out);
                if (fetched == 100)
                    break;
                if (fetched != 0)
                    FirebirdThrowStatus(status, encoding_);
                result.rows.push_back(readRow(out, tr));
            }
            // Ready for the next run; sent with the next call.
            if (isc_dsql_free_statement(status, &p.handle, DSQL_close))
                FirebirdThrowStatus(status, encoding_);
        } else if (out->sqld > 0) {
            // EXECUTE PROCEDURE and INSERT ... RETURNING: one row, no cursor.
            Buffers outBuffers = prepareOutput(out, result);
            if (isc_dsql_execute2(status, tr, &p.handle, dialect_, in, out))
                FirebirdThrowStatus(status, encoding_);
            result.rows.push_back(readRow(out, tr));
        } else if (isc_dsql_execute(status, tr, &p.handle, dialect_, in)) {
            FirebirdThrowStatus(status, encoding_);
        }
        return result;
    }

    Prepared* findPrepared(const QByteArray& sqlBytes)
    {
        for (auto it = prepared_.begin(); it != prepared_.end(); ++it) {
            if (it->first == sqlBytes) {
                prepared_.splice(prepared_.begin(), prepared_, it);  // most recently used first
                return prepared_.front().second.get();
            }
        }
        return nullptr;
    }

    void keep(const QByteArray& sqlBytes, std::unique_ptr<Prepared> p)
    {
        if (prepared_.size() >= kMaxPrepared)
            prepared_.pop_back();
        prepared_.emplace_front(sqlBytes, std::move(p));
        holding();
    }

    isc_tr_handle* readTransaction()
    {
        if (reading_ == 0) {
            startTransaction(&db_, &reading_, Access::Read, std::max(1, (effectiveTimeoutMs(0) + 999) / 1000), encoding_);
            holding();
        }
        return &reading_;
    }

    void holding()
    {
        if (!heldSince_)
            heldSince_ = Clock::now();
    }

    // Ends the reads' transaction and frees the prepared statements; nothing
    // of this session keeps a table in use afterwards.
    void release()
    {
        // Freeing the statements and ending the transaction wait for the server too.
        TAnswerWatch watch(answerBound(0), cutConnection_, quietMs_);
        prepared_.clear();
        ISC_STATUS_ARRAY status{};  // it changed nothing; on a lost connection it is gone anyway
        if (reading_ != 0) {
            isc_rollback_transaction(status, &reading_);
            reading_ = 0;
        }
        heldSince_.reset();
        // Cut, it ended the connection: the next request says why at once.
        if (watch.Cut() && socket_ >= 0 && !lost_) {
            const QString engineText = status[1] != 0 ? FirebirdStatusText(status, encoding_) : QString();
            lost_.emplace(NoAnswerText(server_, watch.Seconds(), engineText), status[1]);
        }
    }

    void releaseWhenIdle()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stopping_) {
            if (!heldSince_) {
                releaserWakes_ = Clock::time_point::max();
                idle_.wait(lock);
            } else if (const auto due = lastUse_ + kHold; Clock::now() < due) {
                releaserWakes_ = due;
                idle_.wait_until(lock, due);
            } else {
                release();
            }
        }
    }

    // Storage that the descriptor areas point into while a statement runs.
    struct Buffers {
        std::vector<std::unique_ptr<char[]>> data;
        std::unique_ptr<short[]> indicators;
    };

    void bindValue(XSQLVAR* var, short* indicator, const SqlValue& value, isc_tr_handle* tr, Buffers& buffers)
    {
        const auto store = [&buffers](const void* src, std::size_t size) {
            auto block = std::make_unique<char[]>(std::max<std::size_t>(size, 16));
            std::memcpy(block.get(), src, size);
            char* p = block.get();
            buffers.data.push_back(std::move(block));
            return p;
        };
        *indicator = 0;
        var->sqlind = indicator;
        var->sqlscale = 0;
        const short describedType = static_cast<short>(var->sqltype & ~1);
        const short describedCharset = var->sqlsubtype;

        if (SqlIsNull(value)) {
            var->sqltype = SQL_TEXT | 1;
            var->sqlsubtype = kCharsetNone;
            var->sqllen = 0;
            var->sqldata = store("", 1);
            *indicator = -1;
        } else if (const auto* n = std::get_if<qint64>(&value)) {
            if (*n >= INT32_MIN && *n <= INT32_MAX) {
                const ISC_LONG v = static_cast<ISC_LONG>(*n);
                var->sqltype = SQL_LONG | 1;
                var->sqllen = sizeof v;
                var->sqldata = store(&v, sizeof v);
            } else if (dialect_ >= 3) {
                const ISC_INT64 v = *n;
                var->sqltype = SQL_INT64 | 1;
                var->sqllen = sizeof v;
                var->sqldata = store(&v, sizeof v);
            } else {  // dialect 1 has no 64-bit integers
                const double v = static_cast<double>(*n);
                var->sqltype = SQL_DOUBLE | 1;
                var->sqllen = sizeof v;
                var->sqldata = store(&v, sizeof v);
            }
        } else if (const auto* d = std::get_if<double>(&value)) {
            var->sqltype = SQL_DOUBLE | 1;
            var->sqllen = sizeof *d;
            var->sqldata = store(d, sizeof *d);
        } else {
            const bool binary = std::holds_alternative<QByteArray>(value);
            const QByteArray bytes = binary ? std::get<QByteArray>(value) : encode(std::get<QString>(value));
            if (describedType == SQL_BLOB) {
                const ISC_QUAD id = writeBlob(bytes, tr);
                var->sqltype = SQL_BLOB | 1;
                var->sqllen = sizeof id;
                var->sqldata = store(&id, sizeof id);
            } else {
                if (bytes.size() > kMaxInlineText)
                    throw SqlError(QStringLiteral("A value of %1 bytes is too long for this parameter").arg(bytes.size()));
                var->sqltype = SQL_TEXT | 1;
                var->sqllen = static_cast<ISC_SHORT>(bytes.size());
                var->sqlsubtype = binary ? kCharsetOctets
                                         : (describedType == SQL_TEXT || describedType == SQL_VARYING ? describedCharset
                                                                                                        : kCharsetNone);
                var->sqldata = store(bytes.constData(), static_cast<std::size_t>(bytes.size()));
            }
        }
    }

    ISC_QUAD writeBlob(const QByteArray& bytes, isc_tr_handle* tr)
    {
        ISC_QUAD id{};
        isc_blob_handle blob = 0;
        ISC_STATUS_ARRAY status;
        if (isc_create_blob2(status, &db_, tr, &blob, &id, 0, nullptr))
            FirebirdThrowStatus(status, encoding_);
        for (qsizetype pos = 0; pos < bytes.size();) {
            const auto chunk = static_cast<unsigned short>(std::min<qsizetype>(bytes.size() - pos, 32768));
            if (isc_put_segment(status, &blob, chunk, bytes.constData() + pos)) {
                ISC_STATUS_ARRAY ignored;
                isc_cancel_blob(ignored, &blob);
                FirebirdThrowStatus(status, encoding_);
            }
            pos += chunk;
        }
        if (isc_close_blob(status, &blob))
            FirebirdThrowStatus(status, encoding_);
        return id;
    }

    QByteArray readBlob(ISC_QUAD* id, isc_tr_handle* tr)
    {
        isc_blob_handle blob = 0;
        ISC_STATUS_ARRAY status;
        if (isc_open_blob2(status, &db_, tr, &blob, id, 0, nullptr))
            FirebirdThrowStatus(status, encoding_);
        QByteArray bytes;
        segment_.resize(kBlobChunk);
        for (;;) {
            unsigned short length = 0;
            const ISC_STATUS rc = isc_get_segment(status, &blob, &length, kBlobChunk, segment_.data());
            if (rc != 0 && rc != isc_segment) {
                if (rc == isc_segstr_eof)
                    break;
                ISC_STATUS_ARRAY ignored;
                isc_close_blob(ignored, &blob);
                FirebirdThrowStatus(status, encoding_);
            }
            bytes.append(segment_.data(), length);
        }
        if (isc_close_blob(status, &blob))
            FirebirdThrowStatus(status, encoding_);
        return bytes;
    }

    Buffers prepareOutput(XSQLDA* out, SqlResult& result)
    {
        Buffers buffers;
        buffers.indicators = std::make_unique<short[]>(static_cast<std::size_t>(out->sqld));
        for (int i = 0; i < out->sqld; ++i) {
            XSQLVAR* var = &out->sqlvar[i];
            result.columns.append(decode(QByteArray(var->aliasname, var->aliasname_length)));
            const short type = static_cast<short>(var->sqltype & ~1);
            if (type == SQL_ARRAY)
                throw SqlError(QStringLiteral("Array columns are not supported (%1)").arg(result.columns.last()));
            std::size_t size = static_cast<std::size_t>(var->sqllen) + (type == SQL_VARYING ? 2 : 0);
            auto block = std::make_unique<char[]>(std::max<std::size_t>(size, 16));
            var->sqldata = block.get();
            var->sqlind = &buffers.indicators[i];
            buffers.data.push_back(std::move(block));
        }
        return buffers;
    }

    std::vector<SqlValue> readRow(XSQLDA* out, isc_tr_handle* tr)
    {
        std::vector<SqlValue> row;
        row.reserve(static_cast<std::size_t>(out->sqld));
        for (int i = 0; i < out->sqld; ++i)
            row.push_back(readValue(&out->sqlvar[i], tr));
        return row;
    }

    SqlValue readValue(XSQLVAR* var, isc_tr_handle* tr)
    {
        if ((var->sqltype & 1) && *var->sqlind == -1)
            return std::monostate();
        const char* data = var->sqldata;
        const auto scaled = [var](qint64 v) -> SqlValue {
            if (var->sqlscale >= 0)
                return v;
            return static_cast<double>(v) / std::pow(10.0, -var->sqlscale);
        };
        switch (var->sqltype & ~1) {
        case SQL_TEXT: {
            QByteArray bytes(data, var->sqllen);
            if ((var->sqlsubtype & 0xFF) == kCharsetOctets)
                return bytes;
            // CHAR(n) comes padded with blanks; the value is what precedes them.
            while (bytes.endsWith(' '))
                bytes.chop(1);
            return decode(bytes);
        }
        case SQL_VARYING: {
            QByteArray bytes(data + 2, load<short>(data));
            if ((var->sqlsubtype & 0xFF) == kCharsetOctets)
                return bytes;
            return decode(bytes);
        }
        case SQL_SHORT:
            return scaled(load<short>(data));
        case SQL_LONG:
            return scaled(load<ISC_LONG>(data));
        case SQL_INT64:
            return scaled(load<ISC_INT64>(data));
        case SQL_FLOAT:
            return static_cast<double>(load<float>(data));
        case SQL_DOUBLE:
        case SQL_D_FLOAT: {
            const double v = load<double>(data);
            return var->sqlscale < 0 ? v / std::pow(10.0, -var->sqlscale) : v;
        }
        case SQL_BOOLEAN:
            return static_cast<qint64>(*reinterpret_cast<const FB_BOOLEAN*>(data) != 0);
        case SQL_TYPE_DATE:
            return decodeDate(reinterpret_cast<const ISC_DATE*>(data));
        case SQL_TYPE_TIME:
            return decodeTime(reinterpret_cast<const ISC_TIME*>(data));
        case SQL_TIMESTAMP: {
            const auto* ts = reinterpret_cast<const ISC_TIMESTAMP*>(data);
            return decodeDate(&ts->timestamp_date) + ' ' + decodeTime(&ts->timestamp_time);
        }
        case SQL_BLOB: {
            ISC_QUAD id = load<ISC_QUAD>(data);
            QByteArray bytes = readBlob(&id, tr);
            // A text blob carries its character set in the scale.
            if (var->sqlsubtype == kBlobSubtypeText && (var->sqlscale & 0xFF) != kCharsetOctets)
                return decode(bytes);
            return bytes;
        }
        case SQL_NULL:
            return std::monostate();
        default:
            throw SqlError(QStringLiteral("Unsupported Firebird column type %1").arg(var->sqltype & ~1));
        }
    }

    SqlTextEncoding encoding_;
    unsigned short dialect_;
    isc_db_handle db_ = 0;
    int socket_ = -1;  // our duplicate of the attachment's socket (the base class owns it)
    std::vector<char> segment_;  // what a blob read receives, reused

    // What the releasing thread shares with the callers, under mutex_.
    std::mutex mutex_;
    std::condition_variable idle_;
    bool stopping_ = false;
    isc_tr_handle explicit_ = 0;  // begin() to commit() or rollback()
    isc_tr_handle reading_ = 0;  // the reads' transaction; 0 until a statement needs one
    std::list<std::pair<QByteArray, std::unique_ptr<Prepared>>> prepared_;  // most recently used first
    std::optional<Clock::time_point> heldSince_;  // set while anything above is held
    Clock::time_point lastUse_;
    Clock::time_point releaserWakes_ = Clock::time_point::min();  // when the releaser wakes by itself
    // What ended the connection; nothing is sent after it.
    std::optional<SqlNoAnswer> lost_;
    std::thread releaser_;
};

std::unique_ptr<SqlSession> SqlOpenFirebird(const SqlEngineConfig& config)
{
    SqlEngineConfig c = config;
    c.database = FirebirdAttachName(config.database);
    // The Russian ACS databases without a declared character set hold
    // Windows-1251 bytes as well.
    const bool utf8 = c.charset.compare(QLatin1String("UTF8"), Qt::CaseInsensitive) == 0
                   || c.charset.compare(QLatin1String("UNICODE_FSS"), Qt::CaseInsensitive) == 0;
    return std::make_unique<FirebirdSqlSession>(c, utf8 ? SqlTextEncoding::Utf8 : SqlTextEncoding::Win1251);
}

}  // namespace zv
