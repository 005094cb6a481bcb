/*
 * Implements the JSON data objects: escaping and number spelling for output, lenient parsing,
 * scans that measure a text's nesting and object width before parsing, one pair of write and read
 * closures per member kind, and a pretty printer. WriteJson, ReadJson and MatchMembers each build
 * a fresh JsonFields through DescribeFields on every call, so the closures' references to members
 * are used only during that call. Writing walks the fields in order and lets each closure append
 * its value. Reading finds each field's member by name and hands it to the closure, which leaves
 * the member unchanged when the value does not fit.
 */
#include "JsonDTO.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace zv {

namespace {

const char kHex[] = "0123456789ABCDEF";

void appendU(std::string& out, char16_t c) {
    out += "\\u";
    out += kHex[(c >> 12) & 0xF];
    out += kHex[(c >> 8) & 0xF];
    out += kHex[(c >> 4) & 0xF];
    out += kHex[c & 0xF];
}

// Returns false for any other character, so the caller chooses how to write it; the slash is
// escaped too.
bool appendNamedEscape(std::string& out, char16_t c) {
    switch (c) {
    case u'"': out += "\\\""; return true;
    case u'\\': out += "\\\\"; return true;
    case u'/': out += "\\/"; return true;
    case 8: out += "\\b"; return true;
    case 9: out += "\\t"; return true;
    case 10: out += "\\n"; return true;
    case 12: out += "\\f"; return true;
    case 13: out += "\\r"; return true;
    default: return false;
    }
}

void writeString(std::string& out, const QString& s) {
    out += '"';
    out += JsonEscapeAscii(s);
    out += '"';
}

// Whole-number value of a JSON value, when it has one.
bool toInt64(const Json& v, qint64& out) {
    if (v.is_number_integer()) {
        out = v.is_number_unsigned() ? static_cast<qint64>(v.get<quint64>()) : v.get<qint64>();
        return true;
    }
    // Floats are truncated toward zero (2.9 gives 2, -2.9 gives -2); the ±9.2e18 bound keeps the
    // value inside qint64's range before the cast.
    if (v.is_number_float()) {
        const double d = v.get<double>();
        if (!std::isfinite(d) || d > 9.2e18 || d < -9.2e18)
            return false;
        out = static_cast<qint64>(d);
        return true;
    }
    if (v.is_boolean()) {
        out = v.get<bool>() ? 1 : 0;
        return true;
    }
    // Strings are trimmed and must be a whole decimal integer: " 42 " gives 42, "4.5" fails; on
    // failure `out` is left as it was.
    if (v.is_string()) {
        bool ok = false;
        const qint64 r = QString::fromStdString(v.get<std::string>()).trimmed().toLongLong(&ok);
        if (ok)
            out = r;
        return ok;
    }
    return false;
}

// Tries the exact name first; a JsonName field stops there, any other falls back to a
// case-insensitive scan returning the first match in the object's order, so "userName" also finds
// "UserName".
const Json* findMember(const Json& obj, const JsonField& f) {
    const std::string exact = f.name.toStdString();
    auto it = obj.find(exact);
    if (it != obj.end())
        return &*it;
    if (f.flags & JsonName)
        return nullptr;
    for (auto m = obj.begin(); m != obj.end(); ++m) {
        if (QString::fromStdString(m.key()).compare(f.name, Qt::CaseInsensitive) == 0)
            return &m.value();
    }
    return nullptr;
}

void indent(std::string& out, size_t depth) {
    // Past kJsonMaxDepth levels the indentation stops growing, so that the
    // text stays proportional to its input however deep that nests.
    out.append(std::min<size_t>(depth, kJsonMaxDepth) * 2, ' ');
}

// Empty objects and arrays stay on one line as {} and []; strings keep non-ASCII characters as
// UTF-8 since only the named escapes apply; integers, booleans and null use their dump text.
void prettyScalar(const Json& v, std::string& out) {
    if (v.is_object())
        out += "{}";
    else if (v.is_array())
        out += "[]";
    else if (v.is_string()) {
        out += '"';
        out += JsonEscapeNamedOnly(QString::fromStdString(v.get<std::string>()));
        out += '"';
    } else if (v.is_number_float()) {
        out += JsonFormatDouble(v.get<double>());
    } else {
        out += v.dump();
    }
}

// One open object or array of the pretty printer: where its walk stands.
struct PrettyFrame {
    Json::const_iterator it;
    Json::const_iterator end;
    bool object;
    // True until the frame's first member is written, so commas go only between members.
    bool first;
};

// Depth-first with a stack of its own: the input may nest arbitrarily deep.
void prettyValue(const Json& root, std::string& out) {
    std::vector<PrettyFrame> stack;
    // Scalars and empty containers are written at once; a non-empty container writes its opening
    // bracket and pushes a frame whose members the loop writes.
    const auto open = [&](const Json& v) {
        if (!v.is_structured() || v.empty()) {
            prettyScalar(v, out);
            return;
        }
        out += v.is_object() ? "{\n" : "[\n";
        stack.push_back({v.cbegin(), v.cend(), v.is_object(), true});
    };
    open(root);
    while (!stack.empty()) {
        // Re-fetched on every pass because push_back in open() may move the stack. Members are
        // indented by the stack's size, the closing bracket one level less: {"a":[1]} becomes {,
        // then "a": [ at two spaces, 1 at four, ] at two, then }, each on its own line.
        PrettyFrame& f = stack.back();
        const size_t depth = stack.size();
        if (f.it == f.end) {
            out += '\n';
            indent(out, depth - 1);
            out += f.object ? '}' : ']';
            stack.pop_back();
            continue;
        }
        if (!f.first)
            out += ",\n";
        f.first = false;
        indent(out, depth);
        if (f.object) {
            out += '"';
            out += JsonEscapeNamedOnly(QString::fromStdString(f.it.key()));
            out += "\": ";
        }
        const Json& child = *f.it;
        ++f.it;  // before open(), which may grow the stack under `f`
        open(child);
    }
}

}  // namespace

