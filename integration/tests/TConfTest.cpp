#include "JsonDTO.h"
#include "ZfFaceIntegrationDriverType.h"

#include <gtest/gtest.h>

#include <cstring>

#include "JsonTestData.h"
#include "QtPrinters.h"

using namespace zv;
using namespace zv::test;

namespace {

// The JSON text of UncFace inside a TConf's JSON.
std::string UncFaceJson(const QString& v) {
    TConf c;
    c.UncFace = v;
    const std::string all = c.AsJson().toStdString();
    const std::string key = "\"uncFace\":";
    const auto at = all.find(key);
    return all.substr(at + key.size(), all.size() - at - key.size() - 1);
}

}  // namespace

TEST(TConf, NewObjectWritesAll38MembersInFieldOrder) {
    TConf c;
    EXPECT_EQ(c.AsJson().toStdString(),
              R"({"driverType":0,"identDist":0,"identScore":0,"wType":0,"recRank":false,"enTemp":false,)"
              R"("enMask":false,"unicImg":false,"reIdent":false,"releOnEr":false,"releOnSuc":false,)"
              R"("percoGuestGr":false,"bolidCodeAdd":false,"logPhoto":false,"reIdentInt":0,"displFormat":0,)"
              R"("scrtime":0,"releTime":0,"tempAbn":0,"serverName":"","baseName":"","baseName2":"","login":"",)"
              R"("pass":"","termPass":"","locAdr":"","path":"","relaySwitchOnTempFail":false,)"
              R"("wgSwitchOnTempFail":false,"serialSwitchOnTempFail":false,"hideInfo":false,"codForAny":false,)"
              R"("codForAnyVal":"","volum":0,"brightness":0,"voiceOnTempEr":false,"hideOnStart":false,"uncFace":""})");
}

struct EscapeCase {
    QString text;
    std::string json;
};

class JsonEscape : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(JsonEscape, WritesAsciiAndReadsBack) {
    EXPECT_EQ(UncFaceJson(GetParam().text), GetParam().json);
    TConf written;
    written.UncFace = GetParam().text;
    TConf read;
    read.SetAsJson(written.AsJson());
    EXPECT_EQ(read.UncFace, GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonEscape,
    ::testing::Values(EscapeCase{QString::fromUtf8("Привет"), R"("\u041F\u0440\u0438\u0432\u0435\u0442")"},
                      EscapeCase{R"(C:\Photo\)", R"("C:\\Photo\\")"},
                      EscapeCase{"a/b", R"("a\/b")"},
                      EscapeCase{R"(say "hi")", R"("say \"hi\"")"},
                      EscapeCase{"\b\t\n\f\r", R"("\b\t\n\f\r")"},
                      EscapeCase{QString(QChar(1)) + QChar(0x1F) + QChar(0x0B), R"("\u0001\u001F\u000B")"},
                      EscapeCase{QString(QChar(0x7F)), "\"\x7F\""},
                      EscapeCase{QString(QChar(0x80)) + QChar(0xE9), R"("\u0080\u00E9")"},
                      EscapeCase{QString::fromUtf8("€😀"), R"("\u20AC\uD83D\uDE00")"},
                      EscapeCase{"", R"("")"}));

TEST(TConf, TempAbnIsWrittenAsAPlainNumber) {
    TConf c;
    c.TempAbn = 37.5;
    EXPECT_NE(c.AsJson().indexOf(R"("tempAbn":37.5,)"), -1);
}

TEST(TConf, ReadsMembersWithAnyLetterCaseAndIgnoresUnknownOnes) {
    TConf c;
    c.TermPass = "90817263";
    c.SetAsJson(R"({"DRIVERTYPE":3,"TempAbn":37.2,"uncface":"x","ServerName":"db","unknown":{"a":1},"login":null})");
    EXPECT_EQ(c.DriverType, 3);
    EXPECT_DOUBLE_EQ(c.TempAbn, 37.2);
    EXPECT_EQ(c.UncFace, "x");
    EXPECT_EQ(c.ServerName, "db");
    EXPECT_EQ(c.TermPass, "90817263");  // missing member keeps its value
    EXPECT_EQ(c.Login, "");
}

TEST(TConf, TextThatIsNoObjectChangesNothing) {
    for (const char* text : {"", "   ", "null", "{broken", "[1,", "{\"driverType\":"}) {
        TConf c;
        c.DriverType = 5;
        c.Pass = "p";
        const QString before = c.AsJson();
        c.SetAsJson(text);
        EXPECT_EQ(c.AsJson(), before) << text;
    }
}

TEST(TJsonDTO, BareScalarIsNotAValidObject) {
    for (const char* text : {"5", "\"abc\"", "true", "-1.5"}) {
        TConf c;
        try {
            c.SetAsJson(text);
            ADD_FAILURE() << text << " was accepted";
        } catch (const EJsonDTOError& e) {
            EXPECT_STREQ(e.what(), "The input value is not a valid Object");
        }
    }
}


// Reading walks member objects recursively: text nested too deep is refused
// before anything of it is read, so that a post cannot overflow the stack. An
// object of any width is read in one pass; only the parser of a whole value
// (the settings file) refuses one too wide for it to build in reasonable time.
TEST(TJsonDTO, NestingDeeperThanTheBoundIsNotAValidObject) {
    struct Case {
        std::string text;
        bool refused;
    } cases[] = {
        {Nested(kJsonMaxDepth, "[", "]"), false},
        {"{\"pass\":\"x\",\"items\":" + Nested(kJsonMaxDepth - 1, "[", "]") + "}", false},
        {Nested(kJsonMaxDepth + 1, "[", "]"), true},
        {"{\"pass\":\"x\",\"a\":" + Nested(kJsonMaxDepth, "{\"b\":", "}", "1") + "}", true},
        {Nested(100000, "[", "]"), true},
        {Nested(100000, "{\"a\":", "}", "1"), true},
        {Nested(100000, "[", ""), true},  // not even JSON: refused all the same
        // Brackets inside strings are text, not nesting.
        {"{\"pass\":\"" + Nested(1000, "[{", "}]") + "\\\"[\"}", false},
        {Wide(kJsonMaxMembers), false},
        {Wide(kJsonMaxMembers + 1), false},
        {"{\"items\":[" + Wide(kJsonMaxMembers + 1) + "]}", false},
        {Wide(200000), false},
        {Wide(200000).substr(0, 1000000), false},  // unclosed, not even JSON
        {"{\"items\":[" + Nested(200000, "0,", "") + "0]}", false},
        {"{\"pass\":\"" + std::string(200000, ',') + "\"}", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 80));
        TConf conf;
        conf.Login = "kept";
        bool raised = false;
        try {
            conf.SetAsJson(QString::fromStdString(c.text));
        } catch (const EJsonDTOError& e) {
            raised = true;
            EXPECT_STREQ(e.what(), "The input value is not a valid Object");
        }
        EXPECT_EQ(raised, c.refused);
        if (c.refused)
            EXPECT_EQ(conf.Login, "kept");

        // The same bound on a value parsed elsewhere (the settings file).
        Json v;
        if (!JsonTryParse(QString::fromStdString(c.text), v))
            continue;
        TShape shape;
        raised = false;
        try {
            shape.SetAsJsonValue(v);
        } catch (const EJsonDTOError&) {
            raised = true;
        }
        EXPECT_EQ(raised, c.refused);
    }
}

