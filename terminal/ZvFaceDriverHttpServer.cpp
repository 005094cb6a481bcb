#include "ZvFaceDriverHttpServer.h"

#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QStringDecoder>
#include <QTimeZone>

#include <httplib.h>

#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>

namespace zv {

namespace {

const char kJsonAck[] = R"({"result":1,"success":true})";
const char kDefaultAnswer[] = "<HTML><BODY><B>200 OK</B></BODY></HTML>";
const char kDefaultAnswerType[] = "text/html; charset=utf-8";
const char kJsonType[] = "application/json";

struct CallBackPath {
    const char* path;
    TFdCallBackType kind;
    bool jsonAck;  // answered with the JSON acknowledgement, else with the default answer
};

const CallBackPath kCallBackPaths[] = {
    {"/EventCallBack", TFdCallBackType::EventCallBack, true},
    {"/IdentifyCallBack", TFdCallBackType::IdentifyCallBack, true},
    {"/ImgRegCallBack", TFdCallBackType::ImgRegCallBack, false},
    {"/DeviceHeartBeat", TFdCallBackType::DeviceHeartBeat, false},
    {"/CardRegCallBack", TFdCallBackType::CardRegCallBack, false},
};

// A post that has been answered and waits for its event. The answer is written
// and then the logger runs, both on the connection's thread, so the handler
// leaves the event here for the logger to fire.
struct PendingCallBack {
    const TZvFaceDriverHttpServer* owner = nullptr;
    TFdCallBackType kind = TFdCallBackType::EventCallBack;
    QString ip;
    QStringList data;
    QStringList params;
};
thread_local PendingCallBack tPending;

// Body text: a byte-order mark chooses its encoding; without one, UTF-8 when the
// bytes are valid UTF-8 (what terminals send), else the local code page.
QString DecodeBody(const std::string& bytes) {
    const QByteArray b = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
    if (b.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(b.mid(3));
    if (b.startsWith("\xFF\xFE"))
        return QStringDecoder(QStringConverter::Utf16LE)(b.mid(2));
    if (b.startsWith("\xFE\xFF"))
        return QStringDecoder(QStringConverter::Utf16BE)(b.mid(2));
    QStringDecoder utf8(QStringConverter::Utf8);
    QString s = utf8(b);
    if (!utf8.hasError())
        return s;
    return QStringDecoder(QStringConverter::System)(b);
}

// Lines split at CR, LF or CR LF; a final line break adds no empty line.
QStringList SplitLines(const QString& text) {
    QStringList lines;
    qsizetype start = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (c != u'\r' && c != u'\n')
            continue;
        lines << text.mid(start, i - start);
        if (c == u'\r' && i + 1 < n && text[i + 1] == u'\n')
            ++i;
        start = i + 1;
    }
    if (start < n)
        lines << text.mid(start);
    return lines;
}

// "a=1&b=x+y" to name=value lines, percent-decoded, '+' as a blank.
void AppendParams(const std::string& encoded, QStringList& out) {
    const QByteArray all = QByteArray::fromStdString(encoded);
    for (QByteArray part : all.split('&')) {
        if (part.isEmpty())
            continue;
        part.replace('+', ' ');
        out << QString::fromUtf8(QByteArray::fromPercentEncoding(part));
    }
}

bool IsFormEncoded(const httplib::Request& req) {
    const std::string type = req.get_header_value("Content-Type");
    return QString::fromStdString(type).trimmed().startsWith("application/x-www-form-urlencoded", Qt::CaseInsensitive);
}

// The file name as it may stand inside a quoted header value.
std::string SafeHeaderFileName(const QString& name) {
    std::string out;
    for (QChar c : name) {
        const char16_t u = c.unicode();
        out += (u < 32 || u >= 127 || u == u'"' || u == u'\\') ? '_' : static_cast<char>(u);
    }
    return out;
}

}  // namespace

TZvFaceDriverHttpServer::TZvFaceDriverHttpServer(quint16 port, const QString& host)
    : FIdHTTPServer(std::make_unique<httplib::Server>()) {
    auto& s = *FIdHTTPServer;
    s.new_task_queue = [] { return new httplib::ThreadPool(kConnectionThreads); };
    s.set_keep_alive_max_count(1);  // every connection is closed after its answer
    s.set_payload_max_length(kMaxBodyBytes);
    int listenSocket = -1;
    // Without SO_REUSEPORT, which would let a second instance share the port silently.
    s.set_socket_options([&listenSocket](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        listenSocket = sock;
    });
    s.set_logger([this](const httplib::Request& req, const httplib::Response&) { AfterAnswer(req); });
    s.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        res.status = 500;
        res.body.clear();
    });

    const std::string any = R"([\s\S]*)";
    const auto plain = [this](const httplib::Request& q, httplib::Response& r) { CommandGet(q, r, nullptr); };
    const auto withBody = [this](const httplib::Request& q, httplib::Response& r, const httplib::ContentReader& c) {
        CommandGet(q, r, &c);
    };
    s.Get(any, plain);
    s.Options(any, plain);
    s.Post(any, withBody);
    s.Put(any, withBody);
    s.Patch(any, withBody);
    s.Delete(any, withBody);

    const std::string h = host.toStdString();
    errno = 0;
    const int bound = port == 0 ? s.bind_to_any_port(h) : (s.bind_to_port(h, port) ? port : -1);
    if (bound <= 0) {
        const int err = errno;
        FListenError = QStringLiteral("Cannot listen on %1:%2").arg(host).arg(port);
        if (err)
            FListenError += QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(err));
        return;
    }
    // Many terminals may connect in the same instant; a deeper queue spares them SYN retries.
    if (listenSocket >= 0)
        ::listen(listenSocket, SOMAXCONN);
    FPort = static_cast<quint16>(bound);
    FActive = true;
    FListenThread = std::thread([this] {
        FIdHTTPServer->listen_after_bind();
        FListenEnded = true;
    });
}

