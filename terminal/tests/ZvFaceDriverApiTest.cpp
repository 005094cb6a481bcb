/*
 * Tests of the JSON data objects: the exact text that newly built objects write, how SetAsJson
 * fills members from terminal answers, and how the temperature config becomes form fields. Each
 * test builds an object, feeds it text or sets members, then checks members or the written text.
 * The reading tests cover member names in any letter case, absent and unknown members, wrong value
 * types, nested objects and lists. The helper json gives the written text as std::string, so it
 * compares directly with raw string literals.
 */
#include "ZvFaceDriverApi.h"

#include <gtest/gtest.h>

using namespace zv;

namespace {

// AsJson returns a QString; converting it lets EXPECT_EQ compare against raw literals and print
// both texts when they differ.
std::string json(const TJsonDTO& o) { return o.AsJson().toStdString(); }

}  // namespace

// ---- texts written by new objects ----

TEST(TerminalJsonDefaults, PersonWritesPermissionPresetsAndEmptyTexts) {
    // The expected text fixes both the preset permission numbers and the member order, so
    // reordering members or changing a preset breaks this test.
    TAnsw_Person p;
    EXPECT_EQ(json(p), R"({"faceAndCardPermission":1,"facePermission":2,"iDNumber":"","iDPermission":1,"id":"",)"
                       R"("idCardPermission":1,"idcardNum":"","name":"","phone":"","tag":""})");
}

TEST(TerminalJsonDefaults, DeviceConfigWritesAll82MembersInOrderAsAscii) {
    TAnsw_DeviceConfig c;
    EXPECT_EQ(
        json(c),
        R"({"applicationName":"Kelvora","comModContent":" ","comModType":4,"companyName":"Q57-Face",)"
        R"("delayTimeForCloseDoor":3000,"displayModContent":" ",)"
        R"("displayModStrangerContent":"\u041D\u0435\u0438\u0437\u0432\u0435\u0441\u0442\u043D\u044B\u0439",)"
        R"("displayModStrangerType":100,"displayModType":1,"identifyDistance":2,"identifyScores":80,"intro":" ",)"
        R"("isOpenRelay":1,"isRecognitionOpen":2,"multiplayerDetection":2,"recCardFaceValue":50,"recDoubleValue":50,)"
        R"("recFaceCardValue":30,"recFailWiegandContent":"","recFailWiegandType":1,"recModeCardEnable":1,)"
        R"("recModeCardFaceEnable":1,"recModeCardFaceHardware":1,"recModeCardFaceIntf":2,"recModeCardHardware":1,)"
        R"("recModeCardIntf":2,"recModeCardPhoto":1,"recModeDOBEnable":1,"recModeFaceEnable":2,)"
        R"("recModePasswordEnable":1,"recModeQREnable":1,"recModeQRCodeComparison":2,"recModePwdCardEnable":2,)"
        R"("recModeIdcardFaceEnable":1,"recModeIdcardFaceHardware":1,"recModeIdcardFaceIntf":2,)"
        R"("recNoPerComModeContent":" ","recNoPerComModeType":2,"recNoPerDisplayText1Content":" ",)"
        R"("recNoPerDisplayText1Type":100,"recNoPerDisplayText2Content":" ","recNoPerDisplayText2Type":100,)"
        R"("recNoPerRelayType":2,"recNoPerTtsModeContent":" ","recNoPerTtsModeType":2,"recNoPerWiegandContent":"",)"
        R"("recNoPerWiegandType":1,"recRank":1,"recStrangerTimesThreshold":2,"recStrangerType":2,)"
        R"("recSucDisplayText2Content":" ","recSucDisplayText2Type":100,"recSucWiegandContent":"{idcardNum}",)"
        R"("recSucWiegandType":2,"regInterval":2000,"relaySwitch":2,"repeatRegEnable":1,"saveIdentifyTime":0,)"
        R"("scrDisplayText1Content":" ","scrDisplayText1Type":1,"scrDisplayText2Content":" ","scrDisplayText2Type":1,)"
        R"("serialOutMode":3,"showDeviceKey":2,"showIp":2,"showPeopleNum":2,"showSettingMenu":2,"slogan":" ",)"
        R"("ttsModContent":"","ttsModStrangerContent":"","ttsModStrangerType":1,"ttsModType":1,)"
        R"("uniquenessRegImage":2,"isSimilarEnable":2,"wg":"","resSucSaveSpotImage":2,"wgInputContentType":1,)"
        R"("wgInputType":1,"whitelist":1,"touchTone":1,"isIDCardPositive":1,"voiceType":1})");
}

