// The worker's handling of each kind of queued change against a simulated
// terminal, on a queue scripted row by row (kinds of rows a real ACS schema
// cannot hold are among them); and how its thread paces, stops and reconnects.
#include "AppTestSupport.h"
#include "FakeSqlSession.h"
#include "AcsDriverRegistry.h"
#include "Logger.h"
#include "OwedRefills.h"
#include "RawTcpPeer.h"
#include "SyncWorker.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QSignalSpy>

#include <condition_variable>
#include <deque>
#include <future>
#include <map>

using namespace zv;
using zv::test::WaitUntil;

namespace {

// The driver type whose factory the fixture overrides, so each integration built from these
// settings gets a TScriptedDrv.
constexpr auto kKind = TFdDriverType::FdItv;
// The address of the simulated terminal that SetUp creates with TerminalAt(21).
const QString kIp = QStringLiteral("127.0.0.21");

// One queued change: state 1 is a creation and 0 a removal, as the tests use them; -2 and 7 appear
// only in the test of skipped and unknown states.
struct TRow {
    QString key;
    int state = 1;
    QString fio;
    QString card;
    QByteArray photo;
};

// The queue of every terminal and the database's state, shared by every
// driver object the integration objects create.
struct TQueueScript {
    // Guards every field below; the driver methods and the opener take it, and the opener also
    // waits on openHeld with it.
    std::mutex lock;
    // Each terminal's queue; ProcessGetRec reports its front without taking it, and only
    // ProcessDelRec pops it.
    std::map<QString, std::deque<TRow>> rows;
    std::vector<TRow> removed;
    bool down = false;         // ProcessGetRec fails
    bool refuseOpen = false;   // a new connection fails
    bool holdOpen = false;     // a new connection waits until this is cleared
    bool refuseRefill = false;  // SyncDriver fails, the connection standing
    // Counts SyncDriver calls per terminal, counted before refuseRefill throws, so refused refills
    // are counted too.
    std::map<QString, int> refills;
    // The opener notifies on each entry and waits here while holdOpen is set; whoever clears
    // holdOpen must notify afterwards.
    std::condition_variable openHeld;
    // Counts every opener call, including those that then throw because refuseOpen is set.
    int opened = 0;

    void Add(const QString& ip, TRow r) {
        std::lock_guard g(lock);
        rows[ip].push_back(std::move(r));
    }
    // operator[] creates an empty queue for an unknown address, so such an address reads as 0.
    size_t Left(const QString& ip) {
        std::lock_guard g(lock);
        return rows[ip].size();
    }
};

// Stands in for the ACS database: every answer comes from the shared TQueueScript, which lets the
// tests set queues and failures row by row.
class TScriptedDrv : public TZvAcsDriver {
public:
    TScriptedDrv(SqlSession& s, TQueueScript& q) : TZvAcsDriver(s, {}), q_(q) {}

    // Always succeeds; its message becomes the status text that the reconnection test expects as
    // the last one sent.
    bool CheckBd(QString& msg, bool& NeedConf) override {
        msg = QStringLiteral("Акт. сотр. с ключом 3");
        NeedConf = false;
        return true;
    }
    // Throws while `down` is set, as a lost connection would; an empty queue reports State -1,
    // otherwise it copies the front row and leaves it in place.
    bool ProcessGetRec(const QString& Drv, QString& AcsKey, int& State, QString& SHORT_FIO, QString& IDENTIFIER,
                       QByteArray& PORTRET) override {
        std::lock_guard g(q_.lock);
        if (q_.down)
            throw SqlError("connection lost", 335544721);
        auto& queue = q_.rows[Drv];
        if (queue.empty()) {
            State = -1;
            return true;
        }
        const TRow& r = queue.front();
        AcsKey = r.key;
        State = r.state;
        SHORT_FIO = r.fio;
        IDENTIFIER = r.card;
        PORTRET = r.photo;
        return true;
    }
    // Each call is counted first; while refuseRefill is set it then throws with a permission
    // error, but the connection itself stays usable.
    bool SyncDriver(const QString& Drv) override {
        std::lock_guard g(q_.lock);
        ++q_.refills[Drv];
        if (q_.refuseRefill)
            throw SqlError(QStringLiteral("permission denied for relation person"), 42501);
        return true;
    }
    // Moves the front row into `removed`, where the tests check which rows were taken; on an empty
    // queue it does nothing and still succeeds.
    bool ProcessDelRec(const QString& Drv) override {
        std::lock_guard g(q_.lock);
        auto& queue = q_.rows[Drv];
        if (!queue.empty()) {
            q_.removed.push_back(queue.front());
            queue.pop_front();
        }
        return true;
    }

private:
    TQueueScript& q_;
};

// A single-colour JPEG at quality 85; the tests pass large sizes such as 1600×1200 to check that
// faces are shrunk.
QByteArray Jpeg(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(QColor(120, 90, 60));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 85);
    return bytes;
}

