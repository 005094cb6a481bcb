// Every public operation of the client against the terminal stand-in: what the
// terminal received (method, path, parameters in order after "pass"), what the
// client makes of the answer, and what it does with the terminal's error answers.
#include "SimFixture.h"
#include "TestPictures.h"

#include <QBuffer>
#include <QImageReader>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimeZone>

#include <functional>

using namespace zv;
using namespace zv::sim;
using zv::test::SimFixture;

namespace {

const QString kServer = QStringLiteral("192.168.1.5");

// One row of the operation table. The test runs `call` against the client. The terminal must then
// have received `method`, `path` and `params` in exactly that order. `result` is what the call
// must return when the terminal answers normally; the Face row expects false even then. `arrange`
// prepares the simulator before the call.
struct OpCase {
    const char* name;
    std::function<bool(TZvFaceDriver&)> call;
    const char* method;
    const char* path;
    SimParams params;  // after "pass"
    bool result = true;
    // By default person "7" named "Seven" exists, so rows that address person 7 find it on the
    // terminal.
    std::function<void(TerminalSim&)> arrange = [](TerminalSim& s) { s.AddPerson("7", "Seven"); };
};

// GoogleTest uses this to print a parameter in failure messages and generated names. Printing only
// the name avoids dumping the raw bytes of a struct that holds std::function members.
void PrintTo(const OpCase& c, std::ostream* os) { *os << c.name; }

// The expected timeZone parameter comes from the same TimeZoneParam conversion the client is
// checked against. It uses the system zone's standard offset, without daylight saving, at the
// current moment, so the expected text depends on the machine running the tests.
std::string localTimeZone() {
    return TimeZoneParam(QTimeZone::systemTimeZone().standardTimeOffset(QDateTime::currentDateTime()))
        .toStdString();
}

// JSON of a default-constructed device config. The SetConfig row expects the client to send
// exactly this text while its own config is unchanged.
const std::string kDefaultConfigJson = TAnsw_DeviceConfig().AsJson().toStdString();

// The table is built once, when the parameterised suite is instantiated below. Each row's name
// becomes part of a test name.
std::vector<OpCase> operationCases() {
    return {
        // persons, faces, records
        {"PersonCreate",
         [](TZvFaceDriver& c) {
             TAnsw_Person p;
             p.Id = "123";
             p.Name = "Иван";
             return c.PersonCreate(p);
         },
         "POST", "/person/create",
         {{"person", R"({"faceAndCardPermission":1,"facePermission":2,"iDNumber":"","iDPermission":1,"id":"123",)"
                     R"("idCardPermission":1,"idcardNum":"","name":"\u0418\u0432\u0430\u043D","phone":"","tag":""})"}}},
        {"PersonFind",
         [](TZvFaceDriver& c) {
             // Only the request is checked here, so what the call leaves in `found` is not looked
             // at.
             std::unique_ptr<TAnsw_FindPerson_> found;
             return c.PersonFind("7", found);
         },
         "GET", "/person/find", {{"id", "7"}}},
        {"PersonDeleteAll", [](TZvFaceDriver& c) { return c.PersonDelete(""); }, "POST", "/person/delete",
         {{"id", "-1"}}},
        {"PersonDeleteOne", [](TZvFaceDriver& c) { return c.PersonDelete("17"); }, "POST", "/person/delete",
         {{"id", "17"}}},
        {"Face", [](TZvFaceDriver& c) { return c.Face("7", "QUJD\r\nREVG", true); }, "POST", "/face",
         {{"personId", "7"}, {"faceId", ""}, {"base64", "QUJD\r\nREVG"}, {"isEasyWay", "true"}}, false},
        {"FaceDeletePerson", [](TZvFaceDriver& c) { return c.FaceDeletePerson("7"); }, "POST",
         "/face/deletePerson", {{"personId", "7"}}},
        {"FaceTakeImg", [](TZvFaceDriver& c) { return c.face_takeImg("7"); }, "POST", "/face/takeImg",
         {{"personId", "7"}}},
        {"FindRecords",
         [](TZvFaceDriver& c) {
             // An empty person id and a null start time go out as personId "-1" and startTime "0".
             // The end time goes out as "yyyy-MM-dd HH:mm:ss", followed by order "1".
             std::unique_ptr<TAnsw_FindRecords> logs;
             return c.FindRecords("", QDateTime(), QDateTime(QDate(2022, 4, 18), QTime(15, 30, 0)), logs);
         },
         "GET", "/newFindRecords",
         {{"personId", "-1"}, {"startTime", "0"}, {"endTime", "2022-04-18 15:30:00"}, {"order", "1"}}},
        {"DeleteRecord", [](TZvFaceDriver& c) { return c.DeleteRecord(); }, "POST", "/newDeleteRecords",
         {{"personId", "-1"}, {"startTime", "2000-01-01 00:00:00"}, {"endTime", "3000-01-01 00:00:00"},
          {"model", "-1"}}},
        {"DeleteRecordsByUnixTime",
         [](TZvFaceDriver& c) { return c.DeleteRecordsByUnixTime("7", 0, 1650000000000); }, "POST",
         "/newDeleteRecordsByUnixTime",
         {{"personId", "7"}, {"startTime", "0"}, {"endTime", "1650000000000"}, {"model", "-1"}}},
        {"PhotoComparison",
         [](TZvFaceDriver& c) {
             // The score output is not checked in the table; PhotoComparisonScoreIsZeroOnFailure
             // covers it.
             qint64 score = 0;
             return c.PhotoComparison("QUJD", "REVG", score);
         },
         "POST", "/photoComparison", {{"img1", "QUJD"}, {"img2", "REVG"}}},
        // device information and settings
        {"GetDeviceInfo",
         [](TZvFaceDriver& c) {
             // The TDriverInfo contents are checked separately in DeviceInfoFillsTheGridRecord.
             TDriverInfo info;
             return c.GetDeviceInfo(info);
         },
         "GET", "/device/information", {}},
        {"RestartDevice", [](TZvFaceDriver& c) { return c.RestartDevice(); }, "POST", "/restartDevice", {}},
        {"DeviceResetFull", [](TZvFaceDriver& c) { return c.DeviceReset(true); }, "POST", "/device/reset",
         {{"delete", "true"}}},
        {"DeviceResetSettings", [](TZvFaceDriver& c) { return c.DeviceReset(false); }, "POST", "/device/reset",
         {{"delete", "false"}}},
        {"GetDeviceConfig", [](TZvFaceDriver& c) { return c.GetDeviceConfig(); }, "GET", "/device/config", {}},
        {"DeviceSetTimeZone", [](TZvFaceDriver& c) { return c.DeviceSetTimeZone(); }, "POST",
         "/device/setTimeZone", {{"timeZone", localTimeZone()}}},
        {"DeviceScreenSaverTime", [](TZvFaceDriver& c) { return c.DeviceScreenSaverTime(15); }, "PUT",
         "/device/screenSaverTime", {{"time", "15"}}},
        {"SetNetInfo",
         [](TZvFaceDriver& c) { return c.SetNetInfo(false, "192.168.1.50", "192.168.1.1", "255.255.255.0"); },
         "POST", "/setNetInfo",
         {{"isDHCPMod", "2"}, {"ip", "192.168.1.50"}, {"gateway", "192.168.1.1"}, {"subnetMask", "255.255.255.0"},
          {"DNS", "192.168.1.1"}}},
        {"SetNetInfoDhcp", [](TZvFaceDriver& c) { return c.SetNetInfo(true, "", "", ""); }, "POST", "/setNetInfo",
         {{"isDHCPMod", "1"}, {"ip", ""}, {"gateway", ""}, {"subnetMask", ""}, {"DNS", ""}}},
        {"GetDeviceKey",
         [](TZvFaceDriver& c) {
             // What happens to `key` for various answers is checked in
             // DeviceKeyIsTheDecodedJsonString.
             QString key;
             return c.GetDeviceKey(key);
         },
         "GET", "/getDeviceKey", {}},
        {"SetConfig", [](TZvFaceDriver& c) { return c.SetConfig(); }, "POST", "/setConfig",
         {{"config", kDefaultConfigJson}}},
        {"SetMaskConfigOn", [](TZvFaceDriver& c) { return c.SetMaskConfig(true, false); }, "POST", "/setMaskConfig",
         {{"isMaskOpen", "1"}, {"isMaskForceOpen", "1"}, {"isVoiceOpen", "2"}, {"voiceContext", ""}}},
        {"SetMaskConfigSkip", [](TZvFaceDriver& c) { return c.SetMaskConfig(false, true); }, "POST",
         "/setMaskConfig",
         {{"isMaskOpen", "2"}, {"isMaskForceOpen", "2"}, {"isVoiceOpen", "2"}, {"voiceContext", ""}}},
        {"DeviceUpgrade", [](TZvFaceDriver& c) { return c.DeviceUpgrade("fw 1.bin", kServer, 8092); }, "PUT",
         "/device/upgrade", {{"url", "http://192.168.1.5:8092/GetFw/fw 1.bin"}}},
        {"SetPassWord", [](TZvFaceDriver& c) { return c.SetPassWord("n3w&pass"); }, "POST", "/setPassWord",
         {{"oldPass", "90817263"}, {"newPass", "n3w&pass"}}},
        {"ChangeLogoRemove", [](TZvFaceDriver& c) { return c.ChangeLogo("-1"); }, "POST", "/changeLogo",
         {{"imgBase64", "-1"}}},
        {"SetHardWareInterfaceClamped", [](TZvFaceDriver& c) { return c.SetHardWareInterface(true, 255, 0); },
         "POST", "/device/setHardWareInterface",
         {{"config", R"({"antitamper": 2,"audioVolume": 100,"lightBrightness": 1})"}}},
        {"SetHardWareInterface", [](TZvFaceDriver& c) { return c.SetHardWareInterface(false, 40, 100); }, "POST",
         "/device/setHardWareInterface", {{"config", R"({"antitamper": 1,"audioVolume": 40,"lightBrightness": 100})"}}},
        {"SystemModeIcon", [](TZvFaceDriver& c) { return c.SystemModeIcon(false); }, "PUT",
         "/device/systemModeIcon", {{"isShow", "false"}}},
        {"SetFTP", [](TZvFaceDriver& c) { return c.SetFTP("admin", "s=cret"); }, "POST", "/setFTP",
         {{"username", "admin"}, {"password", "s=cret"}}},
        {"SetScreenImg", [](TZvFaceDriver& c) { return c.SetScreenImg("QUJD"); }, "POST", "/device/setScreenImg",
         {{"imgBase64", "QUJD"}}},
        {"OpenDoorRelay", [](TZvFaceDriver& c) { return c.OpenDoorControl(1, ""); }, "POST",
         "/device/openDoorControl", {{"type", "1"}, {"content", ""}}},
        {"OpenDoorSerial", [](TZvFaceDriver& c) { return c.OpenDoorControl(2, "ABC"); }, "POST",
         "/device/openDoorControl", {{"type", "2"}, {"content", "ABC"}}},
        {"OpenDoorWiegand", [](TZvFaceDriver& c) { return c.OpenDoorControl(3, "305"); }, "POST",
         "/device/openDoorControl", {{"type", "3"}, {"content", "#26WG305#"}}},
        {"OpenDoorDisplayEscaped", [](TZvFaceDriver& c) { return c.OpenDoorControl(4, "Я \"VIP\"\\\n"); }, "POST",
         "/device/openDoorControl", {{"type", "4"}, {"content", R"({"displayModContent":"\u042F \"VIP\"\\\n"})"}}},
        {"SetAttendanceStatusBuiltIn", [](TZvFaceDriver& c) { return c.SetAttendanceStatus(true, ""); }, "POST",
         "/device/setAttendanceStatus",
         {{"config", R"([{"id":1,"status":"Вход"},{"id":2,"status":"Выход"}])"}, {"method", "1"},
          {"keepActive", "1"}, {"enable", "2"}}},
        {"SetAttendanceStatusOwn", [](TZvFaceDriver& c) { return c.SetAttendanceStatus(false, R"([{"id":3}])"); },
         "POST", "/device/setAttendanceStatus",
         {{"config", R"([{"id":3}])"}, {"method", "1"}, {"keepActive", "1"}, {"enable", "1"}}},
        {"RemotePromptNone", [](TZvFaceDriver& c) { return c.Device_remotePrompt("", ""); }, "POST",
         "/device/remotePrompt", {}},
        {"RemotePromptSecond", [](TZvFaceDriver& c) { return c.Device_remotePrompt("", "Пока"); }, "POST",
         "/device/remotePrompt", {{"text2", "Пока"}}},
        {"RemotePromptBoth", [](TZvFaceDriver& c) { return c.Device_remotePrompt("a", "b"); }, "POST",
         "/device/remotePrompt", {{"text1", "a"}, {"text2", "b"}}},
        // callback registration
        {"SetIdentifyCallBack", [](TZvFaceDriver& c) { return c.SetIdentifyCallBack(kServer, false, 8092); },
         "POST", "/setIdentifyCallBack",
         {{"callbackUrl", "http://192.168.1.5:8092/IdentifyCallBack"}, {"base64Enable", "1"}}},
        {"SetIdentifyCallBackCleared", [](TZvFaceDriver& c) { return c.SetIdentifyCallBack("", true, 8092); },
         "POST", "/setIdentifyCallBack", {{"callbackUrl", ""}, {"base64Enable", "2"}}},
        {"SetImgRegCallBack", [](TZvFaceDriver& c) { return c.SetImgRegCallBack(kServer, true, 8092); }, "POST",
         "/setImgRegCallBack", {{"url", "http://192.168.1.5:8092/ImgRegCallBack"}, {"base64Enable", "2"}}},
        {"SetDeviceHeartBeat", [](TZvFaceDriver& c) { return c.SetDeviceHeartBeat(kServer, 8092); }, "POST",
         "/setDeviceHeartBeat", {{"url", "http://192.168.1.5:8092/DeviceHeartBeat"}, {"Interval", "60"}}},
        {"SetEventCallBack", [](TZvFaceDriver& c) { return c.SetEventCallBack(kServer, 8092); }, "POST",
         "/eventCallBack", {{"callbackUrl", "http://192.168.1.5:8092/EventCallBack"}}},
        {"SetCardRegCallBack", [](TZvFaceDriver& c) { return c.SetCardRegCallBack("", 8092); }, "POST",
         "/setCardRegCallBack", {{"url", ""}}},
        {"SetQRCodeCallback", [](TZvFaceDriver& c) { return c.SetQRCodeCallback(kServer, 8093); }, "POST",
         "/device/setQRCodeCallback", {{"url", "http://192.168.1.5:8093/QRCodeCallback"}}},
        {"GetCallBack",
         [](TZvFaceDriver& c) {
             // Only the bare GET with the password is expected; `data` is not inspected.
             QString data;
             return c.GetCallBack(data);
         },
         "GET", "/device/callback", {}},
    };
}

// Combines the simulator fixture, which provides `sim`, `client` and `events`, with one OpCase per
// instantiated test.
class Operation : public SimFixture, public ::testing::WithParamInterface<OpCase> {};

TEST_P(Operation, TerminalReceivesMethodPathAndParametersInOrder) {
    const OpCase& c = GetParam();
    // Preconditions such as the existing person must be in place before the call, or rows that
    // address person 7 would get a terminal error.
    c.arrange(sim);
    EXPECT_EQ(c.call(client), c.result);
    // Each operation must cost exactly one request. A retry or an extra lookup would break this
    // and the comparisons below.
    const SimRequest& r = OnlyRequest();
    EXPECT_EQ(r.method, c.method);
    EXPECT_EQ(r.path, c.path);
    // The password always travels first, as the client's configured password. The row's own
    // parameters follow it. SimParams is compared as a sequence, so both order and duplicates
    // matter.
    SimParams expected = {{"pass", "90817263"}};
    expected.insert(expected.end(), c.params.begin(), c.params.end());
    EXPECT_EQ(r.params, expected);
    // GoogleTest evaluates the streamed message only when the expectation fails. So events.front()
    // is only reached when the list is non-empty.
    if (c.result)
        EXPECT_TRUE(events.empty()) << events.front().code.toStdString();
}

// Every operation must turn both a terminal error answer and a failed connection into a false
// return plus exactly one event.
TEST_P(Operation, TerminalErrorAnswerGivesFalseAndItsCode) {
    const OpCase& c = GetParam();
    c.arrange(sim);
    // The terminal answers this path with the given error code. The client must pass that code
    // through and map it to its readable text.
    sim.SetErrorCode(c.path, "LAN_EXP-1004");
    EXPECT_FALSE(c.call(client));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].code, "LAN_EXP-1004");
    EXPECT_EQ(events[0].text, "Device is disabled, please enable it first before operating");

