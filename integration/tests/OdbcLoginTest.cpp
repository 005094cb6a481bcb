// The SQL Server connection through the real unixODBC + FreeTDS stack against
// loopback stand-ins: a listener that accepts and stays silent, and one that
// speaks just enough TDS to receive the login and record what it carries.
#include "ErrorEvents.h"
#include "QtPrinters.h"
#include "RawTcpPeer.h"
#include "SqlSession.h"
#include "ZvFaceIntegrationDriver.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <mutex>
#include <optional>

using namespace zv;
using zv::test::TRawConnection;
using zv::test::TRawTcpPeer;

namespace {

struct TdsLogin {
    quint32 version = 0;
    QString user;
    QString password;
    QString database;
};

quint16 le16(const std::string& d, size_t at) {
    return quint16(quint8(d[at]) | quint8(d[at + 1]) << 8);
}

// One TDS message: its packets up to the one marked last.
std::optional<std::string> readMessage(TRawConnection& c, int& type) {
    std::string data;
    for (;;) {
        const std::string head = c.Read(8);
        if (head.size() < 8)
            return std::nullopt;
        type = quint8(head[0]);
        const size_t length = size_t(quint8(head[2])) << 8 | quint8(head[3]);
        if (length < 8)
            return std::nullopt;
        data += c.Read(length - 8);
        if (quint8(head[1]) & 1)
            return data;
    }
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

// Answers the pre-login without encryption, records the login that follows and
// hangs up.
class TdsLoginRecorder {
public:
    TdsLoginRecorder() :
        FPeer([this](TRawConnection& c) {
            int type = 0;
            auto message = readMessage(c, type);
            if (!message || type != 0x12)
                return;
            // VERSION (6 bytes at 11) and ENCRYPTION (1 byte at 17): not supported.
            const std::string options("\x00\x00\x0B\x00\x06\x01\x00\x11\x00\x01\xFF\x0B\x00\x00\x00\x00\x00\x02", 18);
            const std::string head{'\x04', '\x01', '\x00', char(8 + options.size()), '\x00', '\x00', '\x01', '\x00'};
            if (!c.Send(head + options) || !(message = readMessage(c, type)) || type != 0x10 || message->size() < 94)
                return;
            TdsLogin login;
            login.version = quint32(le16(*message, 4)) | quint32(le16(*message, 6)) << 16;
            login.user = loginText(*message, 40);
            login.password = loginText(*message, 44, true);
            login.database = loginText(*message, 68);
            std::lock_guard lock(FLock);
            FLogins.push_back(login);
        }) {}

    QString Server() const { return QStringLiteral("127.0.0.1,%1").arg(FPeer.Port()); }
    int Accepted() const { return FPeer.Accepted(); }
    std::vector<TdsLogin> Logins() {
        std::lock_guard lock(FLock);
        return FLogins;
    }

private:
    std::mutex FLock;
    std::vector<TdsLogin> FLogins;
    TRawTcpPeer FPeer;
};

SqlConnectParams params(const QString& server, const QString& database, const QString& user, const QString& password) {
    return TZvFaceIntegrationDriver::ConnectParams(TFdDriverType::FdItrium, server, database, user, password);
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

TEST(OdbcLogin, ValuesArriveExactlyWithProtocol74) {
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
        EXPECT_EQ(logins[i].version, 0x74000004u);
        EXPECT_EQ(logins[i].password, values[i]);
        EXPECT_EQ(logins[i].user, "u" + values[i]);
        EXPECT_EQ(logins[i].database, "db" + values[i]);
    }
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
