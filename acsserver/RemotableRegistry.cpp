/*
 * Keeps a lock-guarded registry of remotable types. Entries are held in registration order and
 * indexed by type pointer and by a namespace plus XML-name key, and fault classes have a separate
 * index. Per type and per member or enum value, an external name, an array item name and a
 * namespace are also kept. Writers take the lock exclusively and readers take it shared. For each
 * index and each external-name slot, the first registration stays and later ones are dropped.
 * RegisterCatalogue fills a registry from a catalogue. The lookup helpers then turn members and
 * enum values into their XML text, falling back along a type's base chain.
 */
#include "RemotableRegistry.h"

#include <QRegularExpression>

#include <algorithm>
#include <mutex>

namespace zv {

namespace {

// The newline separator keeps pairs such as ("a","bc") and ("ab","c") apart, as long as neither
// part itself holds a newline.
QString xmlKey(const QString& ns, const QString& xmlName) { return ns + QLatin1Char('\n') + xmlName; }

// For example, bracketOption("ExtName", "Name") gives [ExtName="Name"], the form that
// RegisterExternalPropName's pattern parses back.
QString bracketOption(const char* option, const QString& value) {
    return QLatin1Char('[') + QLatin1String(option) + QLatin1String("=\"") + value + QLatin1String("\"]");
}

}  // namespace

void TRemotableTypeRegistry::Add(const TXSType* type, const QString& ns, const QString& name, const QString& extName,
                                 bool isClass) {
    std::unique_lock lock(FLock);
    // A repeated type pointer is ignored entirely, including any different namespace or names
    // passed with it.
    if (FByType.contains(type))
        return;  // the first registration stays
    FEntries.push_back(Entry{type, ns, name, extName, isClass});
    // The maps store the position in FEntries rather than the entry itself.
    const size_t index = FEntries.size() - 1;
    FByType.insert(type, index);
    const QString key = xmlKey(ns, FEntries.back().XmlName());
    // If two types share a namespace and XML name, XmlToType keeps returning the first one.
    if (!FByXml.contains(key))
        FByXml.insert(key, index);
    // Only class entries whose kind is Fault go into the fault index, which also keeps the first
    // type per key.
    if (isClass && type->classKind == TXSClassKind::Fault && !FFaults.contains(key))
        FFaults.insert(key, type);
}

void TRemotableTypeRegistry::RegisterXSClass(const TXSType* cls, const QString& ns, const QString& name,
                                             const QString& extName, bool /*scalar*/) {
    Add(cls, ns, name, extName, true);
}

void TRemotableTypeRegistry::RegisterXSInfo(const TXSType* info, const QString& ns, const QString& name,
                                            const QString& extName) {
    Add(info, ns, name, extName, false);
}

void TRemotableTypeRegistry::RegisterExternalPropName(const TXSType* type, const QString& internalName,
                                                      const QString& externalText) {
    // The pattern must match the whole text, as in [ArrayItemName="x"]: group 1 is the option and
    // group 2 the value. Any other text is taken whole as the external name.
    static const QRegularExpression option(QStringLiteral("^\\[(\\w+)=\"(.*)\"\\]$"));
    std::unique_lock lock(FLock);
    ExternalProp& p = FProps[type][internalName];
    const auto m = option.match(externalText);
    QString* slot = &p.extName;
    QString value = externalText;
    if (m.hasMatch()) {
        value = m.captured(2);
        const QString name = m.captured(1);
        if (name == QLatin1String("ArrayItemName"))
            slot = &p.arrayItemName;
        else if (name == QLatin1String("Namespace"))
            slot = &p.ns;
        else if (name != QLatin1String("ExtName"))
            throw std::invalid_argument("unknown external name option " + name.toStdString());
    }
    // Each of the three slots is filled at most once, so the first value wins, and FPropCount
    // counts only stored values.
    if (!slot->isEmpty())
        return;
    *slot = value;
    ++FPropCount;
}

const TRemotableTypeRegistry::Entry* TRemotableTypeRegistry::Find(const TXSType* type) const {
    std::shared_lock lock(FLock);
    const auto it = FByType.find(type);
    return it == FByType.end() ? nullptr : &FEntries[*it];
}

const TXSType* TRemotableTypeRegistry::XmlToType(const QString& ns, const QString& xmlName) const {
    std::shared_lock lock(FLock);
    const auto it = FByXml.find(xmlKey(ns, xmlName));
    return it == FByXml.end() ? nullptr : FEntries[*it].type;
}

const TXSType* TRemotableTypeRegistry::FaultClass(const QString& ns, const QString& xmlName) const {
    std::shared_lock lock(FLock);
    return FFaults.value(xmlKey(ns, xmlName));
}

const TRemotableTypeRegistry::ExternalProp* TRemotableTypeRegistry::FindExternalProp(
    const TXSType* type, const QString& internalName) const {
    std::shared_lock lock(FLock);
    // The search walks from the type up through its bases. The first type that has any record for
    // the name is used, even if the slot the caller wants is empty there.
    for (const TXSType* t = type; t; t = t->base) {
        const auto props = FProps.find(t);
        if (props == FProps.end())
            continue;
        const auto it = props->find(internalName);
        if (it != props->end())
            return &*it;
    }
    return nullptr;
}

QString TRemotableTypeRegistry::MemberElementName(const TXSType& cls, const TXSMember& m) const {
    const ExternalProp* p = FindExternalProp(&cls, m.name);
    // A member registered as Name_ with external name Name yields the element Name; a member with
    // no record keeps its own name.
    return p && !p->extName.isEmpty() ? p->extName : m.name;
}

QString TRemotableTypeRegistry::ArrayItemName(const TXSType& cls, const TXSMember& m) const {
    const ExternalProp* p = FindExternalProp(&cls, m.name);
    if (p && !p->arrayItemName.isEmpty())
        return p->arrayItemName;
    // Without a recorded item name, the item type's XML name is used, and a member whose type has
    // no item gives an empty string.
    return m.type->item ? XmlTypeName(*m.type->item) : QString();
}

QString TRemotableTypeRegistry::MemberNamespace(const TXSType& cls, const TXSMember& m) const {
    if (const ExternalProp* p = FindExternalProp(&cls, m.name); p && !p->ns.isEmpty())
        return p->ns;
    // A reference member is qualified by its own type, and any other member by the type that owns
    // it. The registry's namespace for that type is preferred over the namespace stored on the
    // type.
    const TXSType* qualifier = (m.flags & xsReference) ? m.type : m.owner;
    if (const Entry* e = Find(qualifier))
        return e->ns;
    return qualifier ? qualifier->ns : QString();
}

QString TRemotableTypeRegistry::EnumText(const TXSType& en, qint64 ordinal) const {
    // Ordinals index en.values directly, so for an enum with 3 values only 0, 1 and 2 are accepted
    // and anything else throws.
    if (ordinal < 0 || ordinal >= en.values.size())
        throw std::out_of_range("value " + std::to_string(ordinal) + " outside " + en.name.toStdString());
    const QString& value = en.values[ordinal];
    const ExternalProp* p = FindExternalProp(&en, value);
    return p && !p->extName.isEmpty() ? p->extName : value;
}

int TRemotableTypeRegistry::EnumOrdinal(const TXSType& en, QStringView text) const {
    // This is a linear search that compares against EnumText, so it accepts the external text
    // where one is registered and then no longer matches the internal value name. It returns -1
    // when nothing matches.
    for (int i = 0; i < en.values.size(); ++i)
        if (EnumText(en, i) == text)
            return i;
    return -1;
}

int TRemotableTypeRegistry::ClassCount() const {
    std::shared_lock lock(FLock);
    return int(std::count_if(FEntries.begin(), FEntries.end(), [](const Entry& e) { return e.isClass; }));
}

int TRemotableTypeRegistry::InfoCount() const {
    std::shared_lock lock(FLock);
    return int(std::count_if(FEntries.begin(), FEntries.end(), [](const Entry& e) { return !e.isClass; }));
}

int TRemotableTypeRegistry::ExternalPropCount() const {
    std::shared_lock lock(FLock);
    return FPropCount;
}

std::vector<TRemotableTypeRegistry::Entry> TRemotableTypeRegistry::Entries() const {
    std::shared_lock lock(FLock);
    // The entries are copied while the lock is held, so the caller gets a snapshot that later
    // registrations do not change.
    return {FEntries.begin(), FEntries.end()};
}

TRemotableTypeRegistry& RemClassRegistry() {
    static TRemotableTypeRegistry registry;
    return registry;
}

void RegisterCatalogue(const TXSCatalogue& catalogue, TRemotableTypeRegistry& registry) {
    using D = TXSCatalogue::Declaration;
    // A member can get up to three records, one per slot: an external name without the trailing
    // '_', an array item name, and a namespace option.
    auto memberNames = [&](const TXSType& t) {
        for (const TXSMember& m : t.members) {
            if (m.name.endsWith(QLatin1Char('_')))
                registry.RegisterExternalPropName(&t, m.name, bracketOption("ExtName", m.name.chopped(1)));
            if (m.type->kind == TXSKind::Array)
                registry.RegisterExternalPropName(&t, m.name, bracketOption("ArrayItemName", XmlTypeName(*m.type->item)));
            if (!m.nsOption.isEmpty())
                registry.RegisterExternalPropName(&t, m.name, bracketOption("Namespace", m.nsOption));
        }
    };
    for (const D& d : catalogue.Declarations()) {
        const TXSType& t = *d.type;
        // A nested type's classes and types keep the dotted server name as external name.
        const QString nestedExt = t.xmlName.contains(QLatin1Char('.')) ? t.xmlName : QString();
        switch (d.kind) {
        case D::Complex:
            // Complex types are registered under their catalogue name with xmlName as external
            // name, whereas Fault, Single and Header types below are registered under xmlName
            // itself.
            registry.RegisterXSClass(&t, t.ns, t.name, t.xmlName);
            memberNames(t);
            break;
        case D::Element:
            registry.RegisterXSClass(&t, t.ns, t.name, nestedExt);
            break;
        case D::Fault:
        case D::Single:
        case D::Header:
            registry.RegisterXSClass(&t, t.ns, t.xmlName);
            memberNames(t);
            break;
        case D::Info:
            registry.RegisterXSInfo(&t, t.ns, t.name, nestedExt);
            // Only enum values that carry external text get a record, keyed by the value name on
            // the enum type, which is how EnumText finds it.
            for (int i = 0; i < t.values.size(); ++i)
                if (!t.valueExternal[i].isEmpty())
                    registry.RegisterExternalPropName(&t, t.values[i], t.valueExternal[i]);
            break;
        }
    }
}

}  // namespace zv
