/*
 * Parses and builds the pieces of the simulated terminal's HTTP exchanges: strict query and form
 * decoding into ordered name-value pairs, strict base64, id lists and checks, timestamps,
 * integers, URL splitting, a small HTML page, lookups on a SimRequest's parameters and the mapping
 * from fault names. Every parser gives false or nullopt as soon as any part of its input does not
 * match, never a partial result, except that parseEncoded leaves the pairs appended before the
 * failing part in out.
 */
#include "SimRequestParsing.h"

#include <QDateTime>
#include <QString>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>

namespace zv::sim {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Form and query decoding as a terminal does it: "+" is a blank, %XX a byte, and
// nothing else may stand unencoded but printable ASCII; the text must be UTF-8.
std::optional<std::string> decodeComponent(std::string_view s) {
    // "a+b" decodes to "a b" and "a%2Bb" to "a+b"; a raw blank, control byte or byte above 0x7E
    // fails.
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == '+') {
            out += ' ';
        } else if (c == '%') {
            // Two hex digits must follow: "%4" at the end fails, "%41" gives "A".
            if (i + 2 >= s.size() || hexValue(s[i + 1]) < 0 || hexValue(s[i + 2]) < 0)
                return std::nullopt;
            out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
            i += 2;
        } else if (c > 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            return std::nullopt;
        }
    }
    const QByteArray bytes = QByteArray::fromStdString(out);
    // Invalid UTF-8 does not survive the round trip unchanged, so "%FF" alone fails.
    if (QString::fromUtf8(bytes).toUtf8() != bytes)
        return std::nullopt;
    return out;
}

// The standard alphabet; "=" and every other character give -1.
int base64Value(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Escapes only < > & and the double quote.
std::string htmlEscape(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

}  // namespace

// Parts are split on "&", and empty ones are skipped; a part without "=" gets an empty value, and
// duplicates are kept in order. "a=1&&b&c=x%20y" appends (a,1), (b,""), (c,"x y").
bool parseEncoded(std::string_view text, SimParams& out) {
    while (!text.empty()) {
        const size_t amp = text.find('&');
        const std::string_view part = text.substr(0, amp);
        if (!part.empty()) {
            const size_t eq = part.find('=');
            const auto name = decodeComponent(part.substr(0, eq));
            const auto value = eq == std::string_view::npos ? std::optional<std::string>(std::string())
                                                            : decodeComponent(part.substr(eq + 1));
            if (!name || !value)
                return false;
            out.emplace_back(*name, *value);
        }
        if (amp == std::string_view::npos)
            break;
        text.remove_prefix(amp + 1);
    }
    return true;
}

std::optional<QByteArray> strictBase64(const std::string& text) {
    std::string chars;
    chars.reserve(text.size());
    for (const char c : text)
        if (c != '\r' && c != '\n')
            chars += c;
    // CR and LF are dropped first, so line-wrapped input passes; what remains must be whole groups
    // of four.
    if (chars.empty() || chars.size() % 4 != 0)
        return std::nullopt;
    size_t padding = 0;
    if (chars.back() == '=')
        padding = chars[chars.size() - 2] == '=' ? 2 : 1;
    QByteArray out;
    out.reserve(static_cast<qsizetype>(chars.size() / 4 * 3));
    for (size_t i = 0; i < chars.size(); i += 4) {
        const bool last = i + 4 == chars.size();
        const size_t digits = last ? 4 - padding : 4;
        std::uint32_t group = 0;
        for (size_t k = 0; k < 4; ++k) {
            const int v = k < digits ? base64Value(chars[i + k]) : 0;
            if (v < 0)
                return std::nullopt;
            group = group << 6 | static_cast<std::uint32_t>(v);
        }
        // The bits below the last full byte must be zero: "QQ==" gives 0x410000 and so "A", while
        // "QR==" leaves 0x1000 set and is refused.
        if ((digits == 2 && (group & 0xFFFF)) || (digits == 3 && (group & 0xFF)))
            return std::nullopt;
        out += static_cast<char>(group >> 16);
        if (digits > 2)
            out += static_cast<char>(group >> 8 & 0xFF);
        if (digits > 3)
            out += static_cast<char>(group & 0xFF);
    }
    return out;
}

// Empty text and signs are refused.
bool allDigits(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return c >= '0' && c <= '9'; });
}

