/*
 * Builds one bounded HTTP request from a method, a "host:port" address, a path and form fields,
 * sends it through SendBounded, and maps the bounded transport's outcome onto the client's own
 * answer. Parameters go through EncodeParams into the query for GET and into a form body for POST
 * and PUT. The time-outs are raised to at least 1 ms and summed into a deadline for the whole
 * exchange. Send catches every exception and then returns a default answer: NoConnection with
 * status 0.
 */
#include "ZvFaceHttpClient.h"

#include <algorithm>
#include <chrono>

namespace zv {

namespace {

// The unreserved characters of URI syntax, which pass as they are; every other byte gets escaped.
bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// "host:port" split at the first ":"; false when either part is unusable.
bool splitAddress(const QString& address, std::string& host, int& port) {
    const qsizetype colon = address.indexOf(u':');
    if (colon <= 0)
        return false;
    bool ok = false;
    port = address.mid(colon + 1).toInt(&ok);
    if (!ok || port < 1 || port > 65535)
        return false;
    // On a false return the port may already have been written; Send then returns without using
    // it.
    host = address.left(colon).toStdString();
    return true;
}

}  // namespace

// Works on the UTF-8 bytes, so one non-ASCII character becomes several escapes, e.g. "é" gives
// "%C3%A9"; a space gives "%20", never "+". Reserving three bytes per input byte covers the case
// where every byte is escaped.
QByteArray PercentEncodeUtf8(const QString& text) {
    static const char kHex[] = "0123456789ABCDEF";
    const QByteArray utf8 = text.toUtf8();
    QByteArray out;
    out.reserve(utf8.size() * 3);
    for (const char ch : utf8) {
        const auto c = static_cast<unsigned char>(ch);
        if (isUnreserved(c)) {
            out += ch;
        } else {
            out += '%';
            // High nibble, then low nibble: the byte 0x2F gives "%2F".
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

QByteArray EncodeParams(const TZvParams& params) {
    QByteArray out;
    // An empty list gives an empty array; an empty value still gives "name=".
    for (const auto& [name, value] : params) {
        if (!out.isEmpty())
            out += '&';
        out += PercentEncodeUtf8(name);
        out += '=';
        out += PercentEncodeUtf8(value);
    }
    return out;
}

TZvHttpAnswer TZvFaceHttpClient::Send(THttpMethod method, const QString& address, const QString& path,
                                      const TZvParams& params, int connectTimeoutMs) const noexcept {
    TZvHttpAnswer answer;
    try {
        TBoundedHttpRequest rq;
        // A bad address is answered before any connection is tried.
        if (!splitAddress(address, rq.host, rq.port))
            return answer;
        rq.method = HttpMethodName(method);
        rq.target = path.toStdString();
        const QByteArray encoded = EncodeParams(params);
        // Only GET puts the fields in the target, and adds "?" only when there are any; PUT falls
        // into the else branch and sends a form body like POST.
        if (method == THttpMethod::Get) {
            if (!encoded.isEmpty())
                rq.target += '?' + encoded.toStdString();
        } else {
            rq.contentType = "application/x-www-form-urlencoded";
            rq.body = encoded.toStdString();
        }
        // A positive per-call value overrides the client's own; a zero or negative one falls back
        // to it. Example: operation 8 passes 500, and with a read time-out of 5000 the deadline is
        // 5500 ms from now.
        rq.connectTimeoutMs = std::max(connectTimeoutMs > 0 ? connectTimeoutMs : FConnectTimeoutMs, 1);
        rq.readTimeoutMs = std::max(FReadTimeoutMs, 1);
        // The sum is taken in 64 bits so that two large int time-outs cannot overflow.
        rq.deadline = std::chrono::steady_clock::now() +
                      std::chrono::milliseconds(qint64(rq.connectTimeoutMs) + rq.readTimeoutMs);
        rq.maxAnswer = FMaxAnswer;

        TBoundedHttpAnswer a = SendBounded(rq);
        // The status is copied for every outcome, so a refused oversized answer keeps its HTTP
        // status.
        answer.status = a.status;
        switch (a.outcome) {
        case TBoundedHttpAnswer::Answered:
            answer.outcome = TZvHttpAnswer::Answered;
            answer.body = std::move(a.body);
            break;
        case TBoundedHttpAnswer::TimedOut:
            answer.outcome = TZvHttpAnswer::TimedOut;
            break;
        case TBoundedHttpAnswer::TooLarge:
            answer.outcome = TZvHttpAnswer::TooLarge;
            break;
        case TBoundedHttpAnswer::HeadTooLarge:
            answer.outcome = TZvHttpAnswer::HeadTooLarge;
            break;
        case TBoundedHttpAnswer::StatusLineTooLong:
            answer.outcome = TZvHttpAnswer::StatusLineTooLong;
            break;
        case TBoundedHttpAnswer::FramingTooLong:
            answer.outcome = TZvHttpAnswer::FramingTooLong;
            break;
        case TBoundedHttpAnswer::NoConnection:
        // A transfer broken midway is reported like a failed connection.
        case TBoundedHttpAnswer::Broken:
            answer.outcome = TZvHttpAnswer::NoConnection;
            break;
        }
    } catch (...) {
        // Replaces a partly filled answer, so a throw never returns half the fields.
        answer = TZvHttpAnswer{};
    }
    return answer;
}

}  // namespace zv
