// The SQL Server connection through the real unixODBC + FreeTDS stack against
// loopback stand-ins: a listener that accepts and stays silent, and one that
// speaks just enough TDS (and TLS) to receive the login and record what it
// carries.
#include "MsSqlStandIn.h"
#include "RawTcpPeer.h"
#include "SqlSession.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

using namespace zv;
using zv::test::TdsLogin;
using zv::test::TMsSqlStandIn;
using zv::test::TRawTcpPeer;

namespace {

// Records the logins it receives and hangs up after each.
class TdsLoginRecorder : public TMsSqlStandIn {
public:
    explicit TdsLoginRecorder(bool encrypts = true, const std::string& address = "127.0.0.1", int port = 0) :
        TMsSqlStandIn(TOptions{encrypts, false, address, port}) {}
};

// The parameters of the SQL Server kinds.
SqlConnectParams params(const QString& server, const QString& database, const QString& user, const QString& password) {
    SqlConnectParams p;
    p.driverName = "MSSQL";
    p.database = database;
    p.userName = user;
    p.password = password;
    p.userSet = true;
    p.extra = {"Server=" + server, "LoginTimeout=5"};
    return p;
}

// The SQL Server Browser of a host (UDP 1434): answers a question for the
// instance `instance` with its TCP port, as the real one does.
class TSqlBrowser {
public:
    TSqlBrowser(const std::string& address, std::string instance, int port) {
        FSocket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(1434);
        ::inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
        if (FSocket < 0 || ::bind(FSocket, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            throw std::runtime_error("browser: cannot bind " + address + ":1434");
        const std::string info = "ServerName;ACS-SRV;InstanceName;" + instance +
                                 ";IsClustered;No;Version;16.0.1000.6;tcp;" + std::to_string(port) + ";;";
        FThread = std::thread([this, info] {
            while (!FStopping) {
                pollfd p{FSocket, POLLIN, 0};
                if (::poll(&p, 1, 20) <= 0)
                    continue;
                char question[256];
                sockaddr_in from{};
                socklen_t length = sizeof from;
                const ssize_t n = ::recvfrom(FSocket, question, sizeof question, 0, reinterpret_cast<sockaddr*>(&from), &length);
                if (n < 1 || question[0] != 0x04)  // CLNT_UCAST_INST
                    continue;
                const std::string answer = std::string{'\x05', char(info.size() & 0xFF), char(info.size() >> 8)} + info;
                ::sendto(FSocket, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
            }
        });
    }
    ~TSqlBrowser() {
        FStopping = true;
        FThread.join();
        ::close(FSocket);
    }

private:
    int FSocket = -1;
    std::atomic<bool> FStopping{false};
    std::thread FThread;
};

// The kinds name the server as the user typed it: a host alone is the default
// instance on 1433; "host,port" and "host\instance" are used as given.
TEST(OdbcLogin, AServerIsReachedWhereItsNameSays) {
    // A loopback host of its own, with SQL Server's port and the Browser's free.
    std::unique_ptr<TdsLoginRecorder> standard;
    std::unique_ptr<TSqlBrowser> browser;
    std::unique_ptr<TdsLoginRecorder> named;
    std::string host;
    for (int attempt = 0; !browser && attempt < 20; ++attempt) {
        host = test::OtherLoopbackAddress();
        try {
            standard = std::make_unique<TdsLoginRecorder>(true, host, 1433);
            named = std::make_unique<TdsLoginRecorder>(true, host, 0);
            browser = std::make_unique<TSqlBrowser>(host, "ACS", named->Port());
        } catch (const std::runtime_error&) {
            standard.reset();
            named.reset();
        }
    }
    ASSERT_TRUE(browser);
    const QString h = QString::fromStdString(host);
    const struct {
        QString server;
        bool atStandardPort;
    } cases[] = {
        {h, true},
        {h + ",1433", true},
        {h + "," + QString::number(named->Port()), false},
        {h + "\\ACS", false},
    };
    size_t toStandard = 0;
    size_t toNamed = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.server.toStdString());
        EXPECT_THROW(SqlOpen(params(c.server, "ACS", "sa", "secret")), SqlError);  // it hangs up after the login
        ++(c.atStandardPort ? toStandard : toNamed);
        ASSERT_EQ(standard->Logins().size(), toStandard);
        ASSERT_EQ(named->Logins().size(), toNamed);
        const TdsLogin login = (c.atStandardPort ? standard : named)->Logins().back();
        EXPECT_EQ(login.user, "sa");
        EXPECT_EQ(login.password, "secret");
    }
}

TEST(OdbcLogin, ASilentServerFailsAfterTheLoginTimeOutWithOneAttempt) {
    TRawTcpPeer silent(TRawTcpPeer::Silent());
    QElapsedTimer clock;
    clock.start();
    EXPECT_THROW(SqlOpen(params(QStringLiteral("127.0.0.1,%1").arg(silent.Port()), "ACS", "sa", "secret")), SqlError);
    EXPECT_LT(clock.elapsed(), 9000);  // the 5 s login time-out, not a fallback login after it
    EXPECT_EQ(silent.Accepted(), 1);
}

TEST(OdbcLogin, ValuesArriveExactlyInsideTlsWithProtocol74) {
    TdsLoginRecorder server;
    const QString values[] = {
        "plain", "p}w", "}", "a}}b", "ends}", "{a", "a;b", "a=b;c", " spaced ", "a{b}", "Пароль}Ё", "",
    };
    for (const QString& v : values) {
        SCOPED_TRACE(v.toStdString());
        EXPECT_THROW(SqlOpen(params(server.Server(), "db" + v, "u" + v, v)), SqlError);  // it hangs up after the login
    }
    const auto logins = server.Logins();
    ASSERT_EQ(logins.size(), std::size(values));
    for (size_t i = 0; i < logins.size(); ++i) {
        SCOPED_TRACE(values[i].toStdString());
        EXPECT_EQ(logins[i].type, 0x10);
        EXPECT_EQ(logins[i].version, 0x74000004u);
        EXPECT_EQ(logins[i].password, values[i]);
        EXPECT_EQ(logins[i].user, "u" + values[i]);
        EXPECT_EQ(logins[i].database, "db" + values[i]);
    }
}

// The login carries the password only obfuscated: without TLS it is not sent.
TEST(OdbcLogin, AServerThatCannotEncryptReceivesNoLogin) {
    TdsLoginRecorder server(false);
    try {
        SqlOpen(params(server.Server(), "ACS", "sa", "secret"));
        ADD_FAILURE() << "connected";
    } catch (const SqlError& e) {
        EXPECT_TRUE(e.text().contains(QStringLiteral("шифрование (TLS) обязательно"))) << e.text().toStdString();
    }
    EXPECT_EQ(server.Accepted(), 1);
    EXPECT_TRUE(server.Logins().empty());
}

TEST(OdbcLogin, ValuesThatCannotArriveIntactAreRefusedBeforeConnecting) {
    TdsLoginRecorder server;
    struct Case {
        QString database, user, password;
        const char* named;
    };
    const Case cases[] = {
        {"db", "sa", "a};PWD=x", "Пароль"},
        {"db", "sa", "{a}", "Пароль"},
        {"db", "sa", QStringLiteral("a") + QChar(0) + "b", "Пароль"},
        {"db", "s};a", "pw", "Имя пользователя"},
        {"d;b}", "sa", "pw", "База данных"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named);
        try {
            SqlOpen(params(server.Server(), c.database, c.user, c.password));
            ADD_FAILURE() << "accepted";
        } catch (const SqlError& e) {
            EXPECT_TRUE(e.text().startsWith(QString::fromUtf8(c.named) + ':')) << e.text().toStdString();
        }
    }
    EXPECT_EQ(server.Accepted(), 0);
}

}  // namespace
