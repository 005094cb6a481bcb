// Data-contract types of the ACS server's SOAP service, held as data.
//
// Every type that crosses the wire (a class, an array, an enumeration, a text
// alias or one of the runtime's built-in scalars) is one TXSType, built from a
// compact text table (TXSCatalogue). A data-contract object is one generic
// TRemotable holding a value and a "specified" flag per member; the few classes
// the program reads by name get typed C++ accessors on top (a subclass created
// through the type's factory). The XML form follows the registrations in
// TRemotableTypeRegistry (RemotableRegistry.h).
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <memory>
#include <stdexcept>
#include <variant>
#include <vector>

namespace zv {

class TRemotable;
struct TXSType;

// Member flags; the bit values are those of the runtime's property index.
enum TXSMemberFlag : quint8 {
    xsOptional = 1,     // may be absent: written only while its specified flag is set
    xsNillable = 4,     // may carry xsi:nil; a nil element leaves the member without an object
    xsAttribute = 16,   // an attribute of the type's element
    xsText = 32,        // the text content of the type's element
    xsReference = 128,  // qualified by the namespace of the member's own type
};

enum class TXSKind : quint8 { Builtin, Class, Array, Enum, Alias };

// What a class is registered as.
enum class TXSClassKind : quint8 {
    Complex,  // complex-type class (X2): holds the members
    Element,  // element class (X): derives from its complex-type class, adds nothing
    Fault,    // fault class: derives from ERemotableException
    Single,   // single class registered under its XML name
    Header,   // SOAP header class (derives from the runtime's TSOAPHeader)
    Simple,   // a built-in value class (TXSDateTime) whose value is the element's text
};

// The runtime's built-in value types and how a member of that type is held.
enum class TXSBuiltin : quint8 {
    None,
    String,      // text (QString); empty is empty
    XSString,    // object holding a text: QString, or none
    XSDateTime,  // object holding a date-time: QDateTime, or none
    XSBoolean,   // object holding a Boolean: bool, or none
    XSInteger,   // object holding an Integer: qint64, or none
    XSLong,      // object holding an Int64: qint64, or none
    XSDecimal,   // object holding a decimal: its text, or none
    Duration,    // object holding an XML duration: its text, or none
    XMLData,     // object holding raw XML: its text, or none
    ByteArray,   // base64Binary: QByteArray
    Boolean,
    Byte,
    SmallInt,
    Word,
    Integer,
    Cardinal,
    Int64,
    Double,
    DateTime,  // a plain date-time value (the text of a Simple class)
};

using TRemotablePtr = std::unique_ptr<TRemotable>;
struct TXSValue;
using TXSArray = std::vector<TXSValue>;

// One member value. Which alternative a member holds follows from its type:
// texts, GUIDs and aliases a QString; Booleans bool; every integer and an
// enumeration's ordinal qint64; Double double; byte arrays QByteArray;
// date-times QDateTime; objects TRemotablePtr; arrays TXSArray. An object
// member without an object (never set, or nil on the wire) holds monostate.
struct TXSValue {
    std::variant<std::monostate, bool, qint64, double, QString, QByteArray, QDateTime, TRemotablePtr, TXSArray> v;

    TXSValue() = default;
    TXSValue(bool b) : v(b) {}
    TXSValue(int i) : v(qint64(i)) {}
    TXSValue(qint64 i) : v(i) {}
    TXSValue(double d) : v(d) {}
    TXSValue(QString s) : v(std::move(s)) {}
    TXSValue(const char* s) : v(QString::fromUtf8(s)) {}
    TXSValue(QByteArray b) : v(std::move(b)) {}
    TXSValue(QDateTime t) : v(std::move(t)) {}
    TXSValue(TRemotablePtr o) : v(std::move(o)) {}
    TXSValue(TXSArray a) : v(std::move(a)) {}

    bool IsNone() const { return std::holds_alternative<std::monostate>(v); }
    template <class T>
    const T* As() const { return std::get_if<T>(&v); }
    template <class T>
    T* As() { return std::get_if<T>(&v); }
    // The text of a text-like value; empty for anything else.
    QString Text() const;
    // The held object, or nullptr.
    const TRemotable* Object() const;
    TRemotable* Object();
};

struct TXSMember {
    QString name;  // declared name; one ending in "_" travels without it
    const TXSType* type = nullptr;
    quint8 flags = 0;
    QString nsOption;  // a namespace the member is qualified by instead of its class's
    QString typeName;  // the type as the catalogue names it
    const TXSType* owner = nullptr;  // the class that declares the member

    bool Optional() const { return flags & xsOptional; }
    bool Nillable() const { return flags & xsNillable; }
};

struct TXSType {
    TXSKind kind = TXSKind::Builtin;
    QString name;     // the type's own name: class name, array/enumeration/alias name
    QString xmlName;  // the server's XML name (dotted for nested types)
    QString ns;       // namespace URI declared for the type
    TXSBuiltin builtin = TXSBuiltin::None;

    // classes
    TXSClassKind classKind = TXSClassKind::Complex;
    const TXSType* base = nullptr;  // nearest ancestor class, or none (the remotable base)
    QString baseName;
    std::vector<TXSMember> members;                // own members, in declaration order
    std::vector<const TXSMember*> allMembers;      // the base's first
    std::function<TRemotablePtr(const TXSType&)> factory;  // a typed subclass, when there is one

    // arrays
    const TXSType* item = nullptr;
    QString itemName;

    // enumerations: declared value names and, where one is given, the wire text
    QStringList values;
    QStringList valueExternal;

