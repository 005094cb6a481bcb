// JSON data objects: a small reflection layer that writes an object's members in
// field order as one compact ASCII JSON object and reads them back by name.
//
// A class lists its members once, in declaration order, in DescribeFields(); the
// base does the rest. Member names are the field names without the leading "F"
// with the first letter lower-cased (the caller passes that name), unless an
// explicit name is given with JsonName, which then also matches exactly on reading.
#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace zv {

using Json = nlohmann::ordered_json;

// The deepest nesting of objects and arrays a JSON data object reads: reading
// and writing its members recurse once per level, so deeper text is refused
// before anything of it is copied.
constexpr int kJsonMaxDepth = 64;
// The most members one object may hold: the parser keeps an object's members
// in their order and looks each new one up among those before it, so a text
// of a hundred thousand names would take seconds, a few megabytes minutes.
// Nothing the terminals or the settings file send comes near it.
constexpr int kJsonMaxMembers = 10000;

// Raised when a JSON text holds a value that is neither an object, nor an array,
// nor null, or one nested deeper than kJsonMaxDepth. Its text is the system's
// own message.
class EJsonDTOError : public std::runtime_error {
public:
    EJsonDTOError() : std::runtime_error("The input value is not a valid Object") {}
};

enum JsonFieldFlag : unsigned {
    JsonDefault = 0,
    JsonName = 1u << 0,     // name given explicitly: matched with its letter case on reading
    JsonNoWrite = 1u << 1,  // read from JSON, never written
    JsonNoRead = 1u << 2,   // written to JSON, never read
};

class JsonObjectBase;

// One member of a JSON data object: how to write it and how to read it.
struct JsonField {
    QString name;
    unsigned flags = JsonDefault;
    std::function<void(std::string& out)> write;  // appends the JSON value
    std::function<void(const Json& v)> read;      // v is never null here
};

// The list a class fills in DescribeFields(), in field order.
class JsonFields {
public:
    void add(const QString& name, int& v, unsigned flags = JsonDefault);
    void add(const QString& name, qint64& v, unsigned flags = JsonDefault);
    void add(const QString& name, bool& v, unsigned flags = JsonDefault);
    void add(const QString& name, double& v, unsigned flags = JsonDefault);
    void add(const QString& name, QString& v, unsigned flags = JsonDefault);
    void add(const QString& name, QStringList& v, unsigned flags = JsonDefault);

    // An owned member object: reading a JSON object replaces it with a new one.
    template <class T>
    void object(const QString& name, std::unique_ptr<T>& p, unsigned flags = JsonDefault);
    // An owned list of member objects: reading a JSON array replaces its content.
    template <class T>
    void list(const QString& name, std::vector<std::unique_ptr<T>>& items, unsigned flags = JsonDefault);

    void addField(JsonField f) { fields_.push_back(std::move(f)); }
    const std::vector<JsonField>& fields() const { return fields_; }

private:
    std::vector<JsonField> fields_;
};

// Base of every object that can stand inside JSON (member objects included).
class JsonObjectBase {
public:
    virtual ~JsonObjectBase() = default;

    // Writes the object as one compact JSON object.
    void WriteJson(std::string& out) const;
    // Sets the members present in `obj` (a JSON object); others keep their values.
    void ReadJson(const Json& obj);
    // For each member that ReadJson reads, in field order: its name and the
    // value of `obj` (a JSON object) it would be read from, null when none.
    std::vector<std::pair<QString, const Json*>> MatchMembers(const Json& obj);

protected:
    virtual void DescribeFields(JsonFields& f) = 0;
    // Called before the object is written (lazy lists sync their arrays here).
    virtual void BeforeWrite() const {}
    // Called after the members were read.
    virtual void AfterRead() {}
};

// The JSON data-object base: AsJson reads and writes the whole object.
class TJsonDTO : public JsonObjectBase {
public:
    TJsonDTO() = default;
    TJsonDTO(const TJsonDTO&) = delete;
    TJsonDTO& operator=(const TJsonDTO&) = delete;

