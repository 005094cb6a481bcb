// The remote-interface proxy: one endpoint (or a service description to find it
// in), the SOAP headers for the next call and the HTTP transport. It serves any
// registered interface; a call is built from the interface's registry entries.
#pragma once

#include "InvokeRegistry.h"
#include "RemotableRegistry.h"
#include "SoapEnvelope.h"
#include "SoapTransport.h"

#include <QUuid>

namespace zv {

class TSOAPHeaders {
public:
    // Puts a header into the next call's envelope; an object already waiting is not added again.
    void Send(std::shared_ptr<TSOAPHeader> header);
    const TSOAPHeaderList& Outgoing() const { return FOutgoing; }
    // The waiting headers; the list is empty afterwards.
    TSOAPHeaderList Take();

private:
    TSOAPHeaderList FOutgoing;
};

class THTTPRIO {
public:
    explicit THTTPRIO(const TInvokableRegistry& interfaces = InvRegistry(),
                      const TRemotableTypeRegistry& types = RemClassRegistry()) :
        FInterfaces(interfaces), FTypes(types) {}
    THTTPRIO(const THTTPRIO&) = delete;
    THTTPRIO& operator=(const THTTPRIO&) = delete;

    QString URL;           // the endpoint
    QString WSDLLocation;  // or a service description holding it, under Service and Port
    QString Service;
    QString Port;

    THTTPReqResp& HTTPWebNode() { return FWebNode; }
    TSOAPHeaders& SOAPHeaders() { return FHeaders; }

    // The registered interface of this identity; EIntfCastError when there is none.
    const TInvokableRegistry::Interface& QueryInterface(const QUuid& iid) const;

    // One call of operation `op`: the waiting headers go with it (and leave the
    // list), the answer's result is returned. The answer is read within the
    // reading limits (TXSReadLimits) and before the call's deadline, which the
    // transfer and the reading share. Every failure raises an ESOAPError.
    TXSValue Invoke(const TInvokableRegistry::Interface& intf, int op, const std::vector<TXSValue>& args);

private:
    // URL, or the address the service description gives for Service and Port.
    QString Endpoint();

    const TInvokableRegistry& FInterfaces;
    const TRemotableTypeRegistry& FTypes;
    THTTPReqResp FWebNode;
    TSOAPHeaders FHeaders;
    QString FDescribedFor;  // the WSDLLocation FDescribedURL was read from
    QString FDescribedURL;
};

}  // namespace zv
