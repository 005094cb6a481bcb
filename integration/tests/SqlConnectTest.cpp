// Connecting: the Firebird attach string, and the bound on a whole connection
// attempt of every engine through its real client library, against loopback
// peers that refuse, accept and stay silent, or trickle their first answer.
#include "ErrorEvents.h"
#include "QtPrinters.h"
#include "RawTcpPeer.h"
#include "SqlEngines.h"
#include "ZvFaceIntegrationDriver.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <optional>

namespace zv {
namespace {

using test::TRawConnection;
using test::TRawTcpPeer;

TEST(FirebirdAttachName, ABareFileGoesThroughTheLocalServer)
{
    const struct {
        const char* database;
        const char* attach;
    } cases[] = {
        {"/var/db/acs.fdb", "localhost:/var/db/acs.fdb"},
        {"acs.fdb", "localhost:acs.fdb"},
        {"C:\\ACS\\acs.fdb", "localhost:C:\\ACS\\acs.fdb"},
        {"10.0.0.5:/var/db/acs.fdb", "10.0.0.5:/var/db/acs.fdb"},
        {"acs-server/3051:D:\\db\\acs.fdb", "acs-server/3051:D:\\db\\acs.fdb"},
        {"[::1]:/var/db/acs.fdb", "[::1]:/var/db/acs.fdb"},
        {"inet://acs-server//var/db/acs.fdb", "inet://acs-server//var/db/acs.fdb"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FirebirdAttachName(QString::fromLatin1(c.database)).toStdString(), c.attach) << c.database;
}

// Where the bound looks for the attempt's socket.
TEST(FirebirdServerOf, HostAndPortOfEveryAttachForm)
{
    const struct {
        const char* attach;
        const char* host;  // nullptr: a local attach
        int port;
    } cases[] = {
        {"localhost:/var/db/acs.fdb", "localhost", 3050},
        {"acs-server/3051:D:\\db\\acs.fdb", "acs-server", 3051},
        {"10.0.0.5/gds_db:/db.fdb", "10.0.0.5", 3050},
        {"10.0.0.5/no_such_service:/db.fdb", "10.0.0.5", 0},
        {"[::1]/3055:/var/db/acs.fdb", "::1", 3055},
        {"inet://acs-server:3052//var/db/acs.fdb", "acs-server", 3052},
        {"inet6://[fe80::1]/db", "fe80::1", 3050},
        {"/var/db/acs.fdb", nullptr, 0},
        {"C:\\ACS\\acs.fdb", nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attach);
        QString host;
        int port = -1;
        ASSERT_EQ(FirebirdServerOf(QString::fromLatin1(c.attach), host, port), c.host != nullptr);
        if (c.host != nullptr) {
            EXPECT_EQ(host, QString::fromLatin1(c.host));
            EXPECT_EQ(port, c.port);
        }
    }
}

// One engine: its kind, its whole login bound, and the start of a first answer
// that its client library waits to complete (after `reads` bytes of the
// client's, for a protocol where the client speaks first).
struct TEngine {
    const char* name;
    TFdDriverType kind;
    int boundSec;
    size_t reads;
    std::string answer;
};

std::string Padded(std::string head, size_t size) {
    head.resize(size, '\0');
    return head;
}

const TEngine kEngines[] = {
    // op_accept, and more of it than the bound lets through.
    {"Firebird", TFdDriverType::FdPerco, 10, 1, Padded(std::string("\0\0\0\x03\0\0\0\x0d", 8), 64)},
    // A greeting announcing 74 bytes.
    {"MariaDB", TFdDriverType::FdSigur, 5, 0, Padded(std::string("\x4a\0\0\0\x0a" "5.5.5-10.11.6-MariaDB", 26), 64)},
    // No TLS, then an authentication request announcing 16 bytes.
    {"PostgreSQL", TFdDriverType::Fdbast2, 5, 1, Padded(std::string("NR\0\0\0\x10", 6), 64)},
    // A pre-login answer announcing 48 bytes.
    {"SqlServer", TFdDriverType::FdItrium, 5, 1, Padded(std::string("\x04\x01\x00\x30\x00\x00\x01\x00", 8), 64)},
};

enum class TPeer { Refuses, Silent, Trickles };

class ConnectBound : public ::testing::TestWithParam<TEngine> {
protected:
    // CheckBd of the engine's kind against a loopback port; the elapsed time.
    qint64 CheckBd(int port, TErrorEvents& events) {
        const TEngine& e = GetParam();
        TZvFaceIntegrationDriver bd(e.kind, [&](const SqlConnectParams& kindParams) {
            SqlConnectParams p = kindParams;
            for (QString& item : p.extra) {
                if (item.startsWith("Port="))
                    item = "Port=" + QString::number(port);
                else if (item.startsWith("Server=") && p.driverName == "MSSQL")
                    item = QStringLiteral("Server=127.0.0.1,%1").arg(port);
            }
            if (p.driverName == "FB")
                p.database = QStringLiteral("127.0.0.1/%1:/var/db/acs.fdb").arg(port);
            return SqlOpen(p);
        });
        bd.SetOnError(events.Recorder());
        QString msg;
        bool needConf = false;
        QElapsedTimer clock;
        clock.start();
        EXPECT_FALSE(bd.CheckBd("127.0.0.1", "acs", {}, "sa", "secret", msg, needConf));
        EXPECT_FALSE(bd.HasDriver());
        return clock.elapsed();
    }
};

TEST_P(ConnectBound, EveryAttemptEndsWithinTheLoginTimeOut) {
    const TEngine& e = GetParam();
    const QString timedOut = QStringLiteral("Сервер БД не ответил за %1 с").arg(e.boundSec);
    for (const TPeer kind : {TPeer::Refuses, TPeer::Silent, TPeer::Trickles}) {
        SCOPED_TRACE(static_cast<int>(kind));
        std::optional<TRawTcpPeer> peer;
        int port = 0;
        if (kind == TPeer::Refuses) {
            port = TRawTcpPeer(TRawTcpPeer::Silent()).Port();  // closed again
        } else {
            peer.emplace(kind == TPeer::Silent ? TRawTcpPeer::Silent() : [&e](TRawConnection& c) {
                if (e.reads > 0 && c.Read(e.reads).empty())
                    return;
                for (const char byte : e.answer)
                    if (!c.Pause(std::chrono::seconds(2)) || !c.Send(std::string(1, byte)))
                        return;
                c.Hold();
            });
            port = peer->Port();
        }
        TErrorEvents events;
        const qint64 elapsed = CheckBd(port, events);
        ASSERT_TRUE(OneEvent(events, QStringLiteral("Ошибка подключения к БД")));
        const QString& text = events.front().text;
        if (kind == TPeer::Refuses) {
            EXPECT_LT(elapsed, 2000);
            EXPECT_FALSE(text.contains(timedOut)) << text.toStdString();
            continue;
        }
        EXPECT_GE(elapsed, e.boundSec * 1000 - 500);
        EXPECT_LT(elapsed, e.boundSec * 1000 + 2000);
        // The reason first, then the engine's own text.
        EXPECT_TRUE(text.startsWith(timedOut + ": ")) << text.toStdString();
        EXPECT_GT(text.size(), timedOut.size() + 2);
        EXPECT_EQ(peer->Accepted(), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, ConnectBound, ::testing::ValuesIn(kEngines),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zv
