// A terminal's refill on the real servers (MariaDB, PostgreSQL, Firebird, and
// the two Firebird databases of one kind): the clear of its queue and the
// queueing of every qualifying person commit together or not at all, whether
// the second statement fails, the connection goes silent before either, or it
// is cut; and the ACS's own writers neither wait on a refill nor fail.
//
// The program's sessions run through a relay and a hook that sees every
// statement before it goes out: to inject a fault, to freeze the relay at a
// chosen point, or to make the refill slow.
#include "Bast2Fixture.h"
#include "DrainCompare.h"
#include "EraFixture.h"
#include "ErrorEvents.h"
#include "HeldAcsTransaction.h"
#include "PercoFixture.h"
#include "SigurFixture.h"
#include "TcpRelay.h"
#include "ZvFaceIntegrationDriver.h"

#include <QThread>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

using namespace zv;
using namespace zv::testing;

namespace {

const QString kT1 = "10.0.0.1";
const QString kRef = "10.255.255.253";  // listed nowhere: what a clean refill queues
const QString kSyncError = "Ошибка синхронизации драйвера";

// ---- the program's sessions, hooked ----

class THookedSession;

struct THooks {
    // Called before each statement of the program's sessions goes out; may throw.
    std::function<void(THookedSession&, const QString&)> beforeExec;
    std::function<void()> beforeCommit;
    // A statement's text as it goes out instead of the program's.
    std::function<QString(const QString&)> rewrite;
    // > 0: the long requests (a refill) get the long bound cut down to this;
    // otherwise they keep the session's short bounds.
    int longBoundMs = 0;
    void Clear() { *this = THooks(); }
};

class THookedSession : public SqlSession {
public:
    THookedSession(std::unique_ptr<SqlSession> inner, THooks& hooks) : inner_(std::move(inner)), hooks_(hooks) {}

    SqlSession& Inner() { return *inner_; }

