// JSON data objects: a small reflection layer that writes an object's members in
// field order as one compact ASCII JSON object and reads them back by name.
//
// A class lists its members once, in declaration order, in DescribeFields(); the
// base does the rest. Member names are the field names without the leading "F"
// with the first letter lower-cased (the caller passes that name), unless an
// explicit name is given with JsonName, which then also matches exactly on reading.
//
// Reading goes through the text once and keeps only the members the object
// has: what no field takes is checked and passed over, never built. A member
// name matches a field when its UTF-8 bytes equal the field's name, letters
// A-Z and a-z in either case (not for an explicit name); nothing else is folded
// or dropped. Of several members matching one field, one spelled exactly as
// the field wins over one in another letter case, and otherwise the last one.
#pragma once

#include "JsonReader.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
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
// The most members one object of a text parsed whole (JsonTryParse) may hold:
// the parser keeps an object's members in their order and looks each new one
// up among those before it, so a text of a hundred thousand names would take
// seconds, a few megabytes minutes. Nothing the settings file holds comes near
// it. Reading into an object builds no such lookup and needs no such bound.
constexpr int kJsonMaxMembers = 10000;

// Raised when a JSON text holds a value that is neither an object, nor an array,
// nor null, or one nested deeper than kJsonMaxDepth (the system's own message),
// or more than the limits of its reading allow (a message saying which).
class EJsonDTOError : public std::runtime_error {
public:
    EJsonDTOError() : std::runtime_error("The input value is not a valid Object") {}
    explicit EJsonDTOError(const std::string& message) : std::runtime_error(message) {}
};

// Bounds of one reading, beyond the nesting bound every reading has.
struct TJsonReadLimits {
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    // The most characters of any one string of the text: a longer one refuses it.
    std::size_t maxChars = kNone;
    // The most memory the values read may take, as the reading reckons it (the
    // objects it makes, the texts it keeps): reading more refuses the text.
    std::size_t maxBytes = kNone;
};

// What a reading found.
enum class TJsonRead {
    Object,    // an object: its members were read
    Array,     // an array: it was read as the member "Items"
    Null,      // null: nothing to read
    Scalar,    // a string, number, true or false: not read
    NotJson,   // not a JSON text (or empty)
    TooDeep,   // nested deeper than kJsonMaxDepth
    TooLong,   // a string longer than the limit
    TooLarge,  // more than the memory limit
};

enum JsonFieldFlag : unsigned {
    JsonDefault = 0,
    JsonName = 1u << 0,     // name given explicitly: matched with its letter case on reading
    JsonNoWrite = 1u << 1,  // read from JSON, never written
    JsonNoRead = 1u << 2,   // written to JSON, never read
};

class JsonObjectBase;
class JsonObjectReader;

// One member of a JSON data object: how to write it and how to read it.
struct JsonField {
    enum Kind {
        Scalar,  // a number, truth value or text: `read` takes scalar values
        Object,  // an owned member object: `make` one, read it, `take` it
        List,    // an owned list of objects: `make` each element, `take` them all
        Span,    // the value as written (any kind), for `span`; never written
    };
    QString name;
    std::string key;  // the name in UTF-8, as member names are compared
    unsigned flags = JsonDefault;
    Kind kind = Scalar;
    // A text member keeps at most this many characters of what it reads.
    std::size_t keepChars = TJsonReadLimits::kNone;
    std::function<void(std::string& out)> write;  // appends the JSON value
    std::function<void(const Json& v)> read;      // v is a scalar, never null
    std::size_t objectBytes = 0;                  // what one made object takes, as the reading reckons it
    std::function<std::unique_ptr<JsonObjectBase>()> make;
    std::function<void(std::vector<std::unique_ptr<JsonObjectBase>>& made)> take;
    std::function<void(std::string_view text)> span;
};

// The list a class fills in DescribeFields(), in field order.
class JsonFields {
public:
    // A whole-number field takes a number, or a text of one, that it can hold
    // (a fraction cut off); any other number leaves it as it was.
    void add(const QString& name, int& v, unsigned flags = JsonDefault);
    void add(const QString& name, qint64& v, unsigned flags = JsonDefault);
    void add(const QString& name, bool& v, unsigned flags = JsonDefault);
    void add(const QString& name, double& v, unsigned flags = JsonDefault);
    // A longer text read is cut to its first `keepChars` characters.
    void add(const QString& name, QString& v, unsigned flags = JsonDefault,
             std::size_t keepChars = TJsonReadLimits::kNone);

