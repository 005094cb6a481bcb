// The terminal client against loopback peers that misbehave: a call never
// outlives its connect and read time-outs together, however the terminal
// trickles, and an answer over the size bound is refused without being read.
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

struct BoundCase {
    const char* name;
    std::function<TRawTcpPeer::Handler()> peer;
    TZvHttpAnswer::Outcome outcome;
    int minMs;
    int maxMs;
};

void PrintTo(const BoundCase& c, std::ostream* os) { *os << c.name; }

const BoundCase kBoundCases[] = {
    {"TrickledStatusLine", [] { return TRawTcpPeer::Trickle(kAnswer, kGap); }, TZvHttpAnswer::TimedOut, 700, 2000},
    {"TrickledBody", [] { return TRawTcpPeer::Trickle(kAnswer, kGap, kHead.size()); }, TZvHttpAnswer::TimedOut, 700,
     2000},
    {"Silent", [] { return TRawTcpPeer::Silent(); }, TZvHttpAnswer::TimedOut, 350, 2000},
    {"EndlessBody", [] { return TRawTcpPeer::Endless("HTTP/1.1 200 OK\r\n\r\n"); }, TZvHttpAnswer::TooLarge, 0, 2000},
    {"DeclaredTooLarge", [] { return TRawTcpPeer::Endless("HTTP/1.1 200 OK\r\nContent-Length: 209715200\r\n\r\n"); },
     TZvHttpAnswer::TooLarge, 0, 2000},
    {"InTime", [] { return TRawTcpPeer::Trickle(kAnswer, std::chrono::milliseconds(1), kHead.size()); },
     TZvHttpAnswer::Answered, 0, 2000},
};

class HttpBounds : public ::testing::TestWithParam<BoundCase> {};

TEST_P(HttpBounds, OutcomeWithinTheDeadline) {
    const BoundCase& c = GetParam();
    TRawTcpPeer peer(c.peer());
    TZvFaceHttpClient client(kTimeoutMs, kTimeoutMs);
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

TEST(HttpBoundsEngine, ATrickledAnswerIsAConnectErrorAtTheDeadline) {
    TRawTcpPeer peer(TRawTcpPeer::Trickle(kAnswer, kGap, kHead.size()));
    TZvFaceDriver client(kTimeoutMs);
    client.SetDrviverIp(QStringLiteral("127.0.0.1:%1").arg(peer.Port()));
    std::vector<std::pair<QString, QString>> events;
    client.SetOnError([&](const QString&, const QString& code, const QString& text) { events.emplace_back(code, text); });
    QElapsedTimer clock;
    clock.start();
    QString data;
    EXPECT_FALSE(client.GetDeviceInfoAsJson(data));
    EXPECT_LT(clock.elapsed(), 2000);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, QStringLiteral("-1"));
    EXPECT_EQ(events[0].second, QStringLiteral("Connect error"));
}

// Calls at once with different time-outs: each ends at its own deadline.
TEST(HttpBoundsEngine, ConcurrentCallsEachEndAtTheirOwnDeadline) {
    TRawTcpPeer peer(TRawTcpPeer::Trickle(kAnswer, kGap, kHead.size()));
    constexpr int kCalls = 12;
    std::vector<qint64> elapsed(kCalls);
    std::vector<TZvHttpAnswer::Outcome> outcomes(kCalls);
    std::vector<std::thread> threads;
    for (int i = 0; i < kCalls; ++i)
        threads.emplace_back([&, i] {
            const int timeoutMs = i % 2 ? 300 : 600;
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
        const int deadlineMs = i % 2 ? 600 : 1200;
        EXPECT_EQ(outcomes[i], TZvHttpAnswer::TimedOut);
        EXPECT_GE(elapsed[i], deadlineMs - 100);
        EXPECT_LT(elapsed[i], deadlineMs + 800);
    }
}

}  // namespace
