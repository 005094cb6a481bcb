/*
 * Turns catalogue text into type descriptions and gives generic objects their per-member storage.
 * Add splits each text into logical lines, and AddLine dispatches each line by its first word.
 * Each declaration becomes a TXSType in a deque, indexed by class name and by type name, and one
 * Declaration per registration is appended in text order. Resolve then links base, item and member
 * type names through those indexes or the built-in table, and fills each class's allMembers with
 * the base's members first. A TRemotable sizes its slots from allMembers, so every Add comes
 * before Resolve, and Resolve comes before objects are created.
 */
#include "RemotableTypes.h"

#include <QRegularExpression>

#include <array>

namespace zv {

namespace {

struct BuiltinName {
    const char* name;
    TXSBuiltin builtin;
};

// The runtime's value types by the names the catalogue uses for them.
constexpr std::array kBuiltinNames{
    BuiltinName{"string", TXSBuiltin::String},        BuiltinName{"TXSString", TXSBuiltin::XSString},
    BuiltinName{"TXSDateTime", TXSBuiltin::XSDateTime}, BuiltinName{"TXSBoolean", TXSBuiltin::XSBoolean},
    BuiltinName{"TXSInteger", TXSBuiltin::XSInteger}, BuiltinName{"TXSLong", TXSBuiltin::XSLong},
    BuiltinName{"TXSDecimal", TXSBuiltin::XSDecimal}, BuiltinName{"TXMLData", TXSBuiltin::XMLData},
    BuiltinName{"TByteSOAPArray", TXSBuiltin::ByteArray}, BuiltinName{"Boolean", TXSBuiltin::Boolean},
    BuiltinName{"Byte", TXSBuiltin::Byte},            BuiltinName{"SmallInt", TXSBuiltin::SmallInt},
    BuiltinName{"Word", TXSBuiltin::Word},            BuiltinName{"Integer", TXSBuiltin::Integer},
    BuiltinName{"Cardinal", TXSBuiltin::Cardinal},    BuiltinName{"Int64", TXSBuiltin::Int64},
    BuiltinName{"Double", TXSBuiltin::Double},        BuiltinName{"dateTime", TXSBuiltin::DateTime},
};

// The built-in value types as type descriptions, made once.
const std::vector<TXSType>& builtinTypes() {
    // Built once on first use by the static initializer and never changed afterwards, so the
    // pointers that Builtin and BuiltinNamed return stay valid for the whole process. Duration and
    // None have no entry here; duration types come only from xsdsingle lines.
    static const std::vector<TXSType> types = [] {
        std::vector<TXSType> v;
        for (const auto& b : kBuiltinNames) {
            TXSType t;
            t.kind = TXSKind::Builtin;
            t.name = t.xmlName = QString::fromLatin1(b.name);
            t.builtin = b.builtin;
            v.push_back(std::move(t));
        }
        return v;
    }();
    return types;
}

// The date-time wrapper as a base class: a class derived from it holds one
// date-time written as its element's text (the WS-Security time stamps).
const TXSType& dateTimeBaseClass() {
    // The type sits inside a static object that is built in place and never copied. The member's
    // owner pointer and the allMembers entry point into that same object, so they stay valid. Its
    // one member holds a plain date-time and is marked xsText, so the value is the element's text.
    struct Base {
        TXSType t;
        Base() {
            t.kind = TXSKind::Class;
            t.classKind = TXSClassKind::Simple;
            t.name = t.xmlName = QStringLiteral("TXSDateTime");
            t.members.push_back(TXSMember{QStringLiteral("Value"), TXSCatalogue::Builtin(TXSBuiltin::DateTime),
                                          xsText, QString(), QStringLiteral("dateTime"), &t});
            t.allMembers.push_back(&t.members.front());
        }
    };
    static const Base base;
    return base.t;
}

// Dotted nested names become class names, e.g. "Foo.Bar" -> "Foo_Bar".
QString underscored(const QString& xmlName) {
    QString s = xmlName;
    return s.replace(QLatin1Char('.'), QLatin1Char('_'));
}

// "X[=ClassName][ : Base]"
struct Head {
    QString xmlName, className, baseName;
};

// The base is split off at the first " : " before '=' is searched for. "Foo.Bar=MyClass : Base"
// gives base "Base", class "MyClass" and XML name "Foo.Bar". An empty XML name, or one that still
// contains a space, is rejected.
Head parseHead(const QString& text) {
    Head h;
    QString rest = text.trimmed();
    const qsizetype colon = rest.indexOf(QLatin1String(" : "));
    if (colon >= 0) {
        h.baseName = rest.mid(colon + 3).trimmed();
        rest = rest.left(colon).trimmed();
    }
    const qsizetype eq = rest.indexOf(QLatin1Char('='));
    if (eq >= 0) {
        h.className = rest.mid(eq + 1);
        rest = rest.left(eq);
    }
    h.xmlName = rest;
    if (h.xmlName.isEmpty() || h.xmlName.contains(QLatin1Char(' ')))
        throw ECatalogueError("catalogue: bad declaration head \"" + text.toStdString() + "\"");
    return h;
}

}  // namespace

// Only the QString alternative counts, so none, numbers, dates and objects all give an empty text.
QString TXSValue::Text() const {
    const QString* s = As<QString>();
    return s ? *s : QString();
}

const TRemotable* TXSValue::Object() const {
    const TRemotablePtr* p = As<TRemotablePtr>();
    return p ? p->get() : nullptr;
}

TRemotable* TXSValue::Object() {
    TRemotablePtr* p = As<TRemotablePtr>();
    return p ? p->get() : nullptr;
}

// Classes, arrays, enumerations, aliases and xsdsingle duration types keep their declared XML
// name. Runtime value types map to schema names instead. String, XSString and any builtin not
// listed fall to "string".
QString XmlTypeName(const TXSType& type) {
    if (type.kind != TXSKind::Builtin || type.builtin == TXSBuiltin::Duration)
        return type.xmlName;
    switch (type.builtin) {
    case TXSBuiltin::XSDateTime:
    case TXSBuiltin::DateTime:
        return QStringLiteral("dateTime");
    case TXSBuiltin::XSBoolean:
    case TXSBuiltin::Boolean:
        return QStringLiteral("boolean");
    case TXSBuiltin::XSInteger:
    case TXSBuiltin::Integer:
        return QStringLiteral("int");
    case TXSBuiltin::XSLong:
    case TXSBuiltin::Int64:
        return QStringLiteral("long");
    case TXSBuiltin::XSDecimal:
        return QStringLiteral("decimal");
    case TXSBuiltin::XMLData:
        return QStringLiteral("schema");
    case TXSBuiltin::ByteArray:
        return QStringLiteral("base64Binary");
    case TXSBuiltin::Byte:
        return QStringLiteral("unsignedByte");
    case TXSBuiltin::SmallInt:
        return QStringLiteral("short");
    case TXSBuiltin::Word:
        return QStringLiteral("unsignedShort");
    case TXSBuiltin::Cardinal:
        return QStringLiteral("unsignedInt");
    case TXSBuiltin::Double:
        return QStringLiteral("double");
    default:
        return QStringLiteral("string");
    }
}

// The walk starts at the type itself, so a class counts as inheriting from itself.
bool TXSType::InheritsFrom(const TXSType* cls) const {
    for (const TXSType* t = this; t; t = t->base)
        if (t == cls)
            return true;
    return false;
}

// This is a linear search in allMembers order, whose indices are also the TRemotable slot indices.
// If a name occurs in both a base and a derived class, the base's entry is found first.
int TXSType::MemberIndex(QStringView memberName) const {
    for (size_t i = 0; i < allMembers.size(); ++i)
        if (allMembers[i]->name == memberName)
            return int(i);
    return -1;
}

// A factory receives this description, so the typed subclass is bound to the same member layout as
// a plain TRemotable.
TRemotablePtr TXSType::Create() const {
    if (kind != TXSKind::Class)
        throw std::logic_error("not a class: " + name.toStdString());
    return factory ? factory(*this) : std::make_unique<TRemotable>(*this);
}

// Classes and the XS* wrapper builtins, including Duration and XMLData, hold an object or none.
// Plain scalars, strings, byte arrays, arrays, enumerations and aliases hold a value directly.
bool TXSType::HoldsObject() const {
    switch (kind) {
    case TXSKind::Class:
        return true;
    case TXSKind::Builtin:
        switch (builtin) {
        case TXSBuiltin::XSString:
        case TXSBuiltin::XSDateTime:
        case TXSBuiltin::XSBoolean:
        case TXSBuiltin::XSInteger:
        case TXSBuiltin::XSLong:
        case TXSBuiltin::XSDecimal:
        case TXSBuiltin::Duration:
        case TXSBuiltin::XMLData:
            return true;
        default:
            return false;
        }
    default:
        return false;
    }
}

// Object-holding types start as none (monostate). An enumeration starts at ordinal 0, its first
// declared value. Builtins not listed, such as Byte or Cardinal, start as qint64 0.
TXSValue TXSType::ZeroValue() const {
    if (HoldsObject())
        return {};
    switch (kind) {
    case TXSKind::Array:
        return TXSArray{};
    case TXSKind::Enum:
        return qint64(0);
    case TXSKind::Alias:
        return QString();
    default:
        break;
    }
    switch (builtin) {
    case TXSBuiltin::ByteArray:
        return QByteArray();
    case TXSBuiltin::Boolean:
        return false;
    case TXSBuiltin::Double:
        return 0.0;
    case TXSBuiltin::DateTime:
        return QDateTime();
    case TXSBuiltin::String:
        return QString();
    default:
        return qint64(0);
    }
}

// Slots follow allMembers, which Resolve fills. An object of a class built before Resolve would
// therefore have no slots. Every specified flag starts cleared.
TRemotable::TRemotable(const TXSType& cls) : FClass(&cls), FSlots(cls.allMembers.size()) {
    for (size_t i = 0; i < FSlots.size(); ++i)
        FSlots[i].value = cls.allMembers[i]->type->ZeroValue();
}

// A required member always reports specified. An optional one reports specified only after Set.
// The index is not range-checked, so it must come from IndexOf or MemberIndex.
bool TRemotable::Specified(int index) const {
    return !FClass->allMembers[index]->Optional() || FSlots[index].specified;
}

// The specified flag is only ever set here, never cleared. Required members need no flag, because
// Specified already reports true for them.
void TRemotable::Set(int index, TXSValue value) {
    Slot& s = FSlots[index];
    s.value = std::move(value);
    if (FClass->allMembers[index]->Optional())
        s.specified = true;
}

int TRemotable::IndexOf(QStringView memberName) const {
    const int i = FClass->MemberIndex(memberName);
    if (i < 0)
        throw std::out_of_range(FClass->name.toStdString() + " has no member " + memberName.toString().toStdString());
    return i;
}

// An unknown name throws through Get. A value that is not an object, or is none, gives nullptr.
// The child stays owned by its slot.
TRemotable* TRemotable::Child(QStringView memberName) const {
    return const_cast<TXSValue&>(Get(memberName)).Object();
}

// The returned pointer points into the slot itself. Because a none value gives nullptr, a missing
// object can be told apart from an empty text.
const QString* TRemotable::TextOrNone(QStringView memberName) const {
    return Get(memberName).As<QString>();
}

// A text that starts with ':' is a key and must be present in keys. Any other text is a server
// namespace appended to the fixed prefix, e.g. "Foo.Bar" gives dataContractPrefix + "Foo.Bar".
QString TXSNamespaces::Resolve(const QString& nsText) const {
    if (nsText.startsWith(QLatin1Char(':'))) {
        const auto it = keys.find(nsText);
        if (it == keys.end())
            throw ECatalogueError("catalogue: unknown namespace key " + nsText.toStdString());
        return *it;
    }
    return dataContractPrefix + nsText;
}

TXSCatalogue::TXSCatalogue(TXSNamespaces namespaces) : FNs(std::move(namespaces)) {}

// Gives nullptr for None and Duration, since neither is in the built-in table.
const TXSType* TXSCatalogue::Builtin(TXSBuiltin b) {
    for (const TXSType& t : builtinTypes())
        if (t.builtin == b)
            return &t;
    return nullptr;
}

// emplace_back on a deque keeps earlier elements in place. The indexes and Declarations hold
// pointers to them, so this matters. The type takes the namespace of the most recent @ns line.
TXSType& TXSCatalogue::NewType(TXSKind kind, const QString& name, const QString& xmlName) {
    TXSType& t = FTypes.emplace_back();
    t.kind = kind;
    t.name = name;
    t.xmlName = xmlName;
    t.ns = FCurrentNs;
    return t;
}

// A non-blank line that starts with whitespace is joined to the previous logical line with one
// space. For example, "X | a Integer," followed by "  b TXSString" becomes "X | a Integer, b
// TXSString". Blank lines end the current line and are skipped.
void TXSCatalogue::Add(QStringView text) {
    if (FResolved)
        throw ECatalogueError("catalogue: already resolved");
    QString line;
    for (const QStringView raw : text.split(QLatin1Char('\n'))) {
        if (!raw.isEmpty() && raw.front().isSpace() && !raw.trimmed().isEmpty()) {
            line += QLatin1Char(' ') + raw.trimmed().toString();
            continue;
        }
        if (!line.isEmpty())
            AddLine(line);
        line = raw.trimmed().toString();
    }
    if (!line.isEmpty())
        AddLine(line);
}

// The head ends at the first " | ", and its first word is the keyword. A line whose keyword is not
// one of those below is read in full as a complex-type declaration.
void TXSCatalogue::AddLine(const QString& line) {
    if (line.startsWith(QLatin1String("@ns "))) {
        FCurrentNs = FNs.Resolve(line.mid(4).trimmed());
        return;
    }
    if (FCurrentNs.isEmpty())
        throw ECatalogueError("catalogue: declaration before any @ns");
    const qsizetype bar = line.indexOf(QLatin1String(" | "));
    const QString head = (bar < 0 ? line : line.left(bar)).trimmed();
    const QString memberText = bar < 0 ? QString() : line.mid(bar + 3);
    const qsizetype space = head.indexOf(QLatin1Char(' '));
    const QString keyword = space < 0 ? head : head.left(space);
    const QString headText = space < 0 ? QString() : head.mid(space + 1);

    // QHash::insert replaces, so a repeated class name keeps the later type in FByClass. Each call
    // still appends a Declaration, which keeps registry order equal to text order.
    auto addClass = [&](TXSClassKind ck, Declaration::Kind dk, const Head& h, const QString& className) -> TXSType& {
        TXSType& t = NewType(TXSKind::Class, className, h.xmlName);
        t.classKind = ck;
        t.baseName = h.baseName;
        FByClass.insert(className, &t);
        FDecls.push_back({dk, &t});
        return t;
    };

    // The class is named after the underscored XML name, so any "=ClassName" in the head is not
    // used here.
    if (keyword == QLatin1String("single") || keyword == QLatin1String("header")) {
        const Head h = parseHead(headText);
        const bool single = keyword == QLatin1String("single");
        TXSType& t = addClass(single ? TXSClassKind::Single : TXSClassKind::Header,
                              single ? Declaration::Single : Declaration::Header, h, underscored(h.xmlName));
        FByTypeName.insert(t.name, &t);
        ParseMembers(t, memberText);
    } else if (keyword == QLatin1String("faulttype")) {
        // No members are read and no element class is made. The type name is the underscored XML
        // name, so members elsewhere can refer to it, while the class itself is "X2" unless a
        // class name is given.
        const Head h = parseHead(headText);
        TXSType& t = addClass(TXSClassKind::Complex, Declaration::Complex, h,
                              h.className.isEmpty() ? underscored(h.xmlName) + QLatin1Char('2') : h.className);
        FByTypeName.insert(underscored(h.xmlName), &t);
    } else if (keyword == QLatin1String("fault")) {
        // The whole trimmed head is the class name. parseHead only validates it. Each fault gets
        // one optional attribute member named FactoryType, of the catalogue type FactoryType,
        // which Resolve must find.
        TXSType& t = addClass(TXSClassKind::Fault, Declaration::Fault, parseHead(headText), headText.trimmed());
        ParseMembers(t, QStringLiteral("FactoryType FactoryType@"));
    } else if (keyword == QLatin1String("array")) {
        // Accepts "ArrayOfX" or "ArrayOfX of Item". Without "of", the item name is the text after
        // the seven letters of "ArrayOf", underscored: "ArrayOfFoo.Bar" gives item "Foo_Bar".
        const QStringList parts = headText.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (parts.isEmpty() || !parts[0].startsWith(QLatin1String("ArrayOf")) ||
            (parts.size() != 1 && (parts.size() != 3 || parts[1] != QLatin1String("of"))))
            throw ECatalogueError("catalogue: bad array \"" + line.toStdString() + "\"");
        TXSType& t = NewType(TXSKind::Array, underscored(parts[0]), parts[0]);
        t.itemName = parts.size() == 3 ? parts[2] : underscored(parts[0].mid(7));
        FByTypeName.insert(t.name, &t);
        FDecls.push_back({Declaration::Info, &t});
    } else if (keyword == QLatin1String("enum")) {
        // values and valueExternal stay parallel. For "A B_ C=x", values are A, B_, C and the
        // external texts are empty, "B" and "x"; an empty text means none was given.
        TXSType& t = NewType(TXSKind::Enum, underscored(headText.trimmed()), headText.trimmed());
        for (const QString& v : memberText.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            const qsizetype eq = v.indexOf(QLatin1Char('='));
            if (eq >= 0) {
                t.values << v.left(eq);
                t.valueExternal << v.mid(eq + 1);
            } else {
                t.values << v;
                t.valueExternal << (v.endsWith(QLatin1Char('_')) ? v.chopped(1) : QString());
            }
        }
        if (t.values.isEmpty())
            throw ECatalogueError("catalogue: enumeration without values \"" + line.toStdString() + "\"");
        FByTypeName.insert(t.name, &t);
        FDecls.push_back({Declaration::Info, &t});
    } else if (keyword == QLatin1String("alias") || keyword == QLatin1String("xsdsingle")) {
        // An xsdsingle line becomes a Duration builtin, so its members hold an object or none. An
        // alias holds a QString. In both cases the name and XML name are the same text.
        const bool alias = keyword == QLatin1String("alias");
        TXSType& t = NewType(alias ? TXSKind::Alias : TXSKind::Builtin, headText.trimmed(), headText.trimmed());
        if (!alias)
            t.builtin = TXSBuiltin::Duration;
        FByTypeName.insert(t.name, &t);
        FDecls.push_back({Declaration::Info, &t});
    } else {
        // "Foo.Bar | a Integer" makes complex class Foo_Bar2, which holds the members, and element
        // class Foo_Bar, which derives from it. Members that name the type "Foo_Bar" resolve to
        // the complex class. The element's base is set here directly, so Resolve leaves it alone.
        const Head h = parseHead(head);
        const QString element = underscored(h.xmlName);
        TXSType& complex = addClass(TXSClassKind::Complex, Declaration::Complex, h,
                                    h.className.isEmpty() ? element + QLatin1Char('2') : h.className);
        FByTypeName.insert(element, &complex);
        ParseMembers(complex, memberText);
        TXSType& el = addClass(TXSClassKind::Element, Declaration::Element, Head{h.xmlName, {}, {}}, element);
        el.base = &complex;
    }
}

void TXSCatalogue::ParseMembers(TXSType& t, const QString& text) {
    // Members are split on ", ", and each must read "name Type marks [in:key]". Every member is
    // optional unless marked '!', and '&' and '$' also clear optional. "Id Integer!@" gives
    // xsAttribute (16), and "Note TXSString?" gives xsOptional|xsNillable (5).
    static const QRegularExpression re(QStringLiteral("^(\\w+) ([\\w.]+)([?!@&$]*)(?: in:(\\w+))?$"));
    for (const QString& m : text.split(QLatin1String(", "), Qt::SkipEmptyParts)) {
        const auto match = re.match(m.trimmed());
        if (!match.hasMatch())
            throw ECatalogueError("catalogue: bad member \"" + m.toStdString() + "\" of " + t.name.toStdString());
        TXSMember mem;
        mem.name = match.captured(1);
        mem.typeName = match.captured(2);
        const QString marks = match.captured(3);
        quint8 flags = marks.contains(QLatin1Char('!')) ? 0 : xsOptional;
        if (marks.contains(QLatin1Char('?')))
            flags |= xsNillable;
        if (marks.contains(QLatin1Char('@')))
            flags |= xsAttribute;
        if (marks.contains(QLatin1Char('&')))
            flags = (flags & ~xsOptional) | xsReference;
        if (marks.contains(QLatin1Char('$')))
            flags = (flags & ~xsOptional) | xsText;
        mem.flags = flags;
        // The key is resolved right away, so an unknown in: key fails while the text is being
        // added, not in Resolve.
        if (match.hasCaptured(4))
            mem.nsOption = FNs.Resolve(QLatin1Char(':') + match.captured(4));
        t.members.push_back(std::move(mem));
    }
}

const TXSType* TXSCatalogue::BuiltinNamed(const QString& name) {
    for (const TXSType& b : builtinTypes())
        if (b.name == name)
            return &b;
    return nullptr;
}

// Declared types are searched before the built-ins, so a declaration shadows a runtime type of the
// same name. The context text is used only in the error message.
const TXSType* TXSCatalogue::Lookup(const QString& typeName, const QString& context) const {
    if (const TXSType* t = FByTypeName.value(typeName))
        return t;
    if (const TXSType* b = BuiltinNamed(typeName))
        return b;
    throw ECatalogueError("catalogue: unknown type " + typeName.toStdString() + " in " + context.toStdString());
}

// A second call does nothing. The first pass maps a base named "TXSDateTime" to the date-time base
// class rather than the XSDateTime builtin. It rejects a base that is not a class, and sets each
// member's type and owner. Member pointers stay valid because members is not changed after this.
void TXSCatalogue::Resolve() {
    if (FResolved)
        return;
    for (TXSType& t : FTypes) {
        if (!t.baseName.isEmpty())
            t.base = t.baseName == QLatin1String("TXSDateTime") ? &dateTimeBaseClass() : Lookup(t.baseName, t.name);
        if (t.base && !t.base->IsClass())
            throw ECatalogueError("catalogue: base of " + t.name.toStdString() + " is not a class");
        if (!t.itemName.isEmpty())
            t.item = Lookup(t.itemName, t.name);
        for (TXSMember& m : t.members) {
            m.type = Lookup(m.typeName, t.name + QLatin1Char('.') + m.name);
            m.owner = &t;
        }
    }
    // Members in declaration order, the base's first; bases may be declared later.
    std::function<void(TXSType&)> collect = [&](TXSType& t) {
        // The early return skips non-classes and classes whose allMembers is already filled, so a
        // base visited first is not collected twice. A class with no members and no base keeps an
        // empty list. The date-time base is copied from but never recursed into, because its list
        // is built in its constructor.
        if (!t.IsClass() || !t.allMembers.empty() || (t.members.empty() && !t.base))
            return;
        if (t.base) {
            auto* base = const_cast<TXSType*>(t.base);
            if (base != &dateTimeBaseClass())
                collect(*base);
            t.allMembers = base->allMembers;
        }
        for (const TXSMember& m : t.members)
            t.allMembers.push_back(&m);
    };
    for (TXSType& t : FTypes)
        collect(t);
    FResolved = true;
}

// Classes are looked up by class name (X2, X or the fault name), not by type name. An unknown name
// throws.
void TXSCatalogue::SetFactory(const QString& className, std::function<TRemotablePtr(const TXSType&)> factory) {
    auto* t = const_cast<TXSType*>(FByClass.value(className));
    if (!t)
        throw ECatalogueError("catalogue: no class " + className.toStdString());
    t->factory = std::move(factory);
}

// Both lookups give nullptr for an unknown name rather than throwing.
const TXSType* TXSCatalogue::FindClass(const QString& className) const { return FByClass.value(className); }

const TXSType* TXSCatalogue::FindType(const QString& typeName) const { return FByTypeName.value(typeName); }

}  // namespace zv
