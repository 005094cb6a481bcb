// Connecting: the Firebird attach string; the bound on a whole connection
// attempt of every engine through its real client library, against loopback
// peers that refuse, accept and stay silent, or trickle their first answer;
// the watch that bounds the Firebird and FreeTDS attempts touching nothing but
// the attempt's own sockets; the MariaDB login methods allowed.
#include "RawTcpPeer.h"
#include "SqlEngines.h"
#include "TestServers.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QRegularExpression>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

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

// One engine: its driver name, its whole login bound, and the start of a first
// answer that its client library waits to complete (after `reads` bytes of the
// client's, for a protocol where the client speaks first).
struct TEngine {
    const char* name;
    const char* driver;
    int boundSec;
    size_t reads;
    std::string answer;
};

void PrintTo(const TEngine& e, std::ostream* os) {
    *os << e.name;
}

std::string Padded(std::string head, size_t size) {
    head.resize(size, '\0');
    return head;
}

const TEngine kEngines[] = {
    // op_accept, and more of it than the bound lets through.
    {"Firebird", "FB", 10, 1, Padded(std::string("\0\0\0\x03\0\0\0\x0d", 8), 64)},
    // A greeting announcing 74 bytes.
    {"MariaDB", "MySQL", 5, 0, Padded(std::string("\x4a\0\0\0\x0a" "5.5.5-10.11.6-MariaDB", 26), 64)},
    // No TLS, then an authentication request announcing 16 bytes.
    {"PostgreSQL", "PG", 5, 1, Padded(std::string("NR\0\0\0\x10", 6), 64)},
    // A pre-login answer announcing 48 bytes.
    {"SqlServer", "MSSQL", 5, 1, Padded(std::string("\x04\x01\x00\x30\x00\x00\x01\x00", 8), 64)},
};

// The engine's parameters as the kinds give them, for a server at host:port.
SqlConnectParams EngineParams(const TEngine& e, const std::string& host, int port) {
    const QString h = QString::fromStdString(host);
    SqlConnectParams p;
    p.driverName = e.driver;
    p.database = "acs";
    p.userName = "sa";
    p.password = "secret";
    p.userSet = true;
    const QString driver = e.driver;
    if (driver == "FB") {
        p.database = QStringLiteral("%1/%2:/var/db/acs.fdb").arg(h).arg(port);
        p.extra = {"CharacterSet=WIN1251"};
    } else if (driver == "MySQL") {
        p.extra = {"Server=" + h, "LoginTimeout=5", "Port=" + QString::number(port), "CharacterSet=cp1251"};
    } else if (driver == "PG") {
        p.extra = {"Server=" + h, "Port=" + QString::number(port), "LoginTimeout=5"};
    } else {
        p.extra = {QStringLiteral("Server=%1,%2").arg(h).arg(port), "LoginTimeout=5"};
    }
    return p;
}

enum class TPeer { Refuses, Silent, Trickles };

// The engine's first answer, a byte every `gap`: while each wait of its client
// library ends within the bound, only the whole-attempt bound ends the attempt.
TRawTcpPeer::Handler Trickle(const TEngine& e, std::chrono::seconds gap) {
    return [&e, gap](TRawConnection& c) {
        if (e.reads > 0 && c.Read(e.reads).empty())
            return;
        for (const char byte : e.answer)
            if (!c.Pause(gap) || !c.Send(std::string(1, byte)))
                return;
        c.Hold();
    };
}

// The text of a failed SqlOpen.
QString OpenFailure(const SqlConnectParams& p) {
    try {
        SqlOpen(p);
    } catch (const SqlError& e) {
        return e.text();
    }
    return QStringLiteral("(connected)");
}

class ConnectBound : public ::testing::TestWithParam<TEngine> {
protected:
    // An attempt of the engine against a loopback port: its failure, and the elapsed time.
    qint64 Open(int port, QString& text) {
        QElapsedTimer clock;
        clock.start();
        text = OpenFailure(EngineParams(GetParam(), "127.0.0.1", port));
        return clock.elapsed();
    }
};

// What a sanitizer build on a busy machine may add to a bound; the text says
// what ended the attempt.
constexpr int kSlackMs = 6000;

