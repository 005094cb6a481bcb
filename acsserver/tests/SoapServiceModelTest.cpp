// The service model: interfaces, SOAP actions and entries as registered at
// start-up, the request envelope with the WS-Security header, and the header
// classes themselves.
#include "LNetworkService.h"
#include "QtPrinters.h"
#include "SoapSecurity.h"
#include "SoapXml.h"

#include <gtest/gtest.h>

#include <QTimeZone>

using namespace zv;
using namespace zv::lnetwork;

namespace {

// The registries are created once for the suite, with LNetworkService and the security types
// registered into them, and freed after the last test. Every test reads the same instances, and
// the re-registration test adds to them as well.
class ServiceModel : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        interfaces = new TInvokableRegistry;
        types = new TRemotableTypeRegistry;
        RegisterLNetworkService(*interfaces, *types);
        wsse::RegisterSoapSecurity(*types);
    }
    static void TearDownTestSuite() {
        delete interfaces;
        delete types;
    }
    // Looks the interface up in the suite's own registry by the declaration's iid. op gives an
    // operation's index within a declaration by its name.
    static const TInvokableRegistry::Interface& intf(const TInterfaceDecl& d) { return *interfaces->Find(d.iid); }
    static int op(const TInterfaceDecl& d, const char* name) { return d.IndexOf(QString::fromLatin1(name)); }

    static TInvokableRegistry* interfaces;
    static TRemotableTypeRegistry* types;
};

TInvokableRegistry* ServiceModel::interfaces = nullptr;
TRemotableTypeRegistry* ServiceModel::types = nullptr;

// A time on a fixed day at a fixed offset of 3 × 3600 s, so written times end in "+03:00" whatever
// the machine's zone is.
QDateTime at(int h, int m, int s, int ms) {
    return QDateTime(QDate(2022, 4, 18), QTime(h, m, s, ms), QTimeZone(3 * 3600));
}

const QString kSvc = QString::fromLatin1(kServiceNs);
const QString kSer = QString::fromLatin1(kSerializationNs);

// operations counts every operation the declaration knows by name and position. declared counts
// those with a full declaration. For example, ILNetworkService knows 233 operations and declares
// 10, while ILNetworkConfigurationService knows 354 and declares none. The indices checked at the
// end are the ones the call tests use: 101 for GetAllNets and 107 for GetServerDriversFullInfo.
TEST_F(ServiceModel, Interfaces) {
    struct Row {
        const TInterfaceDecl& decl;
        const char* name;
        const char* iid;
        size_t operations;
        int declared;
        QString ns;
        quint8 options;
    };
    const Row rows[] = {
        {NetworkServiceDecl(), "ILNetworkService", "{218594C3-E056-6272-34F6-C42A6F7E575C}", 233, 10, kSvc,
         ioDocument | ioHasAllSOAPActions},
        {MonitoringServiceDecl(), "ILMonitoringService", "{0AEE0773-AAB5-5D10-6BD6-D61D43F46347}", 1, 1, kSvc,
         ioDocument | ioHasDefaultSOAPAction},
        {SubnetworkSubscribeServiceDecl(), "ILSubnetworkSubscribeService", "{C522A562-F3D1-946F-61FE-D6FF2C276CCD}",
         1, 1, kSvc, ioDocument | ioHasDefaultSOAPAction},
        {NetworkConfigurationServiceDecl(), "ILNetworkConfigurationService",
         "{25402483-14DC-6683-508C-7B004F95D724}", 354, 0, kSvc, ioDocument | ioHasDefaultSOAPAction},
        {OperatorContractDecl(), "IOperatorContract", "{6AC4456E-9D9F-08B7-B905-8E4A070FA727}", 14, 14,
         QStringLiteral("http://tempuri.org/"), ioDocument | ioHasDefaultSOAPAction},
    };
    for (const Row& r : rows) {
        const auto& i = intf(r.decl);
        EXPECT_EQ(r.decl.name, QString::fromLatin1(r.name));
        EXPECT_EQ(r.decl.iid, QUuid::fromString(QLatin1String(r.iid)));
        EXPECT_EQ(r.decl.operations.size(), r.operations) << r.name;
        EXPECT_EQ(std::count_if(r.decl.operations.begin(), r.decl.operations.end(),
                                [](const TOperationDecl& o) { return o.declared; }),
                  r.declared)
            << r.name;
        EXPECT_EQ(i.ns, r.ns);
        EXPECT_EQ(i.encoding, QStringLiteral("utf-8"));
        EXPECT_EQ(i.options, r.options) << r.name;
    }
    const auto& ops = NetworkServiceDecl().operations;
    EXPECT_EQ(ops[101].name, QStringLiteral("GetAllNets"));
    EXPECT_EQ(ops[103].name, QStringLiteral("GetNetServers"));
    EXPECT_EQ(ops[107].name, QStringLiteral("GetServerDriversFullInfo"));
    EXPECT_EQ(ops[227].name, QStringLiteral("Connect"));
    EXPECT_EQ(ops[232].name, QStringLiteral("IsSessionExists"));
}

