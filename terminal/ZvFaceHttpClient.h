// One HTTP request to a terminal: parameters percent-encoded as UTF-8 into the
// query (GET) or a form body (POST, PUT), separate connect and read time-outs,
// and an answer read only up to a size bound. The whole exchange has a deadline
// of the connect and read time-outs together, so a terminal that trickles its
// answer cannot hold a call longer than that. The answer's header block is
// bounded as well. Never throws.
#pragma once

#include "BoundedHttp.h"
#include "ZvFaceDriverApi.h"
#include "ZvFaceOperation.h"

#include <QByteArray>
#include <QString>

#include <vector>

namespace zv {

using TZvParams = std::vector<TFormField>;

// Every byte of the UTF-8 text except A-Z a-z 0-9 - . _ ~ as %XX (upper-case hex).
QByteArray PercentEncodeUtf8(const QString& text);
// name=value pairs joined by "&", each part percent-encoded, order kept.
QByteArray EncodeParams(const TZvParams& params);

struct TZvHttpAnswer {
    enum Outcome {
        Answered,       // a complete answer arrived (any status)
        NoConnection,   // bad address, refused, broken transfer
        TimedOut,       // connect or read time-out, or the whole answer not in time (also one ended by closing)
        TooLarge,       // the answer exceeded the size bound
        HeadTooLarge,   // the answer's header block exceeded kMaxAnswerHead
        StatusLineTooLong,  // the answer's status line exceeded kMaxStatusLine
        FramingTooLong,     // a chunked answer's framing exceeded kMaxBodyFraming
    };
    Outcome outcome = NoConnection;
    int status = 0;  // HTTP status when known, also for a refused oversized answer
    QByteArray body;
};

class TZvFaceHttpClient {
public:
    static constexpr qsizetype kDefaultMaxAnswer = 16 * 1024 * 1024;

    TZvFaceHttpClient(int connectTimeoutMs, int readTimeoutMs) :
        FConnectTimeoutMs(connectTimeoutMs), FReadTimeoutMs(readTimeoutMs) {}

    // address: "host:port" (the port after the first ":").
    TZvHttpAnswer Send(THttpMethod method, const QString& address, const QString& path, const TZvParams& params,
                       int connectTimeoutMs = 0) const noexcept;

    int ConnectTimeoutMs() const { return FConnectTimeoutMs; }
    int ReadTimeoutMs() const { return FReadTimeoutMs; }
    qsizetype MaxAnswer() const { return FMaxAnswer; }
    void SetMaxAnswer(qsizetype bytes) { FMaxAnswer = bytes; }

private:
    int FConnectTimeoutMs;
    int FReadTimeoutMs;
    qsizetype FMaxAnswer = kDefaultMaxAnswer;
};

}  // namespace zv
