// Terminal discovery through the ACS server, against a stand-in of the server
// on loopback over HTTPS with a self-signed certificate.
#include "AcsServerClient.h"
#include "FakeAcsServer.h"
#include "LNetworkServiceTypes.h"
#include "QtPrinters.h"
#include "ZvFaceDriver.h"

#include <gtest/gtest.h>

#include <optional>

using namespace zv;
using zv::sim::AcsSoapAnswer;
using zv::sim::TFakeAcsServer;

namespace {

// The service namespace is used both inside the scripted result envelopes and in the SOAPAction
// that ThreeCallsEachWithAFreshHeader expects for each call.
const std::string kSvc = lnetwork::kServiceNs;
// These declarations go on every `...Result` element, so the `a:` and `i:` prefixes used by the
// items inside it resolve.
const std::string kResultNs =
    "xmlns:a=\"http://schemas.datacontract.org/2004/07/Brallex.Kelvora.DAL.Entities.Entity\" "
    "xmlns:i=\"http://www.w3.org/2001/XMLSchema-instance\"";

// The reader, face and controller type texts are compared exactly. The "type texts ... compared
// exactly" case lower-cases the reader text and expects that driver to be passed over.
const char* const kReader =
    "Brallex.Kelvora.Driver.Acs.ReaderDriver, Kelvora.Driver.Acs, Version=1.0.0.0, Culture=neutral, "
    "PublicKeyToken=null";
const char* const kFace =
    "Kelvora.Driver.Face.FaceRecognitionDriver, Kelvora.Driver.Face, Version=1.0.0.0, Culture=neutral, "
    "PublicKeyToken=null";
const char* const kController =
    "Brallex.Kelvora.Driver.Acs.ControllerDriver, Kelvora.Driver.Acs, Version=1.0.0.0, Culture=neutral, "
    "PublicKeyToken=null";
// A type the discovery is expected to pass over even when it carries an address property.
const char* const kCamera = "Kelvora.Driver.Video.CameraDriver, Kelvora.Driver.Video";

// A null member becomes an `i:nil` element rather than a missing one. FailuresGiveFalse uses this
// for a nil name or value.
struct Prop {
    const char* name;   // nullptr: no PropertyName object
    const char* value;  // nullptr: no Value object
};

// For example, text("Name", "Hall") gives `<a:Name>Hall</a:Name>`, while text("Name", nullptr)
// gives `<a:Name i:nil="true"/>`.
std::string text(const char* element, const char* value) {
    const std::string e = std::string("a:") + element;
    return value ? "<" + e + ">" + value + "</" + e + ">" : "<" + e + " i:nil=\"true\"/>";
}

// One LDriverFullInfo item; a null type or name goes as nil.
std::string driver(const char* id, const char* type, const char* name, const char* parent,
                   std::vector<Prop> props) {
    // Properties keep the order given. Several cases depend on that order, such as a later address
    // replacing an earlier one, or the biometrics flag coming before or after the address.
    std::string properties;
    for (const Prop& p : props)
        properties += "<a:LResourcePropertyValue><a:LastUpdated>2022-04-18T12:00:00.1234567+03:00</a:LastUpdated>" +
                      text("PropertyName", p.name) + text("Value", p.value) + "</a:LResourcePropertyValue>";
    // Every driver reports DeviceServerId srv-2 and a nil ParentPropertyName. Only the type, name,
    // id, parent and properties vary between cases.
    return std::string("<a:LDriverFullInfo><a:DeviceServerId>srv-2</a:DeviceServerId>") + text("DriverType", type) +
           "<a:FilterTagIds xmlns:b=\"http://schemas.microsoft.com/2003/10/Serialization/Arrays\"/>"
           "<a:Id>" + id + "</a:Id><a:IsActive>true</a:IsActive><a:IsUnknownID>false</a:IsUnknownID>" +
           text("Name", name) + "<a:ParentId>" + parent + "</a:ParentId>" + text("ParentPropertyName", nullptr) +
           "<a:Properties>" + properties + "</a:Properties><a:State>OK</a:State><a:States/></a:LDriverFullInfo>";
}

// Wraps the items in `<operationResult>` carrying the namespaces, and then in the fake server's
// SOAP result envelope for that operation.
std::string result(const char* operation, const std::string& items) {
    return TFakeAcsServer::ResultEnvelope(
        kSvc, operation, std::string("<") + operation + "Result " + kResultNs + ">" + items + "</" + operation + "Result>");
}

// Two nets, with net-1 first. ThreeCallsEachWithAFreshHeader expects the server list to be asked
// for net-1.
const std::string kOneNet = "<a:LNetInfo><a:GatewayUrl i:nil=\"true\"/><a:Id>net-1</a:Id>"
                            "<a:IsAttached>true</a:IsAttached></a:LNetInfo>"
                            "<a:LNetInfo><a:Id>net-2</a:Id></a:LNetInfo>";
// Only srv-2 is a device server in net-1; srv-3 is a device server with no net. The drivers
// request is expected to carry serverID srv-2.
const std::string kServers = "<a:LServerInfo><a:Id>srv-1</a:Id><a:IdNet>net-1</a:IdNet>"
                             "<a:ServerType>OperationCoordinator</a:ServerType></a:LServerInfo>"
                             "<a:LServerInfo><a:Id>srv-2</a:Id><a:IdNet>net-1</a:IdNet>"
                             "<a:ServerType>DeviceServer</a:ServerType><a:Url i:nil=\"true\"/></a:LServerInfo>"
                             "<a:LServerInfo><a:Id>srv-3</a:Id><a:ServerType>DeviceServer</a:ServerType>"
                             "</a:LServerInfo>";

class Discovery : public ::testing::Test {
protected:
    // Runs once for the whole suite, before any Discovery test creates a client.
    static void SetUpTestSuite() { RegisterAcsServerClient(); }