TEST_F(ServiceModel, SoapActions) {
    const auto& network = intf(NetworkServiceDecl());
    // The action list holds one "|"-prefixed entry per operation, so ILNetworkService's 233
    // operations give 233 separators and no trailing one. ActionOf(233) falls past the last entry
    // and gives an empty action.
    EXPECT_TRUE(network.actionList.startsWith(QStringLiteral("|") + kSvc + QStringLiteral("/ILDataService/")));
    EXPECT_FALSE(network.actionList.endsWith(QLatin1Char('|')));
    EXPECT_EQ(network.actionList.count(QLatin1Char('|')), 233);
    EXPECT_EQ(network.ActionOf(0), kSvc + QStringLiteral("/ILDataService/GetEmployeeGroupsForAlcoGroup"));
    EXPECT_EQ(network.ActionOf(101), kSvc + QStringLiteral("/ILDataService/GetAllNets"));
    EXPECT_EQ(network.ActionOf(226), kSvc + QStringLiteral("/ILDataService/GetPositionCodes"));
    // Indices up to 226 carry ILDataService actions, and from 227 on the actions name
    // ILNetworkService.
    EXPECT_EQ(network.ActionOf(227), kSvc + QStringLiteral("/ILNetworkService/Connect"));
    EXPECT_EQ(network.ActionOf(233), QString());  // beyond the list: no action

    const auto& config = intf(NetworkConfigurationServiceDecl());
    EXPECT_EQ(config.ActionOf(op(NetworkConfigurationServiceDecl(), "AddAcsEmployee")),
              kSvc + QStringLiteral("/ILNetworkConfigurationService/AddAcsEmployee"));
    EXPECT_EQ(intf(OperatorContractDecl()).ActionOf(13), QStringLiteral("http://tempuri.org/IOperatorContract/GetPhoto"));
    EXPECT_EQ(intf(MonitoringServiceDecl()).ActionOf(0), kSvc + QStringLiteral("/ILMonitoringService/Ping"));
    EXPECT_EQ(intf(SubnetworkSubscribeServiceDecl()).ActionOf(0),
              kSvc + QStringLiteral("/ILSubnetworkSubscribeService/ProcessSubnetworkStateChanged"));
}

