// The data-contract model on a small catalogue of its own: registration rules,
// the lookups the runtime relies on, and the XML written and read for objects.
#include "RemotableRegistry.h"
#include "QtPrinters.h"
#include "SoapXml.h"

#include <gtest/gtest.h>

#include <QTimeZone>

using namespace zv;

namespace {

// The catalogue text every fixture loads. `@ns` sets the namespace of the declarations below it,
// and `Class | members` gives each member a type. The tests show what the marks do: `?` makes a
// member nillable, `!` makes it required, and `@ in:ser` writes it as an attribute in the `:ser`
// namespace. Types may be used before they are declared, as with `ArrayOfThing` in `Derived` and
// `Node` in itself. `fault` and `faulttype` come in opposite orders for the two faults, so the
// lookup test can tell which registration came first.
const char* const kTestCatalogue = R"(
@ns :ser
alias guid
alias FactoryType
xsdsingle duration
@ns :arrays
array ArrayOfguid of guid
@ns Test.Entities
Thing | Id guid, Flag Boolean
Base | Name_ TXSString?, Tone Color
Derived : Base | Count Integer, Things ArrayOfThing?, Ids ArrayOfguid?,
    When TXSDateTime?, Photo TByteSOAPArray?
Holder | Item Base?, Plain Base
Fixed | Number Int64!, Note TXSString?!
Nested.Inner | Value Double?
Exception | FactoryType FactoryType@ in:ser
Node | Label TXSString?, Next Node?
array ArrayOfThing
array ArrayOfNested.Inner
enum Color | Red Green_ Blue
fault FirstFault
faulttype FirstFault : Exception
faulttype LaterFault : Exception
fault LaterFault
@ns Other.Space
Far : Base | Extra TXSInteger?
)";

// The data-contract prefix joined with an `@ns` name gives the namespaces the tests expect, such
// as `urn:dc/Test.Entities`. The keys give the namespaces of the `:ser` and `:arrays`
// declarations.
TXSNamespaces testNamespaces() {
    TXSNamespaces ns;
    ns.dataContractPrefix = QStringLiteral("urn:dc/");
    ns.keys.insert(QStringLiteral(":ser"), QStringLiteral("urn:ser/"));
    ns.keys.insert(QStringLiteral(":arrays"), QStringLiteral("urn:ser/Arrays"));
    return ns;
}

// Each test gets its own catalogue and registry, so registrations made by one test never reach
// another.
class ModelTest : public ::testing::Test {
protected:
    // Resolve runs only after all the text is added, because declarations refer to types declared
    // further down. Registration then works from the resolved catalogue.
    ModelTest() : cat(testNamespaces()) {
        cat.Add(QString::fromUtf8(kTestCatalogue));
        cat.Resolve();
        RegisterCatalogue(cat, reg);
    }

    // Looks a class up by its catalogue name, reporting that name when the lookup fails.
    const TXSType& cls(const char* name) {
        const TXSType* t = cat.FindClass(QString::fromLatin1(name));
        EXPECT_NE(t, nullptr) << name;
        return *t;
    }

    // Writes only the object's content inside an `Obj` element of the entity namespace.
    // QXmlStreamWriter makes up the `n1`, `n2` prefixes the expected texts contain, in the order
    // the namespaces are first used.
    QString write(const TRemotable& obj, const char* element = "Obj") {
        QString out;
        QXmlStreamWriter w(&out);
        TXSWriter xw(w, reg);
        w.writeStartElement(QStringLiteral("urn:dc/Test.Entities"), QString::fromLatin1(element));
        xw.WriteObjectContent(obj);
        w.writeEndElement();
        return out;
    }

    // Moves to the root element before reading it as `type`. A parse error left on the stream
    // reader is raised as ESOAPConvertError, so callers see one kind of failure. The result is
    // null when the value holds no object.
    TRemotablePtr read(const TXSType& type, const QString& xml) {
        QXmlStreamReader r(xml);
        r.readNextStartElement();
        TXSReader xr(r, reg);
        TXSValue v = xr.ReadElement(type);
        if (r.hasError())
            throw ESOAPConvertError(r.errorString());
        auto* p = v.As<TRemotablePtr>();
        return p ? std::move(*p) : nullptr;
    }

