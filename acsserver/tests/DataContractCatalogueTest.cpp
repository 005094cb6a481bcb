// The service's data-contract catalogue: the numbers of its kinds of types and
// members, a table of registrations, the lookups the client relies on, and that
// every member type is registered.
#include "LNetworkServiceTypes.h"
#include "QtPrinters.h"
#include "SoapXml.h"

#include <gtest/gtest.h>

#include <QSet>

using namespace zv;
using namespace zv::lnetwork;

namespace {

using D = TXSCatalogue::Declaration;

class CatalogueTest : public ::testing::Test {
protected:
    // The registry is built once for the whole suite and shared by every test, so no test may add
    // to it; the counts in RegistryCalls hold only if RegisterDataContractTypes runs once on a
    // fresh registry.
    static void SetUpTestSuite() {
        registry = new TRemotableTypeRegistry;
        RegisterDataContractTypes(*registry);
    }
    static void TearDownTestSuite() { delete registry; }

    // cls and type look names up in the catalogue's declarations, not in the registry, so a row in
    // the tables below tests the declaration and its registration separately.
    static const TXSCatalogue& cat() { return DataContractCatalogue(); }
    // A name the catalogue lacks throws std::invalid_argument carrying that name, which the test
    // framework reports as a failure, instead of dereferencing a null pointer.
    static const TXSType& cls(const char* name) {
        const TXSType* t = cat().FindClass(QString::fromLatin1(name));
        if (!t)
            throw std::invalid_argument(name);
        return *t;
    }
    // Same as cls, but through FindType, which the tests use for arrays, enumerations and types
    // such as guid and duration.
    static const TXSType& type(const char* name) {
        const TXSType* t = cat().FindType(QString::fromLatin1(name));
        if (!t)
            throw std::invalid_argument(name);
        return *t;
    }
    template <class Pred>
    static int countDecls(Pred pred) {
        int n = 0;
        for (const D& d : cat().Declarations())
            n += pred(d) ? 1 : 0;
        return n;
    }
    // Walks each class declaration's own members list, not allMembers, so a member declared in a
    // base class is counted at that base only.
    template <class Pred>
    static int countMembers(Pred pred) {
        int n = 0;
        for (const D& d : cat().Declarations())
            if (d.type->IsClass())
                for (const TXSMember& m : d.type->members)
                    n += pred(m) ? 1 : 0;
        return n;
    }