class SyncWorkerTest : public ::testing::Test {
protected:
    // Members are initialised in declaration order, so tmp and script exist before the override's
    // lambda and the log path use them, and the override is in place before any integration is
    // built.
    SyncWorkerTest()
        : override_(kKind,
                    [this](SqlSession& s, SqlSession*) { return std::make_unique<TScriptedDrv>(s, script); }),
          log(tmp.path() + "/Logs"),
          worker(integration, log, Opener()) {}

    // Zero pauses let the direct Process calls run without waits; integration.Set puts a checked
    // connection in place before any test code runs.
    void SetUp() override {
        terminal = test::TerminalAt(21);
        ASSERT_TRUE(terminal);
        settings.DriverType = kKind;
        worker.SetReconnectSettings(settings);
        worker.SetTermPass("90817263");
        worker.SetPauses({0, 0, 0});
        integration.Set(Connected());
        // As the worker's own client: photos are prepared for upload.
        client.SetCheckPhoto(true);
        // Client errors go to the process log, whose last line the tests read for the ": -1 "
        // entries.
        client.SetOnError([this](const QString& ip, const QString& code, const QString& text) {
            log.LogProcessError(ip, code, text);
        });
    }

    // Each call counts itself, wakes waiters, blocks while holdOpen is set (the wait releases
    // script.lock), and then throws if refuseOpen is set; otherwise it returns a fake session.
    TSqlOpener Opener() {
        return [this](const SqlConnectParams&) -> std::unique_ptr<SqlSession> {
            std::unique_lock g(script.lock);
            ++script.opened;
            script.openHeld.notify_all();
            script.openHeld.wait(g, [this] { return !script.holdOpen; });
            if (script.refuseOpen)
                throw SqlError("connection refused", 335544721);
            return std::make_unique<zv::testing::FakeSqlSession>();
        };
    }

    // Builds the integration through the settings, and so through the overridden factory, with
    // database errors going to the error log; CheckBd must succeed here.
    std::shared_ptr<TZvFaceIntegrationDriver> Connected() {
        auto integr = settings.NewIntegration(
            [this](const QString& ip, const QString& code, const QString& text) { log.LogDbError(ip, code, text); },
            Opener());
        QString msg;
        bool need = false;
        EXPECT_TRUE(settings.CheckBd(*integr, msg, need));
        return integr;
    }

    // One step for kIp through the fixture's client, returning the worker's result code.
    std::uint8_t Process() { return worker.ProcessDriverRec(kIp, client); }

    // One case of a table: a well-behaved terminal, then the case's own setting.
    void StartCase(const std::function<void(sim::TerminalSim&)>& arrange) {
        // Brings the terminal back to a well-behaved state with no answers and no request history,
        // so RequestCount and LastRequest cover this case alone.
        terminal->SetFault(sim::SimFault::None);
        terminal->ClearAnswers();
        terminal->ClearRequests();
        // Rows left in the queue are cleared by each test loop at the end of its case, not here.
        script.removed.clear();
        if (arrange)
            arrange(*terminal);
    }

    QTemporaryDir tmp;
    TQueueScript script;
    TAcsDriverRegistry::TOverride override_;
    TLogger log;
    TSharedIntegration integration;
    TIntegrationSettings settings;
    TSyncWorker worker;
    // The client uses the same timeout as the worker's own client.
    TZvFaceDriver client{TSyncWorker::kClientTimeoutMs};
    std::unique_ptr<sim::TerminalSim> terminal;
};

// The cases show that dashes and braces are dropped and everything else is kept, spaces included:
// "{-}" gives an empty id and "-1" gives "1".
TEST(SyncWorkerKey, PersonIdIsTheKeyWithoutDashesAndBraces) {
    const std::pair<const char*, const char*> cases[] = {
        {"{6F9619FF-8B86-D011-B42D-00C04FC964FF}", "6F9619FF8B86D011B42D00C04FC964FF"},
        {"12345", "12345"},
        {"-1", "1"},
        {"{-}", ""},
        {"", ""},
        {" a-b ", " ab "},
    };
    for (const auto& [key, id] : cases)
        EXPECT_EQ(TSyncWorker::KeyToPersonId(key), id) << key;
}