    bool IsClass() const { return kind == TXSKind::Class; }
    // True when this class is cls or derives from it.
    bool InheritsFrom(const TXSType* cls) const;
    // A member by declared name, own or inherited; its index in allMembers or -1.
    int MemberIndex(QStringView memberName) const;
    // A new zeroed object of this class.
    TRemotablePtr Create() const;
    // The value a member of this type holds before anything is stored.
    TXSValue ZeroValue() const;
    // True when a member of this type holds an object (or none).
    bool HoldsObject() const;
};

// The XML Schema name of a value type: the XML name of a class, enumeration or
// alias, the built-in schema type of a runtime value type ("int", "unsignedShort").
QString XmlTypeName(const TXSType& type);

// A data-contract object: one value and one specified flag per member.
class TRemotable {
public:
    explicit TRemotable(const TXSType& cls);
    virtual ~TRemotable() = default;
    TRemotable(const TRemotable&) = delete;
    TRemotable& operator=(const TRemotable&) = delete;

    const TXSType& ClassType() const { return *FClass; }

    // Reading a member returns its value; writing an optional member stores the
    // value and sets its specified flag; a required member is always written.
    const TXSValue& Get(int index) const { return FSlots[index].value; }
    bool Specified(int index) const;
    void Set(int index, TXSValue value);

    // The same by declared member name; an unknown name raises std::out_of_range.
    const TXSValue& Get(QStringView memberName) const { return Get(IndexOf(memberName)); }
    bool Specified(QStringView memberName) const { return Specified(IndexOf(memberName)); }
    void Set(QStringView memberName, TXSValue value) { Set(IndexOf(memberName), std::move(value)); }
    // The object an object member holds (owned by this object), or nullptr.
    TRemotable* Child(QStringView memberName) const;

protected:
    int IndexOf(QStringView memberName) const;
    // The text held by an object-like text member, or nullptr when it has no object.
    const QString* TextOrNone(QStringView memberName) const;

private:
    struct Slot {
        TXSValue value;
        bool specified = false;
    };
    const TXSType* FClass;
    std::vector<Slot> FSlots;
};

// Raised for a catalogue text that cannot be read (a fault of the program's own data).
class ECatalogueError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Namespaces the catalogue text names by key instead of by a server namespace.
struct TXSNamespaces {
    QString dataContractPrefix;  // the data-contract scheme's fixed prefix
    QHash<QString, QString> keys;  // ":ser" -> URI, ...
    QString Resolve(const QString& nsText) const;
};

// The type descriptions built from catalogue text, in declaration order.
//
// Text format, one declaration per line (a line starting with blanks continues
// the previous one):
//   @ns Server.Namespace | @ns :key            namespace of the following lines
//   X[=ClassName][ : Base] [| members]          complex type X: class X2 (or ClassName) and element class X
//   single X[ : Base] [| members]               single class
//   header X [| members]                        SOAP header class
//   faulttype X : Base                          complex type of a fault name (no element class)
//   fault X                                     fault class X
//   array ArrayOfX [of Item]                    array type (items: X unless given)
//   enum E | v1 v2 v3=wire                      enumeration
//   alias A                                     text alias
//   xsdsingle duration                          the duration class, registered by type information
// Members are "name Type" separated by ", ", the type followed by flag marks:
// ? nillable, ! required, @ attribute, & reference, $ text; "in:key" gives a
// namespace option. A member is optional unless marked required; a
// nested type's dots become underscores in its class names.
class TXSCatalogue {
public:
    // What a declaration line asks the registry for, in order.
    struct Declaration {
        enum Kind { Complex, Element, Fault, Single, Header, Info } kind;
        const TXSType* type;
    };

    explicit TXSCatalogue(TXSNamespaces namespaces);
    TXSCatalogue(const TXSCatalogue&) = delete;
    TXSCatalogue& operator=(const TXSCatalogue&) = delete;

    // Adds the declarations of one text; references between texts are resolved by Resolve().
    void Add(QStringView text);
    // Resolves every type reference; unknown names raise ECatalogueError.
    void Resolve();
    // A typed subclass for the class named className (call before objects are created).
    void SetFactory(const QString& className, std::function<TRemotablePtr(const TXSType&)> factory);
    // Objects of className are made as the C++ class T (a TRemotable with typed accessors).
    template <class T>
    void SetTypedClass(const QString& className) {
        SetFactory(className, [](const TXSType& cls) -> TRemotablePtr { return std::make_unique<T>(cls); });
    }

    const std::vector<Declaration>& Declarations() const { return FDecls; }
    const TXSType* FindClass(const QString& className) const;  // by class name (X2, X, fault X)
    const TXSType* FindType(const QString& typeName) const;    // by declared type name (members' notation)
    const TXSNamespaces& Namespaces() const { return FNs; }

    static const TXSType* Builtin(TXSBuiltin b);
    // A runtime value type by the name the catalogue text uses ("TXSString", "Int64"), or nullptr.
    static const TXSType* BuiltinNamed(const QString& name);

private:
    TXSType& NewType(TXSKind kind, const QString& name, const QString& xmlName);
    void AddLine(const QString& line);
    void ParseMembers(TXSType& t, const QString& text);
    const TXSType* Lookup(const QString& typeName, const QString& context) const;

    TXSNamespaces FNs;
    QString FCurrentNs;
    std::deque<TXSType> FTypes;
    std::vector<Declaration> FDecls;
    QHash<QString, const TXSType*> FByClass;
    QHash<QString, const TXSType*> FByTypeName;
    bool FResolved = false;
};

}  // namespace zv