    // Events are cleared so the second part counts only the connection failure's event.
    events.clear();
    // A refused connection has no terminal code. The client records "-1" as its last error code
    // instead.
    sim.SetFault(SimFault::Refuse);
    EXPECT_FALSE(c.call(client));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(client.LastErrCode(), "-1");
}

// Test names are taken from OpCase::name. GoogleTest requires these to be unique and made only of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Client, Operation, ::testing::ValuesIn(operationCases()),
                         [](const auto& info) { return std::string(info.param.name); });

using Operations = SimFixture;

// A photo-like picture of the given size, encoded as JPEG, for upload tests that care about real
// dimensions.
QByteArray Jpeg(QSize size) { return zv::test::Encode(zv::test::PhotoLikeImage(size), "jpeg"); }

// Reads only the image header through QImageReader. The result is an invalid QSize when the bytes
// are not a readable image.
QSize ImageSize(const std::string& bytes) {
    QByteArray b = QByteArray::fromStdString(bytes);
    QBuffer buf(&b);
    return QImageReader(&buf).size();
}

// ---- persons ----

TEST_F(Operations, PersonCreateReadsTheTerminalsPersonBackAndRefusesADuplicate) {
    TAnsw_Person p;
    p.Id = "A1";
    p.Name = "Иванов И.";
    p.IdcardNum = "123456";
    // Creating the person succeeds, and the simulator then holds it under the given id.
    ASSERT_TRUE(client.PersonCreate(p));
    ASSERT_TRUE(sim.HasPerson("A1"));
    EXPECT_EQ(sim.Person("A1")->value("name", ""), "Иванов И.");
    // `p` is refilled from the terminal's answer. FacePermission 2 shows the permission fields
    // come back alongside the name.
    EXPECT_EQ(p.Name, "Иванов И.");
    EXPECT_EQ(p.FacePermission, 2);

    // The last person name is appended in brackets to the error text, as the expected message
    // below shows.
    client.SetLastPersonName("Иванов И.");
    // A second create with the same id is refused by the terminal with LAN_EXP-3005. The client
    // reports it as one event.
    EXPECT_FALSE(client.PersonCreate(p));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(client.LastErrCode(), "LAN_EXP-3005");
    EXPECT_EQ(events[0].text,
              "Person ID already exists, please call the Interface of deleting or updating personnel [ Иванов И. ]");
}