// The seconds a text of an attempt ended by its bound gives; -1 when it is not such a text.
int TimedOutSeconds(const QString& text) {
    static const QRegularExpression form(QStringLiteral("^Сервер БД не ответил за (\\d+) с: "));
    const QRegularExpressionMatch m = form.match(text);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

TEST_P(ConnectBound, EveryAttemptEndsWithinTheLoginTimeOut) {
    const TEngine& e = GetParam();
    for (const TPeer kind : {TPeer::Refuses, TPeer::Silent, TPeer::Trickles}) {
        SCOPED_TRACE(static_cast<int>(kind));
        std::optional<TRawTcpPeer> peer;
        int port = 0;
        if (kind == TPeer::Refuses) {
            port = TRawTcpPeer(TRawTcpPeer::Silent()).Port();  // closed again
        } else {
            peer.emplace(kind == TPeer::Silent ? TRawTcpPeer::Silent() : Trickle(e, std::chrono::seconds(2)));
            port = peer->Port();
        }
        QString text;
        const qint64 elapsed = Open(port, text);
        if (kind == TPeer::Refuses) {
            EXPECT_LT(elapsed, e.boundSec * 1000 - 1000);
            EXPECT_EQ(TimedOutSeconds(text), -1) << text.toStdString();
            continue;
        }
        EXPECT_GE(elapsed, e.boundSec * 1000 - 500);
        EXPECT_LT(elapsed, e.boundSec * 1000 + kSlackMs);
        // The reason first (the bound, or the whole seconds the attempt took),
        // then the engine's own text, which ends with a reason of its own.
        const int seconds = TimedOutSeconds(text);
        EXPECT_GE(seconds, e.boundSec) << text.toStdString();
        EXPECT_LE(seconds, e.boundSec + kSlackMs / 1000) << text.toStdString();
        EXPECT_GT(text.size(), text.indexOf(": ") + 2);
        EXPECT_FALSE(text.endsWith(':')) << text.toStdString();
        EXPECT_EQ(peer->Accepted(), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, ConnectBound, ::testing::ValuesIn(kEngines),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the watch of the Firebird and FreeTDS attempts: only the attempt's own sockets ----

constexpr int kWatchBoundSec = 3;


// The engine's parameters for a server at host:port, with the watch's bound.
SqlConnectParams WatchedParams(const TEngine& e, const std::string& host, int port) {
    SqlConnectParams p = EngineParams(e, host, port);
    p.extra.removeIf([](const QString& item) { return item.startsWith("LoginTimeout="); });
    p.extra << QStringLiteral("LoginTimeout=%1").arg(kWatchBoundSec);
    return p;
}

// A peer on another loopback host and the given port; the next host when one has it taken.
std::unique_ptr<TRawTcpPeer> PeerOnOtherHost(TRawTcpPeer::Handler handler, int port) {
    for (int attempt = 0;; ++attempt) {
        try {
            return std::make_unique<TRawTcpPeer>(handler, test::OtherLoopbackAddress(), port);
        } catch (const std::runtime_error&) {
            if (attempt == 20)
                throw;
        }
    }
}

int ConnectTo(const std::string& host, int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    ::inet_pton(AF_INET, host.c_str(), &addr.sin_addr);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << host << ":" << port;
    return fd;
}

// Neither shut down here nor closed by the peer: it still sends, and nothing to read is not an end.
bool Alive(int fd) {
    char byte = 'x';
    if (::send(fd, &byte, 1, MSG_NOSIGNAL) != 1)
        return false;
    return ::recv(fd, &byte, 1, MSG_DONTWAIT) < 0 && errno == EAGAIN;
}

void WaitForAccept(const TRawTcpPeer& peer) {
    for (int i = 0; i < 500 && peer.Accepted() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(peer.Accepted(), 1);
}

const TEngine kWatchedEngines[] = {kEngines[0], kEngines[3]};  // Firebird, SQL Server

class WatchedAttempt : public ::testing::TestWithParam<TEngine> {
protected:
    const QString timedOut = QStringLiteral("Сервер БД не ответил за %1 с: ").arg(kWatchBoundSec);
};

TEST_P(WatchedAttempt, SocketsToAnotherHostOrAnotherPortSurviveTheDeadline) {
    const TEngine& e = GetParam();
    const auto server = PeerOnOtherHost(Trickle(e, std::chrono::seconds(1)), 0);
    const std::string host = server->Address();
    TRawTcpPeer sameHostOtherPort(TRawTcpPeer::Silent(), host, 0);
    const auto samePortOtherHost = PeerOnOtherHost(TRawTcpPeer::Silent(), server->Port());

    QString text;
    std::thread attempt([&] { text = OpenFailure(WatchedParams(e, host, server->Port())); });
    WaitForAccept(*server);
    // Opened while the attempt runs, as the attempt's own socket was.
    const int otherHost = ConnectTo(samePortOtherHost->Address(), server->Port());
    const int otherPort = ConnectTo(host, sameHostOtherPort.Port());
    attempt.join();

    EXPECT_TRUE(text.startsWith(timedOut)) << text.toStdString();
    EXPECT_TRUE(Alive(otherHost));
    EXPECT_TRUE(Alive(otherPort));
    ::close(otherHost);
    ::close(otherPort);
}

TEST_P(WatchedAttempt, TwoSilentServersAtOnceEachEndWithinOneBound) {
    const TEngine& e = GetParam();
    const auto first = PeerOnOtherHost(Trickle(e, std::chrono::seconds(1)), 0);
    const auto second = PeerOnOtherHost(Trickle(e, std::chrono::seconds(1)), first->Port());
    QElapsedTimer clock;
    clock.start();
    struct TEnd {
        QString text;
        qint64 atMs = 0;
    } ends[2];
    std::thread attempts[2];
    const TRawTcpPeer* peers[2] = {first.get(), second.get()};
    for (int i = 0; i < 2; ++i) {
        attempts[i] = std::thread([&, i] {
            ends[i].text = OpenFailure(WatchedParams(e, peers[i]->Address(), peers[i]->Port()));
            ends[i].atMs = clock.elapsed();
        });
    }
    for (std::thread& t : attempts)
        t.join();
    if (QLatin1String(e.driver) == QLatin1String("MSSQL")) {
        // SQL Server sessions open one at a time: the later attempt's bound
        // begins when the earlier one ends, and its text says how long it took.
        std::sort(std::begin(ends), std::end(ends), [](const TEnd& a, const TEnd& b) { return a.atMs < b.atMs; });
        EXPECT_LT(ends[0].atMs, (kWatchBoundSec + 2) * 1000);
        EXPECT_TRUE(ends[0].text.startsWith(timedOut)) << ends[0].text.toStdString();
        EXPECT_LT(ends[1].atMs, (2 * kWatchBoundSec + 2) * 1000);
        EXPECT_TRUE(ends[1].text.startsWith(QStringLiteral("Сервер БД не ответил за %1 с: ").arg(2 * kWatchBoundSec)))
            << ends[1].text.toStdString();
        return;
    }
    for (const TEnd& end : ends) {
        EXPECT_LT(end.atMs, (kWatchBoundSec + 2) * 1000);
        // Neither waited for the other: each reports its bound alone.
        EXPECT_TRUE(end.text.startsWith(timedOut)) << end.text.toStdString();
    }
}

// Two attempts to one server take turns (they could not tell their sockets
// apart); the one that waited says how long it really took.
TEST_P(WatchedAttempt, TwoAttemptsToOneSilentServerTakeTurns) {
    const TEngine& e = GetParam();
    const auto server = PeerOnOtherHost(Trickle(e, std::chrono::seconds(1)), 0);
    QString texts[2];
    std::thread attempts[2];
    for (int i = 0; i < 2; ++i)
        attempts[i] = std::thread([&, i] { texts[i] = OpenFailure(WatchedParams(e, server->Address(), server->Port())); });
    for (std::thread& t : attempts)
        t.join();
    std::vector<int> seconds;
    static const QRegularExpression took(QStringLiteral("^Сервер БД не ответил за (\\d+) с: "));
    for (const QString& text : texts) {
        const QRegularExpressionMatch m = took.match(text);
        ASSERT_TRUE(m.hasMatch()) << text.toStdString();
        seconds.push_back(m.captured(1).toInt());
    }
    std::sort(seconds.begin(), seconds.end());
    EXPECT_EQ(seconds[0], kWatchBoundSec);
    EXPECT_GE(seconds[1], 2 * kWatchBoundSec);
    EXPECT_LE(seconds[1], 2 * kWatchBoundSec + 2);
    EXPECT_EQ(server->Accepted(), 2);
}

INSTANTIATE_TEST_SUITE_P(Engines, WatchedAttempt, ::testing::ValuesIn(kWatchedEngines),
                         [](const auto& info) { return std::string(info.param.name); });

// A Firebird server that answers, on the port a silent one holds on another
// host: its attach does not wait for the silent attempt, and its session lives
// on past that attempt's deadline.
TEST(WatchedAttemptFirebird, AGoodServerIsNotHeldUpByASilentOne) {
    std::unique_ptr<testing::TestDatabase> db;
    ZV_TEST_DATABASE(db, testing::TestEngine::Firebird);
    const int port = testing::TestServerOf(testing::TestEngine::Firebird).port;
    const auto silent = PeerOnOtherHost(Trickle(kEngines[0], std::chrono::seconds(1)), port);

    std::atomic<bool> silentEnded{false};
    QString text;
    std::thread attempt([&] {
        text = OpenFailure(WatchedParams(kEngines[0], silent->Address(), port));
        silentEnded = true;
    });
    WaitForAccept(*silent);
    std::unique_ptr<SqlSession> good;
    EXPECT_NO_THROW(good = db->open());
    EXPECT_FALSE(silentEnded) << "the good attach waited for the silent attempt";
    attempt.join();

    EXPECT_TRUE(text.startsWith(QStringLiteral("Сервер БД не ответил за %1 с: ").arg(kWatchBoundSec))) << text.toStdString();
    ASSERT_TRUE(good);
    EXPECT_EQ(good->exec("SELECT 1 FROM RDB$DATABASE").rows.size(), 1u);
}

// ---- MariaDB: no login method that hands the password over readable ----

std::string MySqlPacket(char sequence, const std::string& payload) {
    const size_t n = payload.size();
    return std::string{char(n & 0xFF), char(n >> 8 & 0xFF), char(n >> 16 & 0xFF), sequence} + payload;
}

// A protocol-10 greeting of a server that speaks the 4.1 protocol with login plugins.
std::string Greeting(const std::string& plugin) {
    constexpr uint32_t caps = 0x1 | 0x8 | 0x200 | 0x2000 | 0x8000 | 0x20000 | 0x80000 | 0x200000;
    std::string p("\x0a" "5.5.5-10.11.6-MariaDB", 22);
    p += std::string("\0\x01\0\0\0" "abcdefgh\0", 14);  // version's end, connection id, scramble, filler
    p += {char(caps & 0xFF), char(caps >> 8 & 0xFF), '\x21', '\x02', '\0', char(caps >> 16 & 0xFF), char(caps >> 24)};
    p += char(21) + std::string(10, '\0') + std::string("ijklmnopqrst\0", 13) + plugin + '\0';
    return MySqlPacket(0, p);
}

class MariaDbStandIn {
public:
    // Greets announcing `greetingPlugin`; after the client's answer, if any,
    // asks it to switch to `switchPlugin` (unless empty); records all it receives.
    MariaDbStandIn(std::string greetingPlugin, std::string switchPlugin)
        : FPeer([this, greetingPlugin, switchPlugin](TRawConnection& c) {
              if (!c.Send(Greeting(greetingPlugin)) || !ReadPacket(c) || switchPlugin.empty())
                  return;
              if (c.Send(MySqlPacket(2, "\xFE" + switchPlugin + '\0' + "01234567890123456789" + '\0')))
                  ReadPacket(c);
          }) {}

    int Port() const { return FPeer.Port(); }
    std::string Received() {
        std::lock_guard l(FLock);
        return FReceived;
    }

private:
    bool ReadPacket(TRawConnection& c) {
        const std::string head = c.Read(4);
        if (head.size() < 4)
            return false;
        const std::string body = c.Read(size_t(quint8(head[0])) | size_t(quint8(head[1])) << 8 | size_t(quint8(head[2])) << 16);
        std::lock_guard l(FLock);
        FReceived += head + body;
        return true;
    }

    std::mutex FLock;
    std::string FReceived;
    TRawTcpPeer FPeer;
};

TEST(MariaDbLogin, AServerAskingForTheClearTextMethodNeverReceivesThePassword) {
    const QString askedFor = QStringLiteral("Вход отклонён: сервер БД потребовал метод входа \"%1\", а разрешены "
                                            "только методы, которые не передают пароль в открытом виде");
    // After a switch the client library names no method, or a garbled one: the text says what happened.
    const QString switched = QStringLiteral("Вход отклонён: сервер БД переключился на другой метод входа (какой, "
                                            "клиентская библиотека не сообщает), а разрешены только методы, которые "
                                            "не передают пароль в открытом виде");
    const struct {
        const char* greeting;
        const char* switchTo;
        QString start;
    } cases[] = {
        {"mysql_clear_password", "", askedFor.arg("mysql_clear_password")},
        {"dialog", "", askedFor.arg("dialog")},
        {"mysql_native_password", "mysql_clear_password", switched},
        {"mysql_native_password", "dialog", switched},
    };
    const std::string password = "Pa55-word-of-the-ACS";
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.greeting) + " / " + c.switchTo);
        MariaDbStandIn server(c.greeting, c.switchTo);
        SqlConnectParams p = EngineParams(kEngines[1], "127.0.0.1", server.Port());
        p.userName = "zvuser";
        p.password = QString::fromStdString(password);
        const QString text = OpenFailure(p);
        EXPECT_TRUE(text.startsWith(c.start)) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("пароль серверу не отправлен."))) << text.toStdString();
        if (*c.switchTo != '\0')
            EXPECT_FALSE(text.contains("'")) << "the library's garbled name is repeated: " << text.toStdString();
        const std::string received = server.Received();
        EXPECT_EQ(received.find(password), std::string::npos);
        // Where the greeting named an allowed method the client did answer it, just not with the password.
        EXPECT_EQ(received.find("zvuser") != std::string::npos, *c.switchTo != '\0');
    }
}

}  // namespace
}  // namespace zv