// Temperature values are quoted strings while switches are bare numbers. Two tests share this
// text: one compares the written text with it, the other parses it to check the form fields.
const char* const kTempConfigDefault =
    R"({"errorTemperature":"37.5","highTempMapSourceMax":"50.0","highTempMapSourceMin":"39.1",)"
    R"("highTempMapTargetMax":"39.0","highTempMapTargetMin":"37.0","isRecognitionOpen":2,"isSucVoiceOpen":2,)"
    R"("isTemperatureOpen":2,"isVoiceOpen":2,"lowTempMapSourceMax":"36.0","lowTempMapSourceMin":"30.0",)"
    R"("lowTempMapTargetMax":"36.5","lowTempMapTargetMin":"36.1","normalDisplayContext":"{temperature}",)"
    R"("abnormalDisplayContext":"{temperature}","overlapeEnable":1,"overlapValue":0,"readTemperatureType":2,)"
    R"("relaySwitchOnTempFail":2,"serialSwitchOnTempFail":2,"sucVoiceContext":"","tempMapSwitch":1,"tempUnit":1,)"
    R"("temperatureCompensation":1,"temperatureMeasureMax":"50.0","temperatureMeasureMin":"30.0",)"
    R"("temperatureMeasurePlace":1,"voiceContext":"","wgSwitchOnTempFail":2})";

// The object must write exactly the shared default text, including the quoted temperature strings.
TEST(TerminalJsonDefaults, TempConfigWrites29MembersInOrder) {
    TAnsw_TempConfig t;
    EXPECT_EQ(json(t), kTempConfigDefault);
}

// FormFields gives name and value pairs, one per JSON member.
TEST(TerminalJsonDefaults, TempConfigFormFieldsMatchItsJsonMembersInOrder) {
    TAnsw_TempConfig t;
    const auto fields = t.FormFields();
    ASSERT_EQ(fields.size(), 29u);
    // The form carries the same names and values as the JSON text, without quotes.
    const Json parsed = Json::parse(kTempConfigDefault);
    // The loop pairs the i-th form field with the i-th member of the parsed text, so it relies on
    // Json keeping the text's member order. fields[14] being abnormalDisplayContext, the 15th
    // member of the text, shows that order is not sorted by name.
    size_t i = 0;
    for (auto it = parsed.begin(); it != parsed.end(); ++it, ++i) {
        SCOPED_TRACE(it.key());
        EXPECT_EQ(fields[i].first.toStdString(), it.key());
        // JsonValueToText gives a value as form text: "37.5" for the quoted string and "2" for the
        // number 2.
        EXPECT_EQ(fields[i].second, JsonValueToText(it.value()));
    }
    EXPECT_EQ(fields[0], TFormField("errorTemperature", "37.5"));
    EXPECT_EQ(fields[14], TFormField("abnormalDisplayContext", "{temperature}"));
}

// Each case sets VoiceContext, which is index 27 of the form. Non-ASCII letters pass unchanged.
// Quote, backslash and slash get a backslash. Newline, tab, return, backspace and form feed become
// two-character escapes. Other control characters, such as code 1, pass as they are, and empty
// text stays empty.
TEST(TerminalJsonDefaults, TempConfigFormValuesKeepTheirCharactersAndEscapeOnlyNamedOnes) {
    struct Case {
        QString value;
        QString form;
    } cases[] = {
        {QStringLiteral("Температура {temperature}"), QStringLiteral("Температура {temperature}")},
        {"a\"b\\c/d", "a\\\"b\\\\c\\/d"},
        {QString("x\ny\tz\rw\bq\fe"), "x\\ny\\tz\\rw\\bq\\fe"},
        {QString(QChar(1)) + "é€", QString(QChar(1)) + "é€"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.toStdString());
        TAnsw_TempConfig t;
        t.VoiceContext = c.value;
        const auto fields = t.FormFields();
        // Asserting the name first stops a case at once if the form order shifts, rather than
        // comparing the wrong field.
        ASSERT_EQ(fields[27].first, "voiceContext");
        EXPECT_EQ(fields[27].second, c.form);
    }
}

// ---- reading answers ----

TEST(TerminalJsonRead, DeviceInfoMatchesMembersRegardlessOfLetterCase) {
    // Names match in any letter case: "FaceCount" fills FaceCount and "ISDISABLE" fills isDisable.
    // "unknown" is ignored and the absent PersonCount keeps 0. The time 1650000000123 is beyond 32
    // bits, so Time must hold a 64-bit value.
    TAnsw_DeviceInfo d;
    d.SetAsJson(R"({"SDKVersion":"1.2","FaceCount":5,"ISDISABLE":"false","time":1650000000123,"unknown":1})");
    EXPECT_EQ(d.SDKVersion, "1.2");
    EXPECT_EQ(d.FaceCount, 5);
    EXPECT_EQ(d.isDisable, "false");
    EXPECT_EQ(d.Time, 1650000000123LL);
    EXPECT_EQ(d.PersonCount, 0);
}