TEST_F(Operations, UnusableDataIsOneErrorAndLeavesTheCallersObjects) {
    // Each answer claims success but carries data of the wrong JSON type: a string, a number, a
    // boolean.
    sim.SetRawAnswer("/person/create", 200, R"({"success":true,"data":"not an object"})");
    sim.SetRawAnswer("/person/find", 200, R"({"success":true,"data":17})");
    sim.SetRawAnswer("/newFindRecords", 200, R"({"success":true,"data":true})");
    sim.SetRawAnswer("/device/config", 200, R"({"success":true,"data":"x"})");

    TAnsw_Person p;
    p.Id = "5";
    EXPECT_FALSE(client.PersonCreate(p));
    // A failed parse must not overwrite fields the caller already set.
    EXPECT_EQ(p.Id, "5");
    auto persons = std::make_unique<TAnsw_FindPerson_>();
    const auto* personsBefore = persons.get();
    EXPECT_FALSE(client.PersonFind("5", persons));
    // The caller's unique_ptr keeps the same object: it is neither reset nor replaced on a bad
    // answer.
    EXPECT_EQ(persons.get(), personsBefore);
    std::unique_ptr<TAnsw_FindRecords> logs;
    EXPECT_FALSE(client.FindRecords("", {}, {}, logs));
    EXPECT_FALSE(logs);
    // LogProcess reads /newFindRecords too, so it meets the same bad data. It returns -1 without
    // going on to delete anything.
    EXPECT_EQ(client.LogProcess(logs), -1);
    EXPECT_FALSE(client.GetDeviceConfig());

    // Five calls, five events. Each one has code "-2" and the same text, whatever the operation.
    ASSERT_EQ(events.size(), 5u);
    for (const auto& e : events) {
        EXPECT_EQ(e.code, "-2");
        EXPECT_EQ(e.text, "The input value is not a valid Object");
    }
}

