// The request engine against the terminal stand-in over real HTTP on loopback:
// how each kind of answer is classified, what the terminal receives, addresses.
#include "SimFixture.h"

#include <functional>

using namespace zv;
using namespace zv::sim;
using zv::test::SimFixture;

namespace {

struct AnswerCase {
    const char* name;
    std::function<void(TerminalSim&, TZvFaceDriver&)> arrange;
    bool result;
    const char* code;  // nullptr: no event
    QString text;
};

// gtest calls this to name a failing case, so a report shows the case name rather than a dump of
// the struct's bytes.
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

// Message for any answer above the client's size bound, whatever its HTTP status, as the Oversized
// and OversizedError cases show.
const QString kTooLarge = QStringLiteral("Answer larger than 1024 bytes");
// Text the terminal sends for a path it does not have; only the hardware-interface request treats
// it as done (see the test below).
const std::string kMissingHw = R"(The resource [/device/setHardWareInterface] does not exist)";
// A code longer than the envelope keeps, and what of it reaches the event.
const std::string kLongCode = "LAN_EXP-" + std::string(300, '9');
// 8 + 300 = 308 characters sent, of which the first 256 must reach the event and the last error
// code.
const std::string kKeptCode = kLongCode.substr(0, 256);

// Every case asks for `/device/information`, so the raw answers and error codes below are set on
// that one path.
const AnswerCase kAnswerCases[] = {
    {"Success", [](TerminalSim&, TZvFaceDriver&) {}, true, nullptr, {}},
    {"SlowButInTime", [](TerminalSim& s, TZvFaceDriver&) { s.SetSlowMs(150), s.SetFault(SimFault::Slow); }, true,
     nullptr, {}},
    {"SuccessFalseWithCode",
     [](TerminalSim& s, TZvFaceDriver&) { s.SetErrorCode("/device/information", "LAN_EXP-3005"); }, false,
     "LAN_EXP-3005", "Person ID already exists, please call the Interface of deleting or updating personnel"},
    {"WrongPassword", [](TerminalSim&, TZvFaceDriver& c) { c.SetDrviverPass("wrong"); }, false, "LAN_EXP-1001",
     "Password error, please check its validity"},
    {"UnknownCode", [](TerminalSim& s, TZvFaceDriver&) { s.SetErrorCode("/device/information", "LAN_EXP-4001"); },
     false, "LAN_EXP-4001", "Unknown"},
    {"Http500", [](TerminalSim& s, TZvFaceDriver&) { s.SetFault(SimFault::Http500); }, false, "-1", "HTTP 500"},
    // What comes back in place of a verdict is no verdict: reported like no
    // connection, with what arrived, never as "No errors".
    {"NotJson", [](TerminalSim& s, TZvFaceDriver&) { s.SetFault(SimFault::NotJson); }, false, "-1",
     "HTTP 200: <html><body>Terminal web page</body></html>"},
    {"Http404Page",
     [](TerminalSim& s, TZvFaceDriver&) { s.SetRawAnswer("/device/information", 404, "<html>Not Found</html>"); },
     false, "-1", "HTTP 404: <html>Not Found</html>"},
    {"EmptyBody", [](TerminalSim& s, TZvFaceDriver&) { s.SetRawAnswer("/device/information", 200, ""); }, false,
     "-1", "HTTP 200 (empty answer)"},
    {"Empty503WhileRestarting", [](TerminalSim& s, TZvFaceDriver&) { s.SetRawAnswer("/device/information", 503, ""); },
     false, "-1", "HTTP 503 (empty answer)"},
    {"JsonArray", [](TerminalSim& s, TZvFaceDriver&) { s.SetFault(SimFault::JsonArray); }, false, "-1",
     R"(HTTP 200: [{"success":true}])"},
    {"JsonNull", [](TerminalSim& s, TZvFaceDriver&) { s.SetFault(SimFault::JsonNull); }, false, "-1",
     "HTTP 200: null"},
    {"JsonString", [](TerminalSim& s, TZvFaceDriver&) { s.SetFault(SimFault::JsonString); }, false, "-1",
     R"(HTTP 200: "LAN_SUS-0")"},
    {"JsonNumber", [](TerminalSim& s, TZvFaceDriver&) { s.SetFault(SimFault::JsonNumber); }, false, "-1",
     "HTTP 200: 1"},
    {"JsonTrue", [](TerminalSim& s, TZvFaceDriver&) { s.SetFault(SimFault::JsonTrue); }, false, "-1",
     "HTTP 200: true"},
    {"TruncatedJson",
     [](TerminalSim& s, TZvFaceDriver&) { s.SetRawAnswer("/device/information", 200, R"({"success":true,"da)"); },
     false, "-1", R"(HTTP 200: {"success":true,"da)"},
    {"ObjectWithoutSuccess",
     [](TerminalSim& s, TZvFaceDriver&) { s.SetRawAnswer("/device/information", 200, R"({"error":"upstream"})"); },
     false, "-1", R"(HTTP 200: {"error":"upstream"})"},
    {"VerdictUnderAnotherStatus",
     [](TerminalSim& s, TZvFaceDriver&) {
         // A body shaped like a verdict still counts as no verdict when the status is not 200, so
         // the code inside it never reaches the event.
         s.SetRawAnswer("/device/information", 502, R"({"code":"LAN_EXP-3009","success":false})");
     },
     false, "-1", R"(HTTP 502: {"code":"LAN_EXP-3009","success":false})"},
    {"LongPageIsCutAndKeptOnOneLine",
     [](TerminalSim& s, TZvFaceDriver&) {
         // Each CR and LF becomes a space and the body is cut to 80 characters: "<html>" (6) + 2
         // spaces + "<body>" (6) + 66 x = 80, then "...".
         s.SetRawAnswer("/device/information", 404, "<html>\r\n<body>" + std::string(200, 'x') + "</body></html>");
     },
     false, "-1", QStringLiteral("HTTP 404: <html>  <body>") + QString(66, u'x') + QStringLiteral("...")},
    {"SuccessAsText",
     [](TerminalSim& s, TZvFaceDriver&) {
         // A `success` given as the text "true" counts as success just like the boolean.
         s.SetRawAnswer("/device/information", 200, R"({"code":"LAN_SUS-0","success":"true","data":1})");
     },
     true, nullptr, {}},
    {"Refused", [](TerminalSim& s, TZvFaceDriver&) { s.SetFault(SimFault::Refuse); }, false, "-1", "Connect error"},
    {"NeverAnswers", [](TerminalSim& s, TZvFaceDriver&) { s.SetFault(SimFault::NeverAnswer); }, false, "-1",
     "Connect error"},
    {"Oversized",
     [](TerminalSim& s, TZvFaceDriver& c) {
         // Lowers the bound to 1024 bytes, so the body of roughly 5000 bytes is refused by size
         // before any JSON is read.
         c.SetMaxAnswerSize(1024);
         s.SetRawAnswer("/device/information", 200,
                        R"({"success":true,"data":")" + std::string(5000, 'x') + R"("})");
     },
     false, "-1", kTooLarge},
    {"OversizedError",
     [](TerminalSim& s, TZvFaceDriver& c) {
         c.SetMaxAnswerSize(1024);
         // Even an error status with an oversized body gives the size message, not "HTTP 500:
         // ...".
         s.SetRawAnswer("/device/information", 500, std::string(4096, '<'));
     },
     false, "-1", kTooLarge},
    // Names match by their bytes, ASCII letters in either case: a byte-order
    // mark or a letter that folds to "s" only beyond ASCII makes another name.
    {"ByteOrderMarkBeforeCode",
     [](TerminalSim& s, TZvFaceDriver&) {
         // The key behind the escaped mark is not "code", so no code is found, while "SUCCESS"
         // still matches. The result is a failed verdict with an empty code and "No errors".
         s.SetRawAnswer("/device/information", 200, R"({"\uFEFFcode":"LAN_EXP-3005","SUCCESS":false})");
     },
     false, "", "No errors"},
    {"LongSInSuccess",
     [](TerminalSim& s, TZvFaceDriver&) {
         // The two non-ASCII bytes make the key differ from "success", so the object has no
         // verdict and the raw body is reported under "-1".
         s.SetRawAnswer("/device/information", 200, "{\"code\":\"LAN_EXP-3005\",\"\xC5\xBFuccess\":true}");
     },
     false, "-1", QString::fromUtf8("HTTP 200: {\"code\":\"LAN_EXP-3005\",\"\xC5\xBFuccess\":true}")},
    {"LongCodeIsCut",
     [](TerminalSim& s, TZvFaceDriver&) {
         // An over-long code is kept to 256 characters, and as an unknown code its text is
         // "Unknown".
         s.SetRawAnswer("/device/information", 200, R"({"code":")" + kLongCode + R"(","success":false})");
     },
     false, kKeptCode.c_str(), "Unknown"},
    {"LongDataText",
     [](TerminalSim& s, TZvFaceDriver&) {
         // One character over the 65536 bound gives code "-2", even though `success` is true.
         s.SetRawAnswer("/device/information", 200,
                        R"({"success":true,"data":")" + std::string(65537, 'x') + R"("})");
     },
     false, "-2", "Answer data holds a text longer than 65536 characters"},
    // Handed on as text, data is held to the bound at any depth, as reading it into an object is.
    {"LongTextDeepInData",
     [](TerminalSim& s, TZvFaceDriver&) {
         // The bound on texts is checked inside nested arrays and objects, not only for a
         // top-level string.
         s.SetRawAnswer("/device/information", 200,
                        R"({"success":true,"data":{"a":[1,{"b":")" + std::string(65537, 'x') + R"("}]}})");
     },
     false, "-2", "Answer data holds a text longer than 65536 characters"},
    {"LongMemberNameInData",
     [](TerminalSim& s, TZvFaceDriver&) {
         // Member names count as texts too, so a 65537-character key is refused like a value.
         s.SetRawAnswer("/device/information", 200,
                        R"({"success":true,"data":{"a":{")" + std::string(65537, 'x') + R"(":1}}})");
     },
     false, "-2", "Answer data holds a text longer than 65536 characters"},
    {"TextsAtTheBoundInData",
     [](TerminalSim& s, TZvFaceDriver&) {
         // Exactly 65536 characters is within the bound, both as an array element and as a member
         // name.
         const std::string bound(65536, 'x');
         s.SetRawAnswer("/device/information", 200,
                        R"({"success":true,"data":{"a":[")" + bound + R"("],")" + bound + R"(":1}})");
     },
     true, nullptr, {}},
    {"UnknownResourceOnlyForHardware",
     [](TerminalSim& s, TZvFaceDriver&) {
         // The "does not exist" answer is excused only for the hardware-interface path; here it is
         // an ordinary 404 with code "-1".
         s.SetRawAnswer("/device/information", 404, R"({"msg":"The resource [/device/information] does not exist"})");
     },
     false, "-1", R"(HTTP 404: {"msg":"The resource [/device/information] does not exist"})"},
};

class AnswerClassification : public SimFixture, public ::testing::WithParamInterface<AnswerCase> {
protected:
    AnswerClassification() : SimFixture(1000) {}
};

// Checks the return value, the single event (address, code, text), the last error code and whether
// `data` was written, for each table row.
TEST_P(AnswerClassification, ResultCodeAndOneEvent) {
    const AnswerCase& c = GetParam();
    // Seeding a last error makes it observable that a success leaves it alone and that a failure
    // overwrites it.
    client.SetLastErrCode("previous");
    c.arrange(sim, client);
    // The sentinel shows that a failure never writes `data` and that a success always does.
    QString data = "untouched";
    const bool result = client.GetDeviceInfoAsJson(data);
    EXPECT_EQ(result, c.result);
    if (!c.code) {
        EXPECT_TRUE(events.empty());
        EXPECT_EQ(client.LastErrCode(), "previous") << "a success never clears the last error";
        EXPECT_NE(data, "untouched");
        return;
    }
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].ip, QString::fromStdString(sim.Address()));
    EXPECT_EQ(events[0].code, QString::fromLatin1(c.code));
    EXPECT_EQ(events[0].text, c.text);
    EXPECT_EQ(client.LastErrCode(), QString::fromLatin1(c.code));
    EXPECT_EQ(data, "untouched");
}