    SqlFamily family() const override { return inner_->family(); }
    SqlResult exec(const QString& sql, const std::vector<SqlValue>& params, int timeoutMs) override {
        if (hooks_.beforeExec)
            hooks_.beforeExec(*this, sql);
        return inner_->exec(hooks_.rewrite ? hooks_.rewrite(sql) : sql, params, timeoutMs);
    }
    void begin() override { inner_->begin(); }
    void beginYielding(int lockWaitMs) override { inner_->beginYielding(lockWaitMs); }
    void commit() override {
        if (hooks_.beforeCommit)
            hooks_.beforeCommit();
        inner_->commit();
    }
    void rollback() override { inner_->rollback(); }
    bool ping() override { return inner_->ping(); }
    bool isDuplicateKey(const SqlError& e) const override { return inner_->isDuplicateKey(e); }
    bool canHoldText(const QString& text) const override { return inner_->canHoldText(text); }
    // Unless told otherwise, the session keeps the short bound the test gave
    // it: a frozen server must end the refill within the test's time, not
    // after ten minutes.
    void setAnswerBoundMs(int ms) override {
        if (hooks_.longBoundMs > 0)
            inner_->setAnswerBoundMs(ms > 0 ? std::min(ms, hooks_.longBoundMs) : ms);
    }
    int answerBoundMs() const override { return inner_->answerBoundMs(); }

private:
    std::unique_ptr<SqlSession> inner_;
    THooks& hooks_;
};

// The refill's two steps, told by their role: the clear's first statement
// (its delete, or the read of what it deletes), and the insert.
bool IsRefillClear(const QString& sql) {
    return (sql.startsWith("DELETE", Qt::CaseInsensitive) || sql.startsWith("SELECT", Qt::CaseInsensitive)) &&
           sql.contains("_KeysState", Qt::CaseInsensitive) && sql.contains("<>0");
}
bool IsRefillInsert(const QString& sql) {
    return sql.startsWith("INSERT", Qt::CaseInsensitive) && sql.contains("SELECT", Qt::CaseInsensitive);
}

// ---- the kinds ----

struct TKindDb {
    TFdDriverType kind{};
    TestEngine engine{};
    QString server, database, database2, user, password;
    // Every queue row of the kind's database(s), "queue/key/terminal/state", sorted.
    std::function<QStringList()> queues;
    // A pending removal and two stale creations for the terminal (and, with
    // two databases, photo changes: a creation alone, a removal and its creation).
    std::function<void(const QString&)> seedQueue;
    // A session of the ACS on the (main) database.
    std::function<std::unique_ptr<SqlSession>()> openAcs;
    // An ACS statement that changes a qualifying person's name: :name, :id.
    QString rename;
    std::vector<qint64> renamed;  // the ids it is run for, in turn
    QString renamedKey;           // the queue key of the first of them
    // Where the server bounds a statement itself: a condition that holds and
    // takes the server 5 s, once per statement, whatever the rows.
    QString delay;
    std::shared_ptr<void> owner;
};

QString Row(const QString& queue, const QString& key, const QString& drv, int state) {
    return queue + '/' + key + '/' + drv + '/' + QString::number(state);
}

template <class F>
TKindDb From(std::unique_ptr<F> f, TestEngine engine) {
    TKindDb d;
    d.kind = f->DriverType();
    d.engine = engine;
    d.server = f->Server();
    d.database = f->Database();
    d.user = f->UserName();
    d.password = f->Password();
    F* db = f.get();
    d.queues = [db] {
        QStringList rows;
        for (const TQueueRow& r : db->Queue())
            rows << Row("main", QString::number(r.acsKey), r.driver, r.state);
        rows.sort();
        return rows;
    };
    d.openAcs = [db] { return db->Open(); };
    d.owner = std::shared_ptr<F>(std::move(f));
    return d;
}

struct TKindCase {
    const char* name;
    std::function<std::optional<TKindDb>(QString*)> make;
};

void PrintTo(const TKindCase& c, std::ostream* os) {
    *os << c.name;
}

std::optional<TKindDb> SigurOn(TestEngine engine, QString* why) {
    auto f = TSigurFixture::Create(true, why, engine);
    if (!f)
        return std::nullopt;
    TSigurFixture* db = f.get();
    TKindDb d = From(std::move(f), engine);
    d.seedQueue = [db](const QString& drv) {
        db->FillQueue(drv, TSigurFixture::kSidorov, 0);
        db->FillQueue(drv, TSigurFixture::kIvanov, 1, 2);
    };
    d.rename = "UPDATE personal SET name=:name WHERE id=:id";
    d.renamed = {TSigurFixture::kIvanov, TSigurFixture::kPetrova};
    d.renamedKey = QString::number(TSigurFixture::kIvanov);
    d.delay = "(SELECT 1 FROM (SELECT SLEEP(5)) AS zv_delay)=1";  // a derived table is read once
    return d;
}

const TKindCase kSigur{"SigurMariaDb", [](QString* why) { return SigurOn(TestEngine::MySql, why); }};
// The server that folds table names to lower case, as on Windows (reached
// through the relay only: the kind's own port is the other server's).
const TKindCase kSigurLc{"SigurMariaDbLowerCase", [](QString* why) { return SigurOn(TestEngine::MySqlLc, why); }};

const TKindCase kBast2{"Bast2PostgreSql", [](QString* why) -> std::optional<TKindDb> {
                           auto f = TBast2Fixture::Create(true, why);
                           if (!f)
                               return std::nullopt;
                           TBast2Fixture* db = f.get();
                           TKindDb d = From(std::move(f), TestEngine::PostgreSql);
                           d.seedQueue = [db](const QString& drv) {
                               db->FillQueue(drv, 104, 0);
                               db->FillQueue(drv, 101, 1, 2);
                           };
                           d.rename = "UPDATE staff.person SET name=:name WHERE personid=:id";
                           d.renamed = {TBast2Fixture::kIvanov, TBast2Fixture::kPetrova};
                           d.renamedKey = "101";  // Ivanov's pass with a card
                           d.delay = "(SELECT 1 FROM pg_sleep(5))=1";
                           return d;
                       }};

const TKindCase kPerco{"PercoFirebird", [](QString* why) -> std::optional<TKindDb> {
                           auto f = TPercoFixture::Create(TPercoSchema::PortraitTable, true, why);
                           if (!f)
                               return std::nullopt;
                           TPercoFixture* db = f.get();
                           TKindDb d = From(std::move(f), TestEngine::Firebird);
                           d.seedQueue = [db](const QString& drv) {
                               db->FillQueue(drv, {TPercoFixture::kOrlov}, 1, 0);
                               db->FillQueue(drv, {TPercoFixture::kIvanov}, 2, 1);
                           };
                           d.rename = "UPDATE STAFF SET SHORT_FIO=:name WHERE ID_STAFF=:id";
                           d.renamed = {TPercoFixture::kIvanov, TPercoFixture::kPetrova};
                           d.renamedKey = QString::number(TPercoFixture::kIvanov);
                           return d;
                       }};

const TKindCase kEra{"EraTwoFirebirdDatabases", [](QString* why) -> std::optional<TKindDb> {
                         auto f = TEraFixture::Create(why, true);
                         if (!f)
                             return std::nullopt;
                         TEraFixture* db = f.get();
                         TKindDb d;
                         d.kind = TFdDriverType::FdEra;
                         d.engine = TestEngine::Firebird;
                         d.server = db->Main().Server();
                         d.database = db->Main().Database();
                         d.database2 = db->Photo().Database();
                         d.user = db->Main().UserName();
                         d.password = db->Main().Password();
                         d.queues = [db] {
                             QStringList rows;
                             for (const TFbQueueRow& r : db->MainQueue())
                                 rows << Row("main", r.acsKey, r.driver, r.state);
                             for (const TFbQueueRow& r : db->PhotoQueue())
                                 rows << Row("photo", r.acsKey, r.driver, r.state);
                             rows.sort();
                             return rows;
                         };
                         d.seedQueue = [db](const QString& drv) {
                             db->AddMainQueueRow(drv, TEraFixture::kBlocked, 0);
                             db->AddMainQueueRow(drv, TEraFixture::kIvanov, 1);
                             db->AddMainQueueRow(drv, TEraFixture::kIvanov, 1);
                             db->AddPhotoQueueRow(drv, TEraFixture::kIvanov, 1);
                             db->AddPhotoQueueRow(drv, TEraFixture::kPetr, 0);
                             db->AddPhotoQueueRow(drv, TEraFixture::kPetr, 1);
                         };
                         d.openAcs = [db] { return db->OpenMain(); };
                         d.rename = "UPDATE FB_USR SET LNAME=:name WHERE ID=:id";
                         d.renamed = {TEraFixture::kIvanov, TEraFixture::kPetr};
                         d.renamedKey = QString::number(TEraFixture::kIvanov);
                         d.owner = std::shared_ptr<TEraFixture>(std::move(f));
                         return d;
                     }};

// The rows of one terminal, the terminal left out.
QStringList RowsOf(const QStringList& rows, const QString& drv) {
    QStringList of;
    for (const QString& r : rows) {
        const QStringList p = r.split('/');
        if (p.value(2) == drv)
            of << p.value(0) + '/' + p.value(1) + '/' + p.value(3);
    }
    of.sort();
    return of;
}

// The session's own number on its server, and whether the server still holds it.
QString SessionIdQuery(TestEngine e) {
    switch (e) {
    case TestEngine::Firebird:
        return "SELECT CURRENT_CONNECTION FROM RDB$DATABASE";
    case TestEngine::PostgreSql:
        return "SELECT pg_backend_pid()";
    default:
        return "SELECT CONNECTION_ID()";
    }
}
QString SessionAliveQuery(TestEngine e) {
    switch (e) {
    case TestEngine::Firebird:
        return "SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID=:id";
    case TestEngine::PostgreSql:
        return "SELECT COUNT(*) FROM pg_stat_activity WHERE pid=:id";
    default:
        return "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID=:id";
    }
}

bool WaitFor(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        QThread::msleep(100);
    }
    return true;
}

