/*
 * Builds the declarations of the five service interfaces from their operation-name lists and the
 * signature table. It registers each interface with its SOAP actions, document style and wire
 * entries, and then the data-contract types. Each declaration is built once, on first use, as a
 * function-local static. ILNetworkService is a typed proxy: it resolves its interface in the
 * registry when it is constructed and turns named calls into positional calls on a shared
 * THTTPRIO. GetNetworkServiceProxy points that transport either at a fixed URL or at a service
 * description.
 */
#include "LNetworkService.h"

#include <QRegularExpression>

namespace zv::lnetwork {

namespace {

// The operations declared in full: parameters in order as "name Type", the
// result after ":". Marks after a type select an entry rule (InvokeRegistry.h).
// The other operations are known by name and position only.
const char* const kSignatures = R"(
ILNetworkService.GetAllNets() : ArrayOfLNetInfo
ILNetworkService.GetNetServers(id guid) : ArrayOfLServerInfo
ILNetworkService.GetServerDriversFullInfo(serverID guid, workplaceModuleId TXSString^) : ArrayOfLDriverFullInfo
ILNetworkService.ResolvePhotoBankEntity(idPhotoBankEntity Int64)
ILNetworkService.Connect() : guid
ILNetworkService.IsAdmin() : Boolean
ILNetworkService.Disconnect(connectionId guid)
ILNetworkService.GetNotification(connectionId guid) : NotificationInfo
ILNetworkService.Process(operation Operation, connectionId guid)
ILNetworkService.IsSessionExists(guid guid) : Boolean
ILMonitoringService.Ping()
ILSubnetworkSubscribeService.ProcessSubnetworkStateChanged(subnetworkId guid)
IOperatorContract.GetDepartmentTree(departmentId guid?, isChild Boolean) : ArrayOfDepartmentTreeModel
IOperatorContract.GetDataForPeriodByDepartments(login TXSString, departmentsIds ArrayOfguid, startedOn TXSDateTime,
    endedOn TXSDateTime, type_ ViolationType?) : ArrayOfDataForPeriodModel
IOperatorContract.GetDataForPeriodByDepartmentsDetail(login TXSString, departmentId guid, startedOn TXSDateTime,
    endedOn TXSDateTime) : ArrayOfDataForPeriodModel
IOperatorContract.GetIsPresentInWorkplace(departmentsIds ArrayOfguid, startedOn TXSDateTime)
    : ArrayOfDataOnPresenceInWorkplace
IOperatorContract.GetAbscenceInWorkplace(departmentId guid, startedOn TXSDateTime) : ArrayOfAbsent
IOperatorContract.GetDataForGraph(departmentId guid, startedOn TXSDateTime, endedOn TXSDateTime,
    type_ ViolationType?) : ArrayOfDataForViolator
IOperatorContract.GetProblemDates(departmentsIds ArrayOfguid, startedOn TXSDateTime, endedOn TXSDateTime)
    : ArrayOfDataForViolator
IOperatorContract.GetSystematicViolation(userId guid) : Double
IOperatorContract.GetSystematicViolationByLogin(login TXSString) : Double
IOperatorContract.SaveSystematicViolation(userId guid, percentValue Double) : Integer
IOperatorContract.SaveSystematicViolationByLogin(login TXSString, percentValue Double) : Integer
IOperatorContract.GetListOfViolations(userId guid, departmentsIds ArrayOfguid, startedOn TXSDateTime,
    endedOn TXSDateTime, type_ ViolationType?) : ArrayOfViolator
IOperatorContract.GetListOfViolationsByLogin(login TXSString, departmentsIds ArrayOfguid, startedOn TXSDateTime,
    endedOn TXSDateTime, type_ ViolationType?) : ArrayOfViolator
IOperatorContract.GetPhoto(UserId guid) : TByteSOAPArray
)";

// "Type[marks]" split into the type and its marks.
std::pair<const TXSType*, QString> typeWithMarks(const QString& text) {
    // A type is one word followed only by marks from '?', '^' and '='. "guid?" gives type guid
    // with marks "?", and "TXSString^" gives TXSString with "^".
    static const QRegularExpression re(QStringLiteral("^(\\w+)([?^=]*)$"));
    const auto m = re.match(text.trimmed());
    if (!m.hasMatch())
        throw ECatalogueError("signature: bad type " + text.toStdString());
    const QString name = m.captured(1);
    // Data-contract types are looked up before built-in ones, so a contract type hides a built-in
    // type of the same name.
    const TXSType* t = DataContractCatalogue().FindType(name);
    if (!t)
        t = TXSCatalogue::BuiltinNamed(name);
    if (!t)
        throw ECatalogueError("signature: unknown type " + name.toStdString());
    return {t, m.captured(2)};
}

TInterfaceDecl makeDecl(const char* name, const char* iid, const char* operations) {
    TInterfaceDecl d;
    d.name = QString::fromLatin1(name);
    d.iid = QUuid::fromString(QLatin1String(iid));
    // Operation names are separated by whitespace. Their order fixes each operation's position,
    // and so its SOAP action.
    for (const QString& op : QString::fromLatin1(operations).split(QRegularExpression(QStringLiteral("\\s+")),
                                                                    Qt::SkipEmptyParts))
        d.operations.push_back(TOperationDecl{op, {}, nullptr, {}, false});

    // A line matches "Interface.Operation(params)" with an optional ": Result"; a line without a
    // result declares a procedure.
    static const QRegularExpression sig(QStringLiteral("^(\\w+)\\.(\\w+)\\(([^)]*)\\)(?:\\s*:\\s*(\\S+))?$"));
    QString joined = QString::fromLatin1(kSignatures);
    // A continuation line starts with a newline followed by indentation. Joining it first makes
    // each signature one line: the wrapped GetIsPresentInWorkplace ends in "TXSDateTime) :
    // ArrayOfDataOnPresenceInWorkplace".
    joined.replace(QRegularExpression(QStringLiteral("\\n\\s+")), QStringLiteral(" "));
    for (const QString& line : joined.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const auto m = sig.match(line.trimmed());
        if (!m.hasMatch())
            throw ECatalogueError("signature: bad line " + line.toStdString());
        // Lines of other interfaces are skipped only after they have matched the pattern, so a
        // single malformed line makes every declaration throw.
        if (m.captured(1) != d.name)
            continue;
        // A signature must name an operation already in the list; it fills in that position's
        // parameters and result.
        const int index = d.IndexOf(m.captured(2));
        if (index < 0)
            throw ECatalogueError("signature: no operation " + line.toStdString());
        TOperationDecl& op = d.operations[index];
        for (const QString& p : m.captured(3).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            // Each parameter must be exactly "name Type[marks]" with a single space: "departmentId
            // guid" splits into two parts, "departmentId  guid" into three and throws.
            const QStringList parts = p.trimmed().split(QLatin1Char(' '));
            if (parts.size() != 2)
                throw ECatalogueError("signature: bad parameter " + p.toStdString());
            auto [type, marks] = typeWithMarks(parts[1]);
            op.params.push_back({parts[0], type, marks});
        }
        // Without a result, op.result stays nullptr, and RegisterOperationEntries then registers
        // no method entry for it.
        if (m.hasCaptured(4))
            std::tie(op.result, op.resultMarks) = typeWithMarks(m.captured(4));
        // Only declared operations get wire entries; the others keep just their name and position.
        op.declared = true;
    }
    return d;
}

// Operations 0 to 226 are the server's data operations, the last six its connection operations.
constexpr int kFirstConnectionOperation = 227;

// Builds "|ns/ILDataService/Op0|ns/ILDataService/Op1|…" in operation order. The leading '|' is the
// separator ActionOf reads from the first character. Positions below kFirstConnectionOperation use
// the ILDataService path and the rest use ILNetworkService: position 226 gets ILDataService and
// position 227 gets ILNetworkService.
QString networkServiceActions() {
    const QString ns = QString::fromLatin1(kServiceNs);
    QString list;
    const auto& ops = NetworkServiceDecl().operations;
    for (size_t i = 0; i < ops.size(); ++i)
        list += QLatin1Char('|') + ns +
                (int(i) < kFirstConnectionOperation ? QLatin1String("/ILDataService/")
                                                    : QLatin1String("/ILNetworkService/")) +
                ops[i].name;
    return list;
}

void registerEntries(TInvokableRegistry& interfaces, const TInterfaceDecl& d, const TRemotableTypeRegistry& types) {
    // Operations without a signature get no method or parameter entries.
    for (const TOperationDecl& op : d.operations)
        if (op.declared)
            RegisterOperationEntries(interfaces, d.iid, op, types, QString::fromLatin1(kServiceNs),
                                     QString::fromLatin1(kSerializationNs));
}

}  // namespace

