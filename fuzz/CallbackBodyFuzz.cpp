// What a terminal posts to the callback server: the request body as the
// server hands it on, read into the recognition and heartbeat classes as the
// callback handling does.
#include "FdCallBackData.h"
#include "JsonDTO.h"
#include "ZvFaceDriverApi.h"

#include <cstddef>
#include <cstdint>

namespace {

template <class Body>
void Read(const zv::TFdCallBackData& data) {
    try {
        Body b;
        b.SetAsJsonUtf8(data.Utf8());
        (void)b.AsJson();
    } catch (const zv::EJsonDTOError&) {
        // A JSON value that is no object, or nested too deep: the documented refusal.
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const zv::TFdCallBackData body(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    Read<zv::TIdentifyCallBack>(body);
    Read<zv::TheartBeatCallback>(body);
    return 0;
}