class RefillTransaction : public ::testing::TestWithParam<TKindCase> {
protected:
    void SetUp() override {
        QString why;
        auto made = GetParam().make(&why);
        if (!made)
            ZV_SKIP_OR_FAIL_NO_SERVER(why);
        db = std::move(*made);
        const TestServer s = TestServerOf(db.engine);
        relay = std::make_unique<test::TTcpRelay>("127.0.0.1", 0, s.host.toStdString(), s.port);
        ASSERT_TRUE(relay->Listening());
    }

    // The kind's own connection, through the relay, with short bounds, hooked.
    TSqlOpener Opener() {
        return [this](SqlConnectParams p) -> std::unique_ptr<SqlSession> {
            const int port = relay->Port();
            if (p.driverName == QLatin1String("FB")) {
                p.database = QStringLiteral("127.0.0.1/%1:%2").arg(port).arg(p.database.section(':', 1));
            } else {
                for (QString& item : p.extra)
                    if (item.startsWith(QLatin1String("Port=")))
                        item = QStringLiteral("Port=%1").arg(port);
            }
            p.commandTimeoutMs = 3000;
            p.answerGraceMs = 2000;
            return std::make_unique<THookedSession>(SqlOpen(p), hooks);
        };
    }

    // An integration object connected to the kind's database(s).
    std::unique_ptr<TZvFaceIntegrationDriver> Connect(TErrorEvents& events, bool hooked = true) {
        auto obj = hooked ? std::make_unique<TZvFaceIntegrationDriver>(db.kind, Opener())
                          : std::make_unique<TZvFaceIntegrationDriver>(db.kind);
        obj->SetOnError(events.Recorder());
        QString msg;
        bool need = false;
        EXPECT_TRUE(obj->CheckBd(db.server, db.database, db.database2, db.user, db.password, msg, need))
            << (events.empty() ? std::string() : events.back().text.toStdString());
        return obj;
    }

