// JSON data objects read from outside: the settings file and whatever a
// terminal posts, read into the settings object, and the display re-indenting.
#include "JsonDTO.h"
#include "ZfFaceIntegrationDriverType.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    try {
        zv::TConf conf;
        conf.SetAsJson(text);
        (void)conf.AsJson();
    } catch (const zv::EJsonDTOError&) {
        // A JSON text that is not an object: the documented refusal.
    }
    (void)zv::TJsonDTO::PrettyPrintJSON(text);
    return 0;
}