// One rule for member names, in reading a text, in reading a parsed value and
// in what the settings file is checked against: the UTF-8 bytes of the name,
// ASCII letters in either case; exact spelling wins over another letter case,
// otherwise the last member does; null and values of another kind change nothing.
TEST(TJsonDTO, MemberNamesMatchByTheirBytesWithAsciiCaseOnly) {
    struct Case {
        const char* text;
        QString serverName;
        bool named;  // a member is taken for the field, whatever its value
    } cases[] = {
        {R"({"serverName":"a"})", "a", true},
        {R"({"SERVERNAME":"a"})", "a", true},
        {R"({"server\u004eame":"a"})", "a", true},
        {R"({"\uFEFFserverName":"a"})", "kept", false},
        {"{\"\xEF\xBB\xBFserverName\":\"a\"}", "kept", false},
        {"{\"\xC5\xBF" "erverName\":\"a\"}", "kept", false},  // a long s, which Unicode folds to "s"
        {"{\"serverNam\xD0\xB5\":\"a\"}", "kept", false},  // a Cyrillic e
        {R"({"serverName ":"a"})", "kept", false},
        {R"({"serverName":null})", "kept", true},
        {R"({"serverName":{"b":1}})", "kept", true},
        {R"({"serverName":12.50})", "12.5", true},
        {R"({"serverName":"a","SERVERNAME":"b"})", "a", true},
        {R"({"SERVERNAME":"b","serverName":"a"})", "a", true},
        {R"({"ServerName":"a","SERVERNAME":"b"})", "b", true},
        {R"({"serverName":"a","serverName":"b"})", "b", true},
        {R"({"serverName":"a","serverName":null})", "a", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TConf conf;
        conf.ServerName = "kept";
        conf.SetAsJson(QString::fromUtf8(c.text));
        EXPECT_EQ(conf.ServerName, c.serverName);

        // A parsed value, as the settings file reads it; parsing keeps one
        // member of a name, so only a text of one member reads the same.
        Json parsed;
        ASSERT_TRUE(JsonTryParse(QString::fromUtf8(c.text), parsed));
        TConf fromValue;
        fromValue.ServerName = "kept";
        fromValue.SetAsJsonValue(parsed);
        if (!std::strchr(c.text, ','))
            EXPECT_EQ(fromValue.ServerName, c.serverName);
        for (const auto& [name, member] : fromValue.MatchMembers(parsed))
            if (name == "serverName")
                EXPECT_EQ(member != nullptr, c.named);
    }
}
