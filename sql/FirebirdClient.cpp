#include "FirebirdClient.h"

#include "SqlRefusal.h"

#include <netdb.h>

#include <QRegularExpression>

namespace zv {

namespace {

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

[[noreturn]] void FirebirdThrowStatus(const ISC_STATUS* status, SqlTextEncoding encoding)
{
    char state[6] = {};
    fb_sqlstate(state, status);
    const long long code = status[0] == isc_arg_gds ? status[1] : 0;
    throw SqlRefusalNamed(SqlFamily::Firebird, SqlError(FirebirdStatusText(status, encoding), code, QString::fromLatin1(state)));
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