    // Installed, the terminal registered, its queue seeded; the queues as they stand then.
    QStringList Prepared(TZvFaceIntegrationDriver& obj) {
        EXPECT_TRUE(obj.BDConfig());
        EXPECT_TRUE(obj.AddDriver(kT1));
        db.seedQueue(kT1);
        return db.queues();
    }

    // What a clean refill leaves for the terminal whose queues were `before`:
    // its pending removals of the main queue, then what a refill queues, and
    // the photo changes that stay (each removal with the creation after it:
    // the seeds queue a removal first).
    QStringList CleanRefill(TZvFaceIntegrationDriver& obj, const QStringList& before) {
        EXPECT_TRUE(obj.SyncDriver(kRef));
        QStringList rows = RowsOf(db.queues(), kRef);
        const QStringList seeded = RowsOf(before, kT1);
        for (const QString& r : seeded) {
            if (r.endsWith("/0") || (r.startsWith("photo/") && seeded.contains(r.chopped(1) + '0')))
                rows << r;
        }
        rows.sort();
        return rows;
    }

    TKindDb db;
    std::unique_ptr<test::TTcpRelay> relay;
    THooks hooks;
};

// ---- the second statement fails ----

enum class TFault { Client, Server };

class RefillFault : public RefillTransaction {};

// The refill's insert fails once its clear ran in the transaction: refused by
// the server (a statement it cannot run) or failed on the client's side. The
// refill reports the failure, and every queue is exactly as it was; the next
// refill gives what a clean one gives.
TEST_P(RefillFault, SecondStatementFailingLeavesTheQueuesAsTheyWere) {
    TErrorEvents events;
    auto obj = Connect(events);
    const QStringList before = Prepared(*obj);
    ASSERT_TRUE(events.empty()) << events.front().text.toStdString();
    ASSERT_FALSE(RowsOf(before, kT1).empty());

    for (const TFault fault : {TFault::Server, TFault::Client}) {
        SCOPED_TRACE(fault == TFault::Server ? "refused by the server" : "failed on the client");
        bool cleared = false;
        hooks.beforeExec = [&](THookedSession&, const QString& sql) {
            cleared = cleared || IsRefillClear(sql);
            if (fault == TFault::Client && IsRefillInsert(sql))
                throw SqlError("injected failure of the refill's insert");
        };
        if (fault == TFault::Server)
            hooks.rewrite = [](const QString& sql) {
                return IsRefillInsert(sql) ? sql + "\nAND no_such_column_zv=1" : sql;
            };
        events.clear();
        EXPECT_FALSE(obj->SyncDriver(kT1));
        EXPECT_TRUE(cleared) << "the fault came before the clear";
        EXPECT_TRUE(OneEvent(events, kSyncError));
        hooks.Clear();
        EXPECT_EQ(db.queues(), before);
    }

    // The connection is still good for the refill that follows.
    events.clear();
    ASSERT_TRUE(obj->SyncDriver(kT1)) << (events.empty() ? std::string() : events.back().text.toStdString());
    EXPECT_EQ(RowsOf(db.queues(), kT1), CleanRefill(*obj, before));
}