// The case name becomes the test name, so names must stay unique and be valid identifiers.
INSTANTIATE_TEST_SUITE_P(Engine, AnswerClassification, ::testing::ValuesIn(kAnswerCases),
                         [](const auto& info) { return std::string(info.param.name); });

using Engine = SimFixture;

// A terminal without this resource counts as success, yet it is still reported once, with an empty
// code and the terminal's text.
TEST_F(Engine, HardwareInterfaceUnknownToTerminalCountsAsDoneAndIsReported) {
    sim.SetUnsupported("/device/setHardWareInterface");
    EXPECT_TRUE(client.SetHardWareInterface(true, 50, 50));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].code, "");
    EXPECT_TRUE(events[0].text.contains(QString::fromStdString(kMissingHw)));

    // The answer goes with the report up to a few hundred characters.
    const std::string page = "<html>" + kMissingHw + std::string(100000, 'x') + "</html>";
    sim.SetRawAnswer("/device/setHardWareInterface", 404, page);
    EXPECT_TRUE(client.SetHardWareInterface(true, 50, 50));
    ASSERT_EQ(events.size(), 2u);
    // The page is over 100000 characters long; the event carries its first 300 characters plus
    // "...".
    EXPECT_EQ(events[1].text, QString::fromStdString(page.substr(0, 300)) + "...");
}