// The first read fills all four envelope members; result and success arrive as a number and a
// boolean.
TEST(TerminalJsonRead, RootEnvelopeAndItsInvalidForms) {
    TAnsw_root r;
    r.SetAsJson(R"({"code":"LAN_SUS-0","msg":"ok","result":1,"success":true,"data":{"x":1}})");
    EXPECT_EQ(r.Code, "LAN_SUS-0");
    EXPECT_EQ(r.Msg, "ok");
    EXPECT_EQ(r.Result, 1);
    EXPECT_TRUE(r.Success);

    // The same object takes four invalid texts in a row. Empty text, null, non-JSON and a
    // top-level array all return without throwing and leave every member at its default.
    TAnsw_root e;
    e.SetAsJson("");
    e.SetAsJson("null");
    e.SetAsJson("not json");
    e.SetAsJson("[1,2]");
    EXPECT_TRUE(e.Code.isEmpty());
    EXPECT_FALSE(e.Success);
    // A top-level string or number throws EJsonDTOError, unlike the forms above, which are passed
    // over without a word.
    EXPECT_THROW(e.SetAsJson("\"text\""), EJsonDTOError);
    EXPECT_THROW(e.SetAsJson("12"), EJsonDTOError);
}

// A read overwrites only members present in the answer. CompanyName, set beforehand, survives. The
// presets 3000 and "{idcardNum}" remain, and "notAField" is ignored.
TEST(TerminalJsonRead, DeviceConfigReadKeepsMembersTheAnswerLacks) {
    TAnsw_DeviceConfig c;
    c.CompanyName = "Mine";
    c.SetAsJson(R"({"identifyScores":90,"notAField":"x"})");
    EXPECT_EQ(c.IdentifyScores, 90);
    EXPECT_EQ(c.CompanyName, "Mine");
    EXPECT_EQ(c.DelayTimeForCloseDoor, 3000);
    EXPECT_EQ(c.RecSucWiegandContent, "{idcardNum}");
}

// Writing a, reading that text into b and writing b again must give identical text. This covers
// every member, including non-ASCII text with embedded quotes that must be escaped and unescaped
// back.
TEST(TerminalJsonRead, DeviceConfigRoundTripsEveryMember) {
    TAnsw_DeviceConfig a;
    a.DisplayModStrangerContent = QStringLiteral("Чужой \"гость\"");
    a.IdentifyScores = 91;
    a.voiceType = 2;
    a.Wg = "26";
    TAnsw_DeviceConfig b;
    b.SetAsJson(a.AsJson());
    EXPECT_EQ(b.AsJson(), a.AsJson());
    EXPECT_EQ(b.DisplayModStrangerContent, a.DisplayModStrangerContent);
}

