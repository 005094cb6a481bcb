#include "SoapTransport.h"

#include <QElapsedTimer>
#include <QUrl>

#include <httplib.h>

#include <chrono>

namespace zv {

namespace {

struct Target {
    std::string schemeHostPort;
    std::string path;
};

Target splitUrl(const QString& url) {
    const QUrl u(url, QUrl::StrictMode);
    const QString scheme = u.scheme().toLower();
    if (!u.isValid() || u.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        throw ESOAPHTTPException(ESOAPHTTPException::Connect, QStringLiteral("Invalid URL: ") + url);
    QString host = u.host(QUrl::FullyEncoded);
    if (host.contains(QLatin1Char(':')))
        host = QLatin1Char('[') + host + QLatin1Char(']');
    QString origin = scheme + QLatin1String("://") + host;
    if (u.port() != -1)
        origin += QLatin1Char(':') + QString::number(u.port());
    QString path = u.path(QUrl::FullyEncoded);
    if (path.isEmpty())
        path = QStringLiteral("/");
    if (u.hasQuery())
        path += QLatin1Char('?') + u.query(QUrl::FullyEncoded);
    return {origin.toStdString(), path.toStdString()};
}

template <class Send>
TSoapHttpAnswer exchange(const THTTPReqResp& t, const QString& url, Send send) {
    const Target target = splitUrl(url);
    httplib::Client cli(target.schemeHostPort);
    if (!cli.is_valid())
        throw ESOAPHTTPException(ESOAPHTTPException::Connect, QStringLiteral("Invalid URL: ") + url);
    if (t.ConnectTimeout > 0)
        cli.set_connection_timeout(std::chrono::milliseconds(t.ConnectTimeout));
    if (t.ReceiveTimeout > 0)
        cli.set_read_timeout(std::chrono::milliseconds(t.ReceiveTimeout));
    cli.enable_server_certificate_verification(false);
    cli.set_follow_location(true);

    QElapsedTimer clock;
    clock.start();
    const httplib::Result res = send(cli, target.path);
    if (res)
        return {res->status, QByteArray(res->body.data(), qsizetype(res->body.size()))};

    const httplib::Error err = res.error();
    const QString what = QString::fromStdString(httplib::to_string(err)) + QLatin1String(" (") + url + QLatin1Char(')');
    switch (err) {
    case httplib::Error::ConnectionTimeout:
        throw ESOAPHTTPException(ESOAPHTTPException::Timeout, QStringLiteral("Connect time-out: ") + what);
    case httplib::Error::Connection:
    case httplib::Error::SSLConnection:
        throw ESOAPHTTPException(ESOAPHTTPException::Connect, QStringLiteral("No connection: ") + what);
    case httplib::Error::Read:
        // A read that waited the whole receive time-out is a time-out, anything else a broken transfer.
        if (t.ReceiveTimeout > 0 && clock.elapsed() >= t.ReceiveTimeout)
            throw ESOAPHTTPException(ESOAPHTTPException::Timeout, QStringLiteral("Receive time-out: ") + what);
        [[fallthrough]];
    default:
        throw ESOAPHTTPException(ESOAPHTTPException::Transfer, QStringLiteral("Transfer failed: ") + what);
    }
}

}  // namespace

TSoapHttpAnswer THTTPReqResp::Post(const QString& url, const QString& soapAction, const QByteArray& body) const {
    return exchange(*this, url, [&](httplib::Client& cli, const std::string& path) {
        const httplib::Headers headers{{"SOAPAction", '"' + soapAction.toStdString() + '"'}};
        return cli.Post(path, headers, body.constData(), size_t(body.size()), "text/xml; charset=utf-8");
    });
}

TSoapHttpAnswer THTTPReqResp::Get(const QString& url) const {
    return exchange(*this, url, [](httplib::Client& cli, const std::string& path) { return cli.Get(path); });
}

}  // namespace zv
