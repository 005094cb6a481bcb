// The invokable registry: the service interfaces a proxy can call, with their
// operations in declaration order (an operation's position is its identity),
// their SOAP actions and invoke options, and the method and parameter entries
// that say how each operation travels on the wire.
#pragma once

#include "RemotableTypes.h"

#include <QHash>
#include <QString>
#include <QUuid>

#include <deque>
#include <shared_mutex>
#include <vector>

namespace zv {

enum TIntfInvokeOption : quint8 {
    ioDocument = 1,              // document style, parameters wrapped in an element named after the operation
    ioLiteral = 2,               // bare parameters (no interface here uses it)
    ioHasDefaultSOAPAction = 4,  // one action for all operations, "%operationName%" replaced
    ioHasAllSOAPActions = 8,     // one action per operation, from the action list
    ioSOAP12 = 16,               // SOAP 1.2 (no interface here uses it)
};

// XML options of a parameter, result or return element.
enum TParamOption : quint8 {
    poOptional = 1,  // may be absent (minOccurs 0)
    poNillable = 2,  // may carry xsi:nil
};

// One operation as the interface declares it.
struct TOperationDecl {
    struct Param {
        QString name;  // declared name; one ending in "_" travels without it
        const TXSType* type;
        // Marks of the signature that select an entry rule: "?" nillable, "^" in the
        // serialization namespace (a text holding a nullable GUID), "=" not nillable.
        QString marks;
    };
    QString name;
    std::vector<Param> params;
    const TXSType* result = nullptr;  // none: a procedure
    QString resultMarks;
    bool declared = false;            // parameters and result known (otherwise only name and position)
};

// A service interface: its identity and its operations in declaration order.
struct TInterfaceDecl {
    QString name;
    QUuid iid;
    std::vector<TOperationDecl> operations;

    int IndexOf(const QString& operation) const;
};

struct TMethodEntry {
    QString internalName;
    QString externalName;  // empty: the internal name
    QString returnName;
    quint8 returnOptions = 0;
};

struct TParamEntry {
    QString methodName;
    QString internalName;
    QString externalName;  // empty: the internal name
    QString ns;            // namespace of the parameter's XML type
    QString arrayItemName;
    quint8 options = 0;
};

class TInvokableRegistry {
public:
    struct Interface {
        const TInterfaceDecl* decl = nullptr;
        QString ns;
        QString encoding;
        QString actionList;     // "|action0|action1..."
        QString defaultAction;  // may hold "%operationName%"
        quint8 options = 0;
        std::vector<TMethodEntry> methods;
        std::vector<TParamEntry> params;

        // The SOAP action of the operation at this position.
        QString ActionOf(int operation) const;
        const TMethodEntry* Method(const QString& operation) const;
        const TParamEntry* Param(const QString& operation, const QString& internalName) const;
    };

    // A second registration of an interface leaves the first in place.
    void RegisterInterface(const TInterfaceDecl* decl, const QString& ns, const QString& encoding);
    void RegisterAllSOAPActions(const QUuid& iid, const QString& actionList);
    void RegisterDefaultSOAPAction(const QUuid& iid, const QString& action);
    void RegisterInvokeOptions(const QUuid& iid, quint8 options);
    void RegisterMethodInfo(const QUuid& iid, const TMethodEntry& entry);
    void RegisterParamInfo(const QUuid& iid, const TParamEntry& entry);

    // The registered interface, or nullptr.
    const Interface* Find(const QUuid& iid) const;

private:
    Interface* Mutable(const QUuid& iid);

    mutable std::shared_mutex FLock;
    std::deque<Interface> FInterfaces;
    QHash<QUuid, Interface*> FByIid;
};

// The process's registry.
TInvokableRegistry& InvRegistry();

class TRemotableTypeRegistry;

// The method and parameter entries the rules give a declared operation, its
// result's entry last. A type registered in serviceNs gets no namespace; a text
// marked "^" gets serializationNs.
void RegisterOperationEntries(TInvokableRegistry& registry, const QUuid& iid, const TOperationDecl& op,
                              const TRemotableTypeRegistry& types, const QString& serviceNs,
                              const QString& serializationNs);

}  // namespace zv