// ---- the connection goes silent ----

struct TCut {
    const char* name;
    bool (*at)(const QString&);
};

// The server goes silent before the clear or before the insert reaches it;
// the session gives up and cuts its connection. Whatever the server then gets
// of the refill when it answers again, it commits none of it; a new refill
// afterwards gives exactly what a clean one gives.
TEST_P(RefillTransaction, SilentServerCommitsNothingOfTheRefill) {
    for (const TCut cut : {TCut{"before the clear", IsRefillClear}, TCut{"before the insert", IsRefillInsert}}) {
        SCOPED_TRACE(cut.name);
        TErrorEvents events;
        auto obj = Connect(events);
        const QStringList before = Prepared(*obj);
        ASSERT_TRUE(events.empty()) << events.front().text.toStdString();

        QString sessionId;
        hooks.beforeExec = [&](THookedSession& s, const QString& sql) {
            if (sessionId.isEmpty() && cut.at(sql)) {
                sessionId = SqlToText(s.Inner().exec(SessionIdQuery(db.engine)).rows.at(0).at(0));
                relay->Freeze(true);
            }
        };
        EXPECT_FALSE(obj->SyncDriver(kT1));
        hooks.Clear();
        ASSERT_FALSE(sessionId.isEmpty()) << "the refill never came to the cut";
        EXPECT_TRUE(OneEvent(events, kSyncError));
        EXPECT_EQ(db.queues(), before) << "while the server is silent";

        relay->Freeze(false);
        // The server has had all that was held for it once the session is gone.
        auto watcher = db.openAcs();
        ASSERT_TRUE(WaitFor(
            [&] {
                return SqlToInt64(watcher->exec(SessionAliveQuery(db.engine), {sessionId}).rows.at(0).at(0)) == 0;
            },
            std::chrono::seconds(90)))
            << "the cut session stays on the server";
        watcher.reset();
        EXPECT_EQ(db.queues(), before) << "after the thaw";

        TErrorEvents again;
        auto fresh = Connect(again, false);
        ASSERT_TRUE(fresh->SyncDriver(kT1)) << (again.empty() ? std::string() : again.back().text.toStdString());
        EXPECT_EQ(RowsOf(db.queues(), kT1), CleanRefill(*fresh, before));

        // The next round starts from a queue seeded anew.
        ASSERT_TRUE(fresh->DelDriver(kT1));
        obj.reset();
        fresh.reset();
        for (const QString& r : db.queues())
            ASSERT_FALSE(r.contains('/' + kT1 + '/')) << r.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, RefillFault, ::testing::Values(kSigur, kBast2, kPerco, kEra));

class RefillPhotoQueue : public RefillTransaction {};

// The photo database refuses to give up the rows the refill made redundant
// (a creation alone) after the main refill has committed: the refill is done
// and says so, with a note; those photo changes stay and are handed out once
// more, which leaves the terminal as a refill does.
TEST_P(RefillPhotoQueue, PhotoRowsLeftAfterTheRefillCostADuplicateOnly) {
    TErrorEvents events;
    auto obj = Connect(events);
    const QStringList before = Prepared(*obj);
    ASSERT_TRUE(events.empty()) << events.front().text.toStdString();
    hooks.beforeExec = [](THookedSession&, const QString& sql) {
        if (sql.startsWith("DELETE", Qt::CaseInsensitive) && !IsRefillClear(sql))
            throw SqlError("lock conflict on no wait transaction", 335544345);
    };
    EXPECT_TRUE(obj->SyncDriver(kT1));
    hooks.Clear();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].code, kAcsNoteCode);
    EXPECT_TRUE(events[0].text.contains(kT1)) << events[0].text.toStdString();
    const QStringList after = RowsOf(db.queues(), kT1);
    QStringList expected = CleanRefill(*obj, before);
    for (const QString& r : RowsOf(before, kT1)) {
        if (r.startsWith("photo/") && !expected.contains(r))
            expected << r;
    }
    expected.sort();
    EXPECT_EQ(after, expected);

    TRecordingTerminal terminal;
    EXPECT_TRUE(HoldsWhatRefillGives(*obj, kT1, terminal));
}

