/*
 * Converts typed values to and from SOAP XML, and screens answers before they are parsed.
 * TXSWriter turns scalars into text and writes arrays and registered classes recursively onto a
 * shared QXmlStreamWriter, with attributes before child elements. TXSReader walks a
 * QXmlStreamReader that its caller has positioned, parsing scalars and building arrays and objects
 * by recursion. Each read step passes through Tick for the deadline, and each allocation through
 * Charge, which counts objects and estimated bytes against TXSReadLimits. XmlShapeRefusal is a
 * byte scan that refuses document type declarations, deep nesting and crowded start tags. It does
 * not parse. The date-time helpers fix the xs:dateTime text used in both directions.
 */
#include "SoapXml.h"

#include <QLocale>

#include <cstring>

#include <cmath>
#include <limits>
#include <optional>

namespace zv {

namespace {

const QString& xsiNs() {
    static const QString ns = QString::fromLatin1(kXsiNs);
    return ns;
}

// Raised when a value does not hold the C++ kind that its type needs.
[[noreturn]] void wrongValue(const TXSType& type) {
    throw ESOAPConvertError(QStringLiteral("A value of the wrong kind for type %1").arg(type.name));
}

// Returns the value as T; when As<T> gives null, ESOAPConvertError names the declared type.
template <class T>
const T& held(const TXSType& type, const TXSValue& v) {
    const T* p = v.As<T>();
    if (!p)
        wrongValue(type);
    return *p;
}

struct IntRange {
    qint64 min, max;
};

// The values an integer type holds; none for a type that is not an integer.
std::optional<IntRange> integerRange(TXSBuiltin b) {
    switch (b) {
    case TXSBuiltin::Byte:
        return IntRange{0, 255};
    case TXSBuiltin::SmallInt:
        return IntRange{-32768, 32767};
    case TXSBuiltin::Word:
        return IntRange{0, 65535};
    case TXSBuiltin::Integer:
    case TXSBuiltin::XSInteger:
        return IntRange{std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max()};
    case TXSBuiltin::Cardinal:
        return IntRange{0, std::numeric_limits<quint32>::max()};
    case TXSBuiltin::Int64:
    case TXSBuiltin::XSLong:
        return IntRange{std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max()};
    default:
        return std::nullopt;
    }
}

// Uses the spellings NaN, INF and -INF, which ParseScalar reads back; finite values get the
// shortest text that reads back as the same double.
QString doubleText(double d) {
    if (std::isnan(d))
        return QStringLiteral("NaN");
    if (std::isinf(d))
        return d > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");
    return QString::number(d, 'g', QLocale::FloatingPointShortest);
}

[[noreturn]] void unreadable(const TXSType& type, const QString& text) {
    throw ESOAPConvertError(QStringLiteral("\"%1\" is not a valid %2").arg(text, XmlTypeName(type)));
}

}  // namespace

// Milliseconds are always written; an offset of 0 gives Z, any other gives ±hh:mm, e.g. -16200 s
// is 270 minutes, written -04:30. An invalid value gives empty text.
QString XSDateTimeText(const QDateTime& t) {
    if (!t.isValid())
        return {};
    QString s = t.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    const int offset = t.offsetFromUtc();
    if (offset == 0)
        return s + QLatin1Char('Z');
    const int minutes = std::abs(offset) / 60;
    s += offset < 0 ? QLatin1Char('-') : QLatin1Char('+');
    s += QStringLiteral("%1:%2").arg(minutes / 60, 2, 10, QLatin1Char('0')).arg(minutes % 60, 2, 10, QLatin1Char('0'));
    return s;
}

// Only a dot at index 19, right after the seconds of a full date and time, starts the fraction;
// digits past three are removed, so .1234567 becomes .123 and a zone after it is kept.
QDateTime ParseXSDateTime(QStringView text) {
    QString s = text.trimmed().toString();
    // Qt reads at most milliseconds: cut longer fractions (the server sends seven digits).
    const qsizetype dot = s.indexOf(QLatin1Char('.'), 19);
    if (dot == 19) {
        qsizetype end = dot + 1;
        while (end < s.size() && s[end].isDigit())
            ++end;
        if (end - dot - 1 > 3)
            s.remove(dot + 4, end - dot - 4);
    }
    return QDateTime::fromString(s, Qt::ISODateWithMs);
}

// Enums write the registered text for the stored ordinal; aliases and any builtin not listed write
// their text unchanged.
QString TXSWriter::ScalarText(const TXSType& type, const TXSValue& v) const {
    if (type.kind == TXSKind::Enum)
        return FReg.EnumText(type, held<qint64>(type, v));
    if (type.kind == TXSKind::Alias)
        return held<QString>(type, v);
    if (integerRange(type.builtin))
        return QString::number(held<qint64>(type, v));
    switch (type.builtin) {
    case TXSBuiltin::Boolean:
    case TXSBuiltin::XSBoolean:
        return held<bool>(type, v) ? QStringLiteral("true") : QStringLiteral("false");
    case TXSBuiltin::Double:
        return doubleText(held<double>(type, v));
    case TXSBuiltin::ByteArray:
        return QString::fromLatin1(held<QByteArray>(type, v).toBase64());
    case TXSBuiltin::DateTime:
    case TXSBuiltin::XSDateTime:
        return XSDateTimeText(held<QDateTime>(type, v));
    default:
        return held<QString>(type, v);
    }
}

// An absent object (IsNone) is left out, or written as an empty element with xsi:nil when
// nillable. XMLData is copied as raw markup with no element of its own.
void TXSWriter::WriteElement(const QString& ns, const QString& name, const TXSType& type, const TXSValue& v,
                             bool nillable, const QString& itemName) {
    if (type.HoldsObject() && v.IsNone()) {
        if (nillable) {
            FW.writeStartElement(ns, name);
            FW.writeAttribute(xsiNs(), QStringLiteral("nil"), QStringLiteral("true"));
            FW.writeEndElement();
        }
        return;
    }
    if (type.builtin == TXSBuiltin::XMLData) {
        WriteRawXml(FW, held<QString>(type, v));
        return;
    }
    FW.writeStartElement(ns, name);
    if (type.kind == TXSKind::Array) {
        const auto* e = FReg.Find(&type);
        // Items use the array's registered namespace if there is one, else the type's own; each
        // item is named itemName or the item type's XML name and is written as nillable.
        const QString itemNs = e ? e->ns : type.ns;
        const QString item = itemName.isEmpty() ? XmlTypeName(*type.item) : itemName;
        // Declared once on the array element, so the writer does not repeat the declaration on
        // each item; left out for an empty array.
        if (itemNs != ns && !held<TXSArray>(type, v).empty())
            FW.writeNamespace(itemNs);  // once for all items
        for (const TXSValue& x : held<TXSArray>(type, v))
            WriteElement(itemNs, item, *type.item, x, true);
    } else if (type.IsClass()) {
        const TRemotable* obj = v.Object();
        // The object must be of the declared class or derive from it.
        if (!obj || !obj->ClassType().InheritsFrom(&type))
            wrongValue(type);
        const auto* actual = FReg.Find(&obj->ClassType());
        const auto* declared = FReg.Find(&type);
        // A derived object under a member of its base type names its own type.
        if (actual && declared && (actual->ns != declared->ns || actual->XmlName() != declared->XmlName())) {
            // E.g. a derived object under a member declared as its base gets xsi:type="xt:"
            // followed by the derived class's XML name.
            FW.writeNamespace(actual->ns, QStringLiteral("xt"));
            FW.writeAttribute(xsiNs(), QStringLiteral("type"), QStringLiteral("xt:") + actual->XmlName());
        }
        WriteObjectContent(*obj);
    } else {
        FW.writeCharacters(ScalarText(type, v));
    }
    FW.writeEndElement();
}

// Attributes are written first because QXmlStreamWriter accepts them only before any content of
// the element. Unspecified members are skipped, and attributes whose value is None are skipped
// too. A text member becomes the element's character content instead of a child element.
void TXSWriter::WriteObjectContent(const TRemotable& obj) {
    const TXSType& cls = obj.ClassType();
    const auto& members = cls.allMembers;
    for (size_t i = 0; i < members.size(); ++i) {
        const TXSMember& m = *members[i];
        if (!(m.flags & xsAttribute) || !obj.Specified(int(i)) || obj.Get(int(i)).IsNone())
            continue;
        const auto* prop = FReg.FindExternalProp(&cls, m.name);
        const QString ns = prop ? prop->ns : QString();
        FW.writeAttribute(ns, FReg.MemberElementName(cls, m), ScalarText(*m.type, obj.Get(int(i))));
    }
    for (size_t i = 0; i < members.size(); ++i) {
        const TXSMember& m = *members[i];
        if ((m.flags & xsAttribute) || !obj.Specified(int(i)))
            continue;
        if (m.flags & xsText) {
            FW.writeCharacters(ScalarText(*m.type, obj.Get(int(i))));
            continue;
        }
        WriteElement(FReg.MemberNamespace(cls, m), FReg.MemberElementName(cls, m), *m.type, obj.Get(int(i)),
                     m.Nillable(), m.type->kind == TXSKind::Array ? FReg.ArrayItemName(cls, m) : QString());
    }
}

// Only "true" and "1" count; a missing attribute gives an empty view, which means not nil.
bool TXSReader::IsNil(const QXmlStreamReader& r) {
    const QStringView nil = r.attributes().value(xsiNs(), QStringLiteral("nil"));
    return nil == QLatin1String("true") || nil == QLatin1String("1");
}

// Enum text is trimmed before lookup, and an unknown name is unreadable; aliases and the default
// builtins keep their text untrimmed. For integers a leading '+' is stripped before conversion, so
// " +42 " reads as 42 for Byte while "300" is refused.
TXSValue TXSReader::ParseScalar(const TXSType& type, const QString& text) const {
    if (type.kind == TXSKind::Enum) {
        const int ordinal = FReg.EnumOrdinal(type, text.trimmed());
        if (ordinal < 0)
            unreadable(type, text);
        return qint64(ordinal);
    }
    if (type.kind == TXSKind::Alias)
        return text;
    const QString t = text.trimmed();
    if (const auto range = integerRange(type.builtin)) {
        bool ok = false;
        const qint64 n = t.startsWith(QLatin1Char('+')) ? t.mid(1).toLongLong(&ok) : t.toLongLong(&ok);
        if (!ok || n < range->min || n > range->max)
            unreadable(type, text);
        return n;
    }
    switch (type.builtin) {
    case TXSBuiltin::Boolean:
    case TXSBuiltin::XSBoolean:
        if (t == QLatin1String("true") || t == QLatin1String("1"))
            return true;
        if (t == QLatin1String("false") || t == QLatin1String("0"))
            return false;
        // unreadable never returns, so the Boolean case does not fall into Double.
        unreadable(type, text);
    case TXSBuiltin::Double: {
        if (t == QLatin1String("INF"))
            return std::numeric_limits<double>::infinity();
        if (t == QLatin1String("-INF"))
            return -std::numeric_limits<double>::infinity();
        if (t == QLatin1String("NaN"))
            return std::numeric_limits<double>::quiet_NaN();
        bool ok = false;
        const double d = t.toDouble(&ok);
        if (!ok)
            unreadable(type, text);
        return d;
    }
    case TXSBuiltin::ByteArray: {
        // With this option any character outside base64 makes the text unreadable instead of being
        // ignored.
        auto decoded = QByteArray::fromBase64Encoding(t.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            unreadable(type, text);
        return *decoded;
    }
    case TXSBuiltin::DateTime:
    case TXSBuiltin::XSDateTime: {
        QDateTime d = ParseXSDateTime(t);
        if (!d.isValid())
            unreadable(type, text);
        return d;
    }
    default:
        return text;
    }
}

namespace {

// What one value slot takes: in an object's member list (with its specified
// flag) or in an array, whose storage grows by doubling.
constexpr qsizetype kSlotBytes = qsizetype(sizeof(TXSValue)) + 8;
// Estimates, not exact sizes, charged against maxBytes so that the limit tracks roughly what
// reading allocates.
constexpr qsizetype kItemBytes = 2 * qsizetype(sizeof(TXSValue));
// An object and its member list as allocations.
constexpr qsizetype kObjectBytes = qsizetype(sizeof(TRemotable)) + 32;
// A text's header and allocation, besides its characters.
constexpr qsizetype kTextBytes = 32;
// Tokens read between two looks at the clock.
constexpr quint64 kTokensPerTick = 64;

}  // namespace

// The clock is read only when the token count before the increment is a multiple of 64, i.e. on
// tokens 0, 64, 128 and so on.
void TXSReader::Tick() {
    // Without a deadline the clock is never read: the same text reads the same way every time.
    if (FLimits.deadline == std::chrono::steady_clock::time_point::max() || FTokens++ % kTokensPerTick != 0 ||
        std::chrono::steady_clock::now() < FLimits.deadline)
        return;
    QString subject = FSubject;
    // Lower-cases the first letter so that the subject fits in the sentence, e.g. "The answer to
    // X" becomes "the answer to X".
    subject[0] = subject[0].toLower();
    throw ESOAPHTTPException(ESOAPHTTPException::Timeout,
                             QStringLiteral("Time-out: %1 was not read within the time of the call").arg(subject));
}

// Objects are checked before bytes, so a value over both limits reports the object limit. Totals
// add up over the whole reader, not per element.
void TXSReader::Charge(qsizetype bytes, qsizetype objects) {
    FObjects += objects;
    if (FObjects > FLimits.maxObjects)
        throw ESOAPConvertError(QStringLiteral("%1 holds more than %2 objects").arg(FSubject).arg(FLimits.maxObjects));
    FBytes += bytes;
    if (FBytes > FLimits.maxBytes)
        throw ESOAPConvertError(
            QStringLiteral("%1 takes more than %2 bytes to read").arg(FSubject).arg(FLimits.maxBytes));
}

// True when on the next child start element; false at the enclosing end tag, at the end of the
// document or on a parse error, which callers tell apart through hasError. Text and comments are
// passed over.
bool TXSReader::NextStartElement() {
    for (;;) {
        Tick();
        if (FR.readNext() == QXmlStreamReader::Invalid || FR.isEndElement() || FR.isEndDocument())
            return false;
        if (FR.isStartElement())
            return true;
    }
}

// Called on a start element; reads through its matching end tag, or stops early at a parse error
// or the end of the document.
void TXSReader::Skip() {
    for (int depth = 1; depth > 0;) {
        Tick();
        switch (FR.readNext()) {
        case QXmlStreamReader::StartElement: ++depth; break;
        case QXmlStreamReader::EndElement: --depth; break;
        case QXmlStreamReader::Invalid:
        case QXmlStreamReader::EndDocument: return;
        default: break;
        }
    }
}

// Joins the text of the current element and skips nested elements, so <a>x<b>y</b>z</a> gives
// "xz". It ends on the element's end tag.
QString TXSReader::ElementText() {
    QString text;
    for (;;) {
        Tick();
        switch (FR.readNext()) {
        case QXmlStreamReader::Characters:
        case QXmlStreamReader::EntityReference: {
            // Charged before it is copied: the parser's own copy is all a refused text costs.
            const QStringView part = FR.text();
            // Two bytes per UTF-16 unit, plus kTextBytes once when the text is still empty.
            Charge(2 * part.size() + (text.isEmpty() ? kTextBytes : 0));
            text += part;
            break;
        }
        case QXmlStreamReader::StartElement: Skip(); break;
        case QXmlStreamReader::EndElement:
        case QXmlStreamReader::Invalid:
        case QXmlStreamReader::EndDocument: return text;
        default: break;
        }
    }
}

TXSValue TXSReader::ReadElement(const TXSType& type) {
    // xsi:nil gives a null value for object types or the zero value for scalars, and skips the
    // element's content.
    if (IsNil(FR)) {
        Skip();
        return type.HoldsObject() ? TXSValue() : type.ZeroValue();
    }
    if (type.builtin == TXSBuiltin::XMLData)
        return OuterXml();
    if (type.kind != TXSKind::Array && !type.IsClass())
        return ParseScalar(type, ElementText());
    // Arrays and objects: read by recursion, one level per level of the value.
    if (FDepth >= TXSReadLimits::kMaxDepth)
        throw ESOAPConvertError(
            QStringLiteral("%1 nests deeper than %2 levels").arg(FSubject).arg(TXSReadLimits::kMaxDepth));
    struct Level {
        int& depth;
        explicit Level(int& d) : depth(++d) {}
        ~Level() { --depth; }
    } level(FDepth);
    // Every child element of an array is an item, whatever its name; each costs kItemBytes and one
    // object.
    if (type.kind == TXSKind::Array) {
        TXSArray items;
        while (NextStartElement()) {
            Charge(kItemBytes, 1);
            items.push_back(ReadElement(*type.item));
        }
        return items;
    }
    // Charged before Create, so a limit is hit before the object is allocated.
    Charge(kObjectBytes + qsizetype(type.allMembers.size()) * kSlotBytes, 1);
    TRemotablePtr obj = type.Create();
    ReadObjectContent(*obj);
    return obj;
}

// Attributes and child elements match members by local name only, with no namespace check. A text
// member takes the whole element content and ends reading. Otherwise unknown children are skipped,
// and a repeated element overwrites the earlier value.
void TXSReader::ReadObjectContent(TRemotable& obj) {
    const TXSType& cls = obj.ClassType();
    const auto& members = cls.allMembers;
    // Copied because reading further tokens changes what FR.attributes() reports.
    const QXmlStreamAttributes attributes = FR.attributes();
    std::vector<QString> elementNames(members.size());
    int textIndex = -1;
    for (size_t i = 0; i < members.size(); ++i) {
        const TXSMember& m = *members[i];
        elementNames[i] = FReg.MemberElementName(cls, m);
        if (m.flags & xsText)
            textIndex = int(i);
        if (!(m.flags & xsAttribute))
            continue;
        for (const QXmlStreamAttribute& a : attributes)
            if (a.name() == elementNames[i]) {
                Charge(2 * a.value().size() + kTextBytes);
                obj.Set(int(i), ParseScalar(*m.type, a.value().toString()));
            }
    }
    if (textIndex >= 0) {
        const TXSMember& m = *members[textIndex];
        obj.Set(textIndex, ParseScalar(*m.type, ElementText()));
        return;
    }
    while (NextStartElement()) {
        int found = -1;
        for (size_t i = 0; i < members.size() && found < 0; ++i)
            if (!(members[i]->flags & xsAttribute) && elementNames[i] == FR.name())
                found = int(i);
        if (found < 0) {
            Skip();
            continue;
        }
        obj.Set(found, ReadElement(*members[found]->type));
    }
}

// Copies tokens from the current start element until depth returns to 0, so the element is
// serialized with all its descendants and the reader is left on its matching end tag.
QString TXSReader::OuterXml() {
    QString out;
    QXmlStreamWriter w(&out);
    int depth = 0;
    do {
        if (FR.isStartElement())
            ++depth;
        else if (FR.isEndElement())
            --depth;
        const qsizetype before = out.size();
        w.writeCurrentToken(FR);
        // The text doubles its room as it grows.
        Charge(4 * (out.size() - before) + (before ? 0 : kTextBytes));
        if (depth > 0)
            Tick();
    } while (depth > 0 && !FR.hasError() && (FR.readNext(), true));
    return out;
}

namespace {

// The code units of a text in the encoding its first bytes show, as XML detects it.
class CodeUnits {
public:
    // Width 4, then 2, and the byte order come from the first bytes; anything else is read one
    // byte per unit. A trailing partial unit is dropped by the division.
    explicit CodeUnits(const QByteArray& text) : FData(reinterpret_cast<const uchar*>(text.constData())) {
        const qsizetype n = text.size();
        const auto starts = [&](std::initializer_list<uchar> bytes) {
            qsizetype i = 0;
            for (const uchar b : bytes)
                if (i >= n || FData[i++] != b)
                    return false;
            return true;
        };
        if (starts({0xFF, 0xFE, 0, 0}) || starts({0x3C, 0, 0, 0}))
            FWidth = 4;
        else if (starts({0, 0, 0xFE, 0xFF}) || starts({0, 0, 0, 0x3C}))
            FWidth = 4, FBigEndian = true;
        else if (starts({0xFF, 0xFE}) || starts({0x3C, 0}))
            FWidth = 2;
        else if (starts({0xFE, 0xFF}) || starts({0, 0x3C}))
            FWidth = 2, FBigEndian = true;
        FSize = n / FWidth;
    }
    qsizetype Size() const { return FSize; }
    // Assembles a unit little-endian unless FBigEndian is set; units are compared as numbers
    // against ASCII, so multi-byte UTF-8 needs no decoding to find markup.
    char32_t operator[](qsizetype i) const {
        const uchar* p = FData + i * FWidth;
        if (FWidth == 1)
            return *p;
        char32_t c = 0;
        for (int k = 0; k < FWidth; ++k)
            c |= char32_t(p[FBigEndian ? FWidth - 1 - k : k]) << (8 * k);
        return c;
    }
    // Whether `what` (ASCII) stands at i.
    bool At(qsizetype i, const char* what) const {
        for (; *what; ++what, ++i)
            if (i >= FSize || (*this)[i] != char32_t(uchar(*what)))
                return false;
        return true;
    }
    // Where `what` (ASCII) next begins at or after i; Size() when nowhere.
    qsizetype Find(const char* what, qsizetype i) const {
        // For single-byte text, memchr jumps to the next match of the first character before At
        // compares the rest.
        for (; i < FSize; ++i) {
            if (FWidth == 1) {
                const void* at = std::memchr(FData + i, what[0], size_t(FSize - i));
                if (!at)
                    return FSize;
                i = static_cast<const uchar*>(at) - FData;
            }
            if (At(i, what))
                return i;
        }
        return FSize;
    }

private:
    const uchar* FData;
    int FWidth = 1;
    bool FBigEndian = false;
    qsizetype FSize = 0;
};

}  // namespace

// Classifies each '<' as an end tag, processing instruction, comment, CDATA section, other
// declaration (refused) or start tag. Depth counts start tags minus end tags, and a tag whose last
// character before '>' is '/' does not deepen. Attributes are counted as '=' outside quotes, e.g.
// <a x='1' y="p=q"> counts 2.
QString XmlShapeRefusal(const QByteArray& xml) {
    const CodeUnits u(xml);
    const qsizetype n = u.Size();
    int depth = 0;
    for (qsizetype i = u.Find("<", 0); i < n; i = u.Find("<", i)) {
        if (u.At(i, "</")) {
            --depth;
            ++i;
        } else if (u.At(i, "<?")) {
            // An unterminated construct makes Find return n, which ends the scan without a
            // refusal.
            i = u.Find("?>", i + 2);
        } else if (u.At(i, "<!--")) {
            i = u.Find("-->", i + 4);
        } else if (u.At(i, "<![CDATA[")) {
            i = u.Find("]]>", i + 9);
        } else if (u.At(i, "<!")) {
            return QStringLiteral("holds a document type declaration");
        } else {
            // A start tag: its attributes are its equals signs outside quoted values.
            int attributes = 0;
            char32_t quote = 0, last = 0;
            for (++i; i < n; ++i) {
                const char32_t c = u[i];
                if (quote) {
                    if (c == quote)
                        quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '=' && ++attributes > kMaxXmlAttributes) {
                    return QStringLiteral("holds an element with more than %1 attributes").arg(kMaxXmlAttributes);
                } else if (c == '>') {
                    break;
                }
                last = c;
            }
            if (last != '/' && ++depth > kMaxXmlDepth)
                return QStringLiteral("nests elements deeper than %1 levels").arg(kMaxXmlDepth);
        }
    }
    return {};
}

// Drops the fragment's document start and end so that it sits inside the current element. A parse
// error throws after any tokens before it have already been written.
void WriteRawXml(QXmlStreamWriter& w, const QString& xml) {
    QXmlStreamReader r(xml);
    while (!r.atEnd()) {
        r.readNext();
        if (r.isStartDocument() || r.isEndDocument())
            continue;
        if (r.hasError())
            throw ESOAPConvertError(QStringLiteral("Raw XML cannot be written: ") + r.errorString());
        w.writeCurrentToken(r);
    }
}

}  // namespace zv

namespace zv {

// The registered name of the selected fault class, or the generic exception's name when none was
// selected.
QString ERemotableException::ClassName() const {
    return FFaultClass ? FFaultClass->name : QStringLiteral("ERemotableException");
}

}  // namespace zv