    // Scripts the three answers; drivers is the inner XML of the drivers' result.
    void Serve(const std::string& drivers, const std::string& nets = kOneNet, const std::string& servers = kServers) {
        // Each Serve replaces all three scripted answers, so a loop can rescript the server for
        // every case without building a new one.
        server.SetAnswer("GetAllNets", {200, result("GetAllNets", nets), 0});
        server.SetAnswer("GetNetServers", {200, result("GetNetServers", servers), 0});
        server.SetAnswer("GetServerDriversFullInfo", {200, result("GetServerDriversFullInfo", drivers), 0});
    }

    bool Run(const QString& login = QStringLiteral("admin"), const QString& pass = QStringLiteral("p@ss")) {
        // A fresh client for each run with an 8000 ms timeout. `ip` and `infos` are fixture
        // members, so their contents carry over between runs unless a test resets them.
        TZvFaceDriver client(8000);
        return client.GetIpFromServerZv(QString::fromStdString(server.Address()), login, pass, ip, infos);
    }

    // The names come from `contrname`, in list order, so that they line up index by index with
    // `ip`.
    QStringList Names() const {
        QStringList n;
        for (const TDriverInfo& i : infos)
            n << i.contrname;
        return n;
    }

    TFakeAcsServer server;
    QStringList ip;
    TDriverInfoList infos;
};

// `ip` and `names` are parallel: entry i of each describes the same terminal.
struct Case {
    const char* what;
    std::string drivers;
    QStringList ip;
    QStringList names;
};

TEST_F(Discovery, TerminalsAndTheirNames) {
    // Each case sets the order of drivers, properties and parents to pin down one rule: how a
    // reader is named after its parent, how a face driver is named after its Name property,
    // duplicate addresses, loopback, and exact matching.
    const Case cases[] = {
        {"a reader with biometrics, named after its ACS parent",
         driver("r1", kReader, "Reader 1", "c1", {{"KelvoraFaceIpAddress", "10.1.1.20"}, {"EnbleBiometrics", "True"}}) +
             driver("c1", kController, "Gate 1", "", {}),
         {"10.1.1.20"},
         {"Gate 1"}},
        {"a parent met after the reader names it as well",
         driver("c1", kController, "Gate 1", "", {}) +
             driver("r1", kReader, nullptr, "c1", {{"EnbleBiometrics", "True"}, {"KelvoraFaceIpAddress", "10.1.1.20"}}),
         {"10.1.1.20"},
         {"Gate 1"}},
        {"a reader without biometrics leaves the address to a later driver",
         driver("r1", kReader, "R", "c1", {{"KelvoraFaceIpAddress", "10.1.1.20"}, {"EnbleBiometrics", "False"}}) +
             driver("r2", kReader, "R", "c1", {{"KelvoraFaceIpAddress", "10.1.1.20"}}) +
             driver("f1", kFace, nullptr, "", {{"KelvoraFaceIpAddress", "10.1.1.20"}, {"Name", "Hall"}}),
         {"10.1.1.20"},
         {"Hall"}},
        {"a face driver named by its property",
         driver("f1", kFace, "ignored", "", {{"Name", "Hall"}, {"KelvoraFaceIpAddress", "10.1.1.21"}}),
         {"10.1.1.21"},
         {"Hall"}},
        {"the loopback address never counts",
         driver("f1", kFace, nullptr, "", {{"KelvoraFaceIpAddress", "127.0.0.1"}}) +
             driver("r1", kReader, nullptr, "", {{"KelvoraFaceIpAddress", "127.0.0.1"}, {"EnbleBiometrics", "True"}}),
         {},
         {}},
        {"one entry for one address, ignoring case, named after the first",
         driver("f1", kFace, nullptr, "", {{"KelvoraFaceIpAddress", "Term-A"}, {"Name", "First"}}) +
             driver("f2", kFace, nullptr, "", {{"KelvoraFaceIpAddress", "term-a"}, {"Name", "Second"}}),
         {"Term-A"},
         {"First"}},
        {"a later address property of the same driver replaces the earlier",
         driver("f1", kFace, nullptr, "", {{"KelvoraFaceIpAddress", "10.0.0.1"}, {"KelvoraFaceIpAddress", "10.0.0.2"}}),
         {"10.0.0.2"},
         {""}},
        {"type texts, property names and \"True\" are compared exactly",
         driver("r1", QByteArray(kReader).toLower().constData(), nullptr, "",
                {{"KelvoraFaceIpAddress", "10.0.0.3"}, {"EnbleBiometrics", "True"}}) +
             driver("f1", kFace, nullptr, "", {{"kelvorafaceipaddress", "10.0.0.4"}}) +
             driver("r2", kReader, nullptr, "", {{"KelvoraFaceIpAddress", "10.0.0.5"}, {"EnbleBiometrics", "true"}}),
         {},
         {}},
        {"a name found nowhere stays empty; other drivers are passed over",
         driver("v1", kCamera, "Camera", "", {{"KelvoraFaceIpAddress", "10.0.0.9"}}) +
             driver("r1", kReader, "Reader", "missing", {{"KelvoraFaceIpAddress", "10.0.0.6"}, {"EnbleBiometrics", "True"}}),
         {"10.0.0.6"},
         {""}},
        {"no drivers", "", {}, {}},
    };
    // `infos` is cleared for each case but `ip` is not. The EXPECT on `ip` therefore requires each
    // run to replace the list rather than add to it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Serve(c.drivers);
        infos.clear();
        ASSERT_TRUE(Run());
        EXPECT_EQ(ip, c.ip);
        EXPECT_EQ(infos.size(), c.ip.size());
        EXPECT_EQ(Names(), c.names);
        // The loop is bounded by both sizes, so a size mismatch already reported above cannot
        // index past either list.
        for (qsizetype i = 0; i < infos.size() && i < ip.size(); ++i)
            EXPECT_EQ(infos[i].ip, ip[i]);
    }
}