INSTANTIATE_TEST_SUITE_P(Era, RefillPhotoQueue, ::testing::Values(kEra));
INSTANTIATE_TEST_SUITE_P(Kinds, RefillTransaction, ::testing::Values(kSigur, kBast2, kPerco, kEra));

// ---- the ACS writes during a refill ----

class RefillBesideAcsWriter : public RefillTransaction {};

// An ACS workstation renames persons in short transactions of two statements
// while slow refills run (each holds its transaction open for seconds after
// its clear and after its insert): no statement of the ACS fails, none waits
// for long, and once the queue drains the terminal holds what a refill gives.
TEST_P(RefillBesideAcsWriter, AcsWritesNeitherWaitNorFail) {
    TErrorEvents events;
    auto obj = Connect(events, false);
    ASSERT_TRUE(obj->BDConfig());
    ASSERT_TRUE(obj->AddDriver(kT1));
    ASSERT_TRUE(events.empty()) << events.front().text.toStdString();

    std::atomic<bool> stop{false};
    std::atomic<long long> longestMs{0};
    std::atomic<int> written{0};
    QStringList failures;
    std::thread writer([&] {
        auto acs = db.openAcs();
        for (int i = 0; !stop; ++i) {
            const auto timed = [&](const std::function<void()>& step) {
                const auto t0 = std::chrono::steady_clock::now();
                step();
                const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - t0)
                                         .count();
                long long seen = longestMs.load();
                while (ms > seen && !longestMs.compare_exchange_weak(seen, ms)) {
                }
            };
            try {
                acs->begin();
                for (const qint64 id : db.renamed) {
                    timed([&] { acs->exec(db.rename, {QStringLiteral("Писатель %1").arg(i), id}); });
                    QThread::msleep(20);
                }
                timed([&] { acs->commit(); });
                ++written;
            } catch (const SqlError& e) {
                failures << e.text();
                try {
                    acs->rollback();
                } catch (const SqlError&) {
                }
            }
            QThread::msleep(10);
        }
    });

    // Slow refills: the transaction stays open for a while after each statement.
    hooks.beforeExec = [](THookedSession&, const QString& sql) {
        if (IsRefillInsert(sql))
            QThread::msleep(2500);
    };
    hooks.beforeCommit = [] { QThread::msleep(2500); };
    TErrorEvents refills;
    auto slow = Connect(refills);
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE(slow->SyncDriver(kT1)) << (refills.empty() ? std::string() : refills.back().text.toStdString());
    hooks.Clear();
    // The writer goes on until it has written after the last refill as well.
    const int writtenBefore = written;
    ASSERT_TRUE(WaitFor([&] { return written > writtenBefore + 3; }, std::chrono::seconds(60)));
    stop = true;
    writer.join();

    EXPECT_TRUE(failures.isEmpty()) << failures.join("\n").toStdString();
    EXPECT_GT(written.load(), 10);
    const std::string engine = TestEngineName(db.engine);
    std::cout << "longest ACS statement during refills on " << engine << ": " << longestMs << " ms over "
              << written << " transactions\n";
    RecordProperty("longest_acs_wait_ms", static_cast<int>(longestMs));
    EXPECT_LT(longestMs, 2000) << "an ACS statement waited on the refill";

    TRecordingTerminal terminal;
    EXPECT_TRUE(HoldsWhatRefillGives(*obj, kT1, terminal));
    EXPECT_FALSE(terminal.empty());
}

INSTANTIATE_TEST_SUITE_P(Engines, RefillBesideAcsWriter, ::testing::Values(kSigur, kBast2, kPerco));

// ---- an ACS transaction held open across a refill ----

class RefillBesideHeldAcsTransaction : public RefillTransaction {};

// How many of `rows` (queue/key/state, one terminal's) are `key` in `state`.
int CountOf(const QStringList& rows, const QString& key, int state) {
    int n = 0;
    for (const QString& r : rows)
        n += r.section('/', 1, 1) == key && r.section('/', 2, 2) == QString::number(state);
    return n;
}

