// The bounded exchange against loopback peers whose answer never ends where it
// should: a status line, a header line or header lines without end, endless
// interim answers, chunk framing without end, a status line too long to match.
// Each fails as soon as its cap is passed, long before the deadline, and takes
// little memory; answers that stay within the caps arrive whole. And answers
// the deadline cuts short, a body without a length among them: no answer.
#include "BoundedHttp.h"
#include "RawTcpPeer.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QThread>

#include <atomic>
#include <future>

using namespace zv;
using zv::test::TRawTcpPeer;

namespace {

// The deadline is far away: a cap must end the call, however slow the machine.
constexpr int kReadTimeoutMs = 20000;
// What a sanitizer build on a busy machine may add to a bound. The outcome and
// its text say what ended an exchange; the time only shows it came in time.
constexpr int kSlackMs = 6000;
constexpr long long kMiB = 1024 * 1024;

using Clock = std::chrono::steady_clock;

// A GET to the peer that has begun at `begun` and must end `deadlineMs` after it.
TBoundedHttpAnswer Exchange(int port, int readTimeoutMs, Clock::time_point begun, int deadlineMs) {
    TBoundedHttpRequest rq;
    rq.host = "127.0.0.1";
    rq.port = port;
    rq.method = "GET";
    rq.target = "/device/information?pass=1";
    rq.connectTimeoutMs = 500;
    rq.readTimeoutMs = readTimeoutMs;
    rq.begun = begun;
    rq.deadline = begun + std::chrono::milliseconds(deadlineMs);
    rq.maxAnswer = 16 * kMiB;
    return SendBounded(rq);
}

TBoundedHttpAnswer Exchange(int port) { return Exchange(port, kReadTimeoutMs, Clock::now(), 500 + kReadTimeoutMs); }

// An answer whose status line and header block are `headBytes` long, with body
// "{}". The padding goes into lines of at most 4 KiB: a longer one would be
// refused on its own.
std::string AnswerWithHead(size_t headBytes) {
    std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n";
    const std::string name = "X-Pad: ";
    for (;;) {
        const size_t left = headBytes - head.size() - 2;  // a blank line ends the block
        const size_t line = std::min<size_t>(left, 4096);
        head += name + std::string(line - name.size() - 2, 'p') + "\r\n";
        if (line == left)
            return head + "\r\n{}";
    }
}

std::string ChunkedInSingleBytes(const std::string& body) {
    std::string out = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (const char c : body)
        out += std::string("1\r\n") + c + "\r\n";
    return out + "0\r\n\r\n";
}

TRawTcpPeer::Handler AtOnce(const std::string& answer) { return TRawTcpPeer::Trickle(answer, {}, answer.size()); }

struct Case {
    const char* name;
    std::function<TRawTcpPeer::Handler()> peer;
    TBoundedHttpAnswer::Outcome outcome;
    std::string body;  // of an answer that arrives
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const std::string kSmallBody(50 * 1024, 'b');

const Case kCases[] = {
    {"StatusLineWithoutEnd", [] { return TRawTcpPeer::Endless("HTTP/1.1 200 OK"); },
     TBoundedHttpAnswer::StatusLineTooLong},
    {"HeaderLineWithoutEnd", [] { return TRawTcpPeer::Endless("HTTP/1.1 200 OK\r\nX-Long: "); },
     TBoundedHttpAnswer::HeadTooLarge},
    {"HeaderLinesWithoutEnd", [] { return TRawTcpPeer::Endless("HTTP/1.1 200 OK\r\n", "X-A: b\r\n"); },
     TBoundedHttpAnswer::HeadTooLarge},
    {"LinesWithoutLineEnd", [] { return TRawTcpPeer::Endless("HTTP/1.1 200 OK\r\n", "X-A: b\n"); },
     TBoundedHttpAnswer::HeadTooLarge},
    {"InterimAnswersWithoutEnd", [] { return TRawTcpPeer::Endless("", "HTTP/1.1 100 Continue\r\n\r\n"); },
     TBoundedHttpAnswer::HeadTooLarge},
    {"ChunkSizeWithoutEnd", [] { return TRawTcpPeer::Endless("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "0"); },
     TBoundedHttpAnswer::FramingTooLong},
    {"ChunkExtensionWithoutEnd",
     [] { return TRawTcpPeer::Endless("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;ext="); },
     TBoundedHttpAnswer::FramingTooLong},
    {"HeadAtTheCap", [] { return AtOnce(AnswerWithHead(size_t(kMaxAnswerHead))); }, TBoundedHttpAnswer::Answered, "{}"},
    {"HeadOneByteOverTheCap", [] { return AtOnce(AnswerWithHead(size_t(kMaxAnswerHead) + 1)); },
     TBoundedHttpAnswer::HeadTooLarge},
    // The status line is matched by a regular expression that recurses once per character.
    {"LongStatusLine", [] { return AtOnce("HTTP/1.1 200 " + std::string(60000, 'x') + "\r\nContent-Length: 2\r\n\r\n{}"); },
     TBoundedHttpAnswer::StatusLineTooLong},
    {"LongStatusLineAfterAnInterimAnswer",
     [] { return AtOnce("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 " + std::string(60000, 'x') + "\r\n\r\n"); },
     TBoundedHttpAnswer::StatusLineTooLong},
    {"ManySmallChunks", [] { return AtOnce(ChunkedInSingleBytes(kSmallBody)); }, TBoundedHttpAnswer::Answered,
     kSmallBody},
};

class BoundedHttpCaps : public ::testing::TestWithParam<Case> {};

TEST_P(BoundedHttpCaps, EndsAtTheCapWithLittleMemory) {
    const Case& c = GetParam();
    TRawTcpPeer peer(c.peer());
    const long long peakBefore = test::PeakRssBytes();
    QElapsedTimer clock;
    clock.start();
    const TBoundedHttpAnswer a = Exchange(peer.Port());
    EXPECT_EQ(a.outcome, c.outcome) << a.error.toStdString();
    EXPECT_LT(clock.elapsed(), kReadTimeoutMs / 2);
    EXPECT_LT(test::PeakRssBytes() - peakBefore, 32 * kMiB);
    EXPECT_EQ(a.body.toStdString(), c.body);
    if (c.outcome == TBoundedHttpAnswer::Answered)
        EXPECT_EQ(a.status, 200);
    else
        EXPECT_FALSE(a.error.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Exchange, BoundedHttpCaps, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the deadline, with a read time-out longer than the whole exchange ----

constexpr int kDeadlineMs = 600;

// The read time-out is longer than the whole exchange: the deadline ends it.
TBoundedHttpAnswer ExchangeBefore(int port, Clock::time_point begun) {
    return Exchange(port, 30 * kDeadlineMs, begun, kDeadlineMs);
}

// Sends `answer` and then stays silent until the other side closes.
TRawTcpPeer::Handler ThenSilent(const std::string& answer) {
    return [answer](test::TRawConnection& c) {
        c.ReadHttpRequest();
        if (c.Send(answer))
            c.Hold();
    };
}

struct DeadlineCase {
    const char* name;
    TRawTcpPeer::Handler peer;
    TBoundedHttpAnswer::Outcome outcome;
    std::string body;
};

void PrintTo(const DeadlineCase& c, std::ostream* os) { *os << c.name; }

const DeadlineCase kDeadlineCases[] = {
    // A body without a length ends where the connection does: cut by the
    // deadline, it is no answer, however it reads.
    {"BodyWithoutLengthCut", ThenSilent("HTTP/1.1 200 OK\r\n\r\n{\"success\":true,\"da"), TBoundedHttpAnswer::TimedOut},
    {"EmptyBodyWithoutLengthCut", ThenSilent("HTTP/1.1 200 OK\r\n\r\n"), TBoundedHttpAnswer::TimedOut},
    {"BodyWithLengthCut", ThenSilent("HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\n{\"success\""),
     TBoundedHttpAnswer::TimedOut},
    {"ChunkedBodyCut", ThenSilent("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n{\"suc\r\n"),
     TBoundedHttpAnswer::TimedOut},
    // Closed by the peer in time: whole.
    {"BodyWithoutLengthClosed",
     [](test::TRawConnection& c) {
         c.ReadHttpRequest();
         c.Send("HTTP/1.1 200 OK\r\n\r\n{\"success\":true}");
     },
     TBoundedHttpAnswer::Answered, "{\"success\":true}"},
    // Complete before the deadline although the connection stays open.
    {"BodyWithLengthWhole", ThenSilent("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}"),
     TBoundedHttpAnswer::Answered, "{}"},
};

class BoundedHttpDeadline : public ::testing::TestWithParam<DeadlineCase> {};

TEST_P(BoundedHttpDeadline, AnAnswerCutThereIsATimeOut) {
    const DeadlineCase& c = GetParam();
    TRawTcpPeer peer(c.peer);
    QElapsedTimer clock;
    clock.start();
    const TBoundedHttpAnswer a = ExchangeBefore(peer.Port(), Clock::now());
    EXPECT_EQ(a.outcome, c.outcome) << a.error.toStdString();
    EXPECT_EQ(a.body.toStdString(), c.body);
    EXPECT_LT(clock.elapsed(), kDeadlineMs + kSlackMs);
    if (c.outcome == TBoundedHttpAnswer::TimedOut) {
        EXPECT_GE(clock.elapsed(), kDeadlineMs - 50);
        EXPECT_TRUE(a.error.startsWith("no complete answer within ")) << a.error.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Exchange, BoundedHttpDeadline, ::testing::ValuesIn(kDeadlineCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The milliseconds a time-out reports; -1 when the text is not of that form.
int ReportedMs(const QString& error) {
    static const QRegularExpression form(QStringLiteral("^no complete answer within (\\d+) ms"));
    const QRegularExpressionMatch m = form.match(error);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

// The time a time-out reports counts from when the exchange began (a redirect
// chain's first request), not from the request that ran out.
TEST(BoundedHttpDeadlineText, GivesTheTimeTheWholeExchangeTook) {
    TRawTcpPeer peer(TRawTcpPeer::Silent());
    const auto begun = Clock::now() - std::chrono::milliseconds(400);
    const TBoundedHttpAnswer cut = ExchangeBefore(peer.Port(), begun);
    ASSERT_EQ(cut.outcome, TBoundedHttpAnswer::TimedOut);
    EXPECT_GE(ReportedMs(cut.error), kDeadlineMs) << cut.error.toStdString();
    EXPECT_LT(ReportedMs(cut.error), kDeadlineMs + kSlackMs) << cut.error.toStdString();

    // Already past the deadline when this request would go out.
    const TBoundedHttpAnswer late = ExchangeBefore(peer.Port(), begun - std::chrono::milliseconds(kDeadlineMs));
    ASSERT_EQ(late.outcome, TBoundedHttpAnswer::TimedOut);
    EXPECT_GE(ReportedMs(late.error), kDeadlineMs + 400) << late.error.toStdString();
}

// The program's close cuts an exchange under way at once, its read time-out
// and deadline far away, and every exchange begun while it closes; one that
// is answered meanwhile keeps its answer, and once the close has ended
// nothing is cut early any more.
TEST(BoundedHttpClosing, CutsWhatIsUnderWayAndWhatBeginsMeanwhile) {
    std::atomic<int> asked{0};
    TRawTcpPeer silent([&asked](test::TRawConnection& c) {
        c.ReadHttpRequest();
        ++asked;
        c.Hold();
    });
    TRawTcpPeer answering(AtOnce("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}"));
    constexpr int kFarMs = 60000;
    struct EndClosing {
        ~EndClosing() { HttpEndClosing(); }
    } endClosing;

    auto underWay = std::async(std::launch::async, [&] { return Exchange(silent.Port(), kFarMs, Clock::now(), kFarMs); });
    const QDeadlineTimer asking(30000);
    while (asked == 0 && !asking.hasExpired())
        QThread::msleep(5);
    ASSERT_EQ(asked.load(), 1) << "the request never reached the peer";

    QElapsedTimer sinceClose;
    sinceClose.start();
    HttpBeginClosing(std::chrono::milliseconds(200));
    const TBoundedHttpAnswer cut = underWay.get();
    EXPECT_EQ(cut.outcome, TBoundedHttpAnswer::TimedOut);
    EXPECT_TRUE(cut.error.contains("abandoned, the program is closing")) << cut.error.toStdString();
    EXPECT_GE(sinceClose.elapsed(), 150);
    EXPECT_LT(sinceClose.elapsed(), 10000);

    // Begun while closing, after the close's bound has passed: cut at once.
    const TBoundedHttpAnswer late = Exchange(silent.Port(), kFarMs, Clock::now(), kFarMs);
    EXPECT_EQ(late.outcome, TBoundedHttpAnswer::TimedOut);
    EXPECT_TRUE(late.error.contains("abandoned")) << late.error.toStdString();
    EXPECT_EQ(silent.Accepted(), 1) << "an exchange begun after the close went out";
    EXPECT_LT(sinceClose.elapsed(), 20000);

    HttpEndClosing();
    const TBoundedHttpAnswer answered = Exchange(answering.Port(), kFarMs, Clock::now(), kFarMs);
    EXPECT_EQ(answered.outcome, TBoundedHttpAnswer::Answered) << answered.error.toStdString();
    EXPECT_EQ(answered.body.toStdString(), "{}");
    const TBoundedHttpAnswer after = ExchangeBefore(silent.Port(), Clock::now());
    EXPECT_EQ(after.outcome, TBoundedHttpAnswer::TimedOut);
    EXPECT_FALSE(after.error.contains("abandoned")) << after.error.toStdString();
    EXPECT_GE(ReportedMs(after.error), kDeadlineMs - 50) << after.error.toStdString();
}

// A close whose bound has not passed yet leaves time for an answer that comes.
TEST(BoundedHttpClosing, AnAnswerWithinTheBoundIsKept) {
    TRawTcpPeer answering(AtOnce("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}"));
    HttpBeginClosing(std::chrono::milliseconds(60000));
    const TBoundedHttpAnswer a = Exchange(answering.Port());
    HttpEndClosing();
    EXPECT_EQ(a.outcome, TBoundedHttpAnswer::Answered) << a.error.toStdString();
    EXPECT_EQ(a.body.toStdString(), "{}");
}

}  // namespace