TEST_F(Operations, PersonFindHandsOverTheFoundPersons) {
    sim.AddPerson("1", "Один");
    sim.AddPerson("2", "Два");
    std::unique_ptr<TAnsw_FindPerson_> found;
    // Id "-1" asks for all persons. They come back in the order they were added, so index 1 is the
    // second person.
    ASSERT_TRUE(client.PersonFind("-1", found));
    ASSERT_TRUE(found);
    ASSERT_EQ(found->Items().size(), 2u);
    EXPECT_EQ(found->Items()[1]->Name, "Два");
}

// ---- faces ----

TEST_F(Operations, EmptyPhotoAndMissingFilesSendNothingAndReportNothing) {
    sim.AddPerson("7", "Seven");
    qint64 score = 42;
    // An empty byte array and unreadable files fail before any request. The score output stays at
    // its earlier value of 42.
    EXPECT_FALSE(client.FaceFromBytes("7", {}));
    EXPECT_FALSE(client.FaceFromFile("7", "/nonexistent/face.jpg", false));
    EXPECT_FALSE(client.ChangeLogoFromFile("/nonexistent/logo.png"));
    EXPECT_FALSE(client.SetScreenImgFromFile("/nonexistent/screen.png"));
    EXPECT_FALSE(client.PhotoComparisonFromFile("/nonexistent/a.jpg", "/nonexistent/b.jpg", score));
    EXPECT_EQ(score, 42);
    EXPECT_EQ(sim.RequestCount(), 0u);
    // These failures are silent: no request reaches the terminal and no error event is raised.
    EXPECT_TRUE(events.empty());
}