// The password contains `<`, which must arrive escaped as `&lt;`. Each of the three requests must
// carry its own username, password, Created and Expires.
TEST_F(Discovery, ThreeCallsEachWithAFreshHeader) {
    Serve(driver("f1", kFace, nullptr, "", {{"KelvoraFaceIpAddress", "10.1.1.21"}}));
    ASSERT_TRUE(Run(QStringLiteral("operator"), QStringLiteral("pa<ss")));
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 3u);
    const std::string actions[] = {"GetAllNets", "GetNetServers", "GetServerDriversFullInfo"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(requests[i].path, "/REvarideZedode/LNetworkService.svc");
        EXPECT_EQ(requests[i].soapAction, kSvc + "/ILDataService/" + actions[i]);
        const std::string& body = requests[i].body;
        EXPECT_NE(body.find(":Username>operator</"), std::string::npos) << body;
        EXPECT_NE(body.find(":Password>pa&lt;ss</"), std::string::npos) << body;
        EXPECT_NE(body.find(":Created>"), std::string::npos) << body;
        EXPECT_NE(body.find(":Expires>"), std::string::npos) << body;
    }
    // The second call asks for the servers of the first net (net-1). The third asks for the
    // drivers of the device server in that net (srv-2), with a nil workplace module.
    EXPECT_NE(requests[1].body.find(":id>net-1</"), std::string::npos) << requests[1].body;
    EXPECT_NE(requests[2].body.find(":serverID>srv-2</"), std::string::npos) << requests[2].body;
    EXPECT_NE(requests[2].body.find(":workplaceModuleId xsi:nil=\"true\"/>"), std::string::npos) << requests[2].body;
}

// When the servers list has no device server, the third call is still made, with an empty
// serverID, and the run succeeds with no addresses.
TEST_F(Discovery, WithoutADeviceServerTheIdentifierGoesEmpty) {
    Serve("", kOneNet,
          "<a:LServerInfo><a:Id>srv-1</a:Id><a:ServerType>DataServer</a:ServerType></a:LServerInfo>");
    EXPECT_TRUE(Run());
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_NE(requests[2].body.find(":serverID></"), std::string::npos) << requests[2].body;
    EXPECT_TRUE(ip.isEmpty());
}