// Each row checks one parameter entry: its wire name (empty means the parameter's own name, and
// "type_" goes out as "type"), namespace, array item name and options. The second part checks that
// every method entry's return element is the operation's name plus "Result", with poNillable only
// where the result is an array or object.
TEST_F(ServiceModel, MethodAndParameterEntries) {
    const auto& network = intf(NetworkServiceDecl());
    const auto& operators = intf(OperatorContractDecl());
    const QString entity = DataContractNs(QStringLiteral("Brallex.Kelvora.DAL.Entities.Entity"));
    struct Row {
        const TInvokableRegistry::Interface& i;
        const char* op;
        const char* param;
        const char* wire;
        QString ns;
        const char* item;
        quint8 options;
    };
    const Row rows[] = {
        {network, "GetNetServers", "id", "", kSer, "", 0},
        {network, "GetServerDriversFullInfo", "serverID", "", kSer, "", 0},
        {network, "GetServerDriversFullInfo", "workplaceModuleId", "", kSer, "", poNillable},
        {network, "GetAllNets", "GetAllNetsResult", "", entity, "LNetInfo", poNillable},
        {network, "GetServerDriversFullInfo", "GetServerDriversFullInfoResult", "", entity, "LDriverFullInfo",
         poNillable},
        {network, "Connect", "ConnectResult", "", kSer, "", 0},
        {network, "Process", "operation", "", DataContractNs(QStringLiteral("Brallex.Kelvora.Net.Services.Entities")),
         "", poNillable},
        {operators, "GetDepartmentTree", "departmentId", "", kSer, "", poNillable},
        {operators, "GetDataForGraph", "type_", "type", DataContractNs(QStringLiteral("Kelvora.Models")), "",
         poNillable},
        {operators, "GetListOfViolationsByLogin", "login", "", "", "", poNillable},
        {operators, "GetProblemDates", "departmentsIds", "", QString::fromLatin1(kSerializationArraysNs), "guid",
         poNillable},
        {operators, "GetPhoto", "GetPhotoResult", "", "", "", poNillable},
    };
    for (const Row& r : rows) {
        const TParamEntry* e = r.i.Param(QString::fromLatin1(r.op), QString::fromLatin1(r.param));
        ASSERT_NE(e, nullptr) << r.op << " " << r.param;
        EXPECT_EQ(e->externalName, QString::fromLatin1(r.wire)) << r.param;
        EXPECT_EQ(e->ns, r.ns) << r.op << " " << r.param;
        EXPECT_EQ(e->arrayItemName, QString::fromLatin1(r.item)) << r.param;
        EXPECT_EQ(e->options, r.options) << r.op << " " << r.param;
    }
    // No entry: dates and numbers of the defaults, Boolean results, the two bare operations.
    EXPECT_EQ(operators.Param(QStringLiteral("GetDataForGraph"), QStringLiteral("startedOn")), nullptr);
    EXPECT_EQ(operators.Param(QStringLiteral("GetDepartmentTree"), QStringLiteral("isChild")), nullptr);
    EXPECT_EQ(network.Param(QStringLiteral("IsAdmin"), QStringLiteral("IsAdminResult")), nullptr);
    EXPECT_EQ(network.Param(QStringLiteral("ResolvePhotoBankEntity"), QStringLiteral("idPhotoBankEntity")), nullptr);
    EXPECT_EQ(network.Method(QStringLiteral("ResolvePhotoBankEntity")), nullptr);
    EXPECT_EQ(intf(MonitoringServiceDecl()).Method(QStringLiteral("Ping")), nullptr);
    EXPECT_TRUE(intf(MonitoringServiceDecl()).params.empty());
    ASSERT_EQ(intf(SubnetworkSubscribeServiceDecl()).params.size(), 1u);

    struct MethodRow {
        const TInvokableRegistry::Interface& i;
        const char* op;
        quint8 options;
    };
    const MethodRow methods[] = {
        {network, "GetAllNets", poOptional | poNillable},
        {network, "Connect", poOptional},
        {network, "IsAdmin", poOptional},
        {operators, "GetPhoto", poOptional | poNillable},
        {operators, "SaveSystematicViolation", poOptional},
    };
    for (const MethodRow& m : methods) {
        const TMethodEntry* e = m.i.Method(QString::fromLatin1(m.op));
        ASSERT_NE(e, nullptr) << m.op;
        EXPECT_EQ(e->returnName, QString::fromLatin1(m.op) + QStringLiteral("Result"));
        EXPECT_EQ(e->returnOptions, m.options) << m.op;
    }
}

// Registering into the same registries a second time must not add parameter or type entries, since
// the suite shares them.
TEST_F(ServiceModel, RegisteringAgainChangesNothing) {
    const auto params = intf(NetworkServiceDecl()).params.size();
    const auto entries = types->Entries().size();
    RegisterLNetworkService(*interfaces, *types);
    EXPECT_EQ(intf(NetworkServiceDecl()).params.size(), params);
    EXPECT_EQ(types->Entries().size(), entries);
}

