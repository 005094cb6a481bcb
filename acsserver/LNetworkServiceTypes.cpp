#include "LNetworkServiceTypes.h"

#include "LNetworkService.h"

namespace zv::lnetwork {

namespace {

template <class T>
TRemotablePtr typed(const TXSType& cls) {
    return std::make_unique<T>(cls);
}

}  // namespace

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
        // The classes the program reads by name are made as their typed classes.
        c->SetFactory(QStringLiteral("LNetInfo2"), typed<LNetInfo2>);
        c->SetFactory(QStringLiteral("LServerInfo2"), typed<LServerInfo2>);
        c->SetFactory(QStringLiteral("LDriverFullInfo2"), typed<LDriverFullInfo2>);
        c->SetFactory(QStringLiteral("LResourcePropertyValue2"), typed<LResourcePropertyValue2>);
        return c;
    }();
    return *catalogue;
}

void RegisterDataContractTypes(TRemotableTypeRegistry& registry) { RegisterCatalogue(DataContractCatalogue(), registry); }

}  // namespace zv::lnetwork