// Heartbeat text members take JSON numbers, strings and booleans as their text form: 48.5 and
// "48.5" both give "48.5", and true gives "true". Names match in any case ("FACECOUNT"), and null
// gives empty text.
TEST(TerminalJsonRead, HeartbeatTakesNumbersAndStringsAsText) {
    struct Case {
        const char* body;
        const char* faceCount;
        const char* cpuTemperature;
    } cases[] = {
        {R"({"faceCount":12,"cpuTemperature":48.5})", "12", "48.5"},
        {R"({"faceCount":"12","cpuTemperature":"48.5"})", "12", "48.5"},
        {R"({"FACECOUNT":0,"cpuTemperature":true})", "0", "true"},
        {R"({"faceCount":null})", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        TheartBeatCallback h;
        h.SetAsJson(c.body);
        EXPECT_EQ(h.FaceCount, c.faceCount);
        EXPECT_EQ(h.CpuTemperature, c.cpuTemperature);
    }
}

// The number 36.6 becomes the text "36.6", and the string "1" becomes the integer RecType 1.
// Without an "attendance" member, Attendance() gives a default object with id 0 and empty status.
TEST(TerminalJsonRead, IdentifyCallbackWithAndWithoutAttendance) {
    TIdentifyCallBack cb;
    cb.SetAsJson(QStringLiteral(R"({"temperatureState":2,"temperature":36.6,"recType":"1","name":"Пётр",)"
                                R"("path":"ftp://x/IdentifyRecords/a.jpg"})"));
    EXPECT_EQ(cb.TemperatureState, 2);
    EXPECT_EQ(cb.Temperature, "36.6");
    EXPECT_EQ(cb.RecType, 1);
    EXPECT_EQ(cb.Name, QStringLiteral("Пётр"));
    EXPECT_EQ(cb.Attendance().AttendanceId, 0);
    EXPECT_TRUE(cb.Attendance().AttendanceStatus.isEmpty());

    // A nested object replaces the owned one; an absent one keeps it.
    const TAttendanceCallBack* before = &cb.Attendance();
    cb.SetAsJson(R"({"attendance":{"attendanceId":7,"attendanceStatus":"in"}})");
    EXPECT_NE(&cb.Attendance(), before);
    EXPECT_EQ(cb.Attendance().AttendanceId, 7);
    EXPECT_EQ(cb.Attendance().AttendanceStatus, "in");
    // A non-object value for "attendance" is skipped, keeping id 7, while the other members of the
    // same answer are still read.
    cb.SetAsJson(R"({"attendance":"not an object","name":"x"})");
    EXPECT_EQ(cb.Attendance().AttendanceId, 7);
    EXPECT_EQ(cb.Name, "x");
}

// Records keep the order of the answer. A record without "attendance" gives the default object,
// and a maskState number 1 reads as the text "1".
TEST(TerminalJsonRead, FindRecordsFillsPageInfoAndRecordsInAnswerOrder) {
    TAnsw_FindRecords r;
    r.SetAsJson(R"({"pageInfo":{"index":0,"length":3,"size":100,"total":3},"records":[)"
                R"({"id":"a","time":1000,"attendance":{"attendanceId":4}},)"
                R"({"id":"b","time":2000,"isPass":true},)"
                R"({"id":"c","time":3000,"maskState":1}]})");
    EXPECT_EQ(r.PageInfo().Total, 3);
    EXPECT_EQ(r.PageInfo().Size, 100);
    auto& recs = r.Records();
    ASSERT_EQ(recs.size(), 3u);
    EXPECT_EQ(recs[0]->Id, "a");
    EXPECT_EQ(recs[0]->Attendance().AttendanceId, 4);
    EXPECT_TRUE(recs[1]->IsPass);
    EXPECT_EQ(recs[1]->Attendance().AttendanceId, 0);
    EXPECT_EQ(recs[2]->Time, 3000);
    EXPECT_EQ(recs[2]->MaskState, "1");
    // The list is made once; a later read does not change it.
    r.SetAsJson(R"({"records":[{"id":"z"}]})");
    EXPECT_EQ(&r.Records(), &recs);
    EXPECT_EQ(r.Records().size(), 3u);
    EXPECT_EQ(r.PageInfo().Total, 3);
}

// Here letter case matters for "records" but not for "pageInfo": "Records" leaves the list empty,
// while "PAGEINFO" still fills the page info.
TEST(TerminalJsonRead, FindRecordsMemberNameMatchesOnlyWithItsLetterCase) {
    TAnsw_FindRecords r;
    r.SetAsJson(R"({"Records":[{"id":"a"}],"PAGEINFO":{"total":1}})");
    EXPECT_TRUE(r.Records().empty());
    EXPECT_EQ(r.PageInfo().Total, 1);
}

TEST(TerminalJsonRead, FindRecordsWritesItsRecordsOnce) {
    TAnsw_FindRecords r;
    r.SetAsJson(R"({"pageInfo":{"total":1},"records":[{"id":"a"}]})");
    const Json written = Json::parse(r.AsJson().toStdString());
    ASSERT_TRUE(written.contains("records"));
    ASSERT_EQ(written["records"].size(), 1u);
    EXPECT_EQ(written["records"][0]["id"], "a");
    EXPECT_EQ(written["pageInfo"]["total"], 1);
    // Counting the quoted name in the raw text catches a list written twice, which parsing alone
    // could hide by keeping only one of two equal names.
    EXPECT_EQ(r.AsJson().count("\"records\""), 1);
}

// A person list is read from a top-level array or from an object's "Items" member. The lower-case
// "items" is not taken, and an empty array gives no items.
TEST(TerminalJsonRead, FindPersonFromArrayOrItemsMember) {
    struct Case {
        const char* text;
        size_t count;
    } cases[] = {
        {R"([{"id":"1","name":"A","createTime":1650000000000},{"id":"2","name":"B"}])", 2},
        {R"({"Items":[{"id":"1"}]})", 1},
        {R"({"items":[{"id":"1"}]})", 0},
        {"[]", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TAnsw_FindPerson_ p;
        p.SetAsJson(c.text);
        EXPECT_EQ(p.Items().size(), c.count);
    }
    TAnsw_FindPerson_ p;
    // createTime 1650000000000 needs 64 bits, and the Cyrillic name must survive the read
    // unchanged.
    p.SetAsJson(QStringLiteral(R"([{"id":"1","name":"Анна","createTime":1650000000000,"facePermission":2}])"));
    ASSERT_EQ(p.Items().size(), 1u);
    EXPECT_EQ(p.Items()[0]->Name, QStringLiteral("Анна"));
    EXPECT_EQ(p.Items()[0]->CreateTime, 1650000000000LL);
    EXPECT_EQ(p.Items()[0]->FacePermission, 2);
}
