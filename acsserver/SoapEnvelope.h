// The SOAP 1.1 envelope of a call: headers, the request element of a
// document-style operation with its parameters, and the answer's result or fault.
#pragma once

#include "InvokeRegistry.h"
#include "RemotableRegistry.h"
#include "SoapErrors.h"
#include "SoapXml.h"

#include <QByteArray>

#include <memory>
#include <vector>

namespace zv {

inline constexpr char kSoapEnvNs[] = "http://schemas.xmlsoap.org/soap/envelope/";

// A header object: written into the envelope's header section, with the
// envelope's mustUnderstand and actor attributes where set.
class TSOAPHeader : public TRemotable {
public:
    using TRemotable::TRemotable;
    bool MustUnderstand = false;
    QString Actor;
};

using TSOAPHeaderList = std::vector<std::shared_ptr<TSOAPHeader>>;

// The request envelope of operation `op` of an interface. args holds one value
// per declared parameter, in order; an operation whose parameters were never
// declared cannot be written (ESOAPError).
QByteArray WriteSoapRequest(const TInvokableRegistry::Interface& intf, int op, const std::vector<TXSValue>& args,
                            const TSOAPHeaderList& headers, const TRemotableTypeRegistry& types);

// The result of operation `op` from an answer envelope (none for a procedure,
// the type's zero value when the optional result element is absent). A fault
// raises ERemotableException; an unreadable answer, or one beyond `limits`,
// ESOAPConvertError naming the operation and the limit; reading past the
// limits' deadline ESOAPHTTPException (Timeout).
TXSValue ReadSoapResponse(const QByteArray& body, const TInvokableRegistry::Interface& intf, int op,
                          const TRemotableTypeRegistry& types, const TXSReadLimits& limits = {});

}  // namespace zv
