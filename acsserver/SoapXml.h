// XML form of data-contract values, as the registry describes them.
//
// Writing: an object's members in declaration order (the base's first); an
// optional member only while its specified flag is set; attributes, text
// content and child elements as the member flags say; each member element in
// the namespace of the class that declares it (a reference member: its type's;
// a namespace option: that one); arrays as one item element per value; an
// object member without an object as xsi:nil where nillable, else not at all.
//
// Reading: members are matched by their element (or attribute) local name; the
// server's namespace prefixes and xsi:type are not needed to place a value,
// because every member's type is known. Unknown elements are skipped; every
// member read gets its specified flag; a nil element leaves an object member
// without an object (a GUID empty). An object is always created as the declared
// class of its member or array. Reading stays within limits of objects, memory,
// nesting and time (TXSReadLimits), checked as the tokens come.
#pragma once

#include "RemotableRegistry.h"
#include "SoapErrors.h"

#include <QDateTime>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <chrono>

namespace zv {

inline constexpr char kXsiNs[] = "http://www.w3.org/2001/XMLSchema-instance";
inline constexpr char kXsdNs[] = "http://www.w3.org/2001/XMLSchema";

// XML dateTime text: local time with milliseconds and the offset of that time
// ("2022-04-18T12:30:05.250+03:00"; "Z" for offset zero).
QString XSDateTimeText(const QDateTime& t);
// Reads XML dateTime text (any number of fraction digits, with or without an
// offset); an invalid text gives an invalid QDateTime.
QDateTime ParseXSDateTime(QStringView text);

class TXSWriter {
public:
    TXSWriter(QXmlStreamWriter& w, const TRemotableTypeRegistry& registry) : FW(w), FReg(registry) {}

    // Writes v of `type` as the element {ns}name. itemName names array items
    // (empty: the item type's XML name).
    void WriteElement(const QString& ns, const QString& name, const TXSType& type, const TXSValue& v, bool nillable,
                      const QString& itemName = {});
    // Attributes, text and member elements of obj, inside an element already started.
    void WriteObjectContent(const TRemotable& obj);
    // A value's text as its XML Schema type writes it (scalars only).
    QString ScalarText(const TXSType& type, const TXSValue& v) const;

private:
    QXmlStreamWriter& FW;
    const TRemotableTypeRegistry& FReg;
};

// What reading one answer into values may take. An answer is read into one
// object per item and member element, each several times the size of the XML
// that makes it, so its bytes alone (the transport's cap) do not bound it.
struct TXSReadLimits {
    // Objects made and array items read. Real answers hold thousands.
    static constexpr qsizetype kDefaultMaxObjects = 1'000'000;
    // Memory of the values read, as the reading reckons it (each object with
    // its members, each array slot, each text kept). A real driver list of a
    // thousand drivers with a hundred properties each takes under half of it;
    // with the parser's own copy of the longest text beside it, the reading
    // of the largest answer stays within a quarter of a gigabyte.
    static constexpr qsizetype kDefaultMaxBytes = 96 * 1024 * 1024;
    // Values nested in values: the reading recurses once per level.
    static constexpr int kMaxDepth = 64;

    qsizetype maxObjects = kDefaultMaxObjects;
    qsizetype maxBytes = kDefaultMaxBytes;
    // The reading has ended by then (the end of the call it belongs to).
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
};

class TXSReader {
public:
    // `subject` names what is read in the messages of a refusal ("The answer to GetAllNets").
    TXSReader(QXmlStreamReader& r, const TRemotableTypeRegistry& registry, const TXSReadLimits& limits = {},
              QString subject = QStringLiteral("The value")) :
        FR(r), FReg(registry), FLimits(limits), FSubject(std::move(subject)) {}

    // The reader stands on the start of an element holding a value of `type`;
    // on return it stands on that element's end. Unreadable values raise
    // ESOAPConvertError, and so does a value beyond the limits; reading past
    // the deadline raises ESOAPHTTPException (Timeout).
    TXSValue ReadElement(const TXSType& type);
    // Fills obj from the element the reader stands on (to its end).
    void ReadObjectContent(TRemotable& obj);
    TXSValue ParseScalar(const TXSType& type, const QString& text) const;

    // The same steps as QXmlStreamReader's, within the limits: the next start
    // element among the current one's children (false at its end), the rest of
    // the current element passed over, the current element's text without its
    // child elements.
    bool NextStartElement();
    void Skip();
    QString ElementText();

    // True when the current element carries xsi:nil="true".
    static bool IsNil(const QXmlStreamReader& r);

private:
    void Tick();
    void Charge(qsizetype bytes, qsizetype objects = 0);
    QString OuterXml();

    QXmlStreamReader& FR;
    const TRemotableTypeRegistry& FReg;
    const TXSReadLimits FLimits;
    const QString FSubject;
    qsizetype FObjects = 0;
    qsizetype FBytes = 0;
    quint64 FTokens = 0;
    int FDepth = 0;
};

// The shape of XML text that the parser would pay for out of proportion to
// its size, checked on the bytes before it is parsed: its element stack grows
// with every level of nesting (some hundred bytes per level), it compares each
// attribute of an element with every other one (a few hundred thousand take
// minutes), and a document type declaration may give every element attributes
// the text does not show (a SOAP message never holds one). UTF-8, single-byte,
// UTF-16 and UTF-32 texts are read by their code units.
inline constexpr int kMaxXmlDepth = 256;
inline constexpr int kMaxXmlAttributes = 64;
// What is wrong with xml ("nests elements deeper than 256 levels"); empty when nothing is.
QString XmlShapeRefusal(const QByteArray& xml);

// Writes an XML fragment (one element) into w.
void WriteRawXml(QXmlStreamWriter& w, const QString& xml);

}  // namespace zv
