// HTTP(S) transport of SOAP calls: a POST of the envelope with the SOAP action,
// separate connect and receive time-outs. The server's certificate is not
// checked (self-signed and foreign certificates are accepted) and redirects are
// followed with the POST kept, as the service's clients have always done.
#pragma once

#include "SoapErrors.h"

#include <QByteArray>
#include <QString>

namespace zv {

struct TSoapHttpAnswer {
    int status = 0;
    QByteArray body;
};

class THTTPReqResp {
public:
    // Milliseconds; 0 keeps the HTTP client's own default.
    int ConnectTimeout = 0;
    int ReceiveTimeout = 0;

    // POSTs body to url ("http://host[:port]/path" or "https://...") with
    // Content-Type "text/xml; charset=utf-8" and SOAPAction "\"action\"". Any
    // answer with a status is returned; no connection, a time-out or a broken
    // transfer raise ESOAPHTTPException.
    TSoapHttpAnswer Post(const QString& url, const QString& soapAction, const QByteArray& body) const;
    // GETs url (a service description).
    TSoapHttpAnswer Get(const QString& url) const;
};

}  // namespace zv