// An ACS transaction that changed a queued person stays open across the
// refill (an operator's edit form), while another ACS session keeps writing:
// the refill completes while that transaction is still open, so it waited
// for none of its rows; no ACS write fails or waits long; the rows the held
// transaction queued, which the refill's read could not see, are neither
// cleared nor lost and stand in the queue once it commits; drained, the
// terminal holds what a refill gives, the held change with it.
TEST_P(RefillBesideHeldAcsTransaction, RefillCompletesWhileItIsOpenAndItsChangeStaysQueued) {
    TErrorEvents events;
    auto obj = Connect(events);
    ASSERT_TRUE(obj->BDConfig());
    ASSERT_TRUE(obj->AddDriver(kT1));
    TRecordingTerminal terminal;
    ASSERT_TRUE(obj->SyncDriver(kT1));
    ASSERT_TRUE(DrainInto(*obj, kT1, terminal));
    ASSERT_TRUE(events.empty()) << events.front().text.toStdString();

    auto held = db.openAcs();
    auto other = db.openAcs();
    QStringList whileHeld;
    const THeldStepRun run = RunWhileAnAcsTransactionIsHeld(
        *held,
        [&](SqlSession& s) {
            s.exec(db.rename, {QStringLiteral("Правка формы"), db.renamed[0]});
            // A change committed after it: the held rows lie among rows the refill clears.
            other->exec(db.rename, {QStringLiteral("Сосед"), db.renamed[1]});
        },
        *other,
        [&](SqlSession& s, int n) { s.exec(db.rename, {QStringLiteral("Писатель %1").arg(n), db.renamed[1]}); },
        [&] {
            const bool done = obj->SyncDriver(kT1);
            whileHeld = RowsOf(db.queues(), kT1);
            return done;
        });
    ExpectTheAcsYieldedTo(run, std::string("refill on ") + TestEngineName(db.engine));
    EXPECT_TRUE(run.firstResult) << "the refill waited for the held transaction: "
                                 << (events.empty() ? std::string() : events.back().text.toStdString());
    EXPECT_TRUE(events.empty()) << events.front().text.toStdString();

    // The held renewal (a removal, then a creation) is queued beside the
    // refill's creation once it commits.
    const QStringList committed = RowsOf(db.queues(), kT1);
    const QString key = db.renamedKey;
    EXPECT_EQ(CountOf(whileHeld, key, 0), 0) << whileHeld.join(' ').toStdString();
    EXPECT_EQ(CountOf(committed, key, 0), 1) << committed.join(' ').toStdString();
    EXPECT_EQ(CountOf(committed, key, 1), CountOf(whileHeld, key, 1) + 1) << committed.join(' ').toStdString();

    EXPECT_TRUE(HoldsWhatRefillGives(*obj, kT1, terminal));
    EXPECT_TRUE(std::any_of(terminal.begin(), terminal.end(), [](const auto& p) {
        return p.second.shortFio.startsWith(QStringLiteral("Правка формы"));
    })) << "the held change did not reach the terminal";
}

INSTANTIATE_TEST_SUITE_P(Engines, RefillBesideHeldAcsTransaction,
                         ::testing::Values(kSigur, kSigurLc, kBast2, kPerco, kEra));

// ---- a refill longer than the command time-out ----

class RefillPastTheCommandTimeOut : public RefillTransaction {};

// The server needs longer for the refill's read than the command time-out (3 s
// here): the refill has the long bound on the server as well as in our wait,
// and completes. The statements after it have the command time-out again: the
// server ends one that runs past it, and the error says the server did.
TEST_P(RefillPastTheCommandTimeOut, CompletesUnderTheLongBoundOnTheServer) {
    hooks.longBoundMs = 20000;  // 18 s on the server
    TErrorEvents events;
    auto obj = Connect(events);
    const QStringList before = Prepared(*obj);
    ASSERT_TRUE(events.empty()) << events.front().text.toStdString();

    hooks.rewrite = [&](const QString& sql) { return IsRefillInsert(sql) ? sql + "\nAND " + db.delay : sql; };
    EXPECT_TRUE(obj->SyncDriver(kT1)) << (events.empty() ? std::string() : events.back().text.toStdString());
    hooks.rewrite = nullptr;
    EXPECT_EQ(RowsOf(db.queues(), kT1), CleanRefill(*obj, before));

    hooks.rewrite = [&](const QString& sql) {
        return sql.contains("_Driver", Qt::CaseInsensitive) && sql.startsWith("SELECT", Qt::CaseInsensitive)
                   ? sql + "\nWHERE " + db.delay
                   : sql;
    };
    events.clear();
    QStringList drivers;
    EXPECT_FALSE(obj->GetDrivers(drivers));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events[0].text.contains(QStringLiteral("Сервер БД 127.0.0.1:%1 прервал запрос по своему ограничению "
                                                       "времени (3 с)")
                                            .arg(relay->Port())))
        << events[0].text.toStdString();
    hooks.rewrite = nullptr;
    EXPECT_TRUE(obj->GetDrivers(drivers)) << "the connection stays";
}

