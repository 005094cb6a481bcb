// The ACS databases of three kinds on their real servers (PERCo on Firebird,
// Sigur on MariaDB, Bastion-2 on PostgreSQL), seen the same way whatever the
// fixture: where they are, how to add a person who goes to the terminals and
// how many rows wait for a terminal.
#pragma once

#include "AppTestSupport.h"
#include "Bast2Fixture.h"
#include "PercoFixture.h"
#include "SigurFixture.h"

#include "ZvFaceIntegrationDriver.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

namespace zv::test {

using namespace zv::testing;

// A kind's database, seen the same way whatever its fixture.
struct TKindDb {
    TFdDriverType kind = TFdDriverType::FdNone;
    TestEngine engine = TestEngine::Firebird;
    QString database, server, user, password;
    std::function<void(qint64 id)> addPerson;  // one person who goes to the terminals
    std::function<std::size_t(const QString& ip)> queued;  // rows waiting for the terminal
    std::shared_ptr<void> owner;
};

struct TKindCase {
    const char* name;
    std::function<std::optional<TKindDb>(QString* why)> make;
};

template <class F>
inline TKindDb From(std::unique_ptr<F> f, TestEngine engine)
{
    TKindDb d;
    d.kind = f->DriverType();
    d.engine = engine;
    d.database = f->Database();
    d.server = f->Server();
    d.user = f->UserName();
    d.password = f->Password();
    F* db = f.get();
    d.queued = [db](const QString& ip) { return db->Queue(ip).size(); };
    d.owner = std::shared_ptr<F>(std::move(f));
    return d;
}

inline const TKindCase kKindCases[] = {
    {"PercoFirebird",
     [](QString* why) -> std::optional<TKindDb> {
         auto f = TPercoFixture::Create(TPercoSchema::PortraitTable, false, why);
         if (!f)
             return std::nullopt;
         TPercoFixture* db = f.get();
         TKindDb d = From(std::move(f), TestEngine::Firebird);
         d.addPerson = [db](qint64 id) {
             TPercoPerson p;
             p.id = id;
             p.shortFio = QStringLiteral("Иванов %1").arg(id);
             p.cards = {{QString::number(700000 + id), 0}};
             p.portrait = TPercoFixture::Portrait(static_cast<int>(id));
             db->AddPerson(p);
         };
         return d;
     }},
    {"SigurMariaDb",
     [](QString* why) -> std::optional<TKindDb> {
         auto f = TSigurFixture::Create(false, why);
         if (!f)
             return std::nullopt;
         TSigurFixture* db = f.get();
         TKindDb d = From(std::move(f), TestEngine::MySql);
         d.addPerson = [db](qint64 id) {
             TSigurPerson p;
             p.id = id;
             p.name = QStringLiteral("Петров %1").arg(id);
             p.codeKey = QByteArray::fromHex("1234") + char(id);
             p.photo = TAcsDbFixture::Portrait(static_cast<int>(id));
             db->AddPerson(p);
         };
         return d;
     }},
    {"Bast2PostgreSql",
     [](QString* why) -> std::optional<TKindDb> {
         auto f = TBast2Fixture::Create(false, why);
         if (!f)
             return std::nullopt;
         TBast2Fixture* db = f.get();
         TKindDb d = From(std::move(f), TestEngine::PostgreSql);
         d.addPerson = [db](qint64 id) {
             TBast2Person p;
             p.id = id;
             p.name = QStringLiteral("Сидоров");
             p.firstName = QStringLiteral("Пётр");
             p.secondName = QString::number(id);
             p.photo = TAcsDbFixture::Portrait(static_cast<int>(id));
             TBast2Pass pass;
             pass.passId = 100 + id;
             pass.cardId = id;
             pass.fullCardCode = QStringLiteral("1A2B3C%1").arg(id, 2, 16, QLatin1Char('0'));
             p.passes = {pass};
             db->AddPerson(p);
         };
         return d;
     }},
};

// A real session with one behaviour changed by a subclass; the rest goes to
// the engine's session as it is.
class TSessionDecorator : public SqlSession {
public:
    explicit TSessionDecorator(std::unique_ptr<SqlSession> s) : s_(std::move(s)) {}
    SqlFamily family() const override { return s_->family(); }
    SqlResult exec(const QString& sql, const std::vector<SqlValue>& params, int timeoutMs) override {
        return s_->exec(sql, params, timeoutMs);
    }
    void begin() override { s_->begin(); }
    void beginYielding(int lockWaitMs) override { s_->beginYielding(lockWaitMs); }
    void commit() override { s_->commit(); }
    void rollback() override { s_->rollback(); }
    bool ping() override { return s_->ping(); }
    bool isDuplicateKey(const SqlError& e) const override { return s_->isDuplicateKey(e); }
    void setAnswerBoundMs(int ms) override { s_->setAnswerBoundMs(ms); }
    int answerBoundMs() const override { return s_->answerBoundMs(); }
    bool canHoldText(const QString& text) const override { return s_->canHoldText(text); }

protected:
    SqlSession& Session() { return *s_; }

private:
    std::unique_ptr<SqlSession> s_;
};

// A session whose long bound (the refill's, the installation's) is cut down
// to `longBoundMs`, so that a test sees a silent server end such a request in
// seconds.
class TShortLongBound : public TSessionDecorator {
public:
    TShortLongBound(std::unique_ptr<SqlSession> s, int longBoundMs)
        : TSessionDecorator(std::move(s)), longBoundMs_(longBoundMs) {}
    void setAnswerBoundMs(int ms) override {
        TSessionDecorator::setAnswerBoundMs(ms > 0 ? std::min(ms, longBoundMs_) : ms);
    }

private:
    int longBoundMs_;
};

// The kind's own connection parameters with the server's port replaced by
// `port` (a relay's); with `timeoutMs` > 0, short bounds: that time-out, that
// grace, and the long requests cut down to `longBoundMs` (when > 0).
inline TSqlOpener RelayOpener(quint16 port, int timeoutMs = 0, int graceMs = 0, int longBoundMs = 0) {
    return [=](SqlConnectParams p) -> std::unique_ptr<SqlSession> {
        if (p.driverName == QLatin1String("FB")) {
            p.database = QStringLiteral("127.0.0.1/%1:%2").arg(port).arg(p.database.section(':', 1));
        } else {
            for (QString& item : p.extra)
                if (item.startsWith(QLatin1String("Port=")))
                    item = QStringLiteral("Port=%1").arg(port);
        }
        if (timeoutMs > 0) {
            p.commandTimeoutMs = timeoutMs;
            p.answerGraceMs = graceMs;
        }
        std::unique_ptr<SqlSession> s = SqlOpen(p);
        if (longBoundMs > 0)
            return std::make_unique<TShortLongBound>(std::move(s), longBoundMs);
        return s;
    };
}

}  // namespace zv::test
