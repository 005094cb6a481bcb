// The ACS server's SOAP service "LNetworkService": its five interfaces with
// their operations and SOAP actions, the typed classes of the data the terminal
// discovery reads, the proxy getter, and the registration of the whole service
// model at start-up.
#pragma once

#include "HTTPRIO.h"
#include "LNetworkServiceTypes.h"

#include <QDateTime>
#include <QStringList>

#include <memory>
#include <optional>

namespace zv::lnetwork {

// The service's path on the server's address.
inline constexpr char kServicePath[] = "/REvarideZedode/LNetworkService.svc";

enum class ServerType { DeviceServer, OperationCoordinator, DataServer, REvarideZedode, ResourceBroker, CloudDispatcher };
enum class DeviceStateEnum { OK, Malfunction, WrongDriverType, Activating, Shutdowning, Shutdowned };

// Typed reading of the four classes the terminal discovery uses. A text member
// held as an object reads as nullptr when the object is missing.
class LNetInfo2 : public TRemotable {
public:
    using TRemotable::TRemotable;
    const QString* GatewayUrl() const { return TextOrNone(u"GatewayUrl"); }
    QString Id() const { return Get(u"Id").Text(); }
    bool IsAttached() const { return *Get(u"IsAttached").As<bool>(); }
};

class LServerInfo2 : public TRemotable {
public:
    using TRemotable::TRemotable;
    QString Id() const { return Get(u"Id").Text(); }
    QString IdNet() const { return Get(u"IdNet").Text(); }
    bool IsAttached() const { return *Get(u"IsAttached").As<bool>(); }
    lnetwork::ServerType ServerType() const { return lnetwork::ServerType(*Get(u"ServerType").As<qint64>()); }
    const QString* Url() const { return TextOrNone(u"Url"); }
};

class LResourcePropertyValue2 : public TRemotable {
public:
    using TRemotable::TRemotable;
    const QDateTime* LastUpdated() const { return Get(u"LastUpdated").As<QDateTime>(); }
    const QString* PropertyName() const { return TextOrNone(u"PropertyName"); }
    const QString* Value() const { return TextOrNone(u"Value"); }
};

class LDriverFullInfo2 : public TRemotable {
public:
    using TRemotable::TRemotable;
    QString DeviceServerId() const { return Get(u"DeviceServerId").Text(); }
    const QString* DriverType() const { return TextOrNone(u"DriverType"); }
    QStringList FilterTagIds() const;
    QString Id() const { return Get(u"Id").Text(); }
    bool IsActive() const { return *Get(u"IsActive").As<bool>(); }
    bool IsUnknownID() const { return *Get(u"IsUnknownID").As<bool>(); }
    const QString* Name_() const { return TextOrNone(u"Name_"); }
    QString ParentId() const { return Get(u"ParentId").Text(); }
    const QString* ParentPropertyName() const { return TextOrNone(u"ParentPropertyName"); }
    // Items that came as nil are nullptr.
    std::vector<const LResourcePropertyValue2*> Properties() const;
    DeviceStateEnum State() const { return DeviceStateEnum(*Get(u"State").As<qint64>()); }
    std::vector<const LResourcePropertyValue2*> States() const;
};

// The objects of an array of class T (nullptr for an item that came as nil).
template <class T>
std::vector<const T*> ObjectsOf(const TXSArray& items) {
    std::vector<const T*> out;
    out.reserve(items.size());
    for (const TXSValue& v : items)
        out.push_back(dynamic_cast<const T*>(v.Object()));
    return out;
}
// The pointers point into the array: a temporary one would leave them dangling.
template <class T>
std::vector<const T*> ObjectsOf(const TXSArray&& items) = delete;

// The five interfaces, in the order they are registered.
const TInterfaceDecl& NetworkServiceDecl();
const TInterfaceDecl& MonitoringServiceDecl();
const TInterfaceDecl& SubnetworkSubscribeServiceDecl();
const TInterfaceDecl& NetworkConfigurationServiceDecl();
const TInterfaceDecl& OperatorContractDecl();

// The interface through which the program calls the service: the operations it
// uses are typed; any other operation with declared parameters goes through Invoke.
class ILNetworkService {
public:
    static const QUuid IID;

    // Queries the proxy for this interface (EIntfCastError when it is not registered).
    explicit ILNetworkService(std::shared_ptr<THTTPRIO> rio);

    THTTPRIO& RIO() const { return *FRIO; }

    TXSArray GetAllNets();  // of LNetInfo2
    TXSArray GetNetServers(const QString& id);  // of LServerInfo2
    // No workplaceModuleId goes as a nil element.
    TXSArray GetServerDriversFullInfo(const QString& serverID,
                                      const std::optional<QString>& workplaceModuleId);  // of LDriverFullInfo2
    TXSValue Invoke(const QString& operation, const std::vector<TXSValue>& args);

private:
    std::shared_ptr<THTTPRIO> FRIO;
    const TInvokableRegistry::Interface* FIntf;
};

// Defaults of the proxy getter; the host stands for no particular machine.
inline constexpr char kDefaultWSDLLocation[] = "http://localhost/REvarideZedode/LNetworkService.svc?Wsdl";
inline constexpr char kDefaultURL[] = "https://localhost/REvarideZedode/LNetworkService.svc";
inline constexpr char kDefaultService[] = "LNetworkService";
inline constexpr char kDefaultPort[] = "BasicHttpBinding_ILNetworkService";

// The service on the proxy HTTPRIO (a new one when none is given): UseWSDL
// looks the endpoint up in the service description at Addr, otherwise Addr is
// the endpoint; an empty Addr selects the default. The interface is queried
// before the address is set; a failed query raises EIntfCastError.
std::shared_ptr<ILNetworkService> GetNetworkServiceProxy(bool UseWSDL, const QString& Addr = {},
                                                         std::shared_ptr<THTTPRIO> HTTPRIO = nullptr);

// Registers the five interfaces (actions, options, entries) and then every
// data-contract type, in this order. Registering again changes nothing.
void RegisterLNetworkService(TInvokableRegistry& interfaces, TRemotableTypeRegistry& types);

extern const char* const kNetworkServiceOperations;
extern const char* const kMonitoringServiceOperations;
extern const char* const kSubnetworkSubscribeServiceOperations;
extern const char* const kNetworkConfigurationServiceOperations;
extern const char* const kOperatorContractOperations;

}  // namespace zv::lnetwork