    // The object as one compact JSON object, ASCII only.
    QString AsJson() const;
    // Fills the object from a JSON text. Empty text, null or text that is not
    // JSON change nothing; an array fills the member named "Items"; any other
    // non-object value, text nested deeper than kJsonMaxDepth and an object
    // of more than kJsonMaxMembers members raise EJsonDTOError.
    void SetAsJson(const QString& text);
    // Same, from UTF-8 text.
    void SetAsJsonUtf8(QByteArrayView utf8);
    // Same, from a parsed value.
    void SetAsJsonValue(const Json& v);

    // Re-indents a JSON text for display, one member per line, nested levels
    // indented further (up to kJsonMaxDepth levels of indentation). Text that
    // is not JSON is returned unchanged. Any depth is handled without recursion.
    static QString PrettyPrintJSON(const QString& text);

private:
    // SetAsJsonValue once the depth is known to be within bounds.
    void ReadValue(const Json& v);
};

// JSON string body (without quotes) in the system's escape style: quote,
// backslash and slash escaped, \b \t \n \f \r, every other character below 32 or
// above 127 as \u with four upper-case hex digits.
std::string JsonEscapeAscii(const QString& s);
// Same escapes for the quote, backslash, slash and the five named control
// characters, every other character left as it is (UTF-8).
std::string JsonEscapeNamedOnly(const QString& s);
// A double in general format with at most 15 significant digits, "." separator.
std::string JsonFormatDouble(double v);
// Parses text leniently: returns false when it is not JSON or an object in
// it holds more than kJsonMaxMembers members. Parsing itself does not
// recurse; the depth is checked by whoever walks the value.
bool JsonTryParse(const QString& text, Json& out);
// Whether objects and arrays in a JSON text (UTF-8) nest deeper than `limit`
// levels; strings are skipped. Text that is not JSON is measured all the same.
bool JsonTextDeeperThan(std::string_view utf8, int limit);
// Whether an object in a JSON text (UTF-8) holds more than `limit` members;
// strings are skipped, any depth is measured.
bool JsonTextWiderThan(std::string_view utf8, int limit);
// Same for a parsed value, without recursion.
bool JsonValueDeeperThan(const Json& v, int limit);
// Text of a JSON value as a text field would hold it: strings as they are,
// numbers in their JSON spelling, booleans as true/false.
QString JsonValueToText(const Json& v);

// ---- template members ----

template <class T>
void JsonFields::object(const QString& name, std::unique_ptr<T>& p, unsigned flags) {
    JsonField f;
    f.name = name;
    f.flags = flags;
    f.write = [&p](std::string& out) {
        if (p)
            p->WriteJson(out);
        else
            out += "null";
    };
    f.read = [&p](const Json& v) {
        if (!v.is_object())
            return;
        auto fresh = std::make_unique<T>();
        fresh->ReadJson(v);
        p = std::move(fresh);
    };
    addField(std::move(f));
}

template <class T>
void JsonFields::list(const QString& name, std::vector<std::unique_ptr<T>>& items, unsigned flags) {
    JsonField f;
    f.name = name;
    f.flags = flags;
    f.write = [&items](std::string& out) {
        out += '[';
        bool first = true;
        for (const auto& it : items) {
            if (!first)
                out += ',';
            first = false;
            if (it)
                it->WriteJson(out);
            else
                out += "null";
        }
        out += ']';
    };
    f.read = [&items](const Json& v) {
        if (!v.is_array())
            return;
        std::vector<std::unique_ptr<T>> fresh;
        for (const auto& e : v) {
            auto o = std::make_unique<T>();
            if (e.is_object())
                o->ReadJson(e);
            fresh.push_back(std::move(o));
        }
        items = std::move(fresh);
    };
    addField(std::move(f));
}

}  // namespace zv
