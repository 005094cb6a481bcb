// The bounded exchange against loopback peers whose answer never ends where it
// should: a status line, a header line or header lines without end, endless
// interim answers, chunk framing without end, a status line too long to match.
// Each fails as soon as its cap is passed, long before the deadline, and takes
// little memory; answers that stay within the caps arrive whole.
#include "BoundedHttp.h"
#include "RawTcpPeer.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

using namespace zv;
using zv::test::TRawTcpPeer;

namespace {

constexpr int kReadTimeoutMs = 5000;  // the deadline is far away: a cap must end the call
constexpr long long kMiB = 1024 * 1024;

TBoundedHttpAnswer Exchange(int port) {
    TBoundedHttpRequest rq;
    rq.host = "127.0.0.1";
    rq.port = port;
    rq.method = "GET";
    rq.target = "/device/information?pass=1";
    rq.connectTimeoutMs = 500;
    rq.readTimeoutMs = kReadTimeoutMs;
    rq.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500 + kReadTimeoutMs);
    rq.maxAnswer = 16 * kMiB;
    return SendBounded(rq);
}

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
    {"StatusLineWithoutEnd", [] { return TRawTcpPeer::Endless("HTTP/1.1 200 OK"); }, TBoundedHttpAnswer::HeadTooLarge},
    {"HeaderLineWithoutEnd", [] { return TRawTcpPeer::Endless("HTTP/1.1 200 OK\r\nX-Long: "); },
     TBoundedHttpAnswer::HeadTooLarge},
    {"HeaderLinesWithoutEnd", [] { return TRawTcpPeer::Endless("HTTP/1.1 200 OK\r\n", "X-A: b\r\n"); },
     TBoundedHttpAnswer::HeadTooLarge},
    {"LinesWithoutLineEnd", [] { return TRawTcpPeer::Endless("HTTP/1.1 200 OK\r\n", "X-A: b\n"); },
     TBoundedHttpAnswer::HeadTooLarge},
    {"InterimAnswersWithoutEnd", [] { return TRawTcpPeer::Endless("", "HTTP/1.1 100 Continue\r\n\r\n"); },
     TBoundedHttpAnswer::HeadTooLarge},
    {"ChunkSizeWithoutEnd", [] { return TRawTcpPeer::Endless("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "0"); },
     TBoundedHttpAnswer::Broken},
    {"ChunkExtensionWithoutEnd",
     [] { return TRawTcpPeer::Endless("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;ext="); },
     TBoundedHttpAnswer::Broken},
    {"HeadAtTheCap", [] { return AtOnce(AnswerWithHead(size_t(kMaxAnswerHead))); }, TBoundedHttpAnswer::Answered, "{}"},
    {"HeadOneByteOverTheCap", [] { return AtOnce(AnswerWithHead(size_t(kMaxAnswerHead) + 1)); },
     TBoundedHttpAnswer::HeadTooLarge},
    // The status line is matched by a regular expression that recurses once per character.
    {"LongStatusLine", [] { return AtOnce("HTTP/1.1 200 " + std::string(60000, 'x') + "\r\nContent-Length: 2\r\n\r\n{}"); },
     TBoundedHttpAnswer::HeadTooLarge},
    {"LongStatusLineAfterAnInterimAnswer",
     [] { return AtOnce("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 " + std::string(60000, 'x') + "\r\n\r\n"); },
     TBoundedHttpAnswer::HeadTooLarge},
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

}  // namespace