    static TRemotableTypeRegistry* registry;
};

// Null until SetUpTestSuite runs.
TRemotableTypeRegistry* CatalogueTest::registry = nullptr;

// True when a member holds an object directly or is an array whose items hold objects; an array of
// arrays is looked into only one level deep.
bool ownsObjects(const TXSType& t) {
    for (const TXSMember& m : t.members) {
        if (m.type->HoldsObject())
            return true;
        if (m.type->kind == TXSKind::Array && m.type->item->HoldsObject())
            return true;
    }
    return false;
}

// The counts are of catalogue declarations; Complex holds one per Element plus the 17 complex
// types behind the Fault declarations, so 364 in all.
TEST_F(CatalogueTest, KindsOfTypes) {
    auto kind = [](D::Kind k) { return [k](const D& d) { return d.kind == k; }; };
    auto info = [](TXSKind k) { return [k](const D& d) { return d.kind == D::Info && d.type->kind == k; }; };
    EXPECT_EQ(countDecls(kind(D::Element)), 347);
    EXPECT_EQ(countDecls(kind(D::Complex)), 347 + 17);  // with the complex types of the fault names
    EXPECT_EQ(countDecls(kind(D::Fault)), 17);
    // Single declarations and Builtin info declarations together number five.
    EXPECT_EQ(countDecls(kind(D::Single)) + countDecls(info(TXSKind::Builtin)), 5);  // duration among them
    EXPECT_EQ(countDecls(info(TXSKind::Array)), 191);
    EXPECT_EQ(countDecls(info(TXSKind::Enum)), 90);
    EXPECT_EQ(countDecls(info(TXSKind::Alias)), 8);
    // Of the 364 complex declarations, those with a base class.
    EXPECT_EQ(countDecls([](const D& d) { return d.kind == D::Complex && d.type->base; }), 145);
    // Fault declarations are left out, so the count covers element and complex declarations and
    // the infos.
    EXPECT_EQ(countDecls([](const D& d) { return d.kind != D::Fault && d.type->IsClass() && ownsObjects(*d.type); }),
              262);

    // The set drops duplicates, so the 59 counts distinct namespaces under kDataContractPrefix,
    // not the types in them.
    QSet<QString> namespaces;
    for (const D& d : cat().Declarations())
        if (d.type->ns.startsWith(QLatin1String(kDataContractPrefix)))
            namespaces.insert(d.type->ns);
    EXPECT_EQ(namespaces.size(), 59);
}

TEST_F(CatalogueTest, KindsOfMembers) {
    // The exact-flag counts below agree with these totals: 882 + 587 + 18 = 1487 optional, and 882
    // + 9 = 891 nillable.
    EXPECT_EQ(countMembers([](const TXSMember& m) { return m.Optional(); }), 1487);
    EXPECT_EQ(countMembers([](const TXSMember& m) { return m.Nillable(); }), 891);
    EXPECT_EQ(countMembers([](const TXSMember& m) { return m.flags == (xsOptional | xsNillable); }), 882);
    EXPECT_EQ(countMembers([](const TXSMember& m) { return m.flags == xsOptional; }), 587);
    EXPECT_EQ(countMembers([](const TXSMember& m) { return m.flags == (xsOptional | xsAttribute); }), 18);
    EXPECT_EQ(countMembers([](const TXSMember& m) { return m.flags == xsNillable; }), 9);
    EXPECT_EQ(countMembers([](const TXSMember& m) { return m.flags == 0; }), 8);
    EXPECT_EQ(countMembers([](const TXSMember& m) { return m.flags == xsReference; }), 1);
    // Names ending in an underscore; LookupsTheClientReliesOn shows Name_ written as the element
    // Name.
    EXPECT_EQ(countMembers([](const TXSMember& m) { return m.name.endsWith(QLatin1Char('_')); }), 76);
    EXPECT_EQ(countMembers([](const TXSMember& m) { return m.type->kind == TXSKind::Array; }), 136);
    EXPECT_EQ(countMembers([](const TXSMember& m) { return m.type->builtin == TXSBuiltin::XSString; }), 434);
    EXPECT_EQ(countMembers([](const TXSMember& m) { return m.type->builtin == TXSBuiltin::XSDateTime; }), 70);
    EXPECT_EQ(countMembers([](const TXSMember& m) {
                  return m.type->builtin == TXSBuiltin::XSDateTime && m.Nillable();
              }),
              40);
    EXPECT_EQ(countMembers([](const TXSMember& m) { return m.typeName == QLatin1String("guid") && m.Nillable(); }),
              92);
}

TEST_F(CatalogueTest, RegistryCalls) {
    EXPECT_EQ(registry->ClassCount(), 732);
    EXPECT_EQ(registry->InfoCount(), 290);
    EXPECT_EQ(registry->ExternalPropCount(), 232);
}

// ext is the registration's extName, empty when there is none; a C++ name with an underscore can
// carry a dotted extName, as GetControllerConfigurationsResult_Config has
// GetControllerConfigurationsResult.Config.
TEST_F(CatalogueTest, TableOfRegistrations) {
    struct Row {
        const TXSType* type;
        QString ns, name, ext;
    };
    const QString entity = DataContractNs(QStringLiteral("Brallex.Kelvora.DAL.Entities.Entity"));
    const QString employees = DataContractNs(QStringLiteral("Brallex.Kelvora.DAL.Entities.Entity.ACS.Employees"));
    const QString can = DataContractNs(QStringLiteral("Brallex.Kelvora.DAL.Entities.Driver.CanDriversViaUsbConverter"));
    const QString system = DataContractNs(QStringLiteral("System"));
    const QString ser = QString::fromLatin1(kSerializationNs);
    const QString arrays = QString::fromLatin1(kSerializationArraysNs);
    const Row rows[] = {
        {&cls("LNetInfo2"), entity, "LNetInfo2", "LNetInfo"},
        {&cls("LNetInfo"), entity, "LNetInfo", ""},
        {&cls("EmployeesInfoData3"), employees, "EmployeesInfoData3", "EmployeesInfoData"},
        {&cls("EmployeesInfoData"), employees, "EmployeesInfoData", ""},
        {&cls("EmployeesInfoData22"), employees, "EmployeesInfoData22", "EmployeesInfoData2"},
        {&cls("EmployeesInfoData2"), employees, "EmployeesInfoData2", ""},
        {&cls("GetControllerConfigurationsResult_Config2"), can, "GetControllerConfigurationsResult_Config2",
         "GetControllerConfigurationsResult.Config"},
        {&cls("GetControllerConfigurationsResult_Config"), can, "GetControllerConfigurationsResult_Config",
         "GetControllerConfigurationsResult.Config"},
        {&type("ArrayOfGetControllerConfigurationsResult_Config"), can,
         "ArrayOfGetControllerConfigurationsResult_Config", "ArrayOfGetControllerConfigurationsResult.Config"},
        {&type("CanConverterAddress_TagEnum"), can, "CanConverterAddress_TagEnum", "CanConverterAddress.TagEnum"},
        {&type("ArrayOfLNetInfo"), entity, "ArrayOfLNetInfo", ""},
        {&type("ArrayOfguid"), arrays, "ArrayOfguid", ""},
        {&type("ArrayOfArrayOfKeyValueOfstringstring"), arrays, "ArrayOfArrayOfKeyValueOfstringstring", ""},
        {&cls("KeyValueOfstringstring"), arrays, "KeyValueOfstringstring", ""},
        {&type("guid"), ser, "guid", ""},
        {&type("FactoryType"), ser, "FactoryType", ""},
        {&type("duration"), ser, "duration", ""},
        {&cls("GeEmployeesViewResult"), QString::fromLatin1(kServiceNs), "GeEmployeesViewResult", ""},
        {&cls("Exception2"), system, "Exception2", "Exception"},
        {&cls("ArgumentException"), system, "ArgumentException", ""},
        {&cls("ArgumentException2"), system, "ArgumentException2", "ArgumentException"},
        {&type("ProcessingData"), DataContractNs(QStringLiteral("Brallex.Kelvora.DAL.Entities.Driver")),
         "ProcessingData", ""},
        {&type("SqlDbType"), DataContractNs(QStringLiteral("System.Data")), "SqlDbType", ""},
    };
    // ASSERT_NE ends the test at the first unregistered type, because e is dereferenced on the
    // next lines.
    for (const Row& r : rows) {
        const auto* e = registry->Find(r.type);
        ASSERT_NE(e, nullptr) << r.type->name.toStdString();
        EXPECT_EQ(e->ns, r.ns) << r.type->name.toStdString();
        EXPECT_EQ(e->name, r.name);
        EXPECT_EQ(e->extName, r.ext) << r.type->name.toStdString();
    }
    // Bases are compared as pointers, so each class must be one TXSType object shared by every
    // declaration that names it.
    EXPECT_EQ(cls("SocketException2").base, &cls("Win32Exception2"));
    EXPECT_EQ(cls("Win32Exception2").base, &cls("ExternalException2"));
    EXPECT_EQ(cls("AcsAccessLevelSaveData2").base, &cls("AcsAccessLevelSlimBase2"));
    EXPECT_EQ(cls("AcsAccessLevelSaveData").base, &cls("AcsAccessLevelSaveData2"));
    EXPECT_EQ(type("ArrayOfArrayOfKeyValueOfstringstring").item, &cls("KeyValueOfstringstring"));
}

// XmlToType gives the class the client builds for an XML name: LServerInfo in the entity namespace
// yields LServerInfo2.
TEST_F(CatalogueTest, LookupsTheClientReliesOn) {
    const QString entity = DataContractNs(QStringLiteral("Brallex.Kelvora.DAL.Entities.Entity"));
    EXPECT_EQ(registry->XmlToType(entity, QStringLiteral("LServerInfo")), &cls("LServerInfo2"));
    // Three fault classes are registered before their complex types, the others after.
    const QString system = DataContractNs(QStringLiteral("System"));
    EXPECT_EQ(registry->XmlToType(system, QStringLiteral("OperationCanceledException")),
              &cls("OperationCanceledException"));
    EXPECT_EQ(registry->XmlToType(DataContractNs(QStringLiteral("System.Net")), QStringLiteral("WebException")),
              &cls("WebException"));
    // For ArgumentException the two lookups differ: XmlToType yields ArgumentException2, while
    // FaultClass yields ArgumentException.
    EXPECT_EQ(registry->XmlToType(system, QStringLiteral("ArgumentException")), &cls("ArgumentException2"));
    EXPECT_EQ(registry->FaultClass(system, QStringLiteral("ArgumentException")), &cls("ArgumentException"));

    const TXSType& driver = cls("LDriverFullInfo2");
    // Indexes allMembers with MemberIndex without checking that the name exists.
    auto member = [](const TXSType& t, const char* name) -> const TXSMember& {
        return *t.allMembers[t.MemberIndex(QString::fromLatin1(name))];
    };
    EXPECT_EQ(registry->MemberElementName(cls("LDriverFullInfo"), member(driver, "Name_")), QStringLiteral("Name"));
    // The item element is named after the item type (LResourcePropertyValue, guid), and for a
    // class with an extName after that dotted name.
    EXPECT_EQ(registry->ArrayItemName(driver, member(driver, "Properties")), QStringLiteral("LResourcePropertyValue"));
    EXPECT_EQ(registry->ArrayItemName(driver, member(driver, "FilterTagIds")), QStringLiteral("guid"));
    const TXSType& configs = cls("GetControllerConfigurationsResult2");
    EXPECT_EQ(registry->ArrayItemName(configs, member(configs, "Configurations")),
              QStringLiteral("GetControllerConfigurationsResult.Config"));
    const TXSType& ip = cls("IPAddress2");
    EXPECT_EQ(registry->ArrayItemName(ip, member(ip, "m_Numbers")), QStringLiteral("unsignedShort"));
    // FactoryType, declared in Exception2, is written in the serialization namespace even inside
    // SocketException2, not in the System namespace.
    EXPECT_EQ(registry->MemberNamespace(cls("SocketException2"), member(cls("Exception2"), "FactoryType")),
              QString::fromLatin1(kSerializationNs));
    // EnumText and EnumOrdinal map both ways between ordinal and text: FieldType 0 is String and
    // Integer is 1.
    EXPECT_EQ(registry->EnumText(type("FieldType"), 0), QStringLiteral("String"));
    EXPECT_EQ(registry->EnumOrdinal(type("FieldType"), u"Integer"), 1);
    EXPECT_EQ(registry->EnumText(type("AccessPointSortType"), 2), QStringLiteral("Type"));
}

// Built-in types need no registration except duration, which the table shows registered in the
// serialization namespace; array members are also checked through their item type.
TEST_F(CatalogueTest, EveryMemberTypeIsRegisteredOrBuiltIn) {
    auto registered = [](const TXSType* t) {
        return (t->kind == TXSKind::Builtin && t->builtin != TXSBuiltin::Duration) || registry->Find(t);
    };
    for (const D& d : cat().Declarations()) {
        for (const TXSMember& m : d.type->members) {
            EXPECT_TRUE(registered(m.type)) << d.type->name.toStdString() << "." << m.name.toStdString();
            if (m.type->item)
                EXPECT_TRUE(registered(m.type->item)) << m.type->name.toStdString();
        }
    }
}

// std::sort on QString compares UTF-16 code units, so declaration order must follow that ordinal
// order (every capital before any lowercase letter), not a case-blind one.
TEST_F(CatalogueTest, MembersAreInTheOrdinalOrderOfTheirXmlNames) {
    for (const D& d : cat().Declarations()) {
        QStringList names;
        for (const TXSMember& m : d.type->members)
            names << registry->MemberElementName(*d.type, m);
        QStringList sorted = names;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(names, sorted) << d.type->name.toStdString();
    }
}

// LogMsgSubType has 261 values, so ordinal 260 checks that a value above 255 survives writing and
// reading intact.
TEST_F(CatalogueTest, AnEnumerationOfMoreThan256ValuesRoundTrips) {
    const TXSType& subType = type("LogMsgSubType");
    ASSERT_EQ(subType.values.size(), 261);
    auto info = cls("LogMessageSubtypeSlimInfo2").Create();
    info->Set(u"LogMessageSubtype", qint64(260));
    QString xml;
    QXmlStreamWriter w(&xml);
    // infoType is taken on its own line because the next call moves info into the value, and C++
    // leaves the order of argument evaluation unspecified.
    const TXSType& infoType = info->ClassType();
    TXSWriter(w, *registry).WriteElement(QStringLiteral("urn:t"), QStringLiteral("I"), infoType,
                                         TXSValue(std::move(info)), false);
    // The enumeration is written as the text of value 260, seen here between the element's tags.
    EXPECT_TRUE(xml.contains(QStringLiteral(">") + subType.values[260] + QStringLiteral("<"))) << xml.toStdString();
    QXmlStreamReader r(xml);
    // ReadElement requires the reader to stand on the value's start element, so the first start
    // element is read before the call.
    r.readNextStartElement();
    // The object is read as the declared class passed here, whatever the written element says.
    TXSValue back = TXSReader(r, *registry).ReadElement(cls("LogMessageSubtypeSlimInfo2"));
    EXPECT_EQ(*back.Object()->Get(u"LogMessageSubtype").As<qint64>(), 260);
}

}  // namespace