TZvFaceDriverHttpServer::~TZvFaceDriverHttpServer() {
    if (!FListenThread.joinable())
        return;
    // stop() only acts on a running server: wait until the listening loop has begun.
    while (!FIdHTTPServer->is_running() && !FListenEnded)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    FIdHTTPServer->stop();
    FListenThread.join();
}

void TZvFaceDriverHttpServer::SetOnCallBack(TFdOnCallBack handler) {
    std::lock_guard lock(FMutex);
    FOnCallBackProc = std::move(handler);
}

TFdOnCallBack TZvFaceDriverHttpServer::OnCallBack() const {
    std::lock_guard lock(FMutex);
    return FOnCallBackProc;
}

void TZvFaceDriverHttpServer::SetOnError(TFdOnErrorProc handler) {
    std::lock_guard lock(FMutex);
    FOnErrorProc = std::move(handler);
}

TFdOnErrorProc TZvFaceDriverHttpServer::OnError() const {
    std::lock_guard lock(FMutex);
    return FOnErrorProc;
}

void TZvFaceDriverHttpServer::SetFw(const QString& path) {
    std::lock_guard lock(FMutex);
    FFw = path;
}

QString TZvFaceDriverHttpServer::Fw() const {
    std::lock_guard lock(FMutex);
    return FFw;
}