INSTANTIATE_TEST_SUITE_P(Engines, RefillPastTheCommandTimeOut, ::testing::Values(kSigur, kBast2));

// ---- two databases ----

// A photo change queued in the photo database (a removal, then a creation)
// before a refill that wipes the terminal ("Синхронизировать") or does not
// ("Обновить"): the refill keeps the pair whole, since its rows reach the
// terminal after the refill's own. A photo replaced costs a second upload; a
// photo deleted or moved to another person takes the face off the terminal
// that was not wiped. Drained, the terminal holds what a refill gives.
struct TPhotoChange {
    const char* name;
    std::function<void(TEraFixture&)> change;
    bool wiped;
    bool heldAfter;  // Ivanov on the terminal once drained
};

void PrintTo(const TPhotoChange& c, std::ostream* os) {
    *os << c.name;
}

class RefillEra : public ::testing::TestWithParam<TPhotoChange> {};

TEST_P(RefillEra, PendingPhotoChangeReachesTheTerminalAfterTheRefill) {
    ZV_FIXTURE_DB(db, TEraFixture, true);
    TErrorEvents events;
    TZvFaceIntegrationDriver obj(TFdDriverType::FdEra);
    obj.SetOnError(events.Recorder());
    QString msg;
    bool need = false;
    ASSERT_TRUE(obj.CheckBd(db.Main().Server(), db.Main().Database(), db.Photo().Database(), db.Main().UserName(),
                            db.Main().Password(), msg, need));
    ASSERT_TRUE(obj.BDConfig());
    ASSERT_TRUE(obj.AddDriver(kT1));
    TRecordingTerminal terminal;
    ASSERT_TRUE(obj.SyncDriver(kT1));
    ASSERT_TRUE(DrainInto(obj, kT1, terminal));
    const QString ivanov = QString::number(TEraFixture::kIvanov);
    ASSERT_EQ(terminal.count(ivanov), 1u);

    GetParam().change(db);
    const std::vector<TFbQueueRow> pending = db.PhotoQueue(kT1);
    ASSERT_FALSE(pending.empty());
    if (GetParam().wiped)
        terminal.clear();
    ASSERT_TRUE(obj.SyncDriver(kT1));
    EXPECT_EQ(db.PhotoQueue(kT1), pending) << "the pair stays whole";
    EXPECT_TRUE(HoldsWhatRefillGives(obj, kT1, terminal));
    EXPECT_EQ(terminal.count(ivanov), GetParam().heldAfter ? 1u : 0u);
    EXPECT_TRUE(events.empty()) << events.front().text.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    PhotoChanges, RefillEra,
    ::testing::Values(
        TPhotoChange{"ReplacedThenSynchronised", [](TEraFixture& db) { db.UpdatePhoto(TEraFixture::kIvanov, TPercoFixture::Portrait(77)); }, true, true},
        TPhotoChange{"ReplacedThenRefilled", [](TEraFixture& db) { db.UpdatePhoto(TEraFixture::kIvanov, TPercoFixture::Portrait(77)); }, false, true},
        TPhotoChange{"DeletedThenSynchronised", [](TEraFixture& db) { db.DeletePhoto(TEraFixture::kIvanov); }, true, false},
        TPhotoChange{"DeletedThenRefilled", [](TEraFixture& db) { db.DeletePhoto(TEraFixture::kIvanov); }, false, false},
        TPhotoChange{"MovedToAnotherThenRefilled",
                     [](TEraFixture& db) {
                         db.Photo().Exec(QStringLiteral("UPDATE \"UPH\" SET \"USERID\"=%1 WHERE \"USERID\"=%2")
                                             .arg(TEraFixture::kNoPhoto)
                                             .arg(TEraFixture::kIvanov));
                     },
                     false, false}),
    [](const ::testing::TestParamInfo<TPhotoChange>& i) { return std::string(i.param.name); });

}  // namespace
