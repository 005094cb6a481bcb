/*
 * Builds the SOAP 1.1 request envelope for one declared operation, and reads that operation's
 * result or fault back out of an answer. WriteSoapRequest writes the headers and parameters
 * through a TXSWriter bound to the same QXmlStreamWriter, so element nesting follows the order in
 * which elements are opened and closed. ReadSoapResponse first screens the raw bytes with
 * XmlShapeRefusal. It then walks Envelope, Body and the operation's wrapper element with a
 * TXSReader sharing one QXmlStreamReader. When the first element in the body is a Fault,
 * raiseFault carries on with that same reader. Every failure leaves as an exception rather than a
 * return value.
 */
#include "SoapEnvelope.h"

#include "SoapXml.h"

#include <QBuffer>

namespace zv {

namespace {

// Built once on first use and shared by every envelope comparison and write in this file.
const QString& envNs() {
    static const QString ns = QString::fromLatin1(kSoapEnvNs);
    return ns;
}

// Called with the reader on the Fault element; it reads the Fault's children up to its end tag and
// always throws. Only the first element inside detail selects the fault class and its FactoryType.
// A parser error wins over the fault, so a truncated fault becomes ESOAPConvertError rather than a
// half-filled ERemotableException.
[[noreturn]] void raiseFault(QXmlStreamReader& r, TXSReader& xr, const TRemotableTypeRegistry& types) {
    QString code, text, actor, factoryType;
    const TXSType* faultClass = nullptr;
    while (xr.NextStartElement()) {
        const QStringView name = r.name();
        if (name == QLatin1String("faultcode")) {
            code = xr.ElementText();
        } else if (name == QLatin1String("faultstring")) {
            text = xr.ElementText();
        } else if (name == QLatin1String("faultactor")) {
            actor = xr.ElementText();
        } else if (name == QLatin1String("detail")) {
            while (xr.NextStartElement()) {
                if (!faultClass) {
                    faultClass = types.FaultClass(r.namespaceUri().toString(), r.name().toString());
                    for (const QXmlStreamAttribute& a : r.attributes())
                        if (a.name() == QLatin1String("FactoryType"))
                            factoryType = a.value().toString();
                }
                // Consumes each detail child with its subtree, whether or not it selected the
                // class.
                xr.Skip();
            }
        } else {
            xr.Skip();
        }
    }
    if (r.hasError())
        throw ESOAPConvertError(QStringLiteral("The fault cannot be read: ") + r.errorString());
    throw ERemotableException(text, code, actor, faultClass, factoryType);
}

// A registered external name wins; a null entry or an empty external name falls back to the
// declared name.
QString wireName(const TParamEntry* entry, const QString& declared) {
    return entry && !entry->externalName.isEmpty() ? entry->externalName : declared;
}

}  // namespace

QByteArray WriteSoapRequest(const TInvokableRegistry::Interface& intf, int op, const std::vector<TXSValue>& args,
                            const TSOAPHeaderList& headers, const TRemotableTypeRegistry& types) {
    const TOperationDecl& decl = intf.decl->operations.at(op);
    // Checked before the argument count, so an undeclared operation reports ESOAPError even when
    // the count is also wrong.
    if (!decl.declared)
        throw ESOAPError(QStringLiteral("The parameters of %1.%2 are not declared").arg(intf.decl->name, decl.name));
    if (args.size() != decl.params.size())
        throw std::invalid_argument("wrong number of arguments for " + decl.name.toStdString());

    QByteArray out;
    QXmlStreamWriter w(&out);
    TXSWriter xw(w, types);
    w.writeStartDocument();
    // Declared before Envelope opens, so the writer puts the three declarations on Envelope and
    // later elements and attributes reuse the prefixes.
    w.writeNamespace(envNs(), QStringLiteral("SOAP-ENV"));
    w.writeNamespace(QString::fromLatin1(kXsdNs), QStringLiteral("xsd"));
    w.writeNamespace(QString::fromLatin1(kXsiNs), QStringLiteral("xsi"));
    w.writeStartElement(envNs(), QStringLiteral("Envelope"));
    if (!headers.empty()) {
        w.writeStartElement(envNs(), QStringLiteral("Header"));
        for (const auto& h : headers) {
            // A header's class must be registered to give its namespace and XML name; one
            // unregistered header aborts the whole request.
            const auto* e = types.Find(&h->ClassType());
            if (!e)
                throw ESOAPError(QStringLiteral("Header class %1 is not registered").arg(h->ClassType().name));
            w.writeStartElement(e->ns, e->XmlName());
            if (h->MustUnderstand)
                w.writeAttribute(envNs(), QStringLiteral("mustUnderstand"), QStringLiteral("1"));
            if (!h->Actor.isEmpty())
                w.writeAttribute(envNs(), QStringLiteral("actor"), h->Actor);
            xw.WriteObjectContent(*h);
            w.writeEndElement();
        }
        w.writeEndElement();
    }
    w.writeStartElement(envNs(), QStringLiteral("Body"));
    w.writeStartElement(intf.ns, decl.name);
    // params[i] is paired with args[i]; poNillable lets an absent object value appear as xsi:nil,
    // otherwise WriteElement omits it.
    for (size_t i = 0; i < decl.params.size(); ++i) {
        const TOperationDecl::Param& p = decl.params[i];
        const TParamEntry* entry = intf.Param(decl.name, p.name);
        xw.WriteElement(intf.ns, wireName(entry, p.name), *p.type, args[i], entry && (entry->options & poNillable),
                        entry ? entry->arrayItemName : QString());
    }
    // Closes the operation element, then Body, then Envelope.
    w.writeEndElement();
    w.writeEndElement();
    w.writeEndElement();
    w.writeEndDocument();
    return out;
}

TXSValue ReadSoapResponse(const QByteArray& body, const TInvokableRegistry::Interface& intf, int op,
                          const TRemotableTypeRegistry& types, const TXSReadLimits& limits) {
    const TOperationDecl& decl = intf.decl->operations.at(op);
    // The byte scan runs before any parsing, so a refused shape never reaches the parser.
    if (const QString refusal = XmlShapeRefusal(body); !refusal.isEmpty())
        throw ESOAPConvertError(QStringLiteral("The answer to %1 %2").arg(decl.name, refusal));
    // Read through a device, which the parser decodes a block at a time, not
    // all at once into a second copy of the answer twice its size.
    QBuffer device;
    device.setData(body);
    device.open(QIODevice::ReadOnly);
    QXmlStreamReader r(&device);
    TXSReader xr(r, types, limits, QStringLiteral("The answer to ") + decl.name);
    // The parser's own error message takes precedence over the caller's reason.
    auto fail = [&](const QString& why) -> ESOAPConvertError {
        return ESOAPConvertError(QStringLiteral("The answer to %1 cannot be read: %2")
                                     .arg(decl.name, r.hasError() ? r.errorString() : why));
    };
    if (!xr.NextStartElement() || r.name() != QLatin1String("Envelope") || r.namespaceUri() != envNs())
        throw fail(QStringLiteral("no SOAP envelope"));
    // Header and any other non-Body child of the envelope are skipped with their content.
    while (xr.NextStartElement()) {
        if (r.name() != QLatin1String("Body") || r.namespaceUri() != envNs()) {
            xr.Skip();
            continue;
        }
        // An empty Body leaves the loop and ends in the no-SOAP-body error below.
        if (!xr.NextStartElement())
            break;  // an empty body
        if (r.name() == QLatin1String("Fault") && r.namespaceUri() == envNs())
            raiseFault(r, xr, types);
        // A procedure returns an empty value, but only after the fault check.
        if (!decl.result)
            return {};
        const TMethodEntry* method = intf.Method(decl.name);
        // Without a method entry the result element is the operation name plus Result, e.g.
        // GetInfo gives GetInfoResult.
        const QString returnName = method ? method->returnName : decl.name + QLatin1String("Result");
        // Other children of the wrapper are skipped; the first element with the result name is
        // read and returned.
        while (xr.NextStartElement()) {
            if (r.name() != returnName) {
                xr.Skip();
                continue;
            }
            TXSValue v = xr.ReadElement(*decl.result);
            if (r.hasError())
                throw fail({});
            return v;
        }
        // No result element: a parse error still fails, otherwise the zero value stands in for the
        // optional result.
        if (r.hasError())
            throw fail({});
        return decl.result->ZeroValue();
    }
    throw fail(QStringLiteral("no SOAP body"));
}

}  // namespace zv