TEST_F(Engine, OperationOutsideTheTableSendsNothing) {
    // Operation numbers with no entry in the command table, including negative ones, fail with
    // code "-3" before anything is sent.
    for (const int op : {18, 21, 41, 255, -1}) {
        SCOPED_TRACE(op);
        events.clear();
        QString data;
        EXPECT_FALSE(client.ExecCommand(op, {}, data));
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].code, "-3");
        EXPECT_EQ(events[0].text, QStringLiteral("\u0421ommand not described"));
        EXPECT_EQ(client.LastErrCode(), "-3");
    }
    EXPECT_EQ(sim.RequestCount(), 0u);
}

TEST_F(Engine, StopIsAskedBeforeEveryRequestAndRefusesQuietlyLikeNoConnection) {
    // Stopped once the first request has reached the terminal: the second of
    // a pair (zone, then clock) is never sent.
    client.SetStopCheck([this] { return sim.RequestCount() >= 1; });
    // The stop check is false before this first request, so the time-zone request is sent and
    // succeeds.
    EXPECT_TRUE(client.DeviceSetTimeZone());
    client.SetLastErrCode("LAN_EXP-3005");
    // The stop check is now true, so this request is refused without being sent. The last error
    // becomes "-1", as for no connection, but no event is raised.
    EXPECT_FALSE(client.SetTime());
    EXPECT_EQ(client.LastErrCode(), "-1");
    EXPECT_FALSE(client.PersonDelete(QString()));
    EXPECT_EQ(sim.RequestCount(), 1u);
    // Two requests were refused: `SetTime` and `PersonDelete`, each counted once.
    EXPECT_EQ(client.RefusedRequests(), 2u);
    EXPECT_TRUE(events.empty());
}

