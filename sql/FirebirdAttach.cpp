// Attaching a Firebird database: the parameters, a bound on the whole
// attempt (the client library bounds only each wait), and the attach strings.
#include "ConnectWatch.h"
#include "FirebirdCommon.h"

#include <netdb.h>

#include <QRegularExpression>

#include <chrono>
#include <optional>

namespace zv {

namespace {

constexpr int kConnectTimeoutSec = 10;  // the whole attach, when the kind names no login time-out
constexpr int kDefaultPort = 3050;

}  // namespace

QString FirebirdStatusText(const ISC_STATUS* status, SqlTextEncoding encoding)
{
    QString text;
    char line[1024];
    const ISC_STATUS* p = status;
    while (fb_interpret(line, sizeof line, &p) > 0) {
        if (!text.isEmpty())
            text += '\n';
        text += SqlDecode(QByteArray(line), encoding);
    }
    return text.isEmpty() ? QStringLiteral("Firebird error") : text;
}

void FirebirdThrowStatus(const ISC_STATUS* status, SqlTextEncoding encoding)
{
    char state[6] = {};
    fb_sqlstate(state, status);
    const long long code = status[0] == isc_arg_gds ? status[1] : 0;
    throw SqlError(FirebirdStatusText(status, encoding), code, QString::fromLatin1(state));
}

isc_db_handle FirebirdAttach(const SqlEngineConfig& c, unsigned short dialect, SqlTextEncoding encoding)
{
    isc_db_handle db = 0;
    QByteArray dpb(1, static_cast<char>(isc_dpb_version1));
    const auto addText = [&dpb](char item, const QByteArray& value) {
        if (value.size() > 255)
            throw SqlError(QStringLiteral("A connection parameter is longer than 255 bytes"));
        dpb.append(item).append(static_cast<char>(value.size())).append(value);
    };
    const auto addNumber = [&dpb](char item, int value) {
        dpb.append(item).append(static_cast<char>(4));
        for (int shift = 0; shift < 32; shift += 8)
            dpb.append(static_cast<char>((value >> shift) & 0xFF));
    };
    if (c.userSet) {
        addText(isc_dpb_user_name, c.userName.toUtf8());
        addText(isc_dpb_password, c.password.toUtf8());
    }
    if (!c.charset.isEmpty())
        addText(isc_dpb_lc_ctype, c.charset.toLatin1());
    addNumber(isc_dpb_sql_dialect, dialect);
    // The client library's own time-out bounds each wait of the attach
    // until the server has accepted the protocol; the watch bounds it whole.
    const int boundSec = c.loginTimeoutSec > 0 ? c.loginTimeoutSec : kConnectTimeoutSec;
    addNumber(isc_dpb_connect_timeout, boundSec);

    const QByteArray path = c.database.toUtf8();
    ISC_STATUS_ARRAY status;
    bool failed = false;
    bool timedOut = false;
    int seconds = boundSec;
    {
        QString host;
        int port = 0;
        std::optional<TConnectWatch> watch;
        if (FirebirdServerOf(c.database, host, port))
            watch.emplace(host, port, std::chrono::seconds(boundSec));
        const auto started = std::chrono::steady_clock::now();
        failed = isc_attach_database(status, 0, path.constData(), &db, static_cast<short>(dpb.size()),
                                     dpb.constData()) != 0;
        // The library's own time-out may end a silent attempt a moment before the watch would.
        timedOut = failed && std::chrono::steady_clock::now() - started >= std::chrono::seconds(boundSec);
        if (watch) {
            timedOut = watch->Finish() || timedOut;
            seconds = watch->Seconds();
        }
    }
    if (failed || timedOut) {
        QString engineText;
        if (failed) {
            engineText = FirebirdStatusText(status, encoding);
        } else {
            // Attached only as the deadline passed: its socket may be shut
            // down already, so the attachment is let go.
            ISC_STATUS_ARRAY detachStatus;
            isc_detach_database(detachStatus, &db);
            engineText = QStringLiteral("the attachment completed only at the deadline and was closed");
        }
        db = 0;
        if (!timedOut)
            FirebirdThrowStatus(status, encoding);
        char state[6] = {};
        if (failed)
            fb_sqlstate(state, status);
        throw SqlError(ConnectTimedOutText(seconds, engineText),
                       failed && status[0] == isc_arg_gds ? status[1] : 0, QString::fromLatin1(state));
    }
    return db;
}

// "host:file", "host/port:file" and "inet://..." name their server; a bare file
// goes to the server on this machine too, never opened in-process (the server
// and this process would then lock each other out of the file).
QString FirebirdAttachName(const QString& database)
{
    static const QRegularExpression withServer(QStringLiteral(R"(^([^:/\\]{2,}|\[[^\]]+\])(/\w+)?:|://)"));
    return withServer.match(database).hasMatch() ? database : QStringLiteral("localhost:") + database;
}

bool FirebirdServerOf(const QString& attach, QString& host, int& port)
{
    // "inet://host[:port]/path" (also inet4, inet6) and "host[/port]:path",
    // the host possibly an IPv6 address in brackets; the port a number or a
    // service name.
    static const QRegularExpression url(QStringLiteral(R"(^inet[46]?://(\[[^\]]+\]|[^/:\[]+)(?::(\w+))?/)"),
                                        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression classic(QStringLiteral(R"(^(\[[^\]]+\]|[^:/\\]{2,})(?:/(\w+))?:)"));
    QRegularExpressionMatch m = url.match(attach);
    if (!m.hasMatch())
        m = classic.match(attach);
    if (!m.hasMatch())
        return false;
    host = m.captured(1);
    if (host.startsWith('['))
        host = host.mid(1, host.size() - 2);
    const QString service = m.captured(2);
    port = kDefaultPort;
    if (!service.isEmpty()) {
        bool numeric = false;
        port = service.toInt(&numeric);
        if (!numeric) {
            const servent* known = getservbyname(service.toLatin1().constData(), "tcp");
            port = known != nullptr ? ntohs(static_cast<uint16_t>(known->s_port)) : 0;
        }
    }
    return true;
}

}  // namespace zv
