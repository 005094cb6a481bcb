// The remotable type registry: which XML type (namespace and name) each class,
// array, enumeration and alias stands for, and the external names of members
// and enumeration values. Filled once at start-up, then only read; the XML
// writer and reader (SoapXml.h) consult it for every element they handle.
#pragma once

#include "RemotableTypes.h"

#include <QHash>
#include <QString>

#include <deque>
#include <shared_mutex>
#include <vector>

namespace zv {

class TRemotableTypeRegistry {
public:
    struct Entry {
        const TXSType* type;
        QString ns;
        QString name;
        QString extName;
        bool isClass;  // RegisterXSClass rather than RegisterXSInfo

        // The XML type name: the external name, or the name where it is empty.
        const QString& XmlName() const { return extName.isEmpty() ? name : extName; }
    };

    // What RegisterExternalPropName stored for one member or enumeration value.
    struct ExternalProp {
        QString extName;       // [ExtName="..."] or a plain text (enumeration values)
        QString arrayItemName; // [ArrayItemName="..."]
        QString ns;            // [Namespace="..."]
    };

    // Scalar and multi-reference options are accepted for the runtime's signature
    // and have no effect: every class here is a non-scalar with default options.
    void RegisterXSClass(const TXSType* cls, const QString& ns, const QString& name, const QString& extName = {},
                         bool scalar = false);
    void RegisterXSInfo(const TXSType* info, const QString& ns, const QString& name, const QString& extName = {});
    // externalText: a plain name, or one option in brackets: [ExtName="X"],
    // [ArrayItemName="X"], [Namespace="uri"].
    void RegisterExternalPropName(const TXSType* type, const QString& internalName, const QString& externalText);

    // A type's first registration, or nullptr when it is not registered.
    const Entry* Find(const TXSType* type) const;
    // The first registration, in registration order, with this namespace and XML name.
    const TXSType* XmlToType(const QString& ns, const QString& xmlName) const;
    // The fault class registered with this namespace and XML name (only fault classes are considered).
    const TXSType* FaultClass(const QString& ns, const QString& xmlName) const;

    // The entry for a member (or value) on this type or the nearest ancestor that has one.
    const ExternalProp* FindExternalProp(const TXSType* type, const QString& internalName) const;
    QString MemberElementName(const TXSType& cls, const TXSMember& m) const;
    QString ArrayItemName(const TXSType& cls, const TXSMember& m) const;
    // The namespace a member element is qualified by.
    QString MemberNamespace(const TXSType& cls, const TXSMember& m) const;
    // An enumeration value's wire text; out-of-range ordinals raise std::out_of_range.
    QString EnumText(const TXSType& en, qint64 ordinal) const;
    // The ordinal of a wire text, or -1.
    int EnumOrdinal(const TXSType& en, QStringView text) const;

    // What the registry holds: classes, type informations, external-name options.
    int ClassCount() const;
    int InfoCount() const;
    int ExternalPropCount() const;
    std::vector<Entry> Entries() const;

private:
    void Add(const TXSType* type, const QString& ns, const QString& name, const QString& extName, bool isClass);

    mutable std::shared_mutex FLock;
    std::deque<Entry> FEntries;  // stable addresses: Find hands out pointers
    QHash<const TXSType*, size_t> FByType;
    QHash<QString, size_t> FByXml;  // ns + "\n" + XML name
    QHash<QString, const TXSType*> FFaults;
    QHash<const TXSType*, QHash<QString, ExternalProp>> FProps;
    int FPropCount = 0;
};

// The process's registry.
TRemotableTypeRegistry& RemClassRegistry();

// Registers every declaration of a catalogue, in its order: each class, then the
// external names of its own members (names ending in "_", array item names,
// namespace options); each array, enumeration and alias, then the external names
// of its values. Registering twice changes nothing.
void RegisterCatalogue(const TXSCatalogue& catalogue, TRemotableTypeRegistry& registry);

}  // namespace zv
