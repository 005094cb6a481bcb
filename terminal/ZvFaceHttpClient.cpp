#include "ZvFaceHttpClient.h"

#include <httplib.h>

namespace zv {

namespace {

bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

void setTimeout(int ms, const std::function<void(time_t, time_t)>& set) {
    const int v = ms > 0 ? ms : 1;
    set(v / 1000, static_cast<time_t>(v % 1000) * 1000);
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
    host = address.left(colon).toStdString();
    return true;
}

}  // namespace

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
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

QByteArray EncodeParams(const TZvParams& params) {
    QByteArray out;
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
        std::string host;
        int port = 0;
        if (!splitAddress(address, host, port))
            return answer;

        httplib::Client cli(host, port);
        cli.set_keep_alive(false);
        cli.set_url_encode(false);  // the query is encoded here, completely
        setTimeout(connectTimeoutMs > 0 ? connectTimeoutMs : FConnectTimeoutMs,
                   [&](time_t s, time_t us) { cli.set_connection_timeout(s, us); });
        setTimeout(FReadTimeoutMs, [&](time_t s, time_t us) { cli.set_read_timeout(s, us); });
        setTimeout(FReadTimeoutMs, [&](time_t s, time_t us) { cli.set_write_timeout(s, us); });

        httplib::Request req;
        req.method = HttpMethodName(method);
        const QByteArray encoded = EncodeParams(params);
        req.path = path.toStdString();
        if (method == THttpMethod::Get) {
            if (!encoded.isEmpty())
                req.path += '?' + encoded.toStdString();
        } else {
            req.body = encoded.toStdString();
            req.set_header("Content-Type", "application/x-www-form-urlencoded");
        }

        const auto maxAnswer = static_cast<uint64_t>(FMaxAnswer);
        bool tooLarge = false;
        std::string body;
        req.response_handler = [&](const httplib::Response& r) {
            answer.status = r.status;
            const auto declared = r.get_header_value<uint64_t>("Content-Length");
            if (declared > maxAnswer) {
                tooLarge = true;
                return false;
            }
            return true;
        };
        req.content_receiver = [&](const char* data, size_t n, uint64_t, uint64_t) {
            if (body.size() + n > maxAnswer) {
                tooLarge = true;
                return false;
            }
            body.append(data, n);
            return true;
        };

        httplib::Response res;
        httplib::Error err = httplib::Error::Success;
        const bool sent = cli.send(req, res, err);
        if (tooLarge) {
            answer.outcome = TZvHttpAnswer::TooLarge;
            return answer;
        }
        if (!sent || err != httplib::Error::Success)
            return answer;
        answer.outcome = TZvHttpAnswer::Answered;
        answer.status = res.status;
        answer.body = QByteArray(body.data(), static_cast<qsizetype>(body.size()));
    } catch (...) {
        answer = TZvHttpAnswer{};
    }
    return answer;
}

}  // namespace zv
