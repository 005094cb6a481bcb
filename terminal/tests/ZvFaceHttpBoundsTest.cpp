// The terminal client against loopback peers that misbehave: a call never
// outlives its connect and read time-outs together, however the terminal
// trickles, and an answer cut there is none, even one without a length; an
// answer over the size bound, or with a header block, status line or chunk
// framing without end, is refused without being read, with a message naming
// which; and an answer nested without end is no verdict, read in memory
// proportional to its size.
#include "RawTcpPeer.h"
#include "ZvFaceDriver.h"
#include "ZvFaceHttpClient.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <functional>
#include <thread>

using namespace zv;
using zv::test::TRawTcpPeer;

namespace {

const std::string kBody = R"({"code":"LAN_SUS-0","success":true,"result":1,"data":{"faceCount":"3"}})";
const std::string kAnswer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                            std::to_string(kBody.size()) + "\r\n\r\n" + kBody;
const std::string kHead = kAnswer.substr(0, kAnswer.size() - kBody.size());

constexpr int kTimeoutMs = 400;  // connect and read: the deadline is 800 ms
const auto kGap = std::chrono::milliseconds(150);
// Where a cap or a complete answer, not the time, must end the call: the
// deadline far away (16 s), so that a slow machine cannot make it a time-out.
constexpr int kFarTimeoutMs = 8000;
// What a sanitizer build on a busy machine may add to a bound. The outcome
// says what ended the call; the time only shows it came in time.
constexpr int kSlackMs = 6000;

struct BoundCase {
    const char* name;
    std::function<TRawTcpPeer::Handler()> peer;
    TZvHttpAnswer::Outcome outcome;
    int timeoutMs;  // of the client: connect and read
    int minMs;
    int maxMs;
};

void PrintTo(const BoundCase& c, std::ostream* os) { *os << c.name; }

// A trickle of the answer takes seconds per hundred bytes: only the deadline
// (twice the time-out) ends it, the gaps being shorter than the read time-out.
const BoundCase kBoundCases[] = {
    {"TrickledStatusLine", [] { return TRawTcpPeer::Trickle(kAnswer, kGap); }, TZvHttpAnswer::TimedOut, kTimeoutMs,
     700, 2 * kTimeoutMs + kSlackMs},
    {"TrickledBody", [] { return TRawTcpPeer::Trickle(kAnswer, kGap, kHead.size()); }, TZvHttpAnswer::TimedOut,
     kTimeoutMs, 700, 2 * kTimeoutMs + kSlackMs},
    {"Silent", [] { return TRawTcpPeer::Silent(); }, TZvHttpAnswer::TimedOut, kTimeoutMs, 350,
     2 * kTimeoutMs + kSlackMs},
    {"EndlessBody", [] { return TRawTcpPeer::Endless("HTTP/1.1 200 OK\r\n\r\n"); }, TZvHttpAnswer::TooLarge,
     kFarTimeoutMs, 0, kFarTimeoutMs},
    {"DeclaredTooLarge", [] { return TRawTcpPeer::Endless("HTTP/1.1 200 OK\r\nContent-Length: 209715200\r\n\r\n"); },
     TZvHttpAnswer::TooLarge, kFarTimeoutMs, 0, kFarTimeoutMs},
    {"InTime", [] { return TRawTcpPeer::Trickle(kAnswer, std::chrono::milliseconds(1), kHead.size()); },
     TZvHttpAnswer::Answered, kFarTimeoutMs, 0, kFarTimeoutMs},
    {"EndlessHeaderLines", [] { return TRawTcpPeer::Endless("HTTP/1.1 200 OK\r\n", "X-A: b\r\n"); },
     TZvHttpAnswer::HeadTooLarge, kFarTimeoutMs, 0, kFarTimeoutMs},
    {"EndlessHeaderLine", [] { return TRawTcpPeer::Endless("HTTP/1.1 200 OK\r\nX-A: "); },
     TZvHttpAnswer::HeadTooLarge, kFarTimeoutMs, 0, kFarTimeoutMs},
    {"BodyWithoutLengthCut",
     [] {
         const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n";
         return TRawTcpPeer::Trickle(head + kBody, kGap, head.size() + 10);
     },
     TZvHttpAnswer::TimedOut, kTimeoutMs, 700, 2 * kTimeoutMs + kSlackMs},
};

class HttpBounds : public ::testing::TestWithParam<BoundCase> {};

TEST_P(HttpBounds, OutcomeWithinTheDeadline) {
    const BoundCase& c = GetParam();
    TRawTcpPeer peer(c.peer());
    TZvFaceHttpClient client(c.timeoutMs, c.timeoutMs);
    client.SetMaxAnswer(1024 * 1024);
    QElapsedTimer clock;
    clock.start();
    const TZvHttpAnswer a = client.Send(THttpMethod::Post, QStringLiteral("127.0.0.1:%1").arg(peer.Port()),
                                        QStringLiteral("/device/information"), {{"pass", "1"}});
    EXPECT_EQ(a.outcome, c.outcome);
    EXPECT_GE(clock.elapsed(), c.minMs);
    EXPECT_LT(clock.elapsed(), c.maxMs);
    EXPECT_LT(peer.BytesSent(), 16 * 1024 * 1024);
    if (c.outcome == TZvHttpAnswer::Answered)
        EXPECT_EQ(a.body.toStdString(), kBody);
    else
        EXPECT_TRUE(a.body.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Client, HttpBounds, ::testing::ValuesIn(kBoundCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A verdict without a length whose closing never comes: blanks after it
// trickle until the deadline cuts them. Whole as JSON, yet not the whole answer.
std::string VerdictWithoutLength() {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n" +
           std::string(R"({"code":"LAN_SUS-0","success":true,"result":1})") + std::string(100, ' ');
}

struct EngineCase {
    const char* name;
    std::function<TRawTcpPeer::Handler()> peer;
    int timeoutMs;  // of the client
    int maxMs;
    const char* message;  // of the one error event, code "-1"
};

void PrintTo(const EngineCase& c, std::ostream* os) { *os << c.name; }

const EngineCase kEngineCases[] = {
    // Caps end the call long before its deadline.
    {"EndlessHeaderLines", [] { return TRawTcpPeer::Endless("HTTP/1.1 200 OK\r\n", "X-A: b\r\n"); }, 8000, 4000,
     "Answer header block larger than 65536 bytes"},
    {"EndlessStatusLine", [] { return TRawTcpPeer::Endless("HTTP/1.1 200 OK"); }, 8000, 4000,
     "Answer status line longer than 1024 bytes"},
    {"EndlessChunkFraming",
     [] { return TRawTcpPeer::Endless("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "0"); }, 8000, 4000,
     "Answer chunk framing longer than 65536 bytes"},
    // The deadline ends these: no answer, whatever arrived.
    {"TrickledBody", [] { return TRawTcpPeer::Trickle(kAnswer, kGap, kHead.size()); }, kTimeoutMs,
     2 * kTimeoutMs + kSlackMs, "Connect error"},
    {"VerdictWithoutLengthCut",
     [] { return TRawTcpPeer::Trickle(VerdictWithoutLength(), kGap, VerdictWithoutLength().size() - 100); },
     kTimeoutMs, 2 * kTimeoutMs + kSlackMs, "Connect error"},
};

class HttpBoundsMessages : public ::testing::TestWithParam<EngineCase> {};

TEST_P(HttpBoundsMessages, IsAConnectErrorNamingTheFault) {
    const EngineCase& c = GetParam();
    TRawTcpPeer peer(c.peer());
    TZvFaceDriver client(c.timeoutMs);
    client.SetDrviverIp(QStringLiteral("127.0.0.1:%1").arg(peer.Port()));
    std::vector<std::pair<QString, QString>> events;
    client.SetOnError([&](const QString&, const QString& code, const QString& text) { events.emplace_back(code, text); });
    QElapsedTimer clock;
    clock.start();
    QString data;
    EXPECT_FALSE(client.GetDeviceInfoAsJson(data));
    EXPECT_LT(clock.elapsed(), c.maxMs);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, QStringLiteral("-1"));
    EXPECT_EQ(events[0].second.toStdString(), c.message);
}

INSTANTIATE_TEST_SUITE_P(Client, HttpBoundsMessages, ::testing::ValuesIn(kEngineCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Calls at once with different time-outs: each ends at its own deadline, the
// shorter ones long before the longer ones'.
TEST(HttpBoundsEngine, ConcurrentCallsEachEndAtTheirOwnDeadline) {
    TRawTcpPeer peer(TRawTcpPeer::Trickle(kAnswer, kGap, kHead.size()));
    constexpr int kCalls = 12;
    constexpr int kShortMs = 300;
    constexpr int kLongMs = kShortMs + kSlackMs / 2 + 500;  // a deadline later than the short one's with its slack
    std::vector<qint64> elapsed(kCalls);
    std::vector<TZvHttpAnswer::Outcome> outcomes(kCalls);
    std::vector<std::thread> threads;
    for (int i = 0; i < kCalls; ++i)
        threads.emplace_back([&, i] {
            const int timeoutMs = i % 2 ? kShortMs : kLongMs;
            TZvFaceHttpClient client(timeoutMs, timeoutMs);
            QElapsedTimer clock;
            clock.start();
            outcomes[i] = client.Send(THttpMethod::Get, QStringLiteral("127.0.0.1:%1").arg(peer.Port()),
                                      QStringLiteral("/device/information"), {{"pass", "1"}})
                              .outcome;
            elapsed[i] = clock.elapsed();
        });
    for (std::thread& t : threads)
        t.join();
    for (int i = 0; i < kCalls; ++i) {
        SCOPED_TRACE(i);
        const int deadlineMs = 2 * (i % 2 ? kShortMs : kLongMs);
        EXPECT_EQ(outcomes[i], TZvHttpAnswer::TimedOut);
        EXPECT_GE(elapsed[i], deadlineMs - 100);
        EXPECT_LT(elapsed[i], deadlineMs + kSlackMs);
    }
}

// ---- answers nested without end ----

std::string HttpAnswer(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

std::string Repeated(const std::string& unit, size_t bytes) {
    std::string out;
    out.reserve(bytes + unit.size());
    while (out.size() < bytes)
        out += unit;
    return out;
}

constexpr size_t kHostileBytes = 4 * 1024 * 1024;
const std::string kDeepData = R"({"success":true,"data":)" + std::string(kHostileBytes / 2, '[') +
                              std::string(kHostileBytes / 2, ']') + "}";

// A verdict whose "data" nests `levels` deep, the answer object included.
std::string NestedVerdict(int levels) {
    return R"({"success":true,"data":)" + std::string(size_t(levels - 1), '[') + std::string(size_t(levels - 1), ']') +
           "}";
}

struct NestingCase {
    const char* name;
    std::string body;
    bool result;
    QString event;  // code and message of the one error event; empty: none
};

void PrintTo(const NestingCase& c, std::ostream* os) { *os << c.name; }

const QString kTooDeep = QStringLiteral(" (nested deeper than 64 levels)");

const NestingCase kNestingCases[] = {
    {"DeepButComplete", kDeepData, false,
     QStringLiteral(R"(-1 HTTP 200: {"success":true,"data":)") + QString(57, u'[') + QStringLiteral("...") + kTooDeep},
    {"UnclosedArrays", std::string(kHostileBytes, '['), false,
     QStringLiteral("-1 HTTP 200: ") + QString(80, u'[') + QStringLiteral("...") + kTooDeep},
    {"UnclosedObjects", Repeated(R"({"a":)", kHostileBytes), false,
     QStringLiteral("-1 HTTP 200: ") + QString::fromStdString(Repeated(R"({"a":)", 80).substr(0, 80)) +
         QStringLiteral("...") + kTooDeep},
    {"AtTheBound", NestedVerdict(64), true, {}},
    {"OneLevelOverTheBound", NestedVerdict(65), false,
     QStringLiteral("-1 HTTP 200: ") + QString::fromStdString(NestedVerdict(65).substr(0, 80)) +
         QStringLiteral("...") + kTooDeep},
    // Wide rather than deep: read in one pass, in memory proportional to the answer.
    {"WideData", R"({"success":true,"data":[)" + Repeated("[],", kHostileBytes) + "[]]}", true, {}},
    {"ManyMembers",
     [] {
         std::string body = "{";
         for (int i = 0; body.size() < kHostileBytes; ++i)
             body += "\"m" + std::to_string(i) + "\":" + std::to_string(i) + ",";
         return body + R"("code":"LAN_EXP-3009","success":false})";
     }(),
     false,
     QStringLiteral("LAN_EXP-3009 Person ID not exists, please call the Interface of personnel registration first")},
};

class AnswerNesting : public ::testing::TestWithParam<NestingCase> {};

TEST_P(AnswerNesting, IsReadInBoundedMemory) {
    const NestingCase& c = GetParam();
    TRawTcpPeer peer(TRawTcpPeer::Trickle(HttpAnswer(c.body), {}, c.body.size() + 200));
    TZvFaceDriver client(kFarTimeoutMs);
    client.SetDrviverIp(QStringLiteral("127.0.0.1:%1").arg(peer.Port()));
    std::vector<QString> events;
    client.SetOnError([&](const QString&, const QString& code, const QString& text) {
        events.push_back(code + QLatin1Char(' ') + text);
    });
    const long long peakBefore = test::PeakRssBytes();
    QElapsedTimer clock;
    clock.start();
    QString data;
    EXPECT_EQ(client.GetDeviceInfoAsJson(data), c.result);
    // In one pass: long before the deadline, whatever the depth.
    EXPECT_LT(clock.elapsed(), kFarTimeoutMs);
    // The answer itself arrives in a buffer that doubles as it grows.
    const long long growth = test::PeakRssBytes() - peakBefore;
    RecordProperty("peak_memory_growth", std::to_string(growth));
    EXPECT_LT(growth, 16 * (long long)kHostileBytes);
    if (c.event.isEmpty()) {
        EXPECT_TRUE(events.empty());
        // "data" as the terminal wrote it: the answer without its frame.
        const std::string frame = R"({"success":true,"data":)";
        EXPECT_EQ(data.toStdString(), c.body.substr(frame.size(), c.body.size() - frame.size() - 1));
    } else {
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].toStdString(), c.event.toStdString());
    }
}

INSTANTIATE_TEST_SUITE_P(Client, AnswerNesting, ::testing::ValuesIn(kNestingCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
