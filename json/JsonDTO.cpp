/*
 * Implements JSON data objects: writing a described object as compact ASCII JSON, reading a UTF-8
 * text into it token by token, and helpers that escape, format, measure and re-indent JSON. Each
 * write or read asks the object for a fresh JsonFields list through DescribeFields; the fields'
 * closures hold references to the object's members, so a list is only used while that object
 * lives. JsonObjectReader drives reading: it pulls tokens from JsonReader, matches member names to
 * fields, hands scalars to `read`, builds member objects through `make` and `take`, and passes
 * over everything else. Faults and the memory bound are raised as internal exceptions and become a
 * TJsonRead result. TJsonDTO::SetAsJsonUtf8 runs the reader twice, first with no target as a check
 * and then into the object.
 */
#include "JsonDTO.h"

#include "JsonReader.h"

#include <QStringDecoder>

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

// True when a named escape was appended. Codes 8, 9, 10, 12 and 13 map to \b, \t, \n, \f and \r;
// every other code is left to the caller.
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

// Whole-number value of a JSON value, when it has one that 64 bits hold.
bool toInt64(const Json& v, qint64& out) {
    // An unsigned value above the qint64 maximum is refused rather than wrapped.
    if (v.is_number_unsigned()) {
        const quint64 u = v.get<quint64>();
        if (u > static_cast<quint64>(std::numeric_limits<qint64>::max()))
            return false;
        out = static_cast<qint64>(u);
        return true;
    }
    if (v.is_number_integer()) {
        out = v.get<qint64>();
        return true;
    }
    if (v.is_number_float()) {
        const double d = v.get<double>();
        // The ±9.2e18 bound keeps the value under 2^63, so the cast below is defined; the cast
        // cuts the fraction toward zero, so -2.7 gives -2.
        if (!std::isfinite(d) || d > 9.2e18 || d < -9.2e18)
            return false;
        out = static_cast<qint64>(d);
        return true;
    }
    if (v.is_boolean()) {
        out = v.get<bool>() ? 1 : 0;
        return true;
    }
    // Trimmed text of a whole number: " 42 " gives 42, while "4.5" or "" fail and leave `out`
    // untouched.
    if (v.is_string()) {
        bool ok = false;
        const qint64 r = QString::fromStdString(v.get<std::string>()).trimmed().toLongLong(&ok);
        if (ok)
            out = r;
        return ok;
    }
    return false;
}

// How well a member name matches a field: 2 spelled as the field is named,
// 1 in another letter case (never for an explicit name), 0 not at all.
int matchRank(const JsonField& f, std::string_view member) {
    if (member == f.key)
        return 2;
    // Folding letter case applies only to fields without JsonName.
    return !(f.flags & JsonName) && JsonNameMatches(member, f.key) ? 1 : 0;
}

void indent(std::string& out, size_t depth) {
    // Past kJsonMaxDepth levels the indentation stops growing, so that the
    // text stays proportional to its input however deep that nests.
    out.append(std::min<size_t>(depth, kJsonMaxDepth) * 2, ' ');
}