const TInterfaceDecl& NetworkServiceDecl() {
    // The declaration is built once, on first call, in a thread-safe way. If makeDecl throws
    // ECatalogueError, the static stays uninitialised and the next call tries again.
    static const TInterfaceDecl d =
        makeDecl("ILNetworkService", "{218594C3-E056-6272-34F6-C42A6F7E575C}", kNetworkServiceOperations);
    return d;
}

const TInterfaceDecl& MonitoringServiceDecl() {
    static const TInterfaceDecl d =
        makeDecl("ILMonitoringService", "{0AEE0773-AAB5-5D10-6BD6-D61D43F46347}", kMonitoringServiceOperations);
    return d;
}

const TInterfaceDecl& SubnetworkSubscribeServiceDecl() {
    static const TInterfaceDecl d = makeDecl("ILSubnetworkSubscribeService", "{C522A562-F3D1-946F-61FE-D6FF2C276CCD}",
                                             kSubnetworkSubscribeServiceOperations);
    return d;
}

const TInterfaceDecl& NetworkConfigurationServiceDecl() {
    static const TInterfaceDecl d = makeDecl("ILNetworkConfigurationService", "{25402483-14DC-6683-508C-7B004F95D724}",
                                             kNetworkConfigurationServiceOperations);
    return d;
}

