/*
 * Performs one HTTP(S) exchange for a SOAP call through SendBounded, following a limited chain of
 * redirects under one deadline. exchange checks the URL and builds a TBoundedHttpRequest for each
 * hop with the time-outs, the shared deadline and the answer cap. It maps each failed outcome to
 * an ESOAPHTTPException kind. A redirect is followed only when redirectTarget accepts its
 * Location. The returned answer carries the deadline, so reading the body stays within the same
 * budget.
 */
#include "SoapTransport.h"

#include "BoundedHttp.h"

#include <QUrl>

#include <chrono>

namespace zv {

namespace {

// Only these statuses are treated as redirects; any other status, 300 and 304 among them, is
// returned as an answer.
bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The URL must parse in StrictMode, name a host and use http or https in any letter case;
// otherwise Connect is raised before any connection is made.
QUrl checkedUrl(const QString& url) {
    const QUrl u(url, QUrl::StrictMode);
    const QString scheme = u.scheme().toLower();
    if (!u.isValid() || u.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        throw ESOAPHTTPException(ESOAPHTTPException::Connect, QStringLiteral("Invalid URL: ") + url);
    return u;
}

// Why following a redirect to `to` would send the call elsewhere or in clear
// text; empty when it may be followed.
QString refusal(const QUrl& from, const QUrl& to) {
    const QString scheme = to.scheme().toLower();
    if (!to.isValid() || to.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return QStringLiteral("not an http address");
    if (from.scheme().toLower() == QLatin1String("https") && scheme != QLatin1String("https"))
        return QStringLiteral("it leaves https");
    if (to.host().compare(from.host(), Qt::CaseInsensitive) != 0)
        return QStringLiteral("it leads to another host");
    return {};
}

// The address a redirect's Location names (empty when there is none).
QUrl redirectTarget(const QUrl& from, const std::string& location) {
    // No Location gives an empty URL, and exchange then returns the redirect answer itself.
    if (location.empty())
        return {};
    const QString text = QString::fromUtf8(location.data(), qsizetype(location.size()));
    const QUrl to = from.resolved(QUrl(text));
    const QString why = refusal(from, to);
    if (!why.isEmpty())
        throw ESOAPHTTPException(ESOAPHTTPException::Redirect,
                                 QStringLiteral("Redirect from %1 to %2 refused: %3").arg(from.toString(), text, why));
    return to;
}

TSoapHttpAnswer exchange(const THTTPReqResp& t, const QString& url, const char* method, const QString& soapAction,
                         const QByteArray* body) {
    // Non-positive settings take the defaults; e.g. ConnectTimeout 0 and ReceiveTimeout 5000 give
    // 30000 and 5000 ms and a deadline 35 s after the start.
    const int connectMs = t.ConnectTimeout > 0 ? t.ConnectTimeout : THTTPReqResp::kDefaultConnectTimeout;
    const int receiveMs = t.ReceiveTimeout > 0 ? t.ReceiveTimeout : THTTPReqResp::kDefaultReceiveTimeout;
    const auto begun = std::chrono::steady_clock::now();
    // The sum is taken in qint64, so two large int settings cannot overflow.
    const auto deadline = begun + std::chrono::milliseconds(qint64(connectMs) + receiveMs);

    QUrl current = checkedUrl(url);
    // The start and the deadline are fixed before the loop, so every hop draws on the same budget.
    for (int hop = 0;; ++hop) {
        const bool https = current.scheme().toLower() == QLatin1String("https");
        TBoundedHttpRequest rq;
        rq.https = https;
        rq.host = current.host(QUrl::FullyEncoded).toStdString();
        // Without an explicit port, 443 is used for https and 80 for http.
        rq.port = current.port(https ? 443 : 80);
        rq.method = method;
        // The target is the encoded path, "/" when empty, plus the encoded query when there is
        // one.
        QString target = current.path(QUrl::FullyEncoded);
        if (target.isEmpty())
            target = QStringLiteral("/");
        if (current.hasQuery())
            target += QLatin1Char('?') + current.query(QUrl::FullyEncoded);
        rq.target = target.toStdString();
        if (body) {
            // The action is wrapped in double quotes; an empty action is sent as an empty quoted
            // string.
            rq.headers = {{"SOAPAction", '"' + soapAction.toStdString() + '"'}};
            rq.contentType = "text/xml; charset=utf-8";
            rq.body.assign(body->constData(), size_t(body->size()));
        }
        rq.connectTimeoutMs = connectMs;
        rq.readTimeoutMs = receiveMs;
        rq.deadline = deadline;
        rq.begun = begun;
        rq.maxAnswer = t.MaxAnswer;

        TBoundedHttpAnswer a = SendBounded(rq);
        const QString where = QLatin1String(" (") + current.toString() + QLatin1Char(')');
        // Only Answered goes on to the redirect check; the outcomes listed below throw with the
        // failing hop's URL appended.
        switch (a.outcome) {
        case TBoundedHttpAnswer::Answered:
            break;
        case TBoundedHttpAnswer::TimedOut:
            throw ESOAPHTTPException(ESOAPHTTPException::Timeout, QStringLiteral("Time-out: ") + a.error + where);
        case TBoundedHttpAnswer::TooLarge:
        case TBoundedHttpAnswer::HeadTooLarge:
        case TBoundedHttpAnswer::StatusLineTooLong:
            throw ESOAPHTTPException(ESOAPHTTPException::TooLarge,
                                     QStringLiteral("Answer refused: ") + a.error + where, a.status);
        case TBoundedHttpAnswer::NoConnection:
            throw ESOAPHTTPException(ESOAPHTTPException::Connect, QStringLiteral("No connection: ") + a.error + where);
        case TBoundedHttpAnswer::Broken:
        case TBoundedHttpAnswer::FramingTooLong:
            throw ESOAPHTTPException(ESOAPHTTPException::Transfer,
                                     QStringLiteral("Transfer failed: ") + a.error + where);
        }
        if (!isRedirect(a.status))
            return {a.status, std::move(a.body), deadline};
        // A redirect is followed only while hop is below kMaxRedirects: with 10, redirects on hops
        // 0 to 9 are followed and one on hop 10 throws.
        const QUrl next = redirectTarget(current, a.location);
        if (next.isEmpty())
            return {a.status, std::move(a.body), deadline};
        // `hop` redirects have been followed so far.
        if (hop >= THTTPReqResp::kMaxRedirects)
            throw ESOAPHTTPException(ESOAPHTTPException::Redirect,
                                     QStringLiteral("More than %1 redirects").arg(THTTPReqResp::kMaxRedirects) + where);
        current = next;
    }
}

}  // namespace

// Passing the body by address makes exchange add SOAPAction and the content type; Get passes null
// and sends neither.
TSoapHttpAnswer THTTPReqResp::Post(const QString& url, const QString& soapAction, const QByteArray& body) const {
    return exchange(*this, url, "POST", soapAction, &body);
}

TSoapHttpAnswer THTTPReqResp::Get(const QString& url) const {
    return exchange(*this, url, "GET", QString(), nullptr);
}

}  // namespace zv