// Re-indents a JSON text as its tokens come, building nothing but the result;
// false when it is not JSON.
bool prettyText(std::string_view utf8, std::string& out) {
    // No depth bound is passed, so nesting of any depth is re-indented; indent() caps the width
    // instead.
    JsonReader reader(utf8, std::numeric_limits<int>::max());
    std::string decoded;
    char opened = 0;         // a bracket read and not yet written: "{}" if it closes at once
    bool first = false;      // the next element is the first of its object or array
    bool afterName = false;  // the next value is a member's
    for (;;) {
        const JsonReader::Token t = reader.Next();
        // End and the fault tokens after it stop the loop; only a clean End counts as JSON, and on
        // a fault the partial `out` is discarded by the caller.
        if (t >= JsonReader::End)
            return t == JsonReader::End;
        const bool closing = t == JsonReader::EndObject || t == JsonReader::EndArray;
        // An opening bracket is written only once the next token is known, so an empty object or
        // array stays "{}" or "[]" on one line.
        if (opened) {
            out += opened;
            opened = 0;
            if (closing) {
                out += t == JsonReader::EndObject ? '}' : ']';
                first = false;
                continue;
            }
            out += '\n';
        }
        if (closing) {
            out += '\n';
            // A closing bracket goes on its own line, indented to the reader's depth once that
            // token is read.
            indent(out, static_cast<size_t>(reader.Depth()));
            out += t == JsonReader::EndObject ? '}' : ']';
            first = false;
            continue;
        }
        const bool opening = t == JsonReader::BeginObject || t == JsonReader::BeginArray;
        // The reader's depth already counts the level an opening bracket starts, hence the -1.
        // Level 0 is the top value and takes no comma or indent, and a value after a name stays on
        // the name's line.
        const int level = reader.Depth() - (opening ? 1 : 0);
        if (level > 0 && !afterName) {
            if (!first)
                out += ",\n";
            indent(out, static_cast<size_t>(level));
        }
        first = false;
        afterName = false;
        switch (t) {
        case JsonReader::Name:
            reader.Decode(decoded);
            out += '"';
            out += JsonEscapeNamedOnly(JsonUtf8ToText(decoded));
            out += "\": ";
            afterName = true;
            break;
        case JsonReader::BeginObject:
        case JsonReader::BeginArray:
            opened = t == JsonReader::BeginObject ? '{' : '[';
            first = true;
            break;
        case JsonReader::String:
            reader.Decode(decoded);
            out += '"';
            out += JsonEscapeNamedOnly(JsonUtf8ToText(decoded));
            out += '"';
            break;
        case JsonReader::Number: {
            // Numbers are re-spelled: floats through JsonFormatDouble, so 2.50 shows as 2.5,
            // integers through dump.
            const Json n = JsonNumber(reader.Value());
            out += n.is_number_float() ? JsonFormatDouble(n.get<double>()) : n.dump();
            break;
        }
        // true, false and null go out as they were written.
        default: out += reader.Raw(); break;
        }
    }
}

}  // namespace

std::string JsonEscapeAscii(const QString& s) {
    std::string out;
    // Works on UTF-16 units; 127 is written as itself because only codes above it are escaped.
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

// Unescaped characters gather in `plain` and convert to UTF-8 one run at a time; a surrogate pair
// never takes a named escape, so both halves stay in the same run and convert as one character.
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
    // JSON has no NaN or infinity, so these are written as 0.
    if (!std::isfinite(v))
        return "0";
    char buf[64];
    // %.15G gives at most 15 significant digits, drops trailing zeros and writes exponents as E+NN
    // or E-NN.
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
        // Leading zeros of the exponent go, keeping at least one digit.
        while (exp.size() > 1 && exp[0] == '0')
            exp.erase(0, 1);
        s = mant + "E" + (neg ? "-" : "") + exp;
    }
    return s;
}

bool JsonTryParse(const QString& text, Json& out) {
    const QByteArray utf8 = text.toUtf8();
    // The width is measured before parsing, since parsing time grows steeply with an object's
    // member count; on refusal `out` is set to discarded just as a parse failure would leave it.
    if (JsonTextWiderThan(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())), kJsonMaxMembers)) {
        out = Json(Json::value_t::discarded);
        return false;
    }
    // With exceptions off, a malformed text yields a discarded value instead of throwing.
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
            // A backslash skips the byte after it, so an escaped quote does not end the string.
            // Bytes of multi-byte UTF-8 characters never equal a quote or backslash.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        inString = c == '"';
        if (f(c))
            return true;
    }
    return false;
}

}  // namespace

// Counts commas per object level: a level starts at 0, the first member's quote makes it 1, and
// each later comma adds one. With limit 2, {"a":1,"b":2,"c":3} reaches 3 at the second comma and
// returns true. Array levels stay at -1 and are never counted; a closer with no open level is
// ignored.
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
        case ',': return !levels.empty() && levels.back() > 0 && ++levels.back() > limit;
        default: break;
        }
        return false;
    });
}

