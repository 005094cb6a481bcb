// A terminal stand-in on loopback that answers with the largest answer the
// client takes (16 MiB), shaped to cost the reader as much as it can: a "data"
// of many small objects, of many wide objects, one long string, a long member,
// and a verdict whose "code" fills the answer. Each call must end well within
// its deadline, take a bounded amount of memory, keep the members the target
// object has, and hand the error handler a short text.
#include "RawTcpPeer.h"
#include "ZvFaceDriver.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <cstdio>
#include <cstring>
#include <functional>

using namespace zv;
using zv::test::TRawConnection;
using zv::test::TRawTcpPeer;

namespace {

// Connect and read: the deadline is twice that. Far enough that a sanitizer
// build on a busy machine reads every answer in time; the events say what
// ended a call.
constexpr int kTimeoutMs = 10000;
constexpr size_t kBodyBytes = (16 << 20) - 4096;  // within the client's answer bound
constexpr long long kMemoryBound = 64LL << 20;

// One operation that reads "data" into an object, and the members of it that
// a terminal would send.
struct Operation {
    const char* name;
    const char* requestLine;
    std::string members;
    std::function<bool(TZvFaceDriver&)> call;
    std::function<void()> checkRead;
};

void PrintTo(const Operation& o, std::ostream* os) { *os << o.name; }

TDriverInfo gInfo;
TAnsw_Person gPerson;

const Operation kOperations[] = {
    {"GetDeviceInfo", "GET /device/information?",
     R"("faceCount":3,"personCount":5,"version":"GD-V6.23","deviceKey":"84E0F42A")",
     [](TZvFaceDriver& c) {
         gInfo = {};
         return c.GetDeviceInfo(gInfo);
     },
     [] {
         EXPECT_EQ(gInfo.faceCount, "3");
         EXPECT_EQ(gInfo.personCount, "5");
         EXPECT_EQ(gInfo.version, "GD-V6.23");
         EXPECT_EQ(gInfo.deviceKey, "84E0F42A");
     }},
    {"PersonCreate", "POST /person/create ",
     R"("id":"123","name":"\u0418\u0432\u0430\u043D\u043E\u0432","idcardNum":"77","facePermission":2)",
     [](TZvFaceDriver& c) {
         gPerson.Id = "123";
         gPerson.Name = "sent";
         gPerson.IdcardNum.clear();
         return c.PersonCreate(gPerson);
     },
     [] {
         EXPECT_EQ(gPerson.Name, QStringLiteral("Иванов"));
         EXPECT_EQ(gPerson.IdcardNum, "77");
     }},
};

// The whole answer body for an operation's members.
struct Shape {
    const char* name;
    std::function<std::string(const std::string& members)> body;
    bool result;
    QString code;  // and text of the one error event; none when both are empty
    QString text;
};

const QString kTextTooLong = QStringLiteral("The input value holds a text longer than 65536 characters");

void PrintTo(const Shape& s, std::ostream* os) { *os << s.name; }

const std::string kVerdictHead = R"({"code":"LAN_SUS-0","msg":"success","result":1,"success":true,"data":)";

// A "data" holding the operation's members and then `junk` up to the size of the answer.
std::string Padded(const std::string& members, const std::string& unit) {
    const std::string head = kVerdictHead + "{" + members + R"(,"junk":[)";
    std::string items = test::WholeCopies(unit + ",", kBodyBytes - head.size() - 4);
    items.pop_back();
    return head + items + "]}}";
}

std::string WideObject() {
    std::string o = "{";
    for (int i = 0; i < 9999; ++i)
        o += "\"k" + std::to_string(i) + "\":0,";
    o.back() = '}';
    return o;
}

const Shape kShapes[] = {
    {"ManySmallObjects", [](const std::string& m) { return Padded(m, "{}"); }, true, {}, {}},
    {"ManyWideObjects", [](const std::string& m) { return Padded(m, WideObject()); }, true, {}, {}},
    {"OneLongString",
     [](const std::string&) {
         const std::string head = kVerdictHead + "\"";
         return head + std::string(kBodyBytes - head.size() - 2, 'x') + "\"}";
     },
     false, "-2", kTextTooLong},
    {"OneLongMember",
     [](const std::string& m) {
         const std::string head = kVerdictHead + "{" + m + R"(,"tag":")";
         return head + std::string(kBodyBytes - head.size() - 3, 'x') + "\"}}";
     },
     false, "-2", kTextTooLong},
    {"LongCode",
     [](const std::string&) {
         const std::string tail = R"(","msg":"failed","result":1,"success":false})";
         return R"({"code":"LAN_EXP-)" + std::string(kBodyBytes - tail.size() - 17, '9') + tail;
     },
     // Cut to what the envelope keeps: matches no code of the table.
     false, QStringLiteral("LAN_EXP-") + QString(248, u'9'), QStringLiteral("Unknown")},
};

