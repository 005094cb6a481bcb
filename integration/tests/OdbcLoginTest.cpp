// The SQL Server connection through the real unixODBC + FreeTDS stack against
// loopback stand-ins: a listener that accepts and stays silent, and one that
// speaks just enough TDS (and TLS) to receive the login and record what it
// carries.
#include "ErrorEvents.h"
#include "QtPrinters.h"
#include "RawTcpPeer.h"
#include "SqlSession.h"
#include "ZvFaceIntegrationDriver.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

using namespace zv;
using zv::test::TRawConnection;
using zv::test::TRawTcpPeer;

namespace {

struct TdsLogin {
    int type = 0;
    quint32 version = 0;
    QString user;
    QString password;
    QString database;
};

quint16 le16(const std::string& d, size_t at) {
    return quint16(quint8(d[at]) | quint8(d[at + 1]) << 8);
}

// Exactly n bytes from some stream; fewer when it ends first.
using TReader = std::function<std::string(size_t)>;

// One TDS packet: its type, whether it ends its message, and its payload.
struct TdsPacket {
    int type = 0;
    bool last = false;
    std::string payload;
};

std::optional<TdsPacket> readPacket(const TReader& read) {
    const std::string head = read(8);
    if (head.size() < 8)
        return std::nullopt;
    const size_t length = size_t(quint8(head[2])) << 8 | quint8(head[3]);
    if (length < 8)
        return std::nullopt;
    TdsPacket p{quint8(head[0]), (quint8(head[1]) & 1) != 0, read(length - 8)};
    if (p.payload.size() < length - 8)
        return std::nullopt;
    return p;
}

// One TDS message: its packets up to the one marked last.
std::optional<std::string> readMessage(const TReader& read, int& type) {
    std::string data;
    for (;;) {
        const auto p = readPacket(read);
        if (!p)
            return std::nullopt;
        type = p->type;
        data += p->payload;
        if (p->last)
            return data;
    }
}

std::string packet(int type, const std::string& payload) {
    const size_t length = 8 + payload.size();
    return std::string{char(type), '\x01', char(length >> 8), char(length & 0xFF), '\x00', '\x00', '\x01', '\x00'} +
           payload;
}

// A login's text field: offset and length in characters at `at`.
QString loginText(const std::string& login, size_t at, bool password = false) {
    const size_t offset = le16(login, at);
    const size_t chars = le16(login, at + 2);
    std::string bytes = login.substr(offset, chars * 2);
    if (password)  // undo the login's nibble swap and XOR with 0xA5
        for (char& b : bytes) {
            const quint8 x = quint8(b) ^ 0xA5;
            b = char(quint8(x >> 4 | x << 4));
        }
    return QString(reinterpret_cast<const QChar*>(bytes.data()), qsizetype(chars));
}

// A server context with a fresh self-signed certificate, as SQL Servers mostly
// have; TLS 1.2 at most, as SQL Server speaks it with TDS 7.4.
std::shared_ptr<SSL_CTX> ServerTls() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("sql"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509_sign(cert, key, EVP_sha256());
    std::shared_ptr<SSL_CTX> ctx(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
    SSL_CTX_use_certificate(ctx.get(), cert);
    SSL_CTX_use_PrivateKey(ctx.get(), key);
    SSL_CTX_set_max_proto_version(ctx.get(), TLS1_2_VERSION);
    X509_free(cert);
    EVP_PKEY_free(key);
    return ctx;
}

// The server's end of TDS encryption: the TLS handshake travels inside
// pre-login packets, then TLS records go bare on the connection.
class TdsTls {
public:
    TdsTls(SSL_CTX* ctx, TRawConnection& c) : FConn(c), FSsl(SSL_new(ctx), SSL_free) {
        FIn = BIO_new(BIO_s_mem());
        FOut = BIO_new(BIO_s_mem());
        SSL_set_bio(FSsl.get(), FIn, FOut);
        SSL_set_accept_state(FSsl.get());
    }

    bool Handshake() {
        for (;;) {
            const int r = SSL_do_handshake(FSsl.get());
            if (const std::string out = Drain(); !out.empty() && !FConn.Send(packet(0x12, out)))
                return false;
            if (r == 1)
                return true;
            if (SSL_get_error(FSsl.get(), r) != SSL_ERROR_WANT_READ)
                return false;
            const auto p = readPacket([this](size_t n) { return FConn.Read(n); });
            if (!p || p->type != 0x12)
                return false;
            BIO_write(FIn, p->payload.data(), int(p->payload.size()));
        }
    }

    // Exactly n decrypted bytes; fewer when the connection ends first.
    std::string Read(size_t n) {
        while (FPlain.size() < n) {
            char buffer[16384];
            const int k = SSL_read(FSsl.get(), buffer, sizeof buffer);
            if (k > 0) {
                FPlain.append(buffer, size_t(k));
                continue;
            }
            if (SSL_get_error(FSsl.get(), k) != SSL_ERROR_WANT_READ)
                break;
            const std::string head = FConn.Read(5);  // one record
            if (head.size() < 5)
                break;
            const std::string body = FConn.Read(size_t(quint8(head[3])) << 8 | quint8(head[4]));
            BIO_write(FIn, head.data(), int(head.size()));
            BIO_write(FIn, body.data(), int(body.size()));
        }
        std::string out = FPlain.substr(0, n);
        FPlain.erase(0, out.size());
        return out;
    }

private:
    std::string Drain() {
        std::string out;
        char buffer[4096];
        for (int k; (k = BIO_read(FOut, buffer, sizeof buffer)) > 0;)
            out.append(buffer, size_t(k));
        return out;
    }

    TRawConnection& FConn;
    std::unique_ptr<SSL, decltype(&SSL_free)> FSsl;
    BIO* FIn = nullptr;
    BIO* FOut = nullptr;
    std::string FPlain;
};

// Answers the pre-login with encryption on (and speaks TLS) or with encryption
// not supported, records the login that follows, if any, and hangs up.
class TdsLoginRecorder {
public:
    explicit TdsLoginRecorder(bool encrypts = true, const std::string& address = "127.0.0.1", int port = 0) :
        FTls(encrypts ? ServerTls() : nullptr),
        FPeer([this](TRawConnection& c) {
            int type = 0;
            const TReader raw = [&c](size_t n) { return c.Read(n); };
            auto message = readMessage(raw, type);
            if (!message || type != 0x12)
                return;
            // VERSION (6 bytes at 11) and ENCRYPTION (1 byte at 17): on, or not supported.
            std::string options("\x00\x00\x0B\x00\x06\x01\x00\x11\x00\x01\xFF\x0B\x00\x00\x00\x00\x00\x02", 18);
            if (FTls)
                options.back() = '\x01';
            if (!c.Send(packet(0x04, options)))
                return;
            std::optional<TdsTls> tls;
            if (FTls) {
                tls.emplace(FTls.get(), c);
                if (!tls->Handshake())
                    return;
            }
            message = readMessage(tls ? TReader([&tls](size_t n) { return tls->Read(n); }) : raw, type);
            std::lock_guard lock(FLock);
            if (!message)
                return;
            TdsLogin login;
            login.type = type;
            if (type == 0x10 && message->size() >= 94) {
                login.version = quint32(le16(*message, 4)) | quint32(le16(*message, 6)) << 16;
                login.user = loginText(*message, 40);
                login.password = loginText(*message, 44, true);
                login.database = loginText(*message, 68);
            }
            FLogins.push_back(login);
        }, address, port) {}

    QString Server() const { return QStringLiteral("%1,%2").arg(QString::fromStdString(FPeer.Address())).arg(FPeer.Port()); }
    int Port() const { return FPeer.Port(); }
    int Accepted() const { return FPeer.Accepted(); }
    // What came after the pre-login (in TLS when it encrypts).
    std::vector<TdsLogin> Logins() {
        std::lock_guard lock(FLock);
        return FLogins;
    }

private:
    std::shared_ptr<SSL_CTX> FTls;
    std::mutex FLock;
    std::vector<TdsLogin> FLogins;
    TRawTcpPeer FPeer;
};

SqlConnectParams params(const QString& server, const QString& database, const QString& user, const QString& password) {
    return TZvFaceIntegrationDriver::ConnectParams(TFdDriverType::FdItrium, server, database, user, password);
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
    TZvFaceIntegrationDriver bd(TFdDriverType::FdItrium);
    TErrorEvents events;
    bd.SetOnError(events.Recorder());
    QString msg = "kept";
    bool needConf = false;
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(bd.CheckBd(QStringLiteral("127.0.0.1,%1").arg(silent.Port()), "ACS", {}, "sa", "secret", msg, needConf));
    EXPECT_LT(clock.elapsed(), 9000);  // the 5 s login time-out, not a fallback login after it
    EXPECT_TRUE(OneEvent(events, QStringLiteral("Ошибка подключения к БД")));
    EXPECT_EQ(silent.Accepted(), 1);
    EXPECT_FALSE(bd.HasDriver());
    EXPECT_EQ(msg, "kept");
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
    TZvFaceIntegrationDriver bd(TFdDriverType::FdItrium);
    TErrorEvents events;
    bd.SetOnError(events.Recorder());
    QString msg;
    bool needConf = false;
    EXPECT_FALSE(bd.CheckBd(server.Server(), "ACS", {}, "sa", "secret", msg, needConf));
    ASSERT_TRUE(OneEvent(events, QStringLiteral("Ошибка подключения к БД")));
    EXPECT_TRUE(events.front().text.contains(QStringLiteral("шифрование (TLS) обязательно")))
        << events.front().text.toStdString();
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