TEST_F(Operations, PhotoBytesArriveUnchangedWithoutCheckPhoto) {
    sim.AddPerson("7", "Seven");
    // 1800x1200 is large, but photo checking is off, so no shrinking may happen.
    const QByteArray photo = Jpeg({1800, 1200});
    ASSERT_TRUE(client.FaceFromBytes("7", photo));
    const SimRequest& r = OnlyRequest();
    EXPECT_EQ(r.param("isEasyWay"), "false");
    const std::string text = r.param("base64");
    // The base64 text is wrapped with CRLF after every 76 characters. Breaks therefore sit at
    // offsets 76, 154, 232 and so on, 78 apart, counting the two break characters.
    for (size_t i = 76; i < text.size(); i += 78)
        EXPECT_EQ(text.substr(i, 2), "\r\n") << i;
    ASSERT_EQ(sim.Faces("7").size(), 1u);
    // The simulator decodes what it received. The stored face must equal the original bytes,
    // proving no re-encoding took place.
    EXPECT_EQ(sim.Faces("7")[0], photo.toStdString());
}

TEST_F(Operations, CheckPhotoShrinksALargePhotoBeforeUpload) {
    sim.AddPerson("7", "Seven");
    client.SetCheckPhoto(true);
    ASSERT_TRUE(client.FaceFromBytes("7", Jpeg({2800, 1001})));
    ASSERT_EQ(sim.Faces("7").size(), 1u);
    // With photo checking on, 2800x1001 is scaled to width 1400. 1001*1400/2800 = 500.5 gives
    // height 500.
    EXPECT_EQ(ImageSize(sim.Faces("7")[0]), QSize(1400, 500));
}