    TXSCatalogue cat;
    TRemotableTypeRegistry reg;
};

// For each registered class, the rows give the namespace, name and external name it must carry. A
// dot in a catalogue name becomes an underscore in the class name, while the external name keeps
// the dot. `Far2` takes the namespace of `Other.Space`, where it was declared.
TEST_F(ModelTest, RegistrationFollowsTheClassKinds) {
    struct Row {
        const char* cls;
        const char* ns;
        const char* name;
        const char* ext;
    };
    const Row rows[] = {
        {"Thing2", "urn:dc/Test.Entities", "Thing2", "Thing"},
        {"Thing", "urn:dc/Test.Entities", "Thing", ""},
        {"Nested_Inner2", "urn:dc/Test.Entities", "Nested_Inner2", "Nested.Inner"},
        {"Nested_Inner", "urn:dc/Test.Entities", "Nested_Inner", "Nested.Inner"},
        {"FirstFault", "urn:dc/Test.Entities", "FirstFault", ""},
        {"FirstFault2", "urn:dc/Test.Entities", "FirstFault2", "FirstFault"},
        {"Far2", "urn:dc/Other.Space", "Far2", "Far"},
    };
    for (const Row& r : rows) {
        const auto* e = reg.Find(&cls(r.cls));
        ASSERT_NE(e, nullptr) << r.cls;
        EXPECT_EQ(e->ns, QString::fromLatin1(r.ns)) << r.cls;
        EXPECT_EQ(e->name, QString::fromLatin1(r.name)) << r.cls;
        EXPECT_EQ(e->extName, QString::fromLatin1(r.ext)) << r.cls;
        EXPECT_TRUE(e->isClass);
    }
    // Arrays are named like classes. `ArrayOfguid` and `duration` take the namespaces of the
    // `:arrays` and `:ser` keys they were declared under.
    const auto* arr = reg.Find(cat.FindType(QStringLiteral("ArrayOfNested_Inner")));
    ASSERT_NE(arr, nullptr);
    EXPECT_EQ(arr->name, QStringLiteral("ArrayOfNested_Inner"));
    EXPECT_EQ(arr->extName, QStringLiteral("ArrayOfNested.Inner"));
    EXPECT_EQ(reg.Find(cat.FindType(QStringLiteral("ArrayOfguid")))->ns, QStringLiteral("urn:ser/Arrays"));
    EXPECT_EQ(reg.Find(cat.FindType(QStringLiteral("duration")))->ns, QStringLiteral("urn:ser/"));
}

// One XML name can be registered for several classes, and the general lookup answers with the
// first of them: `Thing` gives `Thing2`.
TEST_F(ModelTest, XmlTypeLookupYieldsTheFirstRegistration) {
    const QString ns = QStringLiteral("urn:dc/Test.Entities");
    EXPECT_EQ(reg.XmlToType(ns, QStringLiteral("Thing")), &cls("Thing2"));
    EXPECT_EQ(reg.XmlToType(ns, QStringLiteral("Nested.Inner")), &cls("Nested_Inner2"));
    // The general lookup gives a fault class only where it was registered first...
    EXPECT_EQ(reg.XmlToType(ns, QStringLiteral("FirstFault")), &cls("FirstFault"));
    // `LaterFault`'s faulttype line comes before its fault line, so `LaterFault2` was registered
    // first and wins here.
    EXPECT_EQ(reg.XmlToType(ns, QStringLiteral("LaterFault")), &cls("LaterFault2"));
    // ...the fault lookup finds every fault class.
    EXPECT_EQ(reg.FaultClass(ns, QStringLiteral("LaterFault")), &cls("LaterFault"));
    // A name that was never registered gives null rather than a fallback class.
    EXPECT_EQ(reg.XmlToType(ns, QStringLiteral("Nothing")), nullptr);
}