// Only the text is escaped; the title goes in as given.
std::string htmlPage(const std::string& title, const std::string& text) {
    return "<!DOCTYPE html><html><head><title>" + title + "</title></head><body><h1>" + title + "</h1><p>" +
           htmlEscape(text) + "</p></body></html>";
}

// One to 255 ASCII letters or digits.
bool isPersonId(const std::string& id) {
    if (id.empty() || id.size() > 255)
        return false;
    return std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isalnum(c) != 0; });
}

// Empty entries are dropped and nothing is trimmed: ",a,,b," gives {"a", "b"}, and an empty string
// gives none.
std::vector<std::string> splitIds(const std::string& ids) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= ids.size()) {
        const size_t comma = ids.find(',', start);
        const std::string id = ids.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!id.empty())
            out.push_back(id);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return out;
}

std::optional<std::int64_t> recordBound(const std::string& text) {
    // Empty text and "0" both mean no bound.
    if (text.empty() || text == "0")
        return std::nullopt;
    const QDateTime t = QDateTime::fromString(QString::fromStdString(text), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!t.isValid())
        return std::nullopt;
    return t.toMSecsSinceEpoch();
}

// The whole text must be read: strtoll takes leading blanks and a sign, so " -5" gives -5, while
// "5x" fails.
std::optional<std::int64_t> toInt64(const std::string& text) {
    if (text.empty())
        return std::nullopt;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (*end != '\0')
        return std::nullopt;
    return v;
}

bool splitUrl(const std::string& url, std::string& host, int& port, std::string& path) {
    const std::string scheme = "http://";
    if (url.rfind(scheme, 0) != 0)
        return false;
    const std::string rest = url.substr(scheme.size());
    const size_t slash = rest.find('/');
    const std::string hostPort = rest.substr(0, slash);
    path = slash == std::string::npos ? "/" : rest.substr(slash);
    const size_t colon = hostPort.find(':');
    host = hostPort.substr(0, colon);
    port = 80;
    if (colon != std::string::npos) {
        const auto p = toInt64(hostPort.substr(colon + 1));
        if (!p || *p < 1 || *p > 65535)
            return false;
        port = static_cast<int>(*p);
    }
    return !host.empty();
}

// ---- SimRequest ----

std::string SimRequest::param(const std::string& name) const {
    // The first pair with that name; a missing name and an empty value both give an empty string,
    // which has() tells apart.
    for (const auto& [n, v] : params)
        if (n == name)
            return v;
    return {};
}

bool SimRequest::has(const std::string& name) const {
    return std::any_of(params.begin(), params.end(), [&](const auto& p) { return p.first == name; });
}

std::vector<std::string> SimRequest::names() const {
    std::vector<std::string> out;
    for (const auto& p : params)
        out.push_back(p.first);
    return out;
}

// Exact, case-sensitive names; any other gives nullopt.
std::optional<SimFault> SimFaultFromName(const std::string& name) {
    static const std::map<std::string, SimFault> names = {
        {"none", SimFault::None},         {"refuse", SimFault::Refuse},   {"never", SimFault::NeverAnswer},
        {"500", SimFault::Http500},       {"html", SimFault::NotJson},    {"array", SimFault::JsonArray},
        {"null", SimFault::JsonNull},     {"string", SimFault::JsonString}, {"number", SimFault::JsonNumber},
        {"true", SimFault::JsonTrue},     {"slow", SimFault::Slow}};
    const auto it = names.find(name);
    if (it == names.end())
        return std::nullopt;
    return it->second;
}

}  // namespace zv::sim
