#include "LNetworkServiceTypes.h"

namespace zv::lnetwork {

QString DataContractNs(const QString& serverNamespace) {
    return QString::fromLatin1(kDataContractPrefix) + serverNamespace;
}

TXSNamespaces CatalogueNamespaces() {
    TXSNamespaces ns;
    ns.dataContractPrefix = QString::fromLatin1(kDataContractPrefix);
    ns.keys.insert(QStringLiteral(":ser"), QString::fromLatin1(kSerializationNs));
    ns.keys.insert(QStringLiteral(":arrays"), QString::fromLatin1(kSerializationArraysNs));
    ns.keys.insert(QStringLiteral(":service"), QString::fromLatin1(kServiceNs));
    return ns;
}

const TXSCatalogue& DataContractCatalogue() {
    // Never freed: the process's registry refers to these types until the end.
    static const TXSCatalogue* const catalogue = [] {
        auto* c = new TXSCatalogue(CatalogueNamespaces());
        for (const char* text : {kEntitiesAndAccessControl, kFieldsFoldersVideoIncidents,
                                 kLogCardsReactionsReportsScreensSecurity, kStorageTagsTimeTrackingPassesWorkplaces,
                                 kDriversExceptionsNotificationsSystem})
            c->Add(QString::fromUtf8(text));
        c->Resolve();
        return c;
    }();
    return *catalogue;
}

void RegisterDataContractTypes(TRemotableTypeRegistry& registry) { RegisterCatalogue(DataContractCatalogue(), registry); }

}  // namespace zv::lnetwork