TEST_F(Discovery, OnlyASuccessfulRunChangesTheInfoList) {
    // Three entries are prefilled. After a run that finds one terminal, the list shrinks to one,
    // entry 0 keeps its faceCount of 5, and its ip is overwritten.
    infos = TDriverInfoList(3);
    infos[0].faceCount = QStringLiteral("5");
    infos[2].ip = QStringLiteral("old");
    Serve(driver("f1", kFace, nullptr, "", {{"KelvoraFaceIpAddress", "10.1.1.21"}, {"Name", "Hall"}}));
    ASSERT_TRUE(Run());
    ASSERT_EQ(infos.size(), 1);
    EXPECT_EQ(infos[0].ip, QStringLiteral("10.1.1.21"));
    EXPECT_EQ(infos[0].faceCount, QStringLiteral("5"));  // kept

    // A failure after one terminal was found: the list keeps it, the infos stay.
    infos = TDriverInfoList(2);
    infos[1].ip = QStringLiteral("kept");
    Serve(driver("f1", kFace, nullptr, "", {{"KelvoraFaceIpAddress", "10.1.1.22"}}) +
          driver("f2", kFace, nullptr, "", {{"KelvoraFaceIpAddress", nullptr}}));
    EXPECT_FALSE(Run());
    EXPECT_EQ(ip, QStringList{"10.1.1.22"});
    ASSERT_EQ(infos.size(), 2);
    EXPECT_EQ(infos[1].ip, QStringLiteral("kept"));
}

TEST_F(Discovery, FailuresGiveFalse) {
    const std::string fault = TFakeAcsServer::FaultEnvelope("s:Client", "Access denied");
    struct Failure {
        const char* what;
        std::string drivers;
        std::string nets = kOneNet;
        std::optional<AcsSoapAnswer> serversAnswer = std::nullopt;
    };
    // Where `drivers` is empty, the failure comes from the nets or the servers answer. "no nets"
    // passes an empty nets list.
    const Failure failures[] = {
        {"no nets", "", ""},
        {"a driver without a type", driver("f1", nullptr, "x", "", {})},
        {"a property without a name", driver("f1", kFace, nullptr, "", {{nullptr, "x"}})},
        {"an address property without a value", driver("r1", kReader, nullptr, "", {{"KelvoraFaceIpAddress", nullptr}})},
        {"a reader's biometrics property without a value",
         driver("r1", kReader, nullptr, "", {{"EnbleBiometrics", nullptr}})},
        {"a fault", "", kOneNet, AcsSoapAnswer{500, fault, 0}},
        {"an unreadable answer", "", kOneNet, AcsSoapAnswer{200, "<html/>", 0}},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.what);
        Serve(f.drivers, f.nets);
        // This overrides the servers answer that Serve just set, so the run fails at the second
        // call.
        if (f.serversAnswer)
            server.SetAnswer("GetNetServers", *f.serversAnswer);
        // A one-entry list must come back unchanged after each failure.
        infos = TDriverInfoList(1);
        EXPECT_FALSE(Run());
        EXPECT_TRUE(ip.isEmpty());
        EXPECT_EQ(infos.size(), 1);
    }
    // A face driver's Name property without a value is passed over.
    Serve(driver("f1", kFace, nullptr, "", {{"Name", nullptr}, {"EnbleBiometrics", nullptr}}));
    // A nil Name, or a nil biometrics value, on a face driver does not fail the run, unlike a nil
    // address or a reader's nil biometrics.
    EXPECT_TRUE(Run());
}

// An empty address or an empty login returns false before any request is sent, and leaves `ip` as
// it was. The empty password in both calls is not what decides the result.
TEST_F(Discovery, NothingHappensWithoutAddressOrLogin) {
    TZvFaceDriver client(8000);
    ip = QStringList{"untouched"};
    EXPECT_FALSE(client.GetIpFromServerZv(QString(), QStringLiteral("admin"), {}, ip, infos));
    EXPECT_FALSE(client.GetIpFromServerZv(QString::fromStdString(server.Address()), QString(), {}, ip, infos));
    EXPECT_EQ(ip, QStringList{"untouched"});
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(Discovery, AnUnreachableServerGivesFalse) {
    // The port is taken from a fake server that is destroyed at the end of the inner block, so the
    // client is aimed at a port whose server is gone.
    int port = 0;
    {
        TFakeAcsServer closed;
        port = closed.Port();
    }
    TZvFaceDriver client(8000);
    EXPECT_FALSE(client.GetIpFromServerZv(QStringLiteral("127.0.0.1:%1").arg(port), QStringLiteral("admin"), {}, ip,
                                          infos));
    EXPECT_TRUE(ip.isEmpty());
}

}  // namespace
