// One HTTP exchange that ends in bounded time and memory, whatever the peer
// does: a connect time-out, a time-out for each wait on the peer, a deadline
// for the whole exchange (a peer that trickles its answer byte by byte is cut
// off there) and a cap on the answer's size. Redirects are not followed; the
// caller sees the status and the Location header. Over https the server's
// certificate is not verified. Shared by the SOAP transport and the terminal
// client.
#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace zv {

// The longest status line and header block of an answer, in bytes.
constexpr qsizetype kMaxAnswerHead = 64 * 1024;
// The longest status line (also of an interim answer) before its line feed.
constexpr qsizetype kMaxStatusLine = 1024;
// The most bytes of a body's framing (chunk sizes, extensions, line ends) read
// between two runs of body bytes.
constexpr qsizetype kMaxBodyFraming = 64 * 1024;

struct TBoundedHttpRequest {
    bool https = false;
    std::string host;
    int port = 0;
    std::string method;
    std::string target;  // path and query, already percent-encoded
    std::vector<std::pair<std::string, std::string>> headers;
    std::string contentType;  // empty: no body is sent
    std::string body;
    int connectTimeoutMs = 0;
    int readTimeoutMs = 0;  // the longest wait for the peer, reading or writing
    std::chrono::steady_clock::time_point deadline;  // the exchange has ended by then
    // When the exchange began, for the time a time-out reports: a redirect
    // chain gives its first request's start. Unset: when this request is sent.
    std::chrono::steady_clock::time_point begun{};
    qsizetype maxAnswer = 0;  // bytes of the answer's body
};

struct TBoundedHttpAnswer {
    enum Outcome {
        Answered,           // a complete answer arrived (any status)
        NoConnection,       // bad address, refused, TLS handshake failed
        Broken,             // the connection failed after it was made
        TimedOut,           // connect or read time-out, or the deadline passed (also in a body ended by closing)
        TooLarge,           // the answer's body exceeds the cap (declared or received)
        HeadTooLarge,       // the head exceeds kMaxAnswerHead
        StatusLineTooLong,  // a status line exceeds kMaxStatusLine
        FramingTooLong,     // a chunked body's framing exceeds kMaxBodyFraming
    };
    Outcome outcome = NoConnection;
    int status = 0;        // also set for a body refused as too large
    std::string location;  // the Location header, for redirects
    QByteArray body;
    QString error;  // what failed, in words, for outcomes other than Answered
};

// Never throws.
TBoundedHttpAnswer SendBounded(const TBoundedHttpRequest& request) noexcept;

// The program is closing: every exchange under way, and every one begun until
// HttpEndClosing, ends at most `bound` from now (one begun later at once), as a
// time-out whose text says it was abandoned. Its sockets are shut down, so the
// call returns at once whatever the peer does.
void HttpBeginClosing(std::chrono::milliseconds bound);
void HttpEndClosing();

}  // namespace zv