// A removal takes its row (result 0) even when the terminal refuses it or the id is empty; only an
// unreachable terminal returns 4 and leaves the row.
TEST_F(SyncWorkerTest, RemovalsDeleteOnTheTerminalAndLeaveTheQueueOnlyWhenTaken) {
    struct Case {
        const char* name;
        QString key;
        std::function<void(sim::TerminalSim&)> arrange;
        std::uint8_t result;
        bool rowRemoved;
        const char* deletedId;  // nullptr: nothing may reach the terminal
    };
    const Case cases[] = {
        {"guid key", "{AB-CD}", [](auto& t) { t.AddPerson("ABCD", "Петров П."); }, 0, true, "ABCD"},
        {"empty key", "", nullptr, 0, true, nullptr},
        {"key of separators only", "{-}", nullptr, 0, true, nullptr},
        {"minus one", "-1", [](auto& t) { t.AddPerson("1", "Один"); }, 0, true, "1"},
        {"refused by the terminal", "77", [](auto& t) { t.SetErrorCode("/person/delete", "LAN_EXP-3009"); }, 0,
         true, "77"},
        {"terminal unreachable", "78", [](auto& t) { t.SetFault(sim::SimFault::Refuse); }, 4, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartCase(c.arrange);
        // State 0 makes the row a removal.
        script.Add(kIp, {c.key, 0});
        EXPECT_EQ(Process(), c.result);
        EXPECT_EQ(script.removed.size(), c.rowRemoved ? 1u : 0u);
        if (c.deletedId) {
            ASSERT_EQ(terminal->RequestCount(), 1u);
            EXPECT_EQ(terminal->LastRequest()->path, "/person/delete");
            EXPECT_EQ(terminal->LastRequest()->param("id"), c.deletedId);
            EXPECT_FALSE(terminal->HasPerson(c.deletedId));
        } else {
            EXPECT_EQ(terminal->RequestCount(), 0u);
        }
        // Clears the queue so that a row kept by this case, such as the unreachable one, is not
        // carried into the next case.
        script.rows[kIp].clear();
    }
}

// A creation is followed by a face upload. A refused face gets the person deleted and the row
// taken; an unreachable face leaves both the person and the row. A person already there is deleted
// while the row stays for the next call.
TEST_F(SyncWorkerTest, CreationsFollowTheTerminalsAnswers) {
    const QByteArray photo = Jpeg(1600, 1200);
    struct Case {
        const char* name;
        TRow row;
        std::function<void(sim::TerminalSim&)> arrange;
        std::uint8_t result;
        bool rowRemoved;
        bool personAfter;  // the person (id from the key) is on the terminal afterwards
    };
    const Case cases[] = {
        {"created with its face", {"{1A-2B}", 1, "Иванов И.", "123456", photo}, nullptr, 0, true, true},
        {"terminal unreachable", {"20", 1, "Сидоров С.", "1", photo},
         [](auto& t) { t.SetFault(sim::SimFault::Refuse); }, 4, false, false},
        {"face refused: the person goes again", {"21", 1, "Орлов О.", "2", photo},
         [](auto& t) { t.SetErrorCode("/face", "LAN_EXP-4010"); }, 0, true, false},
        {"face unreachable: the row stays", {"22", 1, "Белов Б.", "3", photo},
         [](auto& t) { t.SetFault(sim::SimFault::Http500, "/face"); }, 4, false, true},
        {"creation refused", {"23", 1, "Зуев З.", "4", photo},
         [](auto& t) { t.SetErrorCode("/person/create", "LAN_EXP-3004"); }, 0, true, false},
        {"already there: deleted, the row stays", {"24", 1, "Новиков Н.", "5", photo},
         [](auto& t) { t.AddPerson("24", "Старое имя"); }, 0, false, false},
        {"already there under an empty id: the row goes", {"{}", 1, "Пустой", "6", photo},
         [](auto& t) { t.SetErrorCode("/person/create", "LAN_EXP-3005"); }, 0, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartCase(c.arrange);
        script.Add(kIp, c.row);
        EXPECT_EQ(Process(), c.result);
        EXPECT_EQ(script.removed.size(), c.rowRemoved ? 1u : 0u);
        // The id is derived the same way the worker derives it, e.g. "{1A-2B}" gives "1A2B".
        const std::string id = TSyncWorker::KeyToPersonId(c.row.key).toStdString();
        EXPECT_EQ(terminal->HasPerson(id), c.personAfter);
        script.rows[kIp].clear();
    }

    // The first case in full: id, name, card and a face shrunk to 1400 pixels.
    const auto person = terminal->Person("1A2B");
    ASSERT_TRUE(person);
    EXPECT_EQ((*person)["name"], "Иванов И.");
    EXPECT_EQ((*person)["idcardNum"], "123456");
    const auto faces = terminal->Faces("1A2B");
    ASSERT_EQ(faces.size(), 1u);
    const QImage face = QImage::fromData(QByteArray::fromStdString(faces[0]));
    // 1600×1200 scaled to 1400 pixels wide keeps the aspect ratio: 1200 × 1400 / 1600 = 1050.
    EXPECT_EQ(face.size(), QSize(1400, 1050));
}

// A web page or an empty 503 in place of the terminal's verdict says nothing
// about the change: the row stays, the log says what came back, and the change
// arrives once the terminal answers again.
TEST_F(SyncWorkerTest, AnswersThatAreNoVerdictKeepTheRowUntilTheTerminalAnswers) {
    // `path` is the request given a raw answer of `status` and `body`; `logged` is the text
    // expected after ": -1 " on the last line of the process log.
    struct Case {
        const char* name;
        TRow row;
        std::string path;
        int status;
        std::string body;
        const char* logged;
    };
    const std::string page = "<html><body><h1>502 Bad Gateway</h1></body></html>";
    const Case cases[] = {
        {"creation: web page", {"101", 1, "Лебедев Л.", "11", Jpeg(640, 480)}, "/person/create", 200, page,
         "HTTP 200: <html><body><h1>502 Bad Gateway</h1></body></html> [ Лебедев Л. ]"},
        {"creation: empty 503", {"102", 1, "Гусев Г.", "12", Jpeg(640, 480)}, "/person/create", 503, "",
         "HTTP 503 (empty answer) [ Гусев Г. ]"},
        {"face: empty 503", {"103", 1, "Уткин У.", "13", Jpeg(640, 480)}, "/face", 503, "",
         "HTTP 503 (empty answer) [ Уткин У. ]"},
        {"removal: web page", {"104", 0}, "/person/delete", 404, page, "HTTP 404: <html>"},
        {"removal: empty 503", {"105", 0}, "/person/delete", 503, "", "HTTP 503 (empty answer)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartCase([&](sim::TerminalSim& t) {
            // A removal needs the person to be present, so only the raw answer stands between the
            // worker and success.
            if (c.row.state == 0)
                t.AddPerson(c.row.key.toStdString(), "Удаляемый");
            t.SetRawAnswer(c.path, c.status, c.body);
        });
        script.Add(kIp, c.row);
        // A raw answer is no verdict: the worker reports RecTerminalLater and the row stays
        // queued.
        EXPECT_EQ(Process(), TSyncWorker::RecTerminalLater);
        EXPECT_EQ(script.Left(kIp), 1u);
        const QString logText = test::ReadText(log.ProcessLogFile());
        const QString lastLine = logText.trimmed().split(u'\n').last();
        EXPECT_TRUE(lastLine.contains(QStringLiteral(": -1 ") + QString::fromUtf8(c.logged)))
            << lastLine.toStdString();
        EXPECT_FALSE(logText.contains("No errors"));

        terminal->ClearAnswers();
        // Once the answers are cleared, at most three calls are made, each of which must report
        // RecApplied, and the queue must be empty after them.
        for (int i = 0; i < 3 && script.Left(kIp) > 0; ++i)
            EXPECT_EQ(Process(), TSyncWorker::RecApplied);
        EXPECT_EQ(script.Left(kIp), 0u);
        const std::string id = c.row.key.toStdString();
        // After a creation the person is present with one face; after a removal it is gone.
        EXPECT_EQ(terminal->HasPerson(id), c.row.state == 1);
        if (c.row.state == 1)
            EXPECT_EQ(terminal->Faces(id).size(), 1u);
    }
}

// Terminals whose answers cannot be read: nested without end (closed or not),
// or a header block without end. None is a verdict, so the row stays for the
// next pass, and reading them takes little memory.
TEST_F(SyncWorkerTest, UnreadableAnswersKeepTheRowAndTakeLittleMemory) {
    using zv::test::TRawTcpPeer;
    // Bodies of 4 MiB; the peak memory growth while reading one answer must stay below 16 times
    // that.
    constexpr size_t kBytes = 4 * 1024 * 1024;
    // Every body is sent with a correct Content-Length, so only its content makes it unreadable.
    const auto answer = [](const std::string& body) {
        return TRawTcpPeer::Trickle("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                                        body,
                                    {}, body.size() + 100);
    };
    struct Case {
        const char* name;
        TRawTcpPeer::Handler peer;
        TRow row;
    };
    const Case cases[] = {
        {"creation: deep but complete",
         answer(R"({"success":true,"data":)" + std::string(kBytes / 2, '[') + std::string(kBytes / 2, ']') + "}"),
         {"201", 1, "Орлов О.", "21", Jpeg(640, 480)}},
        {"creation: unclosed", answer(std::string(kBytes, '[')), {"202", 1, "Соколов С.", "22", Jpeg(640, 480)}},
        {"removal: unclosed objects",
         [&] {
             std::string body;
             while (body.size() < kBytes)
                 body += R"({"a":)";
             return answer(body);
         }(),
         {"203", 0}},
        {"removal: endless header lines", TRawTcpPeer::Endless("HTTP/1.1 200 OK\r\n", "X-A: b\r\n"), {"204", 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TRawTcpPeer peer(c.peer);
        // The address carries the raw peer's port, so the client talks to that peer; a new peer
        // and port per case also means a separate queue per case.
        const QString ip = QStringLiteral("127.0.0.1:%1").arg(peer.Port());
        script.Add(ip, c.row);
        // The peak resident size is compared before and after, so any large buffer built while
        // reading the answer shows up.
        const long long peakBefore = zv::test::PeakRssBytes();
        EXPECT_EQ(worker.ProcessDriverRec(ip, client), TSyncWorker::RecTerminalLater);
        EXPECT_LT(zv::test::PeakRssBytes() - peakBefore, 16 * (long long)kBytes);
        EXPECT_EQ(script.Left(ip), 1u);
        EXPECT_TRUE(script.removed.empty());
        const QString lastLine = test::ReadText(log.ProcessLogFile()).trimmed().split(u'\n').last();
        EXPECT_TRUE(lastLine.contains(QStringLiteral(": -1 "))) << lastLine.toStdString();
        script.removed.clear();
    }
}

// A verdict without a length, still open when the deadline cuts it: whole as
// JSON, yet the terminal never finished its answer. The row stays.
TEST_F(SyncWorkerTest, AVerdictCutAtTheDeadlineKeepsTheRow) {
    using zv::test::TRawTcpPeer;
    // The verdict is complete JSON, but the head has no Content-Length, so only the end of the
    // connection could end the body, and the trailing spaces keep it open.
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n";
    const std::string verdict = R"({"code":"LAN_SUS-0","success":true,"result":1})";
    TRawTcpPeer peer(TRawTcpPeer::Trickle(head + verdict + std::string(100, ' '), std::chrono::milliseconds(100),
                                          head.size() + verdict.size()));
    const QString ip = QStringLiteral("127.0.0.1:%1").arg(peer.Port());
    // A 400 ms client, so its deadline falls while the answer is still being trickled.
    TZvFaceDriver quick(400);
    quick.SetOnError([this](const QString& at, const QString& code, const QString& text) {
        log.LogProcessError(at, code, text);
    });
    script.Add(ip, {"301", 0});
    EXPECT_EQ(worker.ProcessDriverRec(ip, quick), TSyncWorker::RecTerminalLater);
    EXPECT_EQ(script.Left(ip), 1u);
    EXPECT_TRUE(script.removed.empty());
}

// After a refill, the refill's creation and a trigger's creation of the same
// person both reach the terminal: the second replaces the person, and no
// error line makes a fault of it.
TEST_F(SyncWorkerTest, ExistingPersonIsRecreatedWithTheNewDataOnTheNextCall) {
    // The person is already on the terminal under the row's id, with another name and card.
    terminal->AddPerson("31", "Старое имя", "999");
    // The creation has an empty short name, so the name check below shows what the terminal falls
    // back to.
    script.Add(kIp, {"31", 1, "", "1001", Jpeg(640, 480)});
    // The first call only deletes the old person and returns 0 while keeping the row; the second
    // call creates the person anew.
    EXPECT_EQ(Process(), 0);
    EXPECT_FALSE(terminal->HasPerson("31"));
    EXPECT_EQ(script.Left(kIp), 1u);
    EXPECT_EQ(Process(), 0);
    EXPECT_EQ(script.Left(kIp), 0u);
    EXPECT_FALSE(test::ReadText(log.ProcessLogFile()).contains("LAN_EXP-3005"));
    const auto person = terminal->Person("31");
    ASSERT_TRUE(person);
    // Without a short name the terminal shows the raw key.
    EXPECT_EQ((*person)["name"], "31");
    EXPECT_EQ((*person)["idcardNum"], "1001");
}

// A client preset with code "-1" must not be read as unreachable; the terminal's real refusal
// LAN_EXP-3004 decides, so the result is 0 and the row is taken.
TEST_F(SyncWorkerTest, AStaleErrorCodeNeverDecidesAboutARow) {
    // A client whose failures leave no code of their own: what an earlier
    // call left behind must not read as "terminal unreachable".
    TZvFaceDriver quiet(TSyncWorker::kClientTimeoutMs);
    quiet.SetLastErrCode("-1");
    terminal->SetErrorCode("/person/create", "LAN_EXP-3004");
    script.Add(kIp, {"41", 1, "Ким К.", "7", Jpeg(640, 480)});
    EXPECT_EQ(worker.ProcessDriverRec(kIp, quiet), 0);
    EXPECT_EQ(script.Left(kIp), 0u);
}

// Empty queue gives RecNothing; state -2 is applied without any request; an unknown state 7 is
// neither sent nor counted as work; while `down` is set the result is RecDbFailure.
TEST_F(SyncWorkerTest, NothingQueuedSkippedAndUnknownStates) {
    EXPECT_EQ(Process(), TSyncWorker::RecNothing);
    script.Add(kIp, {"51", -2});
    EXPECT_EQ(Process(), TSyncWorker::RecApplied);
    script.rows[kIp].clear();
    // A state no trigger writes is no work: it must not keep the passes going.
    script.Add(kIp, {"52", 7});
    EXPECT_EQ(Process(), TSyncWorker::RecNothing);
    EXPECT_EQ(terminal->RequestCount(), 0u);
    script.down = true;
    EXPECT_EQ(Process(), TSyncWorker::RecDbFailure);
}

// A terminal that never answers holds only its own place: meanwhile the others
// get every change, each terminal's in its queue order.
TEST_F(SyncWorkerTest, TerminalsAreServedSideBySideEachInItsQueueOrder) {
    const QString kSecond = QStringLiteral("127.0.0.22");
    const QString kDead = QStringLiteral("127.0.0.23");
    auto second = test::TerminalAt(22);
    auto dead = test::TerminalAt(23);
    ASSERT_TRUE(second && dead);
    dead->SetFault(sim::SimFault::NeverAnswer);
    // The list also holds an empty entry; the dead terminal comes first, so any serial waiting on
    // it would hold up the others.
    worker.SetTerminals({kDead, kIp, "", kSecond});
    worker.SetPauses({5, 1, 1});
    const QByteArray photo = Jpeg(320, 240);
    // Each terminal gets creations 60 to 63 and then a removal of 60, five rows in all.
    for (const QString& ip : {kDead, kIp, kSecond}) {
        for (int i = 0; i < 4; ++i)
            script.Add(ip, {QString::number(60 + i), 1, "Ф", "1", photo});
        script.Add(ip, {"60", 0});
    }
    worker.Start();
    ASSERT_TRUE(WaitUntil([&] { return script.Left(kIp) == 0 && script.Left(kSecond) == 0; }));
    // The others were served while it still held its first request: no time-out is logged yet.
    EXPECT_FALSE(test::ReadText(log.ProcessLogFile()).contains(kDead + ":8090"));
    // The dead terminal got only its first request, which is still open, and all five of its rows
    // are left.
    EXPECT_EQ(dead->RequestCount(), 1u);
    EXPECT_EQ(script.Left(kDead), 5u);
    worker.StopAndJoin();

    for (const sim::TerminalSim* t : {terminal.get(), second.get()}) {
        // Nine requests in queue order: four creations each followed by its face, then the
        // removal, which leaves 3 persons with 3 faces.
        EXPECT_EQ(test::PersonSteps(*t), (std::vector<std::string>{"create 60", "face 60", "create 61", "face 61",
                                                                   "create 62", "face 62", "create 63", "face 63",
                                                                   "delete 60"}));
        EXPECT_EQ(t->RequestCount(), 9u);
        EXPECT_EQ(t->PersonCount(), 3u);
        EXPECT_EQ(t->FaceCount(), 3u);
    }
}

TEST_F(SyncWorkerTest, DatabaseFailureReconnectsWithANewObject) {
    worker.SetTerminals({kIp});
    worker.SetPauses({1, 1, 1});
    QSignalSpy db(&worker, &TSyncWorker::DatabaseIndicator);
    QSignalSpy status(&worker, &TSyncWorker::StatusText);
    const auto before = integration.Get();
    // Failing reads and refused openings are switched together, so a reconnection attempt fails
    // too for as long as the database is down.
    const auto setDatabase = [&](bool up) {
        std::lock_guard g(script.lock);
        script.down = !up;
        script.refuseOpen = !up;
    };
    const auto opened = [&] {
        std::lock_guard g(script.lock);
        return script.opened;
    };
    setDatabase(false);
    const int openedBefore = opened();
    worker.Start();
    // At least two openings after the failure show that a refused reconnection is tried again.
    ASSERT_TRUE(WaitUntil([&] { return opened() >= openedBefore + 2; }));
    // A failed reconnection leaves an object without a driver in place, whose
    // next call fails at once and brings the next attempt.
    const auto failed = integration.Get();
    EXPECT_NE(failed, before);
    EXPECT_FALSE(failed->HasDriver());

    setDatabase(true);
    terminal->AddPerson("81", "Х");
    script.Add(kIp, {"81", 0});
    ASSERT_TRUE(WaitUntil([&] { return script.Left(kIp) == 0; }));
    EXPECT_FALSE(terminal->HasPerson("81"));
    EXPECT_TRUE(integration.Get()->HasDriver());
    worker.StopAndJoin();

    // The status shows "Ошибка" first and ends with CheckBd's message; the database indicator goes
    // from false to true.
    ASSERT_GE(status.size(), 2);
    EXPECT_EQ(status[0][0].toString(), "Ошибка");
    EXPECT_EQ(status.last()[0].toString(), "Акт. сотр. с ключом 3");
    ASSERT_GE(db.size(), 2);
    EXPECT_FALSE(db[0][0].toBool());
    EXPECT_TRUE(db.last()[0].toBool());
    EXPECT_TRUE(test::ReadText(log.ErrorLogFile()).contains("Переподключение к базе"));
}

// A refill owed to one terminal that the database refuses (its connection
// standing) holds that terminal alone: the other is served, nothing
// reconnects, the refill is asked for again later each time, and said once.
TEST_F(SyncWorkerTest, ARefusedOwedRefillHoldsOnlyItsTerminal) {
    const QString kOther = QStringLiteral("127.0.0.22");
    auto other = test::TerminalAt(22);
    ASSERT_TRUE(other);
    // The record names kIp as owed a refill before TOwedRefills reads the file, so the worker
    // starts out owing it.
    QFile record(TOwedRefills::FileIn(tmp.path()));
    ASSERT_TRUE(record.open(QIODevice::WriteOnly));
    record.write(("{\"" + kIp + "\":\"refill\"}").toUtf8());
    record.close();
    TOwedRefills owed(record.fileName(), &log);
    worker.SetOwedRefills(&owed);
    worker.SetTerminals({kIp, kOther});
    worker.SetPauses({1, 1, 1});
    QSignalSpy db(&worker, &TSyncWorker::DatabaseIndicator);
    int opened = 0;
    {
        std::lock_guard g(script.lock);
        script.refuseRefill = true;
        opened = script.opened;
    }
    const auto refills = [&] {
        std::lock_guard g(script.lock);
        return script.refills[kIp];
    };
    worker.Start();
    for (int i = 0; i < 5; ++i)
        script.Add(kOther, {QString::number(70 + i), 1, "Ф", "1", Jpeg(320, 240)});
    script.Add(kIp, {"79", 1, "Ф", "1", Jpeg(320, 240)});
    // Waits until the other terminal is drained while kIp's refill has been refused at least three
    // times.
    ASSERT_TRUE(WaitUntil([&] { return script.Left(kOther) == 0 && refills() >= 3; }));
    EXPECT_EQ(other->PersonCount(), 5u);
    EXPECT_EQ(script.Left(kIp), 1u) << "its queue waits behind its refill";
    // Each refused SyncDriver call counts as a refusal.
    EXPECT_EQ(owed.Refusals(kIp), refills());
    {
        std::lock_guard g(script.lock);
        // `opened` was noted when refuseRefill was set; an unchanged count proves that no refusal
        // led to a reconnection.
        EXPECT_EQ(script.opened, opened) << "nothing reconnected";
        script.refuseRefill = false;
    }
    ASSERT_TRUE(WaitUntil([&] { return owed.Empty() && script.Left(kIp) == 0; }));
    worker.StopAndJoin();
    EXPECT_EQ(db.size(), 0);
    const QString errors = test::ReadText(log.ErrorLogFile());
    EXPECT_EQ(errors.count("permission denied"), 2) << errors.toStdString();  // the server's line and ours
    EXPECT_EQ(errors.count("наполнена заново"), 1);
    EXPECT_FALSE(errors.contains("Переподключение"));
    // Each pause after a refusal doubles, up to a few minutes.
    EXPECT_EQ(TSyncWorker::RefillPauseSec(1, 5), 5);
    // Starting from 5 s, the third refusal doubles twice: 5, 10, 20.
    EXPECT_EQ(TSyncWorker::RefillPauseSec(3, 5), 20);
    EXPECT_EQ(TSyncWorker::RefillPauseSec(40, 5), TSyncWorker::kMaxRefillPauseSec);
}

TEST_F(SyncWorkerTest, AReconnectionConnectsBeforeTheNewObjectTakesThePlace) {
    worker.SetTerminals({kIp});
    // The third pause is 0 here, unlike the other threaded tests.
    worker.SetPauses({1, 1, 0});
    const auto before = integration.Get();
    int openedBefore = 0;
    {
        std::lock_guard g(script.lock);
        script.down = true;
        script.holdOpen = true;
        openedBefore = script.opened;
    }
    worker.Start();
    {
        std::unique_lock g(script.lock);
        // Waits until the opener has been entered, which means the reconnection has started and is
        // blocked on holdOpen.
        ASSERT_TRUE(script.openHeld.wait_for(g, std::chrono::seconds(20),
                                             [&] { return script.opened > openedBefore; }));
    }
    // While the new object connects, the window still reaches the old one at once.
    EXPECT_EQ(integration.Get(), before);
    // GetDrivers on the current object must return within 5 s while the new connection is held, so
    // the reconnection does not block callers of the old object.
    auto call = std::async(std::launch::async, [&] {
        QStringList drivers;
        integration.Get()->GetDrivers(drivers);
    });
    EXPECT_EQ(call.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    {
        std::lock_guard g(script.lock);
        script.down = false;
        script.holdOpen = false;
    }
    // The notify must come after holdOpen is cleared; the opener checks its predicate only when
    // woken.
    script.openHeld.notify_all();
    call.wait();
    // The new object replaces the old one only after its connection has succeeded.
    ASSERT_TRUE(WaitUntil([&] { return integration.Get() != before; }));
    EXPECT_TRUE(integration.Get()->HasDriver());
    worker.StopAndJoin();
}

TEST_F(SyncWorkerTest, StopEndsEveryPauseAtOnceAndTheThreadIsJoined) {
    worker.SetTerminals({kIp});
    for (const TSyncWorker::TPauses pauses : {TSyncWorker::TPauses{3600, 0, 0}, TSyncWorker::TPauses{0, 3600, 0}}) {
        // The first round has a long idle pause and a healthy database; the second has a failing
        // database, so the worker sits in the one-hour pause after the failure.
        script.down = pauses.dbFailure > 0;
        worker.SetPauses(pauses);
        const quint64 passes = worker.PassCount();
        worker.Start();
        if (pauses.idle > 0)
            ASSERT_TRUE(WaitUntil([&] { return worker.PassCount() > passes; }));
        else  // in the pause after the failure, not merely past the failed request
            ASSERT_TRUE(WaitUntil([&] {
                return test::ReadText(log.ErrorLogFile()).contains("ProcessGetRec") && worker.Reconnecting();
            }));
        // StopAndJoin runs on another thread, so a stop that hangs shows up as a failed 20 s wait
        // instead of a blocked test.
        auto stopped = std::async(std::launch::async, [&] { worker.StopAndJoin(); });
        ASSERT_EQ(stopped.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        EXPECT_TRUE(worker.isFinished());
    }
    // The reconnection after the broken pause still ran.
    EXPECT_TRUE(test::ReadText(log.ErrorLogFile()).contains("Переподключение к базе"));
}

// A stop while a request of a change is under way: that request ends, no
// further one of the change goes out, and the row cut short stays queued.
TEST_F(SyncWorkerTest, AStopBetweenTheRequestsOfAChangeKeepsItsRow) {
    struct Case {
        const char* name;
        QString key;
        std::function<void(sim::TerminalSim&)> arrange;
        const char* stopDuring;  // the path under way when the stop comes
        std::vector<std::string> sent;
    };
    const Case cases[] = {
        {"creation: the face does not follow", "61", nullptr, "/person/create", {"/person/create"}},
        {"refused face: the person is not deleted", "62", [](auto& t) { t.SetErrorCode("/face", "LAN_EXP-4010"); },
         "/face", {"/person/create", "/face"}},
        {"person already there: not deleted", "63", [](auto& t) { t.AddPerson("63", "Старое имя"); },
         "/person/create", {"/person/create"}},
    };
    worker.SetTerminals({kIp});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartCase(c.arrange);
        // Every request takes a second, so the stop arrives while the request named by stopDuring
        // is under way.
        terminal->SetFault(sim::SimFault::Slow);
        terminal->SetSlowMs(1000);
        script.Add(kIp, {c.key, 1, "Фомин Ф.", "61", Jpeg(640, 480)});
        worker.Start();
        ASSERT_TRUE(WaitUntil([&] {
            const auto last = terminal->LastRequest();
            return last && last->path == c.stopDuring;
        }));
        // Stops during that request; the cases expect no further request and no removal, so the
        // row stays.
        worker.StopAndJoin();
        std::vector<std::string> sent;
        for (const sim::SimRequest& r : terminal->Requests())
            sent.push_back(r.path);
        EXPECT_EQ(sent, c.sent);
        EXPECT_EQ(script.Left(kIp), 1u);
        EXPECT_TRUE(script.removed.empty());
        // Clears the kept row before the next case.
        script.rows[kIp].clear();
    }
}

TEST_F(SyncWorkerTest, WorkingThreadDrainsTheQueueAndIdlesAfterwards) {
    worker.SetTerminals({kIp});
    worker.SetPauses({1, 1, 1});
    QSignalSpy change(&worker, &TSyncWorker::ChangeIndicator);
    for (int i = 0; i < 5; ++i)
        script.Add(kIp, {QString::number(90 + i), 1, "Ф", "1", Jpeg(1200, 1600)});
    worker.Start();
    ASSERT_TRUE(WaitUntil([&] { return script.Left(kIp) == 0 && terminal->PersonCount() == 5; }));
    const quint64 passes = worker.PassCount();
    // Two more passes after the queue is empty let the idle indicator state appear.
    ASSERT_TRUE(WaitUntil([&] { return worker.PassCount() >= passes + 2; }));
    worker.StopAndJoin();
    // The worker's own client shrinks the photos.
    const auto faces = terminal->Faces("90");
    ASSERT_EQ(faces.size(), 1u);
    EXPECT_EQ(QImage::fromData(QByteArray::fromStdString(faces[0])).size(), QSize(1050, 1400));
    ASSERT_GE(change.size(), 2);
    // One of the first two ChangeIndicator signals reports work, and the last reports none.
    EXPECT_TRUE(change[0][0].toBool() || change[1][0].toBool());
    EXPECT_FALSE(change.last()[0].toBool());
}

}  // namespace

// The application object exists before the tests run and for their whole length, so the worker's
// signals and Qt objects have one.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