TEST_F(Operations, PhotoThatCannotBePreparedIsOneErrorAndNoRequest) {
    sim.AddPerson("7", "Seven");
    client.SetCheckPhoto(true);
    client.SetLastPersonName("Seven");
    const QByteArray large = Jpeg({3000, 2000});
    // Half a JPEG cannot be decoded for resizing. The client gives up before sending anything and
    // reports LAN_EXP-4010.
    EXPECT_FALSE(client.FaceFromBytes("7", large.left(large.size() / 2)));
    EXPECT_EQ(sim.RequestCount(), 0u);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].code, "LAN_EXP-4010");
    EXPECT_TRUE(events[0].text.startsWith("Photo cannot be prepared for upload: "));
    // The error text carries a reason after the fixed prefix and ends with the last person name in
    // brackets.
    EXPECT_TRUE(events[0].text.endsWith(" [ Seven ]"));
}

TEST_F(Operations, FilesAreSentAsBase64NeverShrunk) {
    QTemporaryDir dir;
    const QByteArray big = Jpeg({1600, 1500});
    const QString file = dir.filePath("face.jpg");
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(big);
    f.close();
    sim.AddPerson("7", "Seven");
    // Photo checking is turned on to show that logo, screen image and comparison uploads still
    // send the file untouched.
    client.SetCheckPhoto(true);
    EXPECT_TRUE(client.ChangeLogoFromFile(file));
    EXPECT_TRUE(client.SetScreenImgFromFile(file));
    qint64 score = 0;
    EXPECT_TRUE(client.PhotoComparisonFromFile(file, file, score));
    // 85 is what the client makes of the simulator's comparison answer for this request.
    EXPECT_EQ(score, 85);
    const auto reqs = sim.Requests();
    ASSERT_EQ(reqs.size(), 3u);
    const QByteArray expected = big.toBase64();
    // The third request is the comparison, and both of its images come from the same file; img2 is
    // checked here. CRLF wrapping is removed before comparing with unwrapped base64.
    for (const auto& [r, name] : {std::pair{reqs[0], "imgBase64"}, {reqs[1], "imgBase64"}, {reqs[2], "img2"}}) {
        QByteArray text = QByteArray::fromStdString(r.param(name));
        text.replace("\r\n", "");
        EXPECT_EQ(text, expected) << r.path;
    }
    // FaceFromFile does shrink, as uploads of faces do.
    EXPECT_TRUE(client.FaceFromFile("7", file, true));
    // Faces read from file are shrunk: 1600x1500 scaled to width 1400 gives height 1500*1400/1600
    // = 1312.5.
    EXPECT_EQ(ImageSize(sim.Faces("7").at(0)), QSize(1400, 1312)  /* 1312.5 rounded half to even */);
}

// ---- records ----

TEST_F(Operations, LogProcessReturnsTheTotalAndDeletesWhatItReceived) {
    std::unique_ptr<TAnsw_FindRecords> logs;
    // With no records, LogProcess returns 0 after the find request alone. No delete request is
    // sent.
    EXPECT_EQ(client.LogProcess(logs), 0);
    EXPECT_EQ(sim.RequestCount(), 1u) << "no delete without records";

    for (std::int64_t t : {1000, 2000, 3000})
        sim.AddRecord("7", t);
    // Three records: LogProcess returns 3, hands them over in `logs`, then deletes them.
    EXPECT_EQ(client.LogProcess(logs), 3);
    ASSERT_TRUE(logs);
    EXPECT_EQ(logs->Records().size(), 3u);
    const auto last = sim.LastRequest();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->path, "/newDeleteRecordsByUnixTime");
    // The delete covers every person from 0 up to the time of the last record received, 3000, by
    // unix time.
    EXPECT_EQ(last->params, (SimParams{{"pass", "90817263"}, {"personId", "-1"}, {"startTime", "0"},
                                       {"endTime", "3000"}, {"model", "-1"}}));
    EXPECT_EQ(sim.RecordCount(), 0u);

    sim.SetFault(SimFault::Http500);
    // An HTTP 500 on the find is reported as -1, unlike the 0 for "no records".
    EXPECT_EQ(client.LogProcess(logs), -1);
}

TEST(LogProcessPaged, DeletesOnlyUpToTheLastRecordTheTerminalSent) {
    SimOptions opt;
    // The simulator hands out at most two records per answer, so one LogProcess call sees only the
    // first page.
    opt.recordPageLength = 2;
    TerminalSim sim(opt);
    ASSERT_TRUE(sim.Start());
    TZvFaceDriver client(3000);
    client.SetDrviverIp(QString::fromStdString(sim.Address()));
    for (std::int64_t t : {10, 20, 30, 40, 50})
        sim.AddRecord("7", t);
    std::unique_ptr<TAnsw_FindRecords> logs;
    // The return value is the terminal's total, 5. The delete still stops at time 20, the last
    // record actually received, so records 30, 40 and 50 remain.
    EXPECT_EQ(client.LogProcess(logs), 5);
    EXPECT_EQ(sim.LastRequest()->param("endTime"), "20");
    EXPECT_EQ(sim.RecordCount(), 3u);
}

