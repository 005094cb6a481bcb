// A terminal's HTTP answer: the first byte picks the status, the rest is the
// body. Besides not crashing, the "data" text handed to the caller must mean
// exactly what the answer's "data" member means.
#include "JsonDTO.h"
#include "ZvFaceDriverAnswer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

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

    const zv::TZvAnswer answer = zv::ReadZvAnswer(status, body, 64);
    if (answer.kind != zv::TZvAnswer::Verdict || !answer.hasData)
        return 0;
    const zv::Json whole = zv::Json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
    const zv::Json& member = whole.at("data");
    if (member.is_string())
        return 0;  // re-escaped by the system's own rules, not re-parsable in general
    const QByteArray rendered = answer.data.toUtf8();
    const zv::Json back = zv::Json::parse(rendered.constData(), rendered.constData() + rendered.size(), nullptr, false);
    if (back.is_discarded() || back != member)
        std::abort();
    return 0;
}