// Index 107 is GetServerDriversFullInfo. The fixed clock gives Created 12:30:05.250 and Expires
// 13:35:05.250, 65 minutes later. An empty TXSValue goes out as xsi:nil. Prefixes n1, n2 and n3
// are numbered in the order the namespaces first appear, and the output ends with a newline.
TEST_F(ServiceModel, RequestWithTheSecurityHeader) {
    auto header = wsse::NewSecurityHeader(QStringLiteral("operator"), QStringLiteral("secret"),
                                          [] { return at(12, 30, 5, 250); });
    std::vector<TXSValue> args;
    args.emplace_back(QStringLiteral("1b4e28ba-2fa1-11d2-883f-0016d3cca427"));
    args.emplace_back(TXSValue());  // no workplaceModuleId object
    const QByteArray xml = WriteSoapRequest(intf(NetworkServiceDecl()), 107, args, {header}, *types);
    EXPECT_EQ(xml.toStdString(),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
              "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
              "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
              "<SOAP-ENV:Header>"
              "<n1:Security xmlns:n1=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd\">"
              "<n2:Timestamp xmlns:n2=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd\">"
              "<n2:Created>2022-04-18T12:30:05.250+03:00</n2:Created>"
              "<n2:Expires>2022-04-18T13:35:05.250+03:00</n2:Expires></n2:Timestamp>"
              "<n1:UsernameToken><n1:Username>operator</n1:Username><n1:Password>secret</n1:Password>"
              "</n1:UsernameToken></n1:Security></SOAP-ENV:Header>"
              "<SOAP-ENV:Body><n3:GetServerDriversFullInfo xmlns:n3=\"http://www.kelvora.example\">"
              "<n3:serverID>1b4e28ba-2fa1-11d2-883f-0016d3cca427</n3:serverID>"
              "<n3:workplaceModuleId xsi:nil=\"true\"/></n3:GetServerDriversFullInfo></SOAP-ENV:Body>"
              "</SOAP-ENV:Envelope>\n");
}

TEST_F(ServiceModel, WireNamesOfParametersAndBareOperations) {
    std::vector<TXSValue> args;
    args.emplace_back(QStringLiteral("d1"));
    args.emplace_back(QDateTime(QDate(2022, 1, 1), QTime(0, 0), Qt::UTC));
    args.emplace_back(QDateTime(QDate(2022, 1, 2), QTime(0, 0), Qt::UTC));
    args.emplace_back(qint64(1));
    // Index 5 of OperatorContract is GetDataForGraph. Its fourth argument, 1, is written as the
    // text Late under the wire name "type", and the UTC dates end in "Z". With no headers given,
    // no Header element is written.
    const QByteArray graph = WriteSoapRequest(intf(OperatorContractDecl()), 5, args, {}, *types);
    EXPECT_TRUE(graph.contains("<n1:type>Late</n1:type>")) << graph.toStdString();
    EXPECT_TRUE(graph.contains("<n1:startedOn>2022-01-01T00:00:00.000Z</n1:startedOn>")) << graph.toStdString();
    EXPECT_FALSE(graph.contains("<SOAP-ENV:Header>"));

    const QByteArray ping = WriteSoapRequest(intf(MonitoringServiceDecl()), 0, {}, {}, *types);
    EXPECT_TRUE(ping.contains("<SOAP-ENV:Body><n1:Ping xmlns:n1=\"http://www.kelvora.example\"/></SOAP-ENV:Body>"))
        << ping.toStdString();
    // Known by name and position only: nothing can be written for it.
    EXPECT_THROW(WriteSoapRequest(intf(NetworkConfigurationServiceDecl()), 0, {}, {}, *types), ESOAPError);
}