void TZvFaceDriverHttpServer::CommandGet(const httplib::Request& req, httplib::Response& res,
                                         const httplib::ContentReader* reader) {
    tPending.owner = nullptr;
    const std::string path = req.target.substr(0, req.target.find('?'));

    // The URL never chooses the file: only the configured one is served.
    if (path.find("/GetFw/") != std::string::npos) {
        ServeFirmware(res);
        return;
    }

    std::string body;
    if (reader) {
        bool tooLarge = false;
        const bool ok = (*reader)([&](const char* data, size_t n) {
            if (body.size() + n > kMaxBodyBytes) {
                tooLarge = true;
                return false;
            }
            body.append(data, n);
            return true;
        });
        if (!ok) {
            res.status = (tooLarge || res.status == 413) ? 413 : 400;
            return;
        }
    }

    res.status = 200;
    for (const auto& cb : kCallBackPaths) {
        if (path != cb.path)
            continue;
        if (cb.jsonAck)
            res.set_content(kJsonAck, kJsonType);
        else
            res.set_content(kDefaultAnswer, kDefaultAnswerType);

        PendingCallBack p;
        p.owner = this;
        p.kind = cb.kind;
        p.ip = QString::fromStdString(req.remote_addr);
        p.data = SplitLines(DecodeBody(body));
        const auto q = req.target.find('?');
        if (q != std::string::npos)
            AppendParams(req.target.substr(q + 1), p.params);
        if (IsFormEncoded(req))
            AppendParams(body, p.params);
        tPending = std::move(p);
        return;
    }
    // Posts to any other path, wrong letter case included, are acknowledged and dropped.
    res.set_content(kDefaultAnswer, kDefaultAnswerType);
}

void TZvFaceDriverHttpServer::ServeFirmware(httplib::Response& res) {
    const QFileInfo info(Fw());
    auto file = std::make_shared<QFile>(info.absoluteFilePath());
    if (Fw().isEmpty() || !info.isFile() || !file->open(QIODevice::ReadOnly)) {
        res.status = 500;
        return;
    }
    res.status = 200;
    res.set_header("Content-Disposition",
                   "attachment; filename=\"" + SafeHeaderFileName(info.fileName()) + "\";");
    res.set_content_provider(static_cast<size_t>(file->size()), kJsonType,
                             [file](size_t offset, size_t length, httplib::DataSink& sink) {
                                 if (!file->seek(static_cast<qint64>(offset)))
                                     return false;
                                 const QByteArray chunk =
                                     file->read(static_cast<qint64>(std::min<size_t>(length, 64 * 1024)));
                                 if (chunk.isEmpty())
                                     return false;
                                 return sink.write(chunk.constData(), static_cast<size_t>(chunk.size()));
                             });
}

void TZvFaceDriverHttpServer::AfterAnswer(const httplib::Request&) {
    if (tPending.owner != this)
        return;
    PendingCallBack p = std::move(tPending);
    tPending.owner = nullptr;
    QString failure;
    try {
        DoCallBack(p.kind, p.ip, p.data, p.params);
        return;
    } catch (const std::exception& e) {
        failure = QString::fromLocal8Bit(e.what());
    } catch (...) {
        failure = QStringLiteral("unknown exception");
    }
    // The report itself must not end the server's thread either.
    try {
        if (const auto onError = OnError())
            onError(p.ip, QStringLiteral("Exception"), failure);
    } catch (...) {
    }
}

void TZvFaceDriverHttpServer::DoCallBack(TFdCallBackType kind, const QString& ip, const QStringList& data,
                                         const QStringList& body) {
    if (const auto handler = OnCallBack())
        handler(kind, ip, data, body);
}

QStringList TZvFaceDriverHttpServer::GetLocalAdres() {
    QStringList list;
    bool loopback = false;
    for (const QHostAddress& a : QNetworkInterface::allAddresses()) {
        if (a.protocol() != QAbstractSocket::IPv4Protocol)
            continue;
        const QString s = a.toString();
        if (s == QLatin1String("127.0.0.1"))
            loopback = true;
        else if (!list.contains(s))
            list << s;
    }
    if (loopback)
        list << QStringLiteral("127.0.0.1");
    return list;
}

QDateTime TZvFaceDriverHttpServer::UnixMsecToDateTime(qint64 milliseconds, bool toLocal) {
    const QDateTime utc = QDateTime::fromSecsSinceEpoch(milliseconds / 1000, QTimeZone::utc());
    return toLocal ? utc.toLocalTime() : utc;
}

QDateTime TZvFaceDriverHttpServer::UnixMsecToDateTime(const QString& milliseconds, bool toLocal) {
    bool ok = false;
    const qint64 ms = milliseconds.trimmed().toLongLong(&ok);
    return ok ? UnixMsecToDateTime(ms, toLocal) : QDateTime();
}

}  // namespace zv