bool JsonValueDeeperThan(const Json& v, int limit) {
    // Each stack entry holds a node and how many structured levels lie above it; a structured node
    // sits at level above+1. With limit 1, [[]] passes at the outer array and fails at the inner
    // one, level 2. A scalar root is never deeper.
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

Json JsonNumber(const JsonReader::NumberValue& n) {
    switch (n.kind) {
    case JsonReader::NumberValue::Signed: return Json(n.i);
    case JsonReader::NumberValue::Unsigned: return Json(n.u);
    case JsonReader::NumberValue::Float: break;
    }
    // Float leaves the switch and is built from `d`.
    return Json(n.d);
}

QString JsonUtf8ToText(std::string_view utf8) {
    // Stateless decoding of one whole buffer; ConvertInitialBom keeps a leading byte-order mark as
    // a character instead of dropping it.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    return decoder.decode(QByteArrayView(utf8.data(), static_cast<qsizetype>(utf8.size())));
}

// Null gives a null QString; floats use JsonFormatDouble so they read back as they are written;
// integers, booleans and structured values come out as compact JSON.
QString JsonValueToText(const Json& v) {
    if (v.is_string())
        return JsonUtf8ToText(v.get_ref<const std::string&>());
    if (v.is_number_float())
        return QString::fromStdString(JsonFormatDouble(v.get<double>()));
    if (v.is_null())
        return QString();
    return QString::fromStdString(v.dump());
}

// ---- JsonFields ----

namespace {

JsonField ScalarField(const QString& name, unsigned flags, std::function<void(std::string&)> write,
                      std::function<void(const Json&)> read) {
    // The key stays empty here; addField fills it.
    JsonField f{name, {}, flags};
    f.write = std::move(write);
    f.read = std::move(read);
    return f;
}

}  // namespace

void JsonFields::add(const QString& name, int& v, unsigned flags) {
    // Written in decimal through std::to_string. A read of 3000000000 fits qint64 but not int, so
    // the member keeps its value.
    addField(ScalarField(name, flags, [&v](std::string& out) { out += std::to_string(v); },
                         [&v](const Json& j) {
                             // A number the field cannot hold leaves it as it was, whatever its size.
                             qint64 r;
                             if (toInt64(j, r) && r >= std::numeric_limits<int>::min() &&
                                 r <= std::numeric_limits<int>::max())
                                 v = static_cast<int>(r);
                         }));
}

void JsonFields::add(const QString& name, qint64& v, unsigned flags) {
    addField(ScalarField(name, flags, [&v](std::string& out) { out += std::to_string(v); },
                         [&v](const Json& j) {
                             qint64 r;
                             if (toInt64(j, r))
                                 v = r;
                         }));
}

void JsonFields::add(const QString& name, bool& v, unsigned flags) {
    // Takes a boolean, a trimmed "true" or "false" in any letter case, or a number, where any
    // non-zero value is true; other texts leave the member unchanged.
    addField(ScalarField(name, flags, [&v](std::string& out) { out += v ? "true" : "false"; },
                         [&v](const Json& j) {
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
                         }));
}

void JsonFields::add(const QString& name, double& v, unsigned flags) {
    addField(ScalarField(name, flags, [&v](std::string& out) { out += JsonFormatDouble(v); },
                         [&v](const Json& j) {
                             if (j.is_number())
                                 v = j.get<double>();
                             else if (j.is_string()) {
                                 bool ok = false;
                                 const double d = QString::fromStdString(j.get<std::string>()).trimmed().toDouble(&ok);
                                 if (ok)
                                     v = d;
                             }
                         }));
}

// keepChars is passed on to decoding, so the cut happens while the string is read. Any scalar
// becomes text through JsonValueToText: the number 5 gives "5".
void JsonFields::add(const QString& name, QString& v, unsigned flags, std::size_t keepChars) {
    JsonField f{name, {}, flags};
    f.keepChars = keepChars;
    f.write = [&v](std::string& out) { writeString(out, v); };
    f.read = [&v](const Json& j) { v = JsonValueToText(j); };
    addField(std::move(f));
}

void JsonFields::span(const QString& name, std::string_view& text, unsigned flags) {
    // A span is always JsonNoWrite; the view it stores points into the buffer given to the
    // reading, so it stays valid only while that buffer does.
    JsonField f{name, {}, flags | JsonNoWrite, JsonField::Span};
    f.span = [&text](std::string_view v) { text = v; };
    addField(std::move(f));
}

void JsonFields::addField(JsonField f) {
    // Every path that adds a field goes through here, the template members included, so each field
    // gets its UTF-8 key once.
    f.key = f.name.toStdString();
    fields_.push_back(std::move(f));
}

// ---- JsonObjectBase ----

void JsonObjectBase::WriteJson(std::string& out) const {
    // DescribeFields is not const, hence the cast; the write closures only read the members they
    // refer to.
    BeforeWrite();
    JsonFields f;
    const_cast<JsonObjectBase*>(this)->DescribeFields(f);
    out += '{';
    bool first = true;
    for (const auto& field : f.fields()) {
        if (field.flags & JsonNoWrite)
            continue;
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

// Reads one JSON text into data objects as its tokens come: a member that a
// field takes is read into it, every other one is checked and passed over.
class JsonObjectReader {
public:
    // Every string longer than maxChars is refused by the reader; depth is bounded by
    // kJsonMaxDepth.
    JsonObjectReader(std::string_view text, const TJsonReadLimits& limits) :
        FReader(text, kJsonMaxDepth, limits.maxChars), FText(text), FMaxBytes(limits.maxBytes) {}

    // The whole text, into `target` when there is one.
    TJsonRead Read(JsonObjectBase* target) {
        // Checked and Charge throw Stop from any depth of the reading; it unwinds to here and
        // becomes the result, keeping whatever members were read before it.
        try {
            TJsonRead found = TJsonRead::Scalar;
            // Strings, numbers and booleans at the top are reported as Scalar and not read.
            const JsonReader::Token first = Next();
            if (first == JsonReader::BeginObject) {
                found = TJsonRead::Object;
                if (target)
                    ReadMembers(*target);
                else
                    Skip();
            } else if (first == JsonReader::BeginArray) {
                found = TJsonRead::Array;
                if (target)
                    ReadItems(*target);
                else
                    Skip();
            } else if (first == JsonReader::Null) {
                found = TJsonRead::Null;
            }
            // This extra token turns anything after the value into a fault instead of ignoring it.
            Next();  // End, or the fault after the value
            return found;
        } catch (const Stop& stop) {
            return stop.why;
        }
    }

private:
    struct Stop {
        TJsonRead why;
    };
    // Member names longer than this are no field's name: not decoded further.
    static constexpr std::size_t kLongestName = 256;

    // Maps the reader's fault tokens to a Stop carrying the matching result; every other token
    // passes through.
    static JsonReader::Token Checked(JsonReader::Token t) {
        switch (t) {
        case JsonReader::Invalid: throw Stop{TJsonRead::NotJson};
        case JsonReader::TooDeep: throw Stop{TJsonRead::TooDeep};
        case JsonReader::TooLong: throw Stop{TJsonRead::TooLong};
        default: return t;
        }
    }

    JsonReader::Token Next() { return Checked(FReader.Next()); }
    // Passes over the rest of the object or array just opened.
    void Skip() { Checked(FReader.SkipRest()); }

    // The running total covers the whole reading, nested objects included. With maxBytes 100, one
    // string of 40 bytes charges 2*40+32 = 112 and throws TooLarge.
    void Charge(std::size_t bytes) {
        FSpent += bytes;
        if (FSpent > FMaxBytes)
            throw Stop{TJsonRead::TooLarge};
    }

    // After the object's opening brace: its members up to the closing one.
    void ReadMembers(JsonObjectBase& target) {
        JsonFields fields;
        target.DescribeFields(fields);
        const auto& all = fields.fields();
        // ranks[i] is the best rank a member of this object has given field i so far. A member
        // takes the field when its rank is at least that, so "Name" then "name" both read into
        // field "name", the exact one last, while "name" then "Name" reads only the first.
        std::vector<int> ranks(all.size(), 0);
        std::vector<const JsonField*> takers;
        while (Next() != JsonReader::EndObject) {
            takers.clear();
            // When decoding fails, as for a name past kLongestName, no field takes the member and
            // its value is passed over.
            if (FReader.Decode(FName, kLongestName))
                for (size_t i = 0; i < all.size(); ++i) {
                    if (all[i].flags & JsonNoRead)
                        continue;
                    const int rank = matchRank(all[i], FName);
                    if (rank && rank >= ranks[i]) {
                        ranks[i] = rank;
                        takers.push_back(&all[i]);
                    }
                }
            ReadMember(takers);
        }
        // Reached only at the closing brace; a Stop skips AfterRead.
        target.AfterRead();
    }

    // A whole text that is an array: read as the member "Items".
    void ReadItems(JsonObjectBase& target) {
        // A whole-text array goes to the fields matching "Items", letter case folded unless
        // JsonName; the opening bracket is already consumed.
        JsonFields fields;
        target.DescribeFields(fields);
        std::vector<const JsonField*> takers;
        for (const JsonField& f : fields.fields())
            if (!(f.flags & JsonNoRead) && matchRank(f, "Items"))
                takers.push_back(&f);
        ReadValue(takers, JsonReader::BeginArray);
        target.AfterRead();
    }

    void ReadMember(const std::vector<const JsonField*>& takers) { ReadValue(takers, Next()); }

    // The value whose first token is `first`, for the fields that take it.
    void ReadValue(const std::vector<const JsonField*>& takers, JsonReader::Token first) {
        // Recorded before the value is consumed, so a span gets the value's text from its first
        // token to the reader's position after it.
        const std::size_t start = FReader.Start();
        const JsonField* container = nullptr;
        const JsonField::Kind wanted = first == JsonReader::BeginObject ? JsonField::Object : JsonField::List;
        // Every scalar field that matched sees the value, but only the first matching field of the
        // wanted container kind gets it.
        for (const JsonField* f : takers) {
            if (f->kind == JsonField::Scalar)
                ReadScalar(*f, first);
            if (!container && f->kind == wanted)
                container = f;
        }
        if (first == JsonReader::BeginObject) {
            if (container) {
                // The new object goes in a one-element vector because `take` expects one; it
                // replaces the member only after its members were all read, so a fault inside
                // leaves the old object.
                std::vector<std::unique_ptr<JsonObjectBase>> made;
                made.push_back(Make(*container));
                ReadMembers(*made.front());
                container->take(made);
            } else {
                Skip();
            }
        } else if (first == JsonReader::BeginArray) {
            if (container)
                ReadList(*container);
            else
                Skip();
        }
        for (const JsonField* f : takers)
            if (f->kind == JsonField::Span)
                f->span(FText.substr(start, FReader.Position() - start));
    }

    std::unique_ptr<JsonObjectBase> Make(const JsonField& f) {
        // The object is charged before it is made, so the memory bound stops a long list before
        // the allocation.
        Charge(f.objectBytes);
        return f.make();
    }

    // After the list's opening bracket: one new object per element, read
    // from the element when it is an object.
    void ReadList(const JsonField& f) {
        // Each element makes one object, so [1,{"a":2}] gives two objects, the first left as made;
        // nested arrays are passed over. The list is replaced only once the closing bracket is
        // read.
        std::vector<std::unique_ptr<JsonObjectBase>> made;
        for (JsonReader::Token t = Next(); t != JsonReader::EndArray; t = Next()) {
            made.push_back(Make(f));
            if (t == JsonReader::BeginObject)
                ReadMembers(*made.back());
            else if (t == JsonReader::BeginArray)
                Skip();
        }
        f.take(made);
    }

    void ReadScalar(const JsonField& f, JsonReader::Token t) {
        switch (t) {
        case JsonReader::String: {
            // Null and structured tokens reach the default case, so `read` never sees null. FValue
            // is moved into the Json and then cleared to reuse the buffer.
            FReader.Decode(FValue, f.keepChars);
            // Kept as UTF-16 with its allocation.
            Charge(2 * FValue.size() + 32);
            f.read(Json(std::move(FValue)));
            FValue.clear();
            return;
        }
        case JsonReader::Number: f.read(JsonNumber(FReader.Value())); return;
        case JsonReader::True: f.read(Json(true)); return;
        case JsonReader::False: f.read(Json(false)); return;
        default: return;
        }
    }

    // FName and FValue are reused for every name and string; FText is kept for spans.
    JsonReader FReader;
    std::string_view FText;
    std::size_t FMaxBytes;
    std::size_t FSpent = 0;
    std::string FName;
    std::string FValue;
};

TJsonRead JsonCheckText(std::string_view utf8, const TJsonReadLimits& limits) {
    // With no target every object and array is skipped, so nothing is made or charged: this check
    // never reports TooLarge, only structure, depth and string length.
    return JsonObjectReader(utf8, limits).Read(nullptr);
}

bool JsonNameMatches(std::string_view member, std::string_view name) {
    // Only A-Z and a-z fold; other bytes, those of non-ASCII characters included, must be equal,
    // and lengths must match.
    return member.size() == name.size() &&
           std::equal(member.begin(), member.end(), name.begin(), [](char a, char b) {
               const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c; };
               return lower(a) == lower(b);
           });
}

TJsonRead JsonObjectBase::ReadJsonText(std::string_view utf8, const TJsonReadLimits& limits) {
    return JsonObjectReader(utf8, limits).Read(this);
}

// Mirrors ReadMembers' rule: the last member of the best rank wins for each field. A non-object
// `obj` gives null for every field.
std::vector<std::pair<QString, const Json*>> JsonObjectBase::MatchMembers(const Json& obj) {
    std::vector<std::pair<QString, const Json*>> matched;
    JsonFields f;
    DescribeFields(f);
    for (const auto& field : f.fields()) {
        if (field.flags & JsonNoRead)
            continue;
        // The member reading takes, by the same rule.
        const Json* taken = nullptr;
        int best = 0;
        if (obj.is_object())
            for (auto m = obj.begin(); m != obj.end(); ++m)
                if (const int rank = matchRank(field, m.key()); rank && rank >= best) {
                    best = rank;
                    taken = &m.value();
                }
        matched.emplace_back(field.name, taken);
    }
    return matched;
}

// ---- TJsonDTO ----

QString TJsonDTO::AsJson() const {
    std::string out;
    WriteJson(out);
    // WriteJson produces only ASCII, so Latin-1 conversion keeps every byte.
    return QString::fromLatin1(out.data(), static_cast<qsizetype>(out.size()));
}

void TJsonDTO::SetAsJson(const QString& text) {
    // Converted to UTF-8 and read with the default limits.
    const QByteArray utf8 = text.toUtf8();
    SetAsJsonUtf8(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
}

namespace {

[[noreturn]] void Refuse(TJsonRead why, const TJsonReadLimits& limits) {
    if (why == TJsonRead::TooLong)
        throw EJsonDTOError("The input value holds a text longer than " + std::to_string(limits.maxChars) +
                            " characters");
    if (why == TJsonRead::TooLarge)
        throw EJsonDTOError("The input value takes more than " + std::to_string(limits.maxBytes) +
                            " bytes to read");
    // Scalar and TooDeep fall through to the default message.
    throw EJsonDTOError();
}

}  // namespace

void TJsonDTO::SetAsJsonUtf8(std::string_view utf8, const TJsonReadLimits& limits) {
    // Checked whole first, so that a refused text changes nothing.
    switch (const TJsonRead found = JsonCheckText(utf8, limits)) {
    case TJsonRead::NotJson:
    // Not JSON and null change nothing; Scalar, TooDeep and TooLong raise.
    case TJsonRead::Null: return;
    case TJsonRead::Object:
    case TJsonRead::Array: break;
    default: Refuse(found, limits);
    }
    // The check covered everything but the memory bound, so only TooLarge can stop this pass, and
    // members read before it remain changed.
    if (const TJsonRead read = ReadJsonText(utf8, limits); read == TJsonRead::TooLarge)
        Refuse(read, limits);
}

void TJsonDTO::SetAsJsonValue(const Json& v) {
    // Measured before the value is written out, which recurses.
    if (JsonValueDeeperThan(v, kJsonMaxDepth))
        throw EJsonDTOError();
    // Compact, non-ASCII kept as UTF-8, and invalid UTF-8 in strings replaced rather than raising.
    SetAsJsonUtf8(v.dump(-1, ' ', false, Json::error_handler_t::replace));
}

QString TJsonDTO::PrettyPrintJSON(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    std::string out;
    // Text that is not JSON is given back as it came.
    if (!prettyText(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())), out))
        return text;
    return QString::fromUtf8(out.data(), static_cast<qsizetype>(out.size()));
}

}  // namespace zv