// Reads the GetAllNets result into LNetInfo2 objects: a nil GatewayUrl comes back as null, and a
// response without its result element reads as an empty array. For faults, the class name comes
// from the detail element when it is a registered exception, and from ERemotableException
// otherwise, including when there is no detail at all. FactoryType is taken from the z:FactoryType
// attribute when present.
TEST_F(ServiceModel, ReadingResultsAndFaults) {
    const auto& network = intf(NetworkServiceDecl());
    const QByteArray nets =
        "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
        "<GetAllNetsResponse xmlns=\"http://www.kelvora.example\"><GetAllNetsResult "
        "xmlns:a=\"http://schemas.datacontract.org/2004/07/Brallex.Kelvora.DAL.Entities.Entity\" "
        "xmlns:i=\"http://www.w3.org/2001/XMLSchema-instance\"><a:LNetInfo><a:GatewayUrl i:nil=\"true\"/>"
        "<a:Id>n-1</a:Id><a:IsAttached>true</a:IsAttached></a:LNetInfo></GetAllNetsResult>"
        "</GetAllNetsResponse></s:Body></s:Envelope>";
    TXSValue v = ReadSoapResponse(nets, network, 101, *types);
    const auto items = ObjectsOf<LNetInfo2>(*v.As<TXSArray>());
    ASSERT_EQ(items.size(), 1u);
    ASSERT_NE(items[0], nullptr);
    EXPECT_EQ(items[0]->Id(), QStringLiteral("n-1"));
    EXPECT_TRUE(items[0]->IsAttached());
    EXPECT_EQ(items[0]->GatewayUrl(), nullptr);

    const QByteArray noResult =
        "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
        "<GetAllNetsResponse xmlns=\"http://www.kelvora.example\"/></s:Body></s:Envelope>";
    EXPECT_TRUE(ReadSoapResponse(noResult, network, 101, *types).As<TXSArray>()->empty());

    struct FaultRow {
        const char* detail;
        const char* className;
        const char* factoryType;
    };
    const FaultRow faults[] = {
        {"<ArgumentException xmlns=\"http://schemas.datacontract.org/2004/07/System\" "
         "xmlns:x=\"http://www.w3.org/2001/XMLSchema\" xmlns:z=\"http://schemas.microsoft.com/2003/10/Serialization/\" "
         "z:FactoryType=\"x:ArgumentException\"><Message>bad</Message></ArgumentException>",
         "ArgumentException", "x:ArgumentException"},
        {"<DataNotFoundException xmlns=\"http://schemas.datacontract.org/2004/07/Brallex.Kelvora.DAL.Entities."
         "Exceptions\"/>",
         "DataNotFoundException", ""},
        {"<SocketException xmlns=\"http://schemas.datacontract.org/2004/07/System.Net.Sockets\"/>", "SocketException",
         ""},
        {"<Unknown xmlns=\"urn:x\"/>", "ERemotableException", ""},
        {"", "ERemotableException", ""},
    };
    for (const FaultRow& f : faults) {
        const QByteArray body = QByteArray(
                                    "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><s:Fault>"
                                    "<faultcode>s:Server</faultcode><faultstring>It failed</faultstring>") +
                                (*f.detail ? QByteArray("<detail>") + f.detail + "</detail>" : QByteArray()) +
                                "</s:Fault></s:Body></s:Envelope>";
        try {
            ReadSoapResponse(body, network, 101, *types);
            ADD_FAILURE() << "no fault raised";
        } catch (const ERemotableException& e) {
            EXPECT_EQ(e.ClassName(), QString::fromLatin1(f.className));
            EXPECT_EQ(e.FaultString(), QStringLiteral("It failed"));
            EXPECT_EQ(e.FaultCode(), QStringLiteral("s:Server"));
            EXPECT_EQ(e.FactoryType(), QString::fromLatin1(f.factoryType));
        }
    }
    // An empty body, a non-SOAP element and an unclosed envelope all fail as ESOAPConvertError,
    // not as a fault.
    for (const char* bad : {"", "<html/>", "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">"})
        EXPECT_THROW(ReadSoapResponse(bad, network, 101, *types), ESOAPConvertError) << bad;
}

// Each security header class is found through the catalogue and registered in its own namespace,
// with an empty external name, so its XML name is the class name. The timestamp fault enum and the
// Id type are registered in the utility namespace, and enum value 0 reads back with the "wsu:"
// prefix.
TEST_F(ServiceModel, SecurityHeaderRegistrations) {
    struct Row {
        const char* name;
        const char* ns;
    };
    const Row rows[] = {{"Security", wsse::kSecextNs},     {"Timestamp", wsse::kUtilityNs},
                        {"Created", wsse::kUtilityNs},     {"Expires", wsse::kUtilityNs},
                        {"UsernameToken", wsse::kSecextNs}, {"AttributedString", wsse::kSecextNs}};
    for (const Row& r : rows) {
        const auto* e = types->Find(wsse::SecurityCatalogue().FindClass(QString::fromLatin1(r.name)));
        ASSERT_NE(e, nullptr) << r.name;
        EXPECT_EQ(e->ns, QString::fromLatin1(r.ns));
        EXPECT_EQ(e->XmlName(), QString::fromLatin1(r.name));
        EXPECT_EQ(e->extName, QString());
    }
    const TXSType& fault = *wsse::SecurityCatalogue().FindType(QStringLiteral("tTimestampFault"));
    EXPECT_EQ(types->Find(&fault)->ns, QString::fromLatin1(wsse::kUtilityNs));
    EXPECT_EQ(types->EnumText(fault, 0), QStringLiteral("wsu:MessageExpired"));
    EXPECT_EQ(types->Find(wsse::SecurityCatalogue().FindType(QStringLiteral("Id")))->ns,
              QString::fromLatin1(wsse::kUtilityNs));
}

// Expires is Created plus 65 minutes, so a stamp at 23:30 expires at 00:35 on the next day. In the
// second stamp the clock is read once per time: Created gets 10:00:00.000, and Expires gets
// 10:00:00.007 + 65 min = 11:05:00.007.
TEST_F(ServiceModel, RestampingNearMidnightExpiresOnTheNextDay) {
    auto stamp = wsse::NewTimestamp();
    wsse::Restamp(*stamp, [] { return at(23, 30, 0, 0); });
    EXPECT_EQ(XSDateTimeText(stamp->GetCreated()->AsDateTime()), QStringLiteral("2022-04-18T23:30:00.000+03:00"));
    EXPECT_EQ(XSDateTimeText(stamp->GetExpires()->AsDateTime()), QStringLiteral("2022-04-19T00:35:00.000+03:00"));
    // Each time is its own reading of the clock.
    int calls = 0;
    wsse::Restamp(*stamp, [&] { return at(10, 0, 0, calls++ * 7); });
    EXPECT_EQ(stamp->GetExpires()->AsDateTime(), at(11, 5, 0, 7));
}

// Writes object content straight through TXSWriter into a stream writer. Each element declares its
// namespace on itself, so Username and Password carry separate n1 and n2 declarations. The
// attributed string escapes "&" as "&amp;" and gains an Id attribute only once SetId has been
// called.
TEST_F(ServiceModel, HeaderTextsAndAttributes) {
    QString xml;
    QXmlStreamWriter w(&xml);
    TXSWriter xw(w, *types);
    auto token = wsse::NewUsernameToken();
    token->SetUsername(QStringLiteral("u"));
    w.writeStartElement(QStringLiteral("T"));
    xw.WriteObjectContent(*token);  // an empty password still goes out
    w.writeEndElement();
    auto text = wsse::NewAttributedString();
    text->SetText(QStringLiteral("a&b"));
    w.writeStartElement(QStringLiteral("A"));
    xw.WriteObjectContent(*text);  // Id never set: no attribute
    w.writeEndElement();
    text->SetId(QStringLiteral("x1"));
    w.writeStartElement(QStringLiteral("A"));
    xw.WriteObjectContent(*text);
    w.writeEndElement();
    EXPECT_EQ(xml, QStringLiteral("<T><n1:Username xmlns:n1=\"http://docs.oasis-open.org/wss/2004/01/"
                                  "oasis-200401-wss-wssecurity-secext-1.0.xsd\">u</n1:Username>"
                                  "<n2:Password xmlns:n2=\"http://docs.oasis-open.org/wss/2004/01/"
                                  "oasis-200401-wss-wssecurity-secext-1.0.xsd\"></n2:Password></T>"
                                  "<A>a&amp;b</A><A Id=\"x1\">a&amp;b</A>"));
}

}  // namespace
