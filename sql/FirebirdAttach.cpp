// Attaching a Firebird database: the parameters, a bound on the whole
// attempt (the client library bounds only each wait), keep-alive probes on the
// attachment's socket.
#include "ConnectWatch.h"
#include "FirebirdCommon.h"

#include <chrono>
#include <optional>

namespace zv {

namespace {

constexpr int kConnectTimeoutSec = 10;  // the whole attach, when the kind names no login time-out

}  // namespace

isc_db_handle FirebirdAttach(const SqlEngineConfig& c, unsigned short dialect, SqlTextEncoding encoding,
                             int& socketCopy)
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
    int copy = -1;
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
            // Found while the attempt still has its host's turn: no other
            // attempt's socket can be taken for it.
            if (!failed)
                copy = watch->DuplicateAttemptSocket();
            timedOut = watch->Finish() || timedOut;
            seconds = watch->Seconds();
        }
    }
    if (!failed && !timedOut) {
        // The library sets no keep-alive of its own: without one a host that
        // drops off would hold a request for its whole bound.
        if (copy >= 0)
            SetSocketAliveChecks(copy);
        socketCopy = copy;
    } else if (copy >= 0) {
        ::close(copy);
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

}  // namespace zv