// `Name_` is declared on `Base`, so its element name is found by walking up from `Derived`. The
// trailing underscore is dropped in the external name.
TEST_F(ModelTest, ExternalNamesAreFoundThroughTheClassChain) {
    const TXSType& derived = cls("Derived");  // element class of a subclass
    const TXSMember& name = *derived.allMembers[derived.MemberIndex(u"Name_")];
    const TXSMember& things = *derived.allMembers[derived.MemberIndex(u"Things")];
    EXPECT_EQ(reg.MemberElementName(derived, name), QStringLiteral("Name"));
    // Array items are named after the item type: `ArrayOfThing` gives `Thing` and `ArrayOfguid`
    // gives `guid`.
    EXPECT_EQ(reg.ArrayItemName(derived, things), QStringLiteral("Thing"));
    EXPECT_EQ(reg.ArrayItemName(derived, *derived.allMembers[derived.MemberIndex(u"Ids")]), QStringLiteral("guid"));
    const TXSType& color = *cat.FindType(QStringLiteral("Color"));
    // Ordinal 1 is `Green_`, written as `Green`. The ordinal lookup accepts only the written text,
    // so `Green_` gives -1.
    EXPECT_EQ(reg.EnumText(color, 1), QStringLiteral("Green"));
    EXPECT_EQ(reg.EnumOrdinal(color, u"Green"), 1);
    EXPECT_EQ(reg.EnumOrdinal(color, u"Green_"), -1);
}

// Registering again, whether the whole catalogue or one class under another namespace, adds no
// entry and no external property. The first namespace is kept.
TEST_F(ModelTest, RegisteringTwiceChangesNothing) {
    const auto before = reg.Entries().size();
    const int props = reg.ExternalPropCount();
    RegisterCatalogue(cat, reg);
    reg.RegisterXSClass(&cls("Thing2"), QStringLiteral("urn:elsewhere"), QStringLiteral("Other"));
    EXPECT_EQ(reg.Entries().size(), before);
    EXPECT_EQ(reg.ExternalPropCount(), props);
    EXPECT_EQ(reg.Find(&cls("Thing2"))->ns, QStringLiteral("urn:dc/Test.Entities"));
}

// A fresh object has no member specified, so even its non-nillable members are left out.
TEST_F(ModelTest, AFreshObjectWritesNoOptionalMember) {
    auto obj = cls("Derived2").Create();
    EXPECT_EQ(write(*obj), QStringLiteral("<n1:Obj xmlns:n1=\"urn:dc/Test.Entities\"/>"));
}

// Set marks a member as specified, so zero, an empty string and an empty array are all written.
// Members come out in class order, not Set order: `Base`'s Name and Tone first, then Count and
// Things, even though Count was set first. Tone 1 is written as `Green`.
TEST_F(ModelTest, SettingAMemberSendsItEvenWithAZeroValue) {
    auto obj = cls("Derived2").Create();
    obj->Set(u"Count", 0);
    obj->Set(u"Name_", QString());
    obj->Set(u"Tone", qint64(1));
    obj->Set(u"Things", TXSArray{});
    EXPECT_EQ(write(*obj), QStringLiteral("<n1:Obj xmlns:n1=\"urn:dc/Test.Entities\"><n1:Name></n1:Name>"
                                          "<n1:Tone>Green</n1:Tone><n1:Count>0</n1:Count><n1:Things/></n1:Obj>"));
}

// Tone belongs to `Base` and is written in the entity namespace. Extra belongs to `Far` and is
// written in `Other.Space`, which is declared on that element alone.
TEST_F(ModelTest, MembersGoInTheNamespaceOfTheirDeclaringClass) {
    auto far = cls("Far2").Create();
    far->Set(u"Tone", qint64(2));
    far->Set(u"Extra", 7);
    EXPECT_EQ(write(*far), QStringLiteral("<n1:Obj xmlns:n1=\"urn:dc/Test.Entities\"><n1:Tone>Blue</n1:Tone>"
                                          "<n2:Extra xmlns:n2=\"urn:dc/Other.Space\">7</n2:Extra></n1:Obj>"));
}