TEST_F(Engine, ParametersArriveByteExactInOrderForQueryAndForm) {
    // Values chosen to break naive encoding: CR/LF, '+', '=', '&', '%', Cyrillic, tabs, an empty
    // string and outer spaces.
    const QString tricky[] = {
        QStringLiteral("QUJD+/==\r\nREVG+/8="),
        QStringLiteral(R"({"a":"b=c&d","e":[1,2]})"),
        QStringLiteral("Иванов Иван Ё"),
        QStringLiteral("%41 + %2B ; # ? \t"),
        QString(),
        QStringLiteral(" leading and trailing "),
    };
    client.SetDrviverPass("p&ss=w+rd %");
    sim.SetPassword("p&ss=w+rd %");
    for (const QString& value : tricky) {
        SCOPED_TRACE(value.toStdString());
        sim.ClearRequests();
        QString data;
        // A POST (form body) and a GET (query) of the same parameters.
        client.ExecCommand(36, {{"type", "2"}, {"content", value}, {"z=y", value}}, data);
        client.ExecCommand(10, {{"id", value}, {"second", "2"}}, data);
        const auto reqs = sim.Requests();
        ASSERT_EQ(reqs.size(), 2u);
        EXPECT_EQ(reqs[0].method, "POST");
        EXPECT_EQ(reqs[0].contentType, "application/x-www-form-urlencoded");
        // `pass` comes first, then the caller's parameters in the order given, each decoded back
        // to the exact bytes sent.
        const SimParams post = {{"pass", "p&ss=w+rd %"},
                                {"type", "2"},
                                {"content", value.toStdString()},
                                {"z=y", value.toStdString()}};
        EXPECT_EQ(reqs[0].params, post);
        EXPECT_EQ(reqs[1].method, "GET");
        const SimParams get = {{"pass", "p&ss=w+rd %"}, {"id", value.toStdString()}, {"second", "2"}};
        EXPECT_EQ(reqs[1].params, get);
    }
    for (const auto& e : events)
        EXPECT_NE(e.code, "LAN_EXP-1001") << "the password arrived intact";
}

