// A terminal's HTTP answer: the first byte picks the status, the rest is the
// body. Besides not crashing, the one-pass reading must accept exactly the
// texts the JSON parser accepts, refuse exactly those nested deeper than the
// bound, judge the answer as the member rule says (a name matches when its
// bytes are the field's name, ASCII letters in either case; a name spelled
// exactly wins over another case, otherwise the last one), agree with the
// reading of a parsed answer, and hand on a "data" text that means exactly
// what the answer's "data" member means.
#include "JsonDTO.h"
#include "ZvFaceDriverAnswer.h"
#include "ZvFaceDriverApi.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

void check(bool ok) {
    if (!ok)
        std::abort();
}

using Members = std::vector<std::pair<std::string, zv::Json>>;

// The members of the top-level object in the order written, duplicates
// included (a parsed object keeps only one of each name).
class TopMembers final : public nlohmann::json_sax<zv::Json> {
public:
    Members members;

    bool null() override { return value(nullptr); }
    bool boolean(bool v) override { return value(v); }
    bool number_integer(number_integer_t v) override { return value(v); }
    bool number_unsigned(number_unsigned_t v) override { return value(v); }
    bool number_float(number_float_t v, const string_t&) override { return value(v); }
    bool string(string_t& v) override { return value(v); }
    bool binary(binary_t&) override { return false; }
    bool key(string_t& k) override {
        FKeys.back() = k;
        return true;
    }
    bool start_object(std::size_t) override { return open(zv::Json::object()); }
    bool start_array(std::size_t) override { return open(zv::Json::array()); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    // Where a value goes: a new top-level member, or into the innermost open container.
    zv::Json& place(zv::Json v) {
        if (FOpen.empty()) {
            members.emplace_back(FKeys.front(), std::move(v));
            return members.back().second;
        }
        zv::Json& into = *FOpen.back();
        if (into.is_array()) {
            into.push_back(std::move(v));
            return into.back();
        }
        return into[FKeys.back()] = std::move(v);
    }
    bool value(zv::Json v) {
        if (!FKeys.empty())
            place(std::move(v));
        return true;
    }
    bool open(zv::Json empty) {
        if (!FKeys.empty())
            FOpen.push_back(&place(std::move(empty)));
        FKeys.emplace_back();
        return true;
    }
    bool close() {
        FKeys.pop_back();
        if (!FOpen.empty() && FKeys.size() > 0)
            FOpen.pop_back();
        return true;
    }

    std::vector<std::string> FKeys;  // per open level, its last member name
    std::vector<zv::Json*> FOpen;    // containers open below the top object
};

bool sameAscii(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// The members the rule has a field named `name` take, in order.
std::vector<const zv::Json*> Taken(const Members& members, const std::string& name) {
    std::vector<const zv::Json*> taken;
    int best = 0;
    for (const auto& [key, value] : members) {
        const int rank = key == name ? 2 : sameAscii(key, name) ? 1 : 0;
        if (rank && rank >= best) {
            best = rank;
            taken.push_back(&value);
        }
    }
    return taken;
}

// The envelope as the rule reads it: each taken member applied in turn.
void ReadByRule(const Members& members, zv::TAnsw_root& root) {
    for (const char* name : {"code", "msg", "result", "success"})
        for (const zv::Json* v : Taken(members, name)) {
            zv::Json one = zv::Json::object();
            one[name] = *v;
            root.SetAsJsonValue(one);
        }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    static const int kStatus[] = {200, 200, 200, 404, 500, 502, 503};
    const int status = kStatus[data[0] % (sizeof kStatus / sizeof kStatus[0])];
    const QByteArray body(reinterpret_cast<const char*>(data) + 1, static_cast<qsizetype>(size - 1));
    const std::string_view text(body.constData(), static_cast<size_t>(body.size()));

    (void)zv::ZvAnswerSummary(status, body);
    (void)zv::ZvAnswerHead(body, 300);
    const zv::TZvAnswer answer = zv::ReadZvAnswer(status, body);
    const zv::TJsonRead checked = zv::JsonCheckText(text);

    // The whole answer, read the ordinary way (fuzz inputs are small).
    const zv::Json whole = zv::Json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
    if (whole.is_discarded()) {
        check(checked == zv::TJsonRead::NotJson || checked == zv::TJsonRead::TooDeep);
        check(answer.kind != zv::TZvAnswer::Verdict);
        return 0;
    }
    const bool deep = zv::JsonValueDeeperThan(whole, zv::kJsonMaxDepth);
    check(deep == (checked == zv::TJsonRead::TooDeep));
    if (deep) {
        check(answer.kind == zv::TZvAnswer::TooDeep);
        return 0;
    }
    check(answer.kind != zv::TZvAnswer::TooDeep);
    check(checked != zv::TJsonRead::NotJson);
    if (!whole.is_object()) {
        check(answer.kind == zv::TZvAnswer::NotVerdict && answer.code.isEmpty());
        return 0;
    }
    check(checked == zv::TJsonRead::Object);
    TopMembers top;
    check(zv::Json::sax_parse(body.constData(), body.constData() + body.size(), &top));

    zv::TAnsw_root byRule;
    ReadByRule(top.members, byRule);
    check(answer.code == byRule.Code);
    if (top.members.size() == whole.size()) {
        // No name twice: the parsed answer reads the same.
        zv::TAnsw_root parsed;
        parsed.SetAsJsonValue(whole);
        check(parsed.Code == byRule.Code && parsed.Success == byRule.Success);
    }
    check((answer.kind == zv::TZvAnswer::Verdict) == (status == 200 && !Taken(top.members, "success").empty()));
    if (answer.kind != zv::TZvAnswer::Verdict)
        return 0;
    check(answer.success == byRule.Success);
    const zv::Json* member = nullptr;
    for (const auto& [key, value] : top.members)
        if (key == "data")
            member = &value;
    check(answer.hasData == (byRule.Success && member));
    if (!answer.hasData)
        return 0;
    QString rendered;
    check(zv::ZvAnswerDataText(answer.data, zv::TJsonReadLimits::kNone, rendered));
    std::string back = rendered.toUtf8().toStdString();
    if (member->is_string()) {
        // Only the named escapes are written: other controls go back to \u form to be read.
        std::string escaped;
        for (const char c : back) {
            if (static_cast<unsigned char>(c) < 0x20) {
                char u[8];
                std::snprintf(u, sizeof u, "\\u%04X", c);
                escaped += u;
            } else {
                escaped += c;
            }
        }
        back = escaped;
    }
    const zv::Json reread = zv::Json::parse(back, nullptr, false);
    check(!reread.is_discarded() && reread == *member);
    return 0;
}