// Four objects, one for each write form: nil or omitted members, required members, an attribute
// member, and arrays of objects and of plain values.
TEST_F(ModelTest, NilRequiredAttributeAndArrayForms) {
    auto holder = cls("Holder2").Create();
    holder->Set(u"Item", TXSValue());  // specified, no object, nillable: a nil element
    holder->Set(u"Plain", TXSValue());  // specified, no object, not nillable: nothing
    auto fixed = cls("Fixed2").Create();  // required members go out unset
    auto ex = cls("Exception2").Create();
    ex->Set(u"FactoryType", QStringLiteral("F1"));
    auto derived = cls("Derived2").Create();
    TXSArray things;
    auto thing = cls("Thing2").Create();
    thing->Set(u"Flag", false);
    things.emplace_back(std::move(thing));
    derived->Set(u"Things", std::move(things));
    TXSArray ids;
    ids.emplace_back(QStringLiteral("a"));
    ids.emplace_back(QStringLiteral("b"));
    derived->Set(u"Ids", std::move(ids));

    // Item is nillable and specified without an object, so it is written as nil. Plain is not
    // nillable, so it is not written at all.
    EXPECT_EQ(write(*holder), QStringLiteral("<n1:Obj xmlns:n1=\"urn:dc/Test.Entities\"><n1:Item "
                                             "xmlns:n2=\"http://www.w3.org/2001/XMLSchema-instance\" "
                                             "n2:nil=\"true\"/></n1:Obj>"));
    // Required members are written even when unset: the Int64 as 0 and the nillable text as nil.
    EXPECT_EQ(write(*fixed), QStringLiteral("<n1:Obj xmlns:n1=\"urn:dc/Test.Entities\"><n1:Number>0</n1:Number>"
                                            "<n1:Note xmlns:n2=\"http://www.w3.org/2001/XMLSchema-instance\" "
                                            "n2:nil=\"true\"/></n1:Obj>"));
    // FactoryType is written as an attribute in `urn:ser/`, with no child element.
    EXPECT_EQ(write(*ex), QStringLiteral("<n1:Obj xmlns:n1=\"urn:dc/Test.Entities\" xmlns:n2=\"urn:ser/\" "
                                         "n2:FactoryType=\"F1\"/>"));
    // The object items take the entity namespace, and the unset Id of a Thing is left out. The
    // guid items take the `:arrays` namespace.
    EXPECT_EQ(write(*derived),
              QStringLiteral("<n1:Obj xmlns:n1=\"urn:dc/Test.Entities\"><n1:Things><n1:Thing><n1:Flag>false</n1:Flag>"
                             "</n1:Thing></n1:Things><n1:Ids xmlns:n2=\"urn:ser/Arrays\"><n2:guid>a</n2:guid>"
                             "<n2:guid>b</n2:guid></n1:Ids></n1:Obj>"));
}

// Count is 5, not 9: the unknown element is skipped together with its children. A nil member
// counts as specified with no value. A nil array item keeps its slot, so Things has 2 items. The
// 7-digit fraction is read to milliseconds (123), and Photo is read as base64.
TEST_F(ModelTest, ReadingSetsWhatIsPresentAndOnlyThat) {
    const QString xml = QStringLiteral(
        "<a:Obj xmlns:a=\"urn:dc/Test.Entities\" xmlns:i=\"http://www.w3.org/2001/XMLSchema-instance\">"
        "<a:Count>5</a:Count><a:Unknown><a:Count>9</a:Count></a:Unknown><a:Name i:nil=\"true\"/>"
        "<a:Things><a:Thing><a:Id>g-1</a:Id></a:Thing><a:Thing i:nil=\"true\"/></a:Things>"
        "<a:When>2022-04-18T12:30:05.1234567+03:00</a:When><a:Photo>AQID</a:Photo></a:Obj>");
    auto obj = read(cls("Derived2"), xml);
    ASSERT_TRUE(obj);
    EXPECT_EQ(*obj->Get(u"Count").As<qint64>(), 5);
    EXPECT_TRUE(obj->Specified(u"Name_"));
    EXPECT_TRUE(obj->Get(u"Name_").IsNone());
    EXPECT_FALSE(obj->Specified(u"Tone"));
    EXPECT_FALSE(obj->Specified(u"Ids"));
    const TXSArray& things = *obj->Get(u"Things").As<TXSArray>();
    ASSERT_EQ(things.size(), 2u);
    EXPECT_EQ(things[0].Object()->Get(u"Id").Text(), QStringLiteral("g-1"));
    EXPECT_FALSE(things[0].Object()->Specified(u"Flag"));
    EXPECT_TRUE(things[1].IsNone());
    const QDateTime when = *obj->Get(u"When").As<QDateTime>();
    EXPECT_EQ(when, QDateTime(QDate(2022, 4, 18), QTime(12, 30, 5, 123), QTimeZone(3 * 3600)));
    EXPECT_EQ(*obj->Get(u"Photo").As<QByteArray>(), QByteArray("\x01\x02\x03"));
}

