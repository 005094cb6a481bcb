/*
 * Builds the service's data-contract catalogue once per process from five catalogue texts and
 * resolves it. It then binds four class names to their typed classes. The result can be fed into a
 * type registry. The catalogue's namespace keys come from CatalogueNamespaces, and the catalogue
 * is built before any registry registration can happen.
 */
#include "LNetworkServiceTypes.h"

#include "LNetworkService.h"

namespace zv::lnetwork {

QString DataContractNs(const QString& serverNamespace) {
    // The prefix already ends in '/', so the server namespace is appended directly with no
    // separator added; passing an empty namespace gives back the bare prefix.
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
        // Resolve runs only after all five texts are in, and the typed-class bindings are made
        // after it.
        c->Resolve();
        // The classes the program reads by name are made as their typed classes.
        c->SetTypedClass<LNetInfo2>(QStringLiteral("LNetInfo2"));
        c->SetTypedClass<LServerInfo2>(QStringLiteral("LServerInfo2"));
        c->SetTypedClass<LDriverFullInfo2>(QStringLiteral("LDriverFullInfo2"));
        c->SetTypedClass<LResourcePropertyValue2>(QStringLiteral("LResourcePropertyValue2"));
        return c;
    }();
    return *catalogue;
}

// Registration uses the shared catalogue, so calling this for a second registry registers the same
// type objects there too.
void RegisterDataContractTypes(TRemotableTypeRegistry& registry) { RegisterCatalogue(DataContractCatalogue(), registry); }

}  // namespace zv::lnetwork
