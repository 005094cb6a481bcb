// A terminal's HTTP answer: the first byte picks the status, the rest is the
// body. Besides not crashing, the one-pass reading must judge the answer as a
// reading of the whole answer would (verdict or not, success, code), refuse
// exactly the answers nested deeper than the bound, and the "data" text handed
// to the caller must mean exactly what the answer's "data" member means.
#include "JsonDTO.h"
#include "ZvFaceDriverAnswer.h"
#include "ZvFaceDriverApi.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

constexpr int kMaxDepth = 64;

bool hasSuccess(const zv::Json& object) {
    for (auto it = object.begin(); it != object.end(); ++it)
        if (QString::fromStdString(it.key()).compare(QLatin1String("success"), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

void check(bool ok) {
    if (!ok)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    static const int kStatus[] = {200, 200, 200, 404, 500, 502, 503};
    const int status = kStatus[data[0] % (sizeof kStatus / sizeof kStatus[0])];
    const QByteArray body(reinterpret_cast<const char*>(data) + 1, static_cast<qsizetype>(size - 1));

    (void)zv::ZvAnswerSummary(status, body);
    std::string text;
    (void)zv::JsonMemberText(std::string_view(body.constData(), static_cast<size_t>(body.size())), "data", text);

    const zv::TZvAnswer answer = zv::ReadZvAnswer(status, body, kMaxDepth);
    // The whole answer, read the ordinary way (fuzz inputs are small).
    const zv::Json whole = zv::Json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
    if (whole.is_discarded()) {
        check(answer.kind != zv::TZvAnswer::Verdict);
        return 0;
    }
    if (zv::JsonValueDeeperThan(whole, kMaxDepth)) {
        check(answer.kind == zv::TZvAnswer::TooDeep);
        return 0;
    }
    check(answer.kind != zv::TZvAnswer::TooDeep);
    if (!whole.is_object()) {
        check(answer.kind == zv::TZvAnswer::NotVerdict && answer.code.isEmpty());
        return 0;
    }
    zv::TAnsw_root root;
    root.SetAsJsonValue(whole);
    check(answer.code == root.Code);
    check((answer.kind == zv::TZvAnswer::Verdict) == (status == 200 && hasSuccess(whole)));
    if (answer.kind != zv::TZvAnswer::Verdict)
        return 0;
    check(answer.success == root.Success);
    check(answer.hasData == (root.Success && whole.contains("data")));
    if (!answer.hasData)
        return 0;
    const zv::Json& member = whole.at("data");
    if (member.is_string())
        return 0;  // re-escaped by the system's own rules, not re-parsable in general
    const QByteArray rendered = answer.data.toUtf8();
    const zv::Json back = zv::Json::parse(rendered.constData(), rendered.constData() + rendered.size(), nullptr, false);
    check(!back.is_discarded() && back == member);
    return 0;
}