// The `i:type` attribute names `Derived`, but the item is built as the declared class `Base2`.
// `Count` therefore has no member to land in.
TEST_F(ModelTest, AnObjectIsReadAsTheDeclaredClass) {
    const QString xml = QStringLiteral(
        "<a:Obj xmlns:a=\"urn:dc/Test.Entities\" xmlns:i=\"http://www.w3.org/2001/XMLSchema-instance\">"
        "<a:Item i:type=\"a:Derived\"><a:Name>n</a:Name><a:Count>3</a:Count></a:Item></a:Obj>");
    auto holder = read(cls("Holder2"), xml);
    const TRemotable* item = holder->Get(u"Item").Object();
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(&item->ClassType(), &cls("Base2"));
    EXPECT_EQ(item->Get(u"Name_").Text(), QStringLiteral("n"));
}

// Each of these must raise: text that is not a number, and 2147483648, one past the 32-bit maximum
// for an Integer. Also the declared enum name `Green_` instead of its text, a date that does not
// parse, and text that is not base64.
TEST_F(ModelTest, UnreadableValuesRaise) {
    const char* bad[] = {
        "<Obj><Count>x</Count></Obj>",        "<Obj><Count>2147483648</Count></Obj>",
        "<Obj><Tone>Green_</Tone></Obj>",     "<Obj><When>yesterday</When></Obj>",
        "<Obj><Photo>***</Photo></Obj>",
    };
    for (const char* xml : bad)
        EXPECT_THROW(read(cls("Derived2"), QString::fromLatin1(xml)), ESOAPConvertError) << xml;
}

// A chain of `depth` nodes, the last one labelled with `label`.
QString nodeChain(int depth, const QString& label = {}) {
    // The first level is `Obj` and the deeper ones are `Next`. For example, depth 2 gives
    // `<Obj><Next><Label>…</Label></Next></Obj>`.
    QString xml;
    for (int i = 0; i < depth; ++i)
        xml += i ? QStringLiteral("<Next>") : QStringLiteral("<Obj>");
    xml += QStringLiteral("<Label>") + label + QStringLiteral("</Label>");
    for (int i = depth - 1; i >= 0; --i)
        xml += i ? QStringLiteral("</Next>") : QStringLiteral("</Obj>");
    return xml;
}

