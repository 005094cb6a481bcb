/*
 * Carries out one SOAP call. The headers waiting in TSOAPHeaders are taken, the envelope is
 * written, and the endpoint is resolved: from URL, or from a service description fetched and
 * cached per WSDLLocation. The request is then posted and the answer read. A 2xx answer is decoded
 * as the result. Any other status is read once more, only so that a fault sent by the server can
 * be raised; otherwise it becomes an HTTP status error. The reading limits carry the transport's
 * deadline, so transfer and parsing share one time budget.
 */
#include "HTTPRIO.h"

#include <QBuffer>
#include <QXmlStreamReader>

#include <algorithm>

namespace zv {

namespace {

// The location of the SOAP address of port `port` of service `service`.
QString addressInDescription(const QByteArray& wsdl, const QString& service, const QString& port) {
    // Through a device: decoded a block at a time, never whole.
    QBuffer device;
    device.setData(wsdl);
    device.open(QIODevice::ReadOnly);
    QXmlStreamReader r(&device);
    bool inService = false, inPort = false;
    while (!r.atEnd()) {
        r.readNext();
        // r.name() is the local name, so wsdl:service, wsdl:port and soap:address all match
        // whatever their prefix; the first address inside the matching port is returned.
        if (r.isStartElement()) {
            const QString name = r.attributes().value(QLatin1String("name")).toString();
            if (r.name() == QLatin1String("service"))
                inService = name == service;
            else if (r.name() == QLatin1String("port"))
                inPort = inService && name == port;
            else if (inPort && r.name() == QLatin1String("address"))
                return r.attributes().value(QLatin1String("location")).toString();
        } else if (r.isEndElement()) {
            // Closing a service or port clears its flag, so an address in a later port that does
            // not match is never taken.
            if (r.name() == QLatin1String("service"))
                inService = false;
            else if (r.name() == QLatin1String("port"))
                inPort = false;
        }
    }
    // No matching address, including XML that stops with an error and ends the loop through atEnd,
    // gives an empty string, which Endpoint turns into an error.
    return {};
}

}  // namespace

void TSOAPHeaders::Send(std::shared_ptr<TSOAPHeader> header) {
    // A repeat is found by the identity of the shared object, not by the header's contents, so two
    // equal but distinct headers are both sent.
    if (std::find(FOutgoing.begin(), FOutgoing.end(), header) == FOutgoing.end())
        FOutgoing.push_back(std::move(header));
}

TSOAPHeaderList TSOAPHeaders::Take() {
    TSOAPHeaderList out;
    // Swapping hands over the list and leaves FOutgoing empty in one step, so each header goes
    // with exactly one call.
    out.swap(FOutgoing);
    return out;
}

const TInvokableRegistry::Interface& THTTPRIO::QueryInterface(const QUuid& iid) const {
    const TInvokableRegistry::Interface* intf = FInterfaces.Find(iid);
    if (!intf)
        throw EIntfCastError(QStringLiteral("Interface not supported: ") + iid.toString(QUuid::WithBraces).toUpper());
    return *intf;
}

QString THTTPRIO::Endpoint() {
    // A set URL always wins over a description. With neither set, the empty URL is returned and
    // Invoke reports that there is no endpoint.
    if (!URL.isEmpty() || WSDLLocation.isEmpty())
        return URL;
    // The description is fetched again only when WSDLLocation differs from the last one read
    // successfully. A failure leaves FDescribedFor unchanged, so the next call retries.
    if (FDescribedFor != WSDLLocation) {
        const TSoapHttpAnswer a = FWebNode.Get(WSDLLocation);
        if (a.status != 200)
            throw ESOAPHTTPException(ESOAPHTTPException::Status,
                                     QStringLiteral("The service description answered HTTP %1").arg(a.status),
                                     a.status);
        if (const QString refusal = XmlShapeRefusal(a.body); !refusal.isEmpty())
            throw ESOAPConvertError(QStringLiteral("The service description ") + refusal);
        FDescribedURL = addressInDescription(a.body, Service, Port);
        if (FDescribedURL.isEmpty())
            throw ESOAPConvertError(QStringLiteral("The service description names no address for %1/%2")
                                        .arg(Service, Port));
        FDescribedFor = WSDLLocation;
    }
    return FDescribedURL;
}

TXSValue THTTPRIO::Invoke(const TInvokableRegistry::Interface& intf, int op, const std::vector<TXSValue>& args) {
    // The headers are taken before anything can fail, so a call that fails still uses them up.
    const TSOAPHeaderList headers = FHeaders.Take();
    const QByteArray request = WriteSoapRequest(intf, op, args, headers, FTypes);
    const QString endpoint = Endpoint();
    if (endpoint.isEmpty())
        throw ESOAPHTTPException(ESOAPHTTPException::Connect, QStringLiteral("No endpoint address"));
    const TSoapHttpAnswer answer = FWebNode.Post(endpoint, intf.ActionOf(op), request);
    TXSReadLimits limits;
    limits.deadline = answer.deadline;
    if (answer.status >= 200 && answer.status < 300)
        return ReadSoapResponse(answer.body, intf, op, FTypes, limits);
    // An error status usually carries a fault: that is the error to raise.
    try {
        // The body is parsed only to look for a fault. A remotable exception propagates; any other
        // SOAP error, or a parse that succeeds, falls through to the status error.
        ReadSoapResponse(answer.body, intf, op, FTypes, limits);
    } catch (const ERemotableException&) {
        throw;
    } catch (const ESOAPError&) {
    }
    throw ESOAPHTTPException(ESOAPHTTPException::Status, QStringLiteral("HTTP status %1").arg(answer.status),
                             answer.status);
}

}  // namespace zv