TEST_F(Operations, FindRecordsHandsOverTheRecords) {
    sim.AddPerson("7", "Seven");
    sim.AddRecord("7", 1650295800000);
    std::unique_ptr<TAnsw_FindRecords> logs;
    ASSERT_TRUE(client.FindRecords("7", {}, {}, logs));
    // PageInfo().Total carries the terminal's count. Each record keeps its millisecond time and
    // the person's name.
    EXPECT_EQ(logs->PageInfo().Total, 1);
    ASSERT_EQ(logs->Records().size(), 1u);
    EXPECT_EQ(logs->Records()[0]->Time, 1650295800000);
    EXPECT_EQ(logs->Records()[0]->Name, "Seven");
}

// ---- answers turned into values ----

TEST_F(Operations, DeviceInfoFillsTheGridRecord) {
    sim.AddPerson("1", "a");
    sim.AddPerson("2", "b");
    TDriverInfo info;
    // contrname is not touched by GetDeviceInfo, as the check at the end of this block shows.
    info.contrname = "Вход 1";
    ASSERT_TRUE(client.GetDeviceInfo(info));
    EXPECT_EQ(info.ip, QString::fromStdString(sim.Ip()));
    EXPECT_EQ(info.personCount, "2");
    EXPECT_EQ(info.faceCount, "0");
    EXPECT_EQ(info.version, "GD-V6.23");
    EXPECT_EQ(info.deviceKey, "84E0F42A6B1C2D3E");
    // `info` gets "Обновлено", a date, and a time with a one- or two-digit hour.
    EXPECT_TRUE(QRegularExpression("^Обновлено .+ \\d\\d?:\\d\\d:\\d\\d$").match(info.info).hasMatch())
        << info.info.toStdString();
    EXPECT_EQ(info.contrname, "Вход 1");

    QString line = "old";
    // The QString overload builds one summary line. It is cleared to empty when the terminal
    // cannot be reached.
    ASSERT_TRUE(client.GetDeviceInfo(line));
    EXPECT_EQ(line, "ip=" + QString::fromStdString(sim.Ip()) + " GD-V6.23 personCount=2 faceCount=0");
    sim.SetFault(SimFault::Refuse);
    EXPECT_FALSE(client.GetDeviceInfo(line));
    EXPECT_EQ(line, "");
}

TEST_F(Operations, DeviceKeyIsTheDecodedJsonString) {
    // A JSON string is unescaped, and a number becomes its text, with 0.50 becoming "0.5". An
    // object or a missing data field gives an empty key, yet the call still succeeds.
    const std::pair<const char*, QString> cases[] = {
        {R"({"success":true,"data":"ABC"})", "ABC"},
        {R"({"success":true,"data":"A\"B\/C\u0416"})", "A\"B/CЖ"},
        {R"({"success":true,"data":12345})", "12345"},
        {R"({"success":true,"data":0.50})", "0.5"},
        {R"({"success":true,"data":{"key":"ABC"}})", ""},
        {R"({"success":true})", ""},
    };
    for (const auto& [answer, key] : cases) {
        sim.SetRawAnswer("/getDeviceKey", 200, answer);
        QString k = "old";
        EXPECT_TRUE(client.GetDeviceKey(k));
        EXPECT_EQ(k, key) << answer;
    }
    // Longer than any key: refused, not kept.
    sim.SetRawAnswer("/getDeviceKey", 200, R"({"success":true,"data":")" + std::string(70000, 'K') + R"("})");
    QString k = "old";
    EXPECT_FALSE(client.GetDeviceKey(k));
    EXPECT_EQ(k, "");
    EXPECT_EQ(client.LastErrCode(), "-2");
    sim.SetFault(SimFault::Refuse);
    k = "old";
    EXPECT_FALSE(client.GetDeviceKey(k));
    EXPECT_EQ(k, "");
}

TEST_F(Operations, DeviceConfigKeepsWhatTheTerminalDoesNotSend) {
    // The answer sets only identifyScores. The unknown member is ignored and CompanyName is not
    // sent at all.
    sim.SetRawAnswer("/device/config", 200, R"({"success":true,"data":{"identifyScores":90,"unknown":1}})");
    client.Config().CompanyName = "Mine";
    ASSERT_TRUE(client.GetDeviceConfig());
    EXPECT_EQ(client.Config().IdentifyScores, 90);
    EXPECT_EQ(client.Config().CompanyName, "Mine");
    // ConfigClear returns every field to the defaults, 80 and "Q57-Face", including the locally
    // set CompanyName.
    EXPECT_TRUE(client.ConfigClear());
    EXPECT_EQ(client.Config().IdentifyScores, 80);
    EXPECT_EQ(client.Config().CompanyName, "Q57-Face");
}