std::string HttpAnswer(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

// A terminal that answers only the request it is asked for, with `answer`.
TRawTcpPeer::Handler Answering(const char* requestLine, const std::string& answer) {
    return [requestLine, &answer](TRawConnection& c) {
        const std::string request = c.ReadHttpRequest();
        if (request.compare(0, std::strlen(requestLine), requestLine) == 0)
            c.Send(answer);
        else
            c.Send("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
    };
}

// A client of that terminal and the error events it reports.
struct Client {
    explicit Client(const TRawTcpPeer& peer) : client(kTimeoutMs) {
        client.SetDrviverIp(QStringLiteral("127.0.0.1:%1").arg(peer.Port()));
        client.SetOnError(
            [this](const QString&, const QString& code, const QString& text) { events.emplace_back(code, text); });
    }
    TZvFaceDriver client;
    std::vector<std::pair<QString, QString>> events;
};

// Runs one call: it must end well within its deadline and the process grow by
// less than the bound (not measured under the sanitizer, which keeps freed
// memory in quarantine). Time and growth are recorded with the test, their
// names after `what`.
bool Measured(const std::string& what, const std::function<bool()>& call) {
    const test::TPeakRssGrowth growth;
    QElapsedTimer clock;
    clock.start();
    const bool result = call();
    const qint64 elapsedMs = clock.elapsed();
    const long long grown = growth.Bytes();
    ::testing::Test::RecordProperty(what + "elapsed_ms", std::to_string(elapsedMs));
    ::testing::Test::RecordProperty(what + "peak_memory_growth", std::to_string(grown));
    // Well within the deadline: reading costs what the answer's size does.
    EXPECT_LT(elapsedMs, kTimeoutMs);
#if !defined(__SANITIZE_ADDRESS__)
    if (growth.Valid())
        EXPECT_LT(grown, kMemoryBound);
#endif
    return result;
}

class HostileAnswer : public ::testing::TestWithParam<std::tuple<Operation, Shape>> {};

TEST_P(HostileAnswer, IsReadWithinBoundsAndReportedShort) {
    const Operation& op = std::get<0>(GetParam());
    const Shape& shape = std::get<1>(GetParam());
    const std::string answer = HttpAnswer(shape.body(op.members));
    TRawTcpPeer peer(Answering(op.requestLine, answer));
    Client c(peer);

    EXPECT_EQ(Measured("", [&] { return op.call(c.client); }), shape.result);
    if (shape.code.isEmpty()) {
        EXPECT_TRUE(c.events.empty());
        op.checkRead();
        return;
    }
    ASSERT_EQ(c.events.size(), 1u);
    RecordProperty("reported_chars", std::to_string(c.events[0].first.size() + c.events[0].second.size()));
    EXPECT_EQ(c.events[0].first.left(300).toStdString(), shape.code.toStdString());
    EXPECT_EQ(c.events[0].second.left(300).toStdString(), shape.text.toStdString());
}

INSTANTIATE_TEST_SUITE_P(Terminal, HostileAnswer,
                         ::testing::Combine(::testing::ValuesIn(kOperations), ::testing::ValuesIn(kShapes)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// A list answer takes what its objects take: one as long as a terminal holds
// persons is read whole, one of more objects than any answer can carry is
// refused before it takes more than its share.
TEST(HostileList, PersonListsAreReadWithinBounds) {
    std::string persons;
    for (int i = 0; i < 20000; ++i) {
        char person[400];
        std::snprintf(person, sizeof person,
                      R"({"createTime":1650290000%03d,"faceAndCardPermission":1,"facePermission":2,"iDNumber":"",)"
                      R"("iDPermission":1,"id":"%032X","idCardPermission":1,"idcardNum":"%08d",)"
                      R"("name":"\u0418\u0432\u0430\u043D\u043E\u0432 %05d","phone":"","tag":""},)",
                      i % 1000, i, 10000000 + i, i);
        persons += person;
    }
    persons.pop_back();
    const std::string people = HttpAnswer(kVerdictHead + "[" + persons + "]}");
    const std::string empties =
        HttpAnswer(kVerdictHead + "[" + test::WholeCopies("{},", kBodyBytes - kVerdictHead.size() - 4) + "{}]}");
    struct Case {
        const char* name;
        const std::string& answer;
        bool result;
        size_t count;
    } cases[] = {
        {"persons_", people, true, 20000},
        {"empty_objects_", empties, false, 0},
    };
    for (const Case& l : cases) {
        SCOPED_TRACE(l.name);
        TRawTcpPeer peer(Answering("GET /person/find?", l.answer));
        Client c(peer);
        std::unique_ptr<TAnsw_FindPerson_> found;
        EXPECT_EQ(Measured(l.name, [&] { return c.client.PersonFind(QString(), found); }), l.result);
        if (l.result) {
            ASSERT_TRUE(found);
            ASSERT_EQ(found->Items().size(), l.count);
            EXPECT_EQ(found->Items().back()->Name, QStringLiteral("Иванов 19999"));
            EXPECT_TRUE(c.events.empty());
        } else {
            EXPECT_FALSE(found);
            ASSERT_EQ(c.events.size(), 1u);
            EXPECT_EQ(c.events[0].first, "-2");
            EXPECT_EQ(c.events[0].second, "The input value takes more than 33554432 bytes to read");
        }
    }
}

}  // namespace
