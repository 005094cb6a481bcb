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
// class of its member or array.
#pragma once

#include "RemotableRegistry.h"
#include "SoapErrors.h"

#include <QDateTime>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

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

class TXSReader {
public:
    TXSReader(QXmlStreamReader& r, const TRemotableTypeRegistry& registry) : FR(r), FReg(registry) {}

    // The reader stands on the start of an element holding a value of `type`;
    // on return it stands on that element's end. Unreadable values raise ESOAPConvertError.
    TXSValue ReadElement(const TXSType& type);
    // Fills obj from the element the reader stands on (to its end).
    void ReadObjectContent(TRemotable& obj);
    TXSValue ParseScalar(const TXSType& type, const QString& text) const;

    // True when the current element carries xsi:nil="true".
    static bool IsNil(const QXmlStreamReader& r);

private:
    QXmlStreamReader& FR;
    const TRemotableTypeRegistry& FReg;
};

// The outer XML of the element the reader stands on, read to its end.
QString ReadOuterXml(QXmlStreamReader& r);
// Writes an XML fragment (one element) into w.
void WriteRawXml(QXmlStreamWriter& w, const QString& xml);

}  // namespace zv