const TInterfaceDecl& OperatorContractDecl() {
    static const TInterfaceDecl d =
        makeDecl("IOperatorContract", "{6AC4456E-9D9F-08B7-B905-8E4A070FA727}", kOperatorContractOperations);
    return d;
}

void RegisterLNetworkService(TInvokableRegistry& interfaces, TRemotableTypeRegistry& types) {
    const QString service = QString::fromLatin1(kServiceNs);
    const QString utf8 = QStringLiteral("utf-8");

    const TInterfaceDecl& network = NetworkServiceDecl();
    // ILNetworkService is the only interface here with a per-operation action list; the others use
    // a default action pattern.
    interfaces.RegisterInterface(&network, service, utf8);
    interfaces.RegisterAllSOAPActions(network.iid, networkServiceActions());
    interfaces.RegisterInvokeOptions(network.iid, ioDocument);
    registerEntries(interfaces, network, types);

    struct Other {
        const TInterfaceDecl& decl;
        QString ns;
    };
    // IOperatorContract has its own placeholder namespace; the other three share the service
    // namespace.
    const Other others[] = {
        {MonitoringServiceDecl(), service},
        {SubnetworkSubscribeServiceDecl(), service},
        {NetworkConfigurationServiceDecl(), service},
        {OperatorContractDecl(), QString::fromLatin1(kPlaceholderNs)},
    };
    for (const Other& o : others) {
        interfaces.RegisterInterface(&o.decl, o.ns, utf8);
        // The placeholder namespace ends in "/", the service namespace does not.
        const QString separator = o.ns.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/");
        // For a namespace ns without a trailing slash, the monitoring service gets
        // "ns/ILMonitoringService/%operationName%", so Ping is sent as
        // "ns/ILMonitoringService/Ping".
        interfaces.RegisterDefaultSOAPAction(o.decl.iid,
                                             o.ns + separator + o.decl.name + QLatin1String("/%operationName%"));
        interfaces.RegisterInvokeOptions(o.decl.iid, ioDocument);
        registerEntries(interfaces, o.decl, types);
    }

    // The types are registered only after every interface's entries are built. entryRule falls
    // back to a type's own namespace whenever the registry has no record of that type.
    RegisterDataContractTypes(types);
}

QStringList LDriverFullInfo2::FilterTagIds() const {
    QStringList ids;
    // Each item's text is taken in order. The field must hold an array, since the result of the
    // cast is dereferenced.
    for (const TXSValue& v : *Get(u"FilterTagIds").As<TXSArray>())
        ids << v.Text();
    return ids;
}