TEST_F(Operations, TemperatureConfigGoesAsOneFieldPerMember) {
    client.TempConfig().ErrorTemperature = "38.0";
    // TempConfigClear discards the locally set "38.0" and restores the default 37.5 that is sent
    // below.
    EXPECT_TRUE(client.TempConfigClear());
    ASSERT_TRUE(client.SetTemperatureConfig());
    const SimRequest& r = OnlyRequest();
    // One parameter per member after the password: 29 fields plus "pass". The simulator keeps all
    // 29 in its temperature config.
    ASSERT_EQ(r.params.size(), 30u);
    EXPECT_EQ(r.params[0].first, "pass");
    EXPECT_EQ(r.params[1], (std::pair<std::string, std::string>{"errorTemperature", "37.5"}));
    EXPECT_EQ(r.params[2], (std::pair<std::string, std::string>{"highTempMapSourceMax", "50.0"}));
    EXPECT_EQ(r.param("abnormalDisplayContext"), "{temperature}");
    EXPECT_EQ(r.params[29], (std::pair<std::string, std::string>{"wgSwitchOnTempFail", "2"}));
    EXPECT_EQ(sim.TempConfig().size(), 29u);
}

TEST_F(Operations, NewPasswordIsTheTerminalsButNotTheClients) {
    // The terminal now expects the new password, but the client keeps sending its configured one.
    ASSERT_TRUE(client.SetPassWord("n3w&pass"));
    EXPECT_EQ(sim.Password(), "n3w&pass");
    EXPECT_EQ(client.DrviverPass(), "90817263");
    // Until SetDrviverPass is called, the terminal rejects the client's requests with
    // LAN_EXP-1001.
    EXPECT_FALSE(client.RestartDevice());
    EXPECT_EQ(client.LastErrCode(), "LAN_EXP-1001");
    client.SetDrviverPass("n3w&pass");
    EXPECT_TRUE(client.RestartDevice());
}

TEST_F(Operations, ClockIsSentAsWholeUtcSecondsInMilliseconds) {
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    ASSERT_TRUE(client.SetTime());
    const qint64 after = QDateTime::currentSecsSinceEpoch();
    // The timestamp is whole seconds followed by "000", so it must lie between the two second
    // readings taken around the call.
    const std::string sent = OnlyRequest().param("timestamp");
    ASSERT_GE(sent.size(), 4u);
    EXPECT_EQ(sent.substr(sent.size() - 3), "000");
    const qint64 secs = std::stoll(sent.substr(0, sent.size() - 3));
    EXPECT_GE(secs, before);
    EXPECT_LE(secs, after);
}

TEST_F(Operations, PhotoComparisonScoreIsZeroOnFailure) {
    qint64 score = 7;
    sim.SetComparisonScore("0.8");
    EXPECT_TRUE(client.PhotoComparison("QUJD", "QUJD", score));
    // A comparison answer of "0.8" becomes score 80. A failed call sets the score to 0 rather than
    // leaving the old value.
    EXPECT_EQ(score, 80);
    sim.SetFault(SimFault::Http500);
    EXPECT_FALSE(client.PhotoComparison("QUJD", "QUJD", score));
    EXPECT_EQ(score, 0);
}

TEST(ComparisonScore, FirstTwoDigitsOfTheFraction) {
    // The score is the first two digits of the fraction: "0.853" gives 85 and "0.05" gives 5.
    // Exactly 1 gives 100, and a quoted number is accepted. Values above 1, negatives, exponent
    // notation, empty text and non-numbers give 0.
    const std::pair<QString, qint64> cases[] = {
        {"0.85", 85}, {"0.8", 80}, {"0.853", 85}, {"0.05", 5}, {"0.0", 0},     {"1", 100},  {"1.0", 100},
        {"1.5", 0},   {"\"0.91\"", 91}, {"abc", 0}, {"", 0},    {"-0.5", 0},  {"8.5E-1", 0},
    };
    for (const auto& [data, score] : cases)
        EXPECT_EQ(ComparisonScore(data), score) << data.toStdString();
}

TEST(TimeZoneParam, WholeHoursTruncatedTowardZero) {
    // The offset in seconds is cut to whole hours toward zero: -3h30 gives GMT-3. -1800 seconds is
    // zero hours and yields plain "GMT" with no sign.
    const std::pair<int, QString> cases[] = {
        {0, "GMT"},          {3 * 3600, "GMT+3"},  {-5 * 3600, "GMT-5"}, {5 * 3600 + 1800, "GMT+5"},
        {-3 * 3600 - 1800, "GMT-3"}, {-1800, "GMT"}, {14 * 3600, "GMT+14"},
    };
    for (const auto& [offset, text] : cases)
        EXPECT_EQ(TimeZoneParam(offset), text) << offset;
}

}  // namespace
