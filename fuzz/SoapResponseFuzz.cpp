// What the ACS server answers: the envelope read as the answer of one operation
// of the network service, and the data the terminal discovery reads from it.
// Input: the operation's name, a line break, the answer's bytes.
#include "AcsServerClient.h"
#include "LNetworkService.h"
#include "SoapEnvelope.h"

#include <cstddef>
#include <cstdint>

using namespace zv;
using namespace zv::lnetwork;

namespace {

// Everything the discovery reads of the objects it meets.
void readAsTheDiscoveryDoes(const TXSArray& items) {
    for (const TXSValue& v : items) {
        if (const auto* net = dynamic_cast<const LNetInfo2*>(v.Object())) {
            (void)net->Id();
        } else if (const auto* server = dynamic_cast<const LServerInfo2*>(v.Object())) {
            (void)server->ServerType();
            (void)server->Id();
        } else if (const auto* driver = dynamic_cast<const LDriverFullInfo2*>(v.Object())) {
            (void)driver->DriverType();
            (void)driver->Id();
            (void)driver->ParentId();
            (void)driver->Name_();
            for (const LResourcePropertyValue2* p : driver->Properties())
                if (p) {
                    (void)p->PropertyName();
                    (void)p->Value();
                }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    RegisterAcsServerClient();
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype newline = input.indexOf('\n');
    const QString name = QString::fromUtf8(input.left(std::max<qsizetype>(newline, 0)));
    const QByteArray body = input.mid(newline + 1);

    const TInvokableRegistry::Interface& intf = *InvRegistry().Find(NetworkServiceDecl().iid);
    const int count = int(intf.decl->operations.size());
    int op = intf.decl->IndexOf(name);
    if (op < 0)
        op = int(qHash(name) % uint(count));
    try {
        const TXSValue result = ReadSoapResponse(body, intf, op, RemClassRegistry());
        if (const TXSArray* items = result.As<TXSArray>())
            readAsTheDiscoveryDoes(*items);
    } catch (const ESOAPError&) {
        // An unreadable answer or a fault: the documented refusal.
    }
    return 0;
}