std::string JsonEscapeAscii(const QString& s) {
    std::string out;
    out.reserve(static_cast<size_t>(s.size()) + 8);
    for (QChar qc : s) {
        const char16_t c = qc.unicode();
        if (appendNamedEscape(out, c))
            continue;
        if (c < 32 || c > 127)
            appendU(out, c);
        else
            out += static_cast<char>(c);
    }
    return out;
}

// Unescaped characters gather in `plain` and are converted to UTF-8 a run at a time; the named
// characters are never surrogates, so a surrogate pair always stays in one run.
std::string JsonEscapeNamedOnly(const QString& s) {
    std::string out;
    QString plain;
    auto flush = [&] {
        if (!plain.isEmpty()) {
            out += plain.toStdString();
            plain.clear();
        }
    };
    for (QChar qc : s) {
        std::string esc;
        if (appendNamedEscape(esc, qc.unicode())) {
            flush();
            out += esc;
        } else {
            plain += qc;
        }
    }
    flush();
    return out;
}

std::string JsonFormatDouble(double v) {
    // JSON has no spelling for NaN or infinity, so those are written as 0.
    if (!std::isfinite(v))
        return "0";
    char buf[64];
    // %.15G drops trailing zeros and uses an upper-case E: 0.5 gives "0.5", 1e20 gives "1E+20".
    std::snprintf(buf, sizeof buf, "%.15G", v);
    std::string s(buf);
    // "1E+20" -> "1E20", "1E-07" -> "1E-7": the general format without padding.
    auto e = s.find('E');
    if (e != std::string::npos) {
        std::string mant = s.substr(0, e);
        std::string exp = s.substr(e + 1);
        bool neg = !exp.empty() && exp[0] == '-';
        if (!exp.empty() && (exp[0] == '+' || exp[0] == '-'))
            exp.erase(0, 1);
        // Leading zeros go but one digit stays, so "E+00" becomes "E0".
        while (exp.size() > 1 && exp[0] == '0')
            exp.erase(0, 1);
        s = mant + "E" + (neg ? "-" : "") + exp;
    }
    return s;
}

bool JsonTryParse(const QString& text, Json& out) {
    const QByteArray utf8 = text.toUtf8();
    // Too-wide text is marked discarded like a parse failure, so callers see one state for both,
    // and it is never built.
    if (JsonTextWiderThan(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())), kJsonMaxMembers)) {
        out = Json(Json::value_t::discarded);
        return false;
    }
    // With exceptions off, malformed text yields a discarded value instead of throwing.
    out = Json::parse(utf8.constData(), utf8.constData() + utf8.size(), nullptr, false);
    return !out.is_discarded();
}

