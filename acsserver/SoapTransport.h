// HTTP(S) transport of SOAP calls: a POST of the envelope with the SOAP action,
// separate connect and receive time-outs. The server's certificate is not
// checked (self-signed and foreign certificates are accepted).
//
// Every call ends in bounded time and memory: it has a deadline of the connect
// and receive time-outs together (redirects included), and an answer larger
// than MaxAnswer, or with a header block over 64 KiB, is refused. The answer
// carries the deadline, for the reading of it that the call still has to do. Up to
// kMaxRedirects redirects are followed; one more is refused. A redirect is followed with the method and the
// envelope kept (also on 303), but only on the same host and never from https
// to http, so that the credentials in the envelope go nowhere else and never
// in clear text.
#pragma once

#include "SoapErrors.h"

#include <QByteArray>
#include <QString>

#include <chrono>

namespace zv {

struct TSoapHttpAnswer {
    int status = 0;
    QByteArray body;
    // The end of the call's time: reading the answer counts within it.
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
};

class THTTPReqResp {
public:
    static constexpr int kDefaultConnectTimeout = 30000;
    static constexpr int kDefaultReceiveTimeout = 30000;
    static constexpr qsizetype kDefaultMaxAnswer = 64 * 1024 * 1024;
    static constexpr int kMaxRedirects = 10;

    // Milliseconds; 0 takes the defaults above.
    int ConnectTimeout = 0;
    int ReceiveTimeout = 0;
    // Bytes of an answer's body.
    qsizetype MaxAnswer = kDefaultMaxAnswer;

    // POSTs body to url ("http://host[:port]/path" or "https://...") with
    // Content-Type "text/xml; charset=utf-8" and SOAPAction "\"action\"". Any
    // answer with a status is returned; no connection, a time-out, a broken
    // transfer, an oversized answer or a refused redirect raise ESOAPHTTPException.
    TSoapHttpAnswer Post(const QString& url, const QString& soapAction, const QByteArray& body) const;
    // GETs url (a service description).
    TSoapHttpAnswer Get(const QString& url) const;
};

}  // namespace zv
