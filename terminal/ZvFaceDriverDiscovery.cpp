// Terminal discovery through the product family's ACS server: its nets, the
// device server of the first net and that server's drivers, over SOAP with a
// WS-Security header.
#include "ZvFaceDriver.h"

#include "LNetworkService.h"
#include "SoapSecurity.h"

#include <exception>
#include <utility>

namespace zv {

namespace {

using namespace lnetwork;

// The server-side driver types, compared exactly.
const QString kReaderDriverType = QStringLiteral(
    "Brallex.Kelvora.Driver.Acs.ReaderDriver, Kelvora.Driver.Acs, Version=1.0.0.0, Culture=neutral, "
    "PublicKeyToken=null");
const QString kFaceDriverType = QStringLiteral(
    "Kelvora.Driver.Face.FaceRecognitionDriver, Kelvora.Driver.Face, Version=1.0.0.0, Culture=neutral, "
    "PublicKeyToken=null");
const QString kAcsDriverMark = QStringLiteral("Driver.Acs");

// Driver properties, compared exactly (the server spells "EnbleBiometrics" so).
const QString kAddressProperty = QStringLiteral("KelvoraFaceIpAddress");
const QString kBiometricsProperty = QStringLiteral("EnbleBiometrics");
const QString kNameProperty = QStringLiteral("Name");
const QString kBiometricsOn = QStringLiteral("True");
const QString kLoopbackAddress = QStringLiteral("127.0.0.1");

constexpr int kConnectTimeoutMs = 5000;
constexpr int kReceiveTimeoutMs = 20000;

// Pairs in the order added; a lookup gives the value of the first pair whose
// key equals the given one ignoring case, or an empty text.
class TLookupList {
public:
    void Add(const QString& key, const QString& value) { FPairs.emplace_back(key, value); }
    QString Value(const QString& key) const {
        for (const auto& [k, v] : FPairs)
            if (k.compare(key, Qt::CaseInsensitive) == 0)
                return v;
        return {};
    }

private:
    std::vector<std::pair<QString, QString>> FPairs;
};

// Data the evaluation needs that the answer does not hold ends the run.
class EMissingData : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

template <class T>
const T& need(const T* p, const char* what) {
    if (!p)
        throw EMissingData(what);
    return *p;
}

}  // namespace

bool TZvFaceDriver::GetIpFromServerZv(const QString& ServIP, const QString& login, const QString& pass,
                                      QStringList& ListIp, TDriverInfoList& DriverInfoList) {
    if (ServIP.isEmpty() || login.isEmpty())
        return false;
    ListIp = QStringList();

    auto rio = std::make_shared<THTTPRIO>();
    rio->HTTPWebNode().ConnectTimeout = kConnectTimeoutMs;
    rio->HTTPWebNode().ReceiveTimeout = kReceiveTimeoutMs;
    const std::shared_ptr<wsse::Security> header = wsse::NewSecurityHeader(login, pass);

    try {
        const auto service = GetNetworkServiceProxy(
            false, QStringLiteral("https://") + ServIP + QLatin1String(kServicePath), rio);
        // Every call carries the header, stamped anew.
        auto stamped = [&]() -> ILNetworkService& {
            wsse::Restamp(*header->GetTimestamp());
            rio->SOAPHeaders().Send(header);
            return *service;
        };

        const TXSArray nets = stamped().GetAllNets();
        if (nets.empty())
            throw EMissingData("no net");
        const LNetInfo2& firstNet = need(dynamic_cast<const LNetInfo2*>(nets.front().Object()), "net");

        const TXSArray servers = stamped().GetNetServers(firstNet.Id());
        QString serverId;  // stays empty when the net has no device server
        for (const LServerInfo2* server : ObjectsOf<LServerInfo2>(servers)) {
            if (need(server, "server").ServerType() == ServerType::DeviceServer) {
                serverId = server->Id();
                break;
            }
        }

        const TXSArray drivers = stamped().GetServerDriversFullInfo(serverId, std::nullopt);
        TLookupList addresses;  // terminal address -> the driver whose name names it
        TLookupList names;      // driver -> its name
        for (const LDriverFullInfo2* driver : ObjectsOf<LDriverFullInfo2>(drivers)) {
            const LDriverFullInfo2& d = need(driver, "driver");
            const QString& type = need(d.DriverType(), "DriverType");
            const bool reader = type == kReaderDriverType;
            const bool face = type == kFaceDriverType;
            if (reader || face) {
                QString candidate;
                bool enabled = false;
                for (const LResourcePropertyValue2* property : d.Properties()) {
                    const LResourcePropertyValue2& p = need(property, "property");
                    const QString& name = need(p.PropertyName(), "PropertyName");
                    if (name == kAddressProperty) {
                        const QString& value = need(p.Value(), "address value");
                        // A later address property of the same driver replaces an earlier one.
                        if (value != kLoopbackAddress && !ListIp.contains(value, Qt::CaseInsensitive))
                            candidate = value;
                    } else if (reader && name == kBiometricsProperty) {
                        if (need(p.Value(), "biometrics value") == kBiometricsOn)
                            enabled = true;
                    } else if (face && name == kNameProperty && p.Value()) {
                        names.Add(d.Id(), *p.Value());
                    }
                }
                // A reader's terminal is named after the driver its ParentId points to.
                if (!candidate.isEmpty() && (face || enabled)) {
                    ListIp << candidate;
                    addresses.Add(candidate, reader ? d.ParentId() : d.Id());
                }
            }
            if (type.contains(kAcsDriverMark) && d.Name_())
                names.Add(d.Id(), *d.Name_());
        }

        DriverInfoList.resize(ListIp.size());
        for (qsizetype i = 0; i < ListIp.size(); ++i) {
            DriverInfoList[i].ip = ListIp[i];
            DriverInfoList[i].contrname = names.Value(addresses.Value(ListIp[i]));
        }
        return true;
    } catch (const std::exception&) {
        // Transport, time-out, fault, unreadable answer, missing data, a model
        // never registered: the run ends without a result and without a report.
        return false;
    }
}

}  // namespace zv
