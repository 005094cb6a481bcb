// What a terminal posts to the callback server: the request body as the
// server hands it on (decoded and split into lines), read into the
// recognition and heartbeat classes as the callback handling does.
#include "JsonDTO.h"
#include "ZvFaceDriverApi.h"
#include "ZvFaceDriverHttpServer.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

template <class Body>
void Read(const QString& text) {
    try {
        Body b;
        b.SetAsJson(text);
        (void)b.AsJson();
    } catch (const zv::EJsonDTOError&) {
        // A JSON value that is no object, or nested too deep: the documented refusal.
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QStringList lines =
        zv::TZvFaceDriverHttpServer::BodyLines(std::string_view(reinterpret_cast<const char*>(data), size));
    const QString text = lines.join(u'\n');
    Read<zv::TIdentifyCallBack>(text);
    Read<zv::TheartBeatCallback>(text);
    return 0;
}