TEST_F(Engine, RequestWithoutParametersStillSendsPass) {
    QString data;
    EXPECT_TRUE(client.ExecCommand(1, {}, data));  // POST
    EXPECT_TRUE(client.ExecCommand(0, {}, data));  // GET
    const auto reqs = sim.Requests();
    ASSERT_EQ(reqs.size(), 2u);
    for (const auto& r : reqs)
        EXPECT_EQ(r.params, (SimParams{{"pass", "90817263"}})) << r.method;
}

struct DataCase {
    const char* answer;
    QString data;
};

TEST_F(Engine, DataIsTheAnswersDataMemberAsJsonText) {
    const DataCase cases[] = {
        {R"({"success":true,"data":"ABC"})", QStringLiteral("\"ABC\"")},
        {R"({"success":true,"data":"a\"b\\c\/d\ne\tf"})", QStringLiteral(R"("a\"b\\c\/d\ne\tf")")},
        {R"({"success":true,"data":"Привет"})", QStringLiteral("\"Привет\"")},
        {R"({"success":true,"data":0.85})", QStringLiteral("0.85")},
        {R"({"success":true,"data":12})", QStringLiteral("12")},
        {R"({"success":true,"data":null})", QStringLiteral("null")},
        {R"({"success":true,"data":{"name":"Ёж","ids":[1,2]}})", QStringLiteral(R"({"name":"Ёж","ids":[1,2]})")},
        // Numbers exactly as the terminal wrote them, however a double would hold them.
        {R"({"success":true,"data":1.50})", QStringLiteral("1.50")},
        {R"({"success":true,"data":123456789012345678901234})", QStringLiteral("123456789012345678901234")},
        {R"({"success":true,"data":-0.0})", QStringLiteral("-0.0")},
        {R"({"success":true,"data":1E+5})", QStringLiteral("1E+5")},
        {R"({"success":true, "data" : { "score" : 0.850 , "ids" : [ 1 , 2.0 ] , "s" : "a b\u0436" } })",
         QStringLiteral(R"({"score":0.850,"ids":[1,2.0],"s":"a b\u0436"})")},
        {R"({"success":true,"data":1,"data":2.50})", QStringLiteral("2.50")},
        {R"({"success":true,"d\u0061ta":3.10})", QStringLiteral("3.10")},
        {"\xEF\xBB\xBF{\"success\":true,\"data\":7.0}", QStringLiteral("7.0")},
        {R"({"success":true,"data":"\uFEFFx\u0001"})", QStringLiteral("\"\uFEFFx\u0001\"")},
        {R"({"success":true})", QStringLiteral("kept")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        sim.SetRawAnswer("/device/information", 200, c.answer);
        QString data = "kept";
        EXPECT_TRUE(client.GetDeviceInfoAsJson(data));
        EXPECT_EQ(data, c.data);
    }
}

TEST_F(Engine, PersonNameIsAppendedToTheNextErrorOnlyAndClearedBySuccess) {
    client.SetLastPersonName("Иванов И.И.");
    sim.SetFault(SimFault::Refuse);
    EXPECT_FALSE(client.RestartDevice());
    ASSERT_EQ(events.size(), 1u);
    // The name is appended as " [ name ]" to the next error only, and cleared once that error is
    // reported.
    EXPECT_EQ(events[0].text, "Connect error [ Иванов И.И. ]");
    EXPECT_EQ(client.LastPersonName(), "");
    EXPECT_FALSE(client.RestartDevice());
    EXPECT_EQ(events.back().text, "Connect error");

    sim.SetFault(SimFault::None);
    client.SetLastPersonName("Петров");
    // A success also clears a pending person name.
    EXPECT_TRUE(client.RestartDevice());
    EXPECT_EQ(client.LastPersonName(), "");
}