    // An owned member object: reading a JSON object replaces it with a new one.
    template <class T>
    void object(const QString& name, std::unique_ptr<T>& p, unsigned flags = JsonDefault);
    // An owned list of member objects: reading a JSON array replaces its content.
    template <class T>
    void list(const QString& name, std::vector<std::unique_ptr<T>>& items, unsigned flags = JsonDefault);
    // The member's value as written in the text read (a view into that text).
    void span(const QString& name, std::string_view& text, unsigned flags = JsonDefault);

    void addField(JsonField f);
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
    // Reads a JSON text (UTF-8) in one pass: an object's members, an array as
    // the member "Items"; other values are checked and not read. A fault found
    // part of the way leaves what was read before it: read a fresh object, or
    // check the text first (JsonCheckText).
    TJsonRead ReadJsonText(std::string_view utf8, const TJsonReadLimits& limits = {});
    // For each member that reading takes, in field order: its name and the
    // member of `obj` (a parsed JSON object) it would be read from, null when none.
    std::vector<std::pair<QString, const Json*>> MatchMembers(const Json& obj);

protected:
    friend class JsonObjectReader;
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
    // non-object value and text nested deeper than kJsonMaxDepth raise
    // EJsonDTOError, and so does text beyond `limits`. Every refusal but the
    // memory limit leaves the object as it was.
    void SetAsJson(const QString& text);
    void SetAsJsonUtf8(std::string_view utf8, const TJsonReadLimits& limits = {});
    void SetAsJsonUtf8(const QByteArray& utf8, const TJsonReadLimits& limits = {}) {
        SetAsJsonUtf8(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())), limits);
    }
    // Same, from a parsed value.
    void SetAsJsonValue(const Json& v);

    // Re-indents a JSON text for display, one member per line, nested levels
    // indented further (up to kJsonMaxDepth levels of indentation). Text that
    // is not JSON is returned unchanged. Any depth and width is handled in one
    // pass, without recursion, building nothing but the result.
    static QString PrettyPrintJSON(const QString& text);
};

// Checks a JSON text (UTF-8) as reading would, keeping nothing: what its value
// is, or the fault that stops reading it.
TJsonRead JsonCheckText(std::string_view utf8, const TJsonReadLimits& limits = {});
// Whether a member name (UTF-8) is the name `name`, letters A-Z in either case.
bool JsonNameMatches(std::string_view member, std::string_view name);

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
// Whether an object in a JSON text (UTF-8) holds more than `limit` members;
// strings are skipped, any depth is measured.
bool JsonTextWiderThan(std::string_view utf8, int limit);
// Whether a parsed value nests deeper than `limit`, measured without recursion.
bool JsonValueDeeperThan(const Json& v, int limit);
// Text of a JSON value as a text field would hold it: strings as they are,
// numbers in their JSON spelling, booleans as true/false.
QString JsonValueToText(const Json& v);
// A number read, as the parsed value holds it.
Json JsonNumber(const JsonReader::NumberValue& n);
// UTF-8 as text, every character kept (a leading byte-order mark included).
QString JsonUtf8ToText(std::string_view utf8);

// ---- template members ----

namespace detail {
// What one made object takes beyond its own size: the allocation and its slot in a list.
constexpr std::size_t kJsonObjectSlack = 64;
}  // namespace detail

template <class T>
void JsonFields::object(const QString& name, std::unique_ptr<T>& p, unsigned flags) {
    JsonField f;
    f.name = name;
    f.flags = flags;
    f.kind = JsonField::Object;
    f.write = [&p](std::string& out) {
        if (p)
            p->WriteJson(out);
        else
            out += "null";
    };
    f.objectBytes = sizeof(T) + detail::kJsonObjectSlack;
    f.make = [] { return std::make_unique<T>(); };
    f.take = [&p](std::vector<std::unique_ptr<JsonObjectBase>>& made) {
        p.reset(static_cast<T*>(made.front().release()));
    };
    addField(std::move(f));
}

template <class T>
void JsonFields::list(const QString& name, std::vector<std::unique_ptr<T>>& items, unsigned flags) {
    JsonField f;
    f.name = name;
    f.flags = flags;
    f.kind = JsonField::List;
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
    f.objectBytes = sizeof(T) + detail::kJsonObjectSlack;
    f.make = [] { return std::make_unique<T>(); };
    f.take = [&items](std::vector<std::unique_ptr<JsonObjectBase>>& made) {
        std::vector<std::unique_ptr<T>> fresh;
        fresh.reserve(made.size());
        for (auto& o : made)
            fresh.emplace_back(static_cast<T*>(o.release()));
        items = std::move(fresh);
    };
    addField(std::move(f));
}

}  // namespace zv