std::vector<const LResourcePropertyValue2*> LDriverFullInfo2::Properties() const {
    // Properties and States read their own fields the same way; those fields must hold arrays.
    return ObjectsOf<LResourcePropertyValue2>(*Get(u"Properties").As<TXSArray>());
}

std::vector<const LResourcePropertyValue2*> LDriverFullInfo2::States() const {
    return ObjectsOf<LResourcePropertyValue2>(*Get(u"States").As<TXSArray>());
}

// The same identity that NetworkServiceDecl registers, so QueryInterface finds that declaration.
const QUuid ILNetworkService::IID = QUuid::fromString(QLatin1String("{218594C3-E056-6272-34F6-C42A6F7E575C}"));

// The interface is resolved once, here. EIntfCastError is thrown if RegisterLNetworkService has
// not run on the registry the transport uses.
ILNetworkService::ILNetworkService(std::shared_ptr<THTTPRIO> rio) :
    FRIO(std::move(rio)), FIntf(&FRIO->QueryInterface(IID)) {}

TXSValue ILNetworkService::Invoke(const QString& operation, const std::vector<TXSValue>& args) {
    // Operation names map to positions in the declaration. An unknown name throws invalid_argument
    // before anything is sent or any header is taken.
    const int op = FIntf->decl->IndexOf(operation);
    if (op < 0)
        throw std::invalid_argument("ILNetworkService has no operation " + operation.toStdString());
    return FRIO->Invoke(*FIntf, op, args);
}

namespace {

TXSArray arrayResult(TXSValue v) {
    // A result that is not an array, such as an empty value, becomes an empty array rather than an
    // error.
    TXSArray* a = v.As<TXSArray>();
    return a ? std::move(*a) : TXSArray{};
}

}  // namespace

TXSArray ILNetworkService::GetAllNets() { return arrayResult(Invoke(QStringLiteral("GetAllNets"), {})); }

TXSArray ILNetworkService::GetNetServers(const QString& id) {
    std::vector<TXSValue> args;
    args.emplace_back(id);
    return arrayResult(Invoke(QStringLiteral("GetNetServers"), args));
}

TXSArray ILNetworkService::GetServerDriversFullInfo(const QString& serverID,
                                                    const std::optional<QString>& workplaceModuleId) {
    std::vector<TXSValue> args;
    args.emplace_back(serverID);
    // An absent module id is passed as an empty TXSValue; the parameter's entry is nillable,
    // because its mark is '^' without '='.
    args.emplace_back(workplaceModuleId ? TXSValue(*workplaceModuleId) : TXSValue());
    return arrayResult(Invoke(QStringLiteral("GetServerDriversFullInfo"), args));
}

std::shared_ptr<ILNetworkService> GetNetworkServiceProxy(bool UseWSDL, const QString& Addr,
                                                         std::shared_ptr<THTTPRIO> HTTPRIO) {
    QString addr = Addr;
    // An empty address selects the built-in default: a description location when UseWSDL is set,
    // otherwise a URL.
    if (addr.isEmpty())
        addr = QString::fromLatin1(UseWSDL ? kDefaultWSDLLocation : kDefaultURL);
    // A proxy made here lives only through the interface: a failed query frees it.
    std::shared_ptr<THTTPRIO> rio = HTTPRIO ? std::move(HTTPRIO) : std::make_shared<THTTPRIO>();
    // Constructing the service already queries the interface, but Endpoint reads the address
    // fields only when a call is made, so setting them afterwards still takes effect.
    auto service = std::make_shared<ILNetworkService>(rio);
    // With WSDL, the endpoint comes from the description's default service and port. URL is left
    // untouched, so a transport passed in with a URL already set keeps using that URL, because
    // Endpoint prefers it.
    if (UseWSDL) {
        rio->WSDLLocation = addr;
        rio->Service = QString::fromLatin1(kDefaultService);
        rio->Port = QString::fromLatin1(kDefaultPort);
    } else {
        rio->URL = addr;
    }
    // When the caller passed a transport, the returned service shares ownership of it with the
    // caller.
    return service;
}

}  // namespace zv::lnetwork