namespace {

// Calls `f` with each character of a JSON text (UTF-8) outside its strings,
// the quote that opens a string included; true from `f` ends the scan with true.
template <class F>
bool AnyOutsideStrings(std::string_view utf8, F f) {
    bool inString = false;
    for (size_t i = 0; i < utf8.size(); ++i) {
        const char c = utf8[i];
        if (inString) {
            // Inside a string a backslash skips the next byte, so \" does not end it; UTF-8
            // multi-byte sequences never contain a quote or backslash byte, so a byte scan
            // suffices.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        // The opening quote reaches `f`, the closing one does not.
        inString = c == '"';
        if (f(c))
            return true;
    }
    return false;
}

}  // namespace

bool JsonTextDeeperThan(std::string_view utf8, int limit) {
    int depth = 0;
    // Depth rises at each opening bracket and the scan stops at the first past `limit`: with limit
    // 64 the 65th nested [ returns true. A closer at depth 0 is ignored.
    return AnyOutsideStrings(utf8, [&](char c) {
        if (c == '[' || c == '{')
            return ++depth > limit;
        if ((c == ']' || c == '}') && depth > 0)
            --depth;
        return false;
    });
}

bool JsonTextWiderThan(std::string_view utf8, int limit) {
    // Per open level: the members counted so far, or -1 for an array.
    std::vector<int> levels;
    return AnyOutsideStrings(utf8, [&](char c) {
        switch (c) {
        case '"':
            // The first member's name opens the count of its object.
            if (!levels.empty() && levels.back() == 0)
                levels.back() = 1;
            break;
        case '{': levels.push_back(0); break;
        case '[': levels.push_back(-1); break;
        case '}':
        case ']':
            if (!levels.empty())
                levels.pop_back();
            break;
        // A comma counts only at an object level that already has a member: with limit 2,
        // {"a":1,"b":2,"c":3} reaches 3 at its second comma and returns true. Arrays hold -1 and
        // an empty object 0, so their commas never count; a comma in a nested level counts for
        // that level only.
        case ',': return !levels.empty() && levels.back() > 0 && ++levels.back() > limit;
        default: break;
        }
        return false;
    });
}

bool JsonValueDeeperThan(const Json& v, int limit) {
    // Each entry holds a node and the number of containers above it, so a structured root is level
    // 1: with limit 1, [[1]] returns true when the inner array, level 2, is popped.
    std::vector<std::pair<const Json*, int>> stack{{&v, 0}};
    while (!stack.empty()) {
        const auto [node, above] = stack.back();
        stack.pop_back();
        if (!node->is_structured())
            continue;
        if (above + 1 > limit)
            return true;
        for (const auto& child : *node)
            if (child.is_structured())
                stack.emplace_back(&child, above + 1);
    }
    return false;
}

QString JsonValueToText(const Json& v) {
    if (v.is_string())
        return QString::fromStdString(v.get<std::string>());
    if (v.is_number_float())
        return QString::fromStdString(JsonFormatDouble(v.get<double>()));
    // Null gives a null QString; integers and booleans use dump, "42" or "true", and containers
    // their compact text.
    if (v.is_null())
        return QString();
    return QString::fromStdString(v.dump());
}

// ---- JsonFields ----

void JsonFields::add(const QString& name, int& v, unsigned flags) {
    // A value toInt64 cannot read leaves `v` unchanged; one outside int is clamped: 3e9 becomes
    // 2147483647.
    addField({name, flags, [&v](std::string& out) { out += std::to_string(v); },
              [&v](const Json& j) {
                  qint64 r;
                  if (toInt64(j, r))
                      v = static_cast<int>(std::clamp<qint64>(r, std::numeric_limits<int>::min(),
                                                              std::numeric_limits<int>::max()));
              }});
}

void JsonFields::add(const QString& name, qint64& v, unsigned flags) {
    addField({name, flags, [&v](std::string& out) { out += std::to_string(v); },
              [&v](const Json& j) {
                  qint64 r;
                  if (toInt64(j, r))
                      v = r;
              }});
}

void JsonFields::add(const QString& name, bool& v, unsigned flags) {
    addField({name, flags, [&v](std::string& out) { out += v ? "true" : "false"; },
              [&v](const Json& j) {
                  // Numbers read as true when non-zero; strings only when they say true or false
                  // in any letter case after trimming, other strings change nothing.
                  if (j.is_boolean())
                      v = j.get<bool>();
                  else if (j.is_string()) {
                      const QString s = QString::fromStdString(j.get<std::string>()).trimmed();
                      if (s.compare("true", Qt::CaseInsensitive) == 0)
                          v = true;
                      else if (s.compare("false", Qt::CaseInsensitive) == 0)
                          v = false;
                  } else if (j.is_number())
                      v = j.get<double>() != 0;
              }});
}

void JsonFields::add(const QString& name, double& v, unsigned flags) {
    addField({name, flags, [&v](std::string& out) { out += JsonFormatDouble(v); },
              [&v](const Json& j) {
                  if (j.is_number())
                      v = j.get<double>();
                  else if (j.is_string()) {
                      bool ok = false;
                      const double d = QString::fromStdString(j.get<std::string>()).trimmed().toDouble(&ok);
                      if (ok)
                          v = d;
                  }
              }});
}

void JsonFields::add(const QString& name, QString& v, unsigned flags) {
    addField({name, flags, [&v](std::string& out) { writeString(out, v); },
              [&v](const Json& j) {
                  // Objects and arrays are ignored; numbers and booleans are stored as their JSON
                  // text.
                  if (!j.is_structured())
                      v = JsonValueToText(j);
              }});
}

void JsonFields::add(const QString& name, QStringList& v, unsigned flags) {
    addField({name, flags,
              [&v](std::string& out) {
                  out += '[';
                  for (qsizetype i = 0; i < v.size(); ++i) {
                      if (i)
                          out += ',';
                      writeString(out, v[i]);
                  }
                  out += ']';
              },
              [&v](const Json& j) {
                  // A non-array changes nothing; otherwise the list is replaced whole, null
                  // elements becoming null strings and containers their compact text.
                  if (!j.is_array())
                      return;
                  QStringList r;
                  for (const auto& e : j)
                      r << JsonValueToText(e);
                  v = r;
              }});
}

// ---- JsonObjectBase ----

void JsonObjectBase::WriteJson(std::string& out) const {
    // Runs first, so whatever it updates is what the fields then write.
    BeforeWrite();
    JsonFields f;
    // DescribeFields is non-const because it binds mutable references; the write closures only
    // read through them.
    const_cast<JsonObjectBase*>(this)->DescribeFields(f);
    out += '{';
    bool first = true;
    for (const auto& field : f.fields()) {
        if (field.flags & JsonNoWrite)
            continue;
        // Commas go before each written field but the first, so JsonNoWrite fields leave no stray
        // comma.
        if (!first)
            out += ',';
        first = false;
        out += '"';
        out += JsonEscapeAscii(field.name);
        out += "\":";
        field.write(out);
    }
    out += '}';
}

void JsonObjectBase::ReadJson(const Json& obj) {
    // A non-object is ignored whole, AfterRead included.
    if (!obj.is_object())
        return;
    JsonFields f;
    DescribeFields(f);
    for (const auto& field : f.fields()) {
        if (field.flags & JsonNoRead)
            continue;
        const Json* v = findMember(obj, field);
        // A null member is skipped like a missing one, so the field keeps its value.
        if (v && !v->is_null())
            field.read(*v);
    }
    AfterRead();
}

std::vector<std::pair<QString, const Json*>> JsonObjectBase::MatchMembers(const Json& obj) {
    std::vector<std::pair<QString, const Json*>> matched;
    JsonFields f;
    DescribeFields(f);
    for (const auto& field : f.fields())
        if (!(field.flags & JsonNoRead))
            matched.emplace_back(field.name, obj.is_object() ? findMember(obj, field) : nullptr);
    return matched;
}

// ---- TJsonDTO ----

QString TJsonDTO::AsJson() const {
    std::string out;
    WriteJson(out);
    // Latin-1 is exact because WriteJson writes only ASCII: names and strings pass through
    // JsonEscapeAscii.
    return QString::fromLatin1(out.data(), static_cast<qsizetype>(out.size()));
}

void TJsonDTO::SetAsJson(const QString& text) {
    // Whitespace-only text changes nothing.
    if (text.trimmed().isEmpty())
        return;
    SetAsJsonUtf8(text.toUtf8());
}

void TJsonDTO::SetAsJsonUtf8(QByteArrayView utf8) {
    // Measured on the text, so that a deep one is not even built.
    const std::string_view view(utf8.data(), static_cast<size_t>(utf8.size()));
    // Both scans run before parsing, so text that fails them throws even when it is not JSON; text
    // that passes but does not parse changes nothing.
    if (JsonTextDeeperThan(view, kJsonMaxDepth) || JsonTextWiderThan(view, kJsonMaxMembers))
        throw EJsonDTOError();
    const Json v = Json::parse(view.data(), view.data() + view.size(), nullptr, false);
    if (!v.is_discarded())
        ReadValue(v);
}

void TJsonDTO::SetAsJsonValue(const Json& v) {
    // Measured on the parsed tree; the member count is not checked here.
    if (JsonValueDeeperThan(v, kJsonMaxDepth))
        throw EJsonDTOError();
    ReadValue(v);
}

void TJsonDTO::ReadValue(const Json& v) {
    if (v.is_null())
        return;
    if (v.is_object()) {
        ReadJson(v);
        return;
    }
    if (v.is_array()) {
        // The array is copied into an object under "Items", matched exactly or, unless that field
        // has JsonName, in any letter case.
        Json wrapper = Json::object();
        wrapper["Items"] = v;
        ReadJson(wrapper);
        return;
    }
    // Strings, numbers and booleans end here.
    throw EJsonDTOError();
}

QString TJsonDTO::PrettyPrintJSON(const QString& text) {
    Json v;
    // Malformed or too-wide text comes back as it was.
    if (!JsonTryParse(text, v))
        return text;
    std::string out;
    prettyValue(v, out);
    // UTF-8, since the printer keeps non-ASCII characters as they are.
    return QString::fromUtf8(out.data(), static_cast<qsizetype>(out.size()));
}

}  // namespace zv
