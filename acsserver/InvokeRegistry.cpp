/*
 * Keeps the registered interfaces and their wire entries behind a reader-writer lock, and derives
 * the method and parameter entries an operation gets from its declared types and signature marks.
 * Interfaces sit in a deque, so the pointers in the id hash stay valid as more are added.
 * RegisterInterface must come first, because every other Register call needs the interface to
 * exist already. Repeated entries for the same names are ignored, so the first registration wins.
 */
#include "InvokeRegistry.h"

#include "RemotableRegistry.h"

#include <mutex>

namespace zv {

// This is a linear search by name. The position returned is the operation's identity, used by
// ActionOf and the proxy; -1 means there is no such operation.
int TInterfaceDecl::IndexOf(const QString& operation) const {
    for (size_t i = 0; i < operations.size(); ++i)
        if (operations[i].name == operation)
            return int(i);
    return -1;
}

QString TInvokableRegistry::Interface::ActionOf(int operation) const {
    if (options & ioHasAllSOAPActions) {
        // The list's first character is its separator; empty pieces do not count.
        if (actionList.isEmpty())
            return {};
        // For "|a|b|c" the separator is '|' and the pieces are a, b and c, so operation 1 gets
        // "b". A position out of range gives an empty action.
        const QStringList pieces = actionList.mid(1).split(actionList.front(), Qt::SkipEmptyParts);
        return operation >= 0 && operation < pieces.size() ? pieces[operation] : QString();
    }
    // Without the all-actions option, the default action is used with the operation's name put in.
    // Here operation must be a valid position in decl->operations.
    QString action = defaultAction;
    return action.replace(QLatin1String("%operationName%"), decl->operations[operation].name);
}

const TMethodEntry* TInvokableRegistry::Interface::Method(const QString& operation) const {
    for (const TMethodEntry& m : methods)
        if (m.internalName == operation)
            return &m;
    return nullptr;
}

const TParamEntry* TInvokableRegistry::Interface::Param(const QString& operation, const QString& internalName) const {
    for (const TParamEntry& p : params)
        if (p.methodName == operation && p.internalName == internalName)
            return &p;
    return nullptr;
}

TInvokableRegistry::Interface* TInvokableRegistry::Mutable(const QUuid& iid) {
    // Only the Register methods call this, while holding FLock exclusively. An unknown id is a
    // programming error and is thrown as logic_error.
    Interface* i = FByIid.value(iid);
    if (!i)
        throw std::logic_error("interface not registered: " + iid.toString().toStdString());
    return i;
}

void TInvokableRegistry::RegisterInterface(const TInterfaceDecl* decl, const QString& ns, const QString& encoding) {
    std::unique_lock lock(FLock);
    // Interfaces are keyed by iid, so a second declaration with the same id is dropped, even if
    // its namespace or encoding differ.
    if (FByIid.contains(decl->iid))
        return;
    // emplace_back on a deque never moves existing elements, which keeps the pointers stored in
    // FByIid valid.
    Interface& i = FInterfaces.emplace_back();
    i.decl = decl;
    i.ns = ns;
    i.encoding = encoding;
    FByIid.insert(decl->iid, &i);
}

void TInvokableRegistry::RegisterAllSOAPActions(const QUuid& iid, const QString& actionList) {
    std::unique_lock lock(FLock);
    Interface* i = Mutable(iid);
    i->actionList = actionList;
    i->options |= ioHasAllSOAPActions;
}

void TInvokableRegistry::RegisterDefaultSOAPAction(const QUuid& iid, const QString& action) {
    std::unique_lock lock(FLock);
    Interface* i = Mutable(iid);
    i->defaultAction = action;
    i->options |= ioHasDefaultSOAPAction;
}

void TInvokableRegistry::RegisterInvokeOptions(const QUuid& iid, quint8 options) {
    std::unique_lock lock(FLock);
    Mutable(iid)->options |= options;
}

void TInvokableRegistry::RegisterMethodInfo(const QUuid& iid, const TMethodEntry& entry) {
    std::unique_lock lock(FLock);
    Interface* i = Mutable(iid);
    // Method entries are unique per operation name; a repeat keeps the first entry.
    if (!i->Method(entry.internalName))
        i->methods.push_back(entry);
}

void TInvokableRegistry::RegisterParamInfo(const QUuid& iid, const TParamEntry& entry) {
    std::unique_lock lock(FLock);
    Interface* i = Mutable(iid);
    // Parameter entries are unique per operation and parameter name pair; a repeat keeps the first
    // entry.
    if (!i->Param(entry.methodName, entry.internalName))
        i->params.push_back(entry);
}

const TInvokableRegistry::Interface* TInvokableRegistry::Find(const QUuid& iid) const {
    // The pointer is used after the lock is released; it stays valid because this class never
    // removes an interface.
    std::shared_lock lock(FLock);
    return FByIid.value(iid);
}

TInvokableRegistry& InvRegistry() {
    static TInvokableRegistry registry;
    return registry;
}

namespace {

struct EntryRule {
    bool needed = false;
    quint8 options = 0;
    QString ns;
    QString itemName;
};

// The entry a parameter or result of this type gets.
EntryRule entryRule(const TXSType& t, const QString& marks, const TRemotableTypeRegistry& types,
                    const QString& serviceNs, const QString& serializationNs) {
    // A '?' mark makes aliases, enums and the builtins not listed below nillable.
    const quint8 nil = marks.contains(QLatin1Char('?')) ? poNillable : 0;
    auto nsOf = [&](const TXSType& x) {
        const auto* e = types.Find(&x);
        return e ? e->ns : x.ns;
    };
    switch (t.kind) {
    case TXSKind::Alias:
    case TXSKind::Enum:
        return {true, nil, nsOf(t), {}};
    // Classes are always nillable. A class registered in the service namespace itself gets an
    // empty namespace.
    case TXSKind::Class: {
        const QString ns = nsOf(t);
        return {true, poNillable, ns == serviceNs ? QString() : ns, {}};
    }
    case TXSKind::Array:
        // The item name is the XML name without its "ArrayOf" prefix: "ArrayOfguid" gives "guid".
        return {true, poNillable, nsOf(t), t.xmlName.mid(int(qstrlen("ArrayOf")))};
    case TXSKind::Builtin:
        break;
    }
    switch (t.builtin) {
    case TXSBuiltin::ByteArray:
    case TXSBuiltin::XSInteger:
        // Byte arrays and XS integers are nillable and carry no namespace.
        return {true, poNillable, {}, {}};
    case TXSBuiltin::XSString:
        // '=' makes a text not nillable, and either '^' or '=' puts it in the serialization
        // namespace. A plain text is nillable with no namespace.
        return {true, quint8(marks.contains(QLatin1Char('=')) ? 0 : poNillable),
                marks.contains(QLatin1Char('^')) || marks.contains(QLatin1Char('=')) ? serializationNs : QString(),
                {}};
    default:
        // Date-times and numbers keep the defaults unless marked nillable.
        return {nil != 0, nil, {}, {}};
    }
}

QString wireName(const QString& declared) {
    // A declared name ending in '_' travels without it: "type_" gives "type". Any other name gives
    // an empty string, which means the declared name is used.
    return declared.endsWith(QLatin1Char('_')) ? declared.chopped(1) : QString();
}

}  // namespace

void RegisterOperationEntries(TInvokableRegistry& registry, const QUuid& iid, const TOperationDecl& op,
                              const TRemotableTypeRegistry& types, const QString& serviceNs,
                              const QString& serializationNs) {
    // The return element is named after the operation plus "Result": GetAllNets gives
    // GetAllNetsResult.
    const QString returnName = op.name + QLatin1String("Result");
    if (op.result) {
        const TXSType& r = *op.result;
        // Results are always optional. Class, array and byte-array results, or a '?' mark, also
        // make them nillable.
        const bool object = r.kind == TXSKind::Class || r.kind == TXSKind::Array || r.builtin == TXSBuiltin::ByteArray;
        quint8 options = poOptional;
        if (object || op.resultMarks.contains(QLatin1Char('?')))
            options |= poNillable;
        registry.RegisterMethodInfo(iid, TMethodEntry{op.name, {}, returnName, options});
    }
    for (const TOperationDecl::Param& p : op.params) {
        EntryRule rule = entryRule(*p.type, p.marks, types, serviceNs, serializationNs);
        const QString wire = wireName(p.name);
        // A parameter is skipped only when its rule needs no entry and its name travels unchanged.
        if (!rule.needed && wire.isEmpty())
            continue;
        registry.RegisterParamInfo(iid, TParamEntry{op.name, p.name, wire, rule.ns, rule.itemName, rule.options});
    }
    // The result's parameter entry comes after all the parameters, under the return name.
    if (op.result) {
        const EntryRule rule = entryRule(*op.result, op.resultMarks, types, serviceNs, serializationNs);
        if (rule.needed)
            registry.RegisterParamInfo(iid, TParamEntry{op.name, returnName, {}, rule.ns, rule.itemName, rule.options});
    }
}

}  // namespace zv
