// The data-contract types of the ACS server's service "LNetworkService": their
// namespaces, their catalogue text (one file per group of server namespaces) and
// the catalogue built from it.
#pragma once

#include "RemotableRegistry.h"
#include "RemotableTypes.h"

namespace zv::lnetwork {

// The service's own target namespace: the interfaces, their SOAP actions and
// the one type the server declares there.
inline constexpr char kServiceNs[] = "http://www.kelvora.example";
// The namespace tooling gives a contract that declares none.
inline constexpr char kPlaceholderNs[] = "http://tempuri.org/";
// The data-contract serializer's namespaces.
inline constexpr char kDataContractPrefix[] = "http://schemas.datacontract.org/2004/07/";
inline constexpr char kSerializationNs[] = "http://schemas.microsoft.com/2003/10/Serialization/";
inline constexpr char kSerializationArraysNs[] = "http://schemas.microsoft.com/2003/10/Serialization/Arrays";

// The data-contract namespace of a server namespace ("Brallex.Kelvora.DAL.Entities.Entity").
QString DataContractNs(const QString& serverNamespace);

extern const char* const kEntitiesAndAccessControl;
extern const char* const kFieldsFoldersVideoIncidents;
extern const char* const kLogCardsReactionsReportsScreensSecurity;
extern const char* const kStorageTagsTimeTrackingPassesWorkplaces;
extern const char* const kDriversExceptionsNotificationsSystem;

// The namespace keys the catalogue text uses (":ser", ":arrays", ":service").
TXSNamespaces CatalogueNamespaces();

// Every data-contract type of the service, built once on first use.
const TXSCatalogue& DataContractCatalogue();

// Registers the catalogue's types in the registry, in catalogue order.
void RegisterDataContractTypes(TRemotableTypeRegistry& registry);

}  // namespace zv::lnetwork