TEST_F(Engine, WithoutHandlerNothingIsRecorded) {
    // With no error handler, a failure records nothing: the last error code and the person name
    // keep their earlier values.
    client.SetOnError({});
    client.SetLastErrCode("earlier");
    client.SetLastPersonName("Name");
    sim.SetFault(SimFault::Http500);
    EXPECT_FALSE(client.RestartDevice());
    EXPECT_EQ(client.LastErrCode(), "earlier");
    EXPECT_EQ(client.LastPersonName(), "Name");
}

TEST_F(Engine, ThrowingHandlerDoesNotEscape) {
    // An exception from the handler is caught inside the client: the call still returns false and
    // the last error code is still set.
    client.SetOnError([](const QString&, const QString&, const QString&) { throw std::runtime_error("handler"); });
    sim.SetFault(SimFault::Http500);
    EXPECT_FALSE(client.RestartDevice());
    EXPECT_EQ(client.LastErrCode(), "-1");
}

struct IpCase {
    QString given;
    QString read;
    QString stored;
};

TEST(DrviverIp, PortIsAddedWhenMissingAndReadBackWithout) {
    // When the address has no ':' the client appends ":8090". `DrviverIp` returns the text before
    // the first ':'. A second colon is left as given.
    const IpCase cases[] = {
        {"192.168.1.20", "192.168.1.20", "192.168.1.20:8090"},
        {"192.168.1.20:80", "192.168.1.20", "192.168.1.20:80"},
        {"", "", ":8090"},
        {"terminal.local", "terminal.local", "terminal.local:8090"},
        {"10.0.0.1:8090:9", "10.0.0.1", "10.0.0.1:8090:9"},
        {":81", "", ":81"},
    };
    TZvFaceDriver client(1000);
    for (const auto& c : cases) {
        client.SetDrviverIp(c.given);
        EXPECT_EQ(client.DrviverIp(), c.read) << c.given.toStdString();
        EXPECT_EQ(client.DrviverAddress(), c.stored) << c.given.toStdString();
    }
}

TEST(DrviverIp, NewClientHasTheDefaultPasswordAndNoAddress) {
    TZvFaceDriver client(1000);
    EXPECT_EQ(client.DrviverPass(), "90817263");
    EXPECT_EQ(client.DrviverIp(), "");
    // A new client reports no photo check by default.
    EXPECT_FALSE(client.CheckPhoto());
}

TEST_F(Engine, RequestsGoToThePortGivenWithTheAddress) {
    TerminalSim other;
    ASSERT_TRUE(other.Start());
    client.SetDrviverIp(QString::fromStdString(other.Address()));
    EXPECT_TRUE(client.RestartDevice());
    EXPECT_EQ(other.RequestCount(), 1u);
    EXPECT_EQ(sim.RequestCount(), 0u);
}

TEST_F(Engine, UnusableAddressIsAConnectError) {
    // An empty host, a non-numeric port and a port above 65535 each fail as a connect error. The
    // event carries the address exactly as stored.
    for (const QString address : {QStringLiteral(":8090"), QStringLiteral("127.0.0.1:x"),
                                  QStringLiteral("127.0.0.1:70000")}) {
        events.clear();
        client.SetDrviverIp(address);
        EXPECT_FALSE(client.RestartDevice());
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].code, "-1");
        EXPECT_EQ(events[0].ip, address);
    }
}

}  // namespace

// A hostile terminal can nest "data" arbitrarily deep within the size bound; the
// client must refuse it rather than recurse through it.
TEST_F(Engine, DeeplyNestedDataIsRefusedWithoutCrashing) {
    // 500000 levels of brackets, far beyond the 64-level limit, checks that deep nesting is
    // refused at that limit, not parsed through.
    const int depth = 500000;
    sim.SetRawAnswer("/device/information", 200,
                     R"({"success":true,"data":)" + std::string(depth, '[') + std::string(depth, ']') + "}");
    QString data = "kept";
    EXPECT_FALSE(client.GetDeviceInfoAsJson(data));
    // A refused answer leaves the caller's `data` untouched, as in the other failures.
    EXPECT_EQ(data, "kept");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].code, "-1");
    // The depth message is appended to the usual "HTTP 200: ..." text, so only its ending is
    // checked here.
    EXPECT_TRUE(events[0].text.endsWith(" (nested deeper than 64 levels)")) << events[0].text.toStdString();
}