TEST_F(ModelTest, ReadingStaysWithinItsLimits) {
    const QString twoThings = QStringLiteral("<Obj><Things><Thing/><Thing/></Things></Obj>");
    struct Case {
        const char* what;
        const char* cls;
        QString xml;
        TXSReadLimits limits;
        const char* refusal;  // none: read
    };
    const auto objects = [](qsizetype n) {
        TXSReadLimits l;
        l.maxObjects = n;
        return l;
    };
    const auto bytes = [](qsizetype n) {
        TXSReadLimits l;
        l.maxBytes = n;
        return l;
    };
    // Limits whose deadline has already passed, so any read must stop on its first check.
    TXSReadLimits past;
    past.deadline = std::chrono::steady_clock::now() - std::chrono::milliseconds(1);
    // The object count covers the root object, plus each of the two items and its object: 1 + 2 ×
    // 2 = 5. The last case shows that a skipped member's text is not charged to the memory limit.
    const Case cases[] = {
        // The object and each array item with its object.
        {"five objects within five", "Derived2", twoThings, objects(5), nullptr},
        {"five objects beyond four", "Derived2", twoThings, objects(4), "The value holds more than 4 objects"},
        {"nested as deep as allowed", "Node2", nodeChain(TXSReadLimits::kMaxDepth), {}, nullptr},
        {"nested one level deeper", "Node2", nodeChain(TXSReadLimits::kMaxDepth + 1), {},
         "The value nests deeper than 64 levels"},
        {"a text within the memory", "Node2", nodeChain(1, QString(1000, u'x')), bytes(10000), nullptr},
        {"a text beyond the memory", "Node2", nodeChain(1, QString(10000, u'x')), bytes(10000),
         "The value takes more than 10000 bytes to read"},
        {"an attribute beyond the memory", "Exception2",
         QStringLiteral("<E FactoryType=\"%1\"/>").arg(QString(10000, u'x')), bytes(10000),
         "The value takes more than 10000 bytes to read"},
        {"an unknown member beyond the memory is passed over", "Node2",
         QStringLiteral("<Obj><Other>%1</Other></Obj>").arg(QString(10000, u'x')), bytes(10000), nullptr},
    };
    // A case with no refusal must read an object without a parse error. Otherwise the exception's
    // message must equal the refusal exactly, and a read that succeeds where a refusal was
    // expected fails the null check.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QXmlStreamReader r(c.xml);
        ASSERT_TRUE(r.readNextStartElement());
        TXSReader xr(r, reg, c.limits);
        try {
            const TXSValue v = xr.ReadElement(cls(c.cls));
            EXPECT_FALSE(r.hasError()) << r.errorString().toStdString();
            EXPECT_EQ(c.refusal, nullptr);
            EXPECT_NE(v.Object(), nullptr);
        } catch (const ESOAPConvertError& e) {
            EXPECT_EQ(e.Message(), QString::fromLatin1(c.refusal ? c.refusal : ""));
        }
    }

    // Reading that runs past its deadline ends there, however small the value.
    QXmlStreamReader r(twoThings);
    r.readNextStartElement();
    // Running out of time raises ESOAPHTTPException of kind Timeout, not a conversion error.
    try {
        TXSReader(r, reg, past).ReadElement(cls("Derived2"));
        ADD_FAILURE() << "read after the deadline";
    } catch (const ESOAPHTTPException& e) {
        EXPECT_EQ(e.ErrorKind(), ESOAPHTTPException::Timeout);
    }
}

// The offset written is the time's own. Milliseconds always get three digits, and UTC is written
// as `Z`.
TEST_F(ModelTest, DateTimeTextCarriesTheOffsetOfItsOwnTime) {
    EXPECT_EQ(XSDateTimeText(QDateTime(QDate(2022, 4, 18), QTime(12, 30, 5, 250), QTimeZone(3 * 3600))),
              QStringLiteral("2022-04-18T12:30:05.250+03:00"));
    EXPECT_EQ(XSDateTimeText(QDateTime(QDate(2022, 1, 2), QTime(3, 4, 5), QTimeZone(-(4 * 3600 + 30 * 60)))),
              QStringLiteral("2022-01-02T03:04:05.000-04:30"));
    EXPECT_EQ(XSDateTimeText(QDateTime(QDate(2022, 1, 2), QTime(3, 4, 5), Qt::UTC)),
              QStringLiteral("2022-01-02T03:04:05.000Z"));
}

// Each text must fail with ECatalogueError. Add and Resolve share one block because the test does
// not fix which of the two steps finds the fault.
TEST(CatalogueText, FaultsInTheOwnDataAreReported) {
    const char* bad[] = {
        "Thing | Id guid",                          // before any namespace
        "@ns X\nThing | Id Missing",                // unknown type
        "@ns X\nThing | Id",                        // member without a type
        "@ns X\narray Things",                      // not an ArrayOf name
        "@ns :nowhere\n",                           // unknown namespace key
    };
    for (const char* text : bad) {
        TXSCatalogue c(testNamespaces());
        EXPECT_THROW(
            {
                c.Add(QString::fromLatin1(text));
                c.Resolve();
            },
            ECatalogueError)
            << text;
    }
}

}  // namespace
