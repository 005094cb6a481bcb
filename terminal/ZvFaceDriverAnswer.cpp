#include "ZvFaceDriverAnswer.h"

#include "JsonDTO.h"
#include "ZvFaceDriverApi.h"

#include <algorithm>

namespace zv {

namespace {

constexpr qsizetype kSummaryBytes = 80;
constexpr size_t kNone = std::string_view::npos;

QString fromUtf8(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

size_t skipBlanks(std::string_view s, size_t i) {
    while (i < s.size() && isBlank(s[i]))
        ++i;
    return i;
}

// s[i] is the opening quote; the index after the closing one, or kNone.
size_t skipString(std::string_view s, size_t i) {
    for (++i; i < s.size(); ++i) {
        if (s[i] == '\\')
            ++i;
        else if (s[i] == '"')
            return i + 1;
    }
    return kNone;
}

// The index after the value starting at s[i], or kNone. Iterative: the nesting is
// counted, never recursed into.
size_t skipValue(std::string_view s, size_t i) {
    if (i >= s.size())
        return kNone;
    if (s[i] == '"')
        return skipString(s, i);
    if (s[i] != '{' && s[i] != '[') {
        while (i < s.size() && !isBlank(s[i]) && s[i] != ',' && s[i] != '}' && s[i] != ']')
            ++i;
        return i;
    }
    size_t depth = 0;
    while (i < s.size()) {
        const char c = s[i];
        if (c == '"') {
            i = skipString(s, i);
            if (i == kNone)
                return kNone;
            continue;
        }
        if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (--depth == 0)
                return i + 1;
        }
        ++i;
    }
    return kNone;
}

// A value's text without the blanks between its tokens.
std::string compact(std::string_view v) {
    std::string out;
    out.reserve(v.size());
    for (size_t i = 0; i < v.size();) {
        if (v[i] == '"') {
            const size_t end = std::min(skipString(v, i), v.size());
            out.append(v.substr(i, end - i));
            i = end;
        } else {
            if (!isBlank(v[i]))
                out += v[i];
            ++i;
        }
    }
    return out;
}

// A key token (quotes included) equal to `name`, escapes decoded.
bool keyIs(std::string_view token, std::string_view name) {
    if (token.find('\\') == kNone)
        return token.size() >= 2 && token.substr(1, token.size() - 2) == name;
    const Json decoded = Json::parse(token.begin(), token.end(), nullptr, false);
    return decoded.is_string() && decoded.get_ref<const std::string&>() == name;
}

bool hasSuccessMember(const Json& object) {
    // Read as the JSON data objects read it: the name in any letter case.
    for (auto it = object.begin(); it != object.end(); ++it)
        if (QString::fromStdString(it.key()).compare(QLatin1String("success"), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

bool equalsNoCase(const std::string& key, std::string_view name) {
    return key.size() == name.size() &&
           std::equal(key.begin(), key.end(), name.begin(),
                      [](char a, char b) { return (a >= 'A' && a <= 'Z' ? char(a + 32) : a) == b; });
}

// Reads an answer in one pass and keeps only what the engine looks at: the
// top-level members that the root object reads ("code", "msg", "result",
// "success" in any letter case) and "data". A member's object or array value is
// kept as an empty one of its kind, its content is never built; the "data" text
// is taken from the answer itself. Nesting deeper than the bound stops the
// reading where it is found. So neither the depth nor the width of an answer
// makes it take more memory than a small multiple of its size.
class AnswerReader final : public nlohmann::json_sax<Json> {
public:
    explicit AnswerReader(int maxDepth) : FMaxDepth(maxDepth) {}

    Json root;  // the kept members, in the order and with the values the whole answer gives them
    bool isObject = false;
    bool tooDeep = false;

    bool null() override { return scalar(nullptr); }
    bool boolean(bool v) override { return scalar(v); }
    bool number_integer(number_integer_t v) override { return scalar(v); }
    bool number_unsigned(number_unsigned_t v) override { return scalar(v); }
    bool number_float(number_float_t v, const string_t&) override { return scalar(v); }
    bool string(string_t& v) override { return scalar(std::move(v)); }
    bool binary(binary_t&) override { return false; }  // not in JSON text

    bool start_object(std::size_t) override { return open(true); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool key(string_t& k) override {
        FKept = FDepth == 1 && isObject &&
                (k == "data" || equalsNoCase(k, "code") || equalsNoCase(k, "msg") || equalsNoCase(k, "result") ||
                 equalsNoCase(k, "success"));
        if (FKept)
            FKey = std::move(k);
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    // Nothing is built for a value that is not kept.
    bool keeping() const { return FDepth == 1 && FKept; }

    template <class Value>
    bool scalar(Value&& v) {
        if (keeping())
            root[FKey] = std::forward<Value>(v);
        return true;
    }

    bool open(bool object) {
        if (FDepth == 0) {
            isObject = object;
            if (object)
                root = Json::object();
        } else if (keeping()) {
            root[FKey] = object ? Json::object() : Json::array();
        }
        if (++FDepth > FMaxDepth) {
            tooDeep = true;
            return false;
        }
        return true;
    }

    bool close() {
        --FDepth;
        return true;
    }

    const int FMaxDepth;
    int FDepth = 0;
    bool FKept = false;
    std::string FKey;
};

}  // namespace

bool JsonMemberText(std::string_view json, std::string_view name, std::string& text) {
    size_t i = json.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;  // the parser skips a byte-order mark too
    i = skipBlanks(json, i);
    if (i >= json.size() || json[i] != '{')
        return false;
    i = skipBlanks(json, i + 1);
    bool found = false;
    while (i < json.size() && json[i] == '"') {
        const size_t keyEnd = skipString(json, i);
        if (keyEnd == kNone)
            return false;
        const std::string_view key = json.substr(i, keyEnd - i);
        i = skipBlanks(json, keyEnd);
        if (i >= json.size() || json[i] != ':')
            return false;
        i = skipBlanks(json, i + 1);
        const size_t valueEnd = skipValue(json, i);
        if (valueEnd == kNone || valueEnd == i)
            return false;
        if (keyIs(key, name)) {
            text = compact(json.substr(i, valueEnd - i));
            found = true;
        }
        i = skipBlanks(json, valueEnd);
        if (i >= json.size() || json[i] != ',')
            break;
        i = skipBlanks(json, i + 1);
    }
    return found;
}

TZvAnswer ReadZvAnswer(int status, const QByteArray& body, int maxDepth) {
    TZvAnswer answer;
    AnswerReader reader(maxDepth);
    const bool valid = Json::sax_parse(body.constData(), body.constData() + body.size(), &reader);
    if (reader.tooDeep) {
        answer.kind = TZvAnswer::TooDeep;
        return answer;
    }
    if (!valid || !reader.isObject)
        return answer;
    const Json& parsed = reader.root;
    TAnsw_root root;
    root.SetAsJsonValue(parsed);
    answer.code = root.Code;
    if (status != 200 || !hasSuccessMember(parsed))
        return answer;
    answer.kind = TZvAnswer::Verdict;
    answer.success = root.Success;
    if (!answer.success)
        return answer;
    const auto it = parsed.find("data");
    if (it == parsed.end())
        return answer;
    answer.hasData = true;
    if (it->is_string()) {
        // A string keeps its quotes and gets only the named escapes.
        answer.data = QLatin1Char('"') + fromUtf8(JsonEscapeNamedOnly(fromUtf8(it->get<std::string>()))) +
                      QLatin1Char('"');
    } else {
        std::string text;
        JsonMemberText(std::string_view(body.constData(), static_cast<size_t>(body.size())), "data", text);
        answer.data = fromUtf8(text);
    }
    return answer;
}

QString ZvAnswerSummary(int status, const QByteArray& body) {
    const QString head = QStringLiteral("HTTP %1").arg(status);
    if (body.isEmpty())
        return head + QStringLiteral(" (empty answer)");
    QString shown = QString::fromUtf8(body.left(kSummaryBytes));
    for (QChar& c : shown)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = QLatin1Char(' ');
    if (body.size() > kSummaryBytes)
        shown += QStringLiteral("...");
    return head + QStringLiteral(": ") + shown;
}

}  // namespace zv
