// JSON data objects read from outside: the settings file and whatever a
// terminal posts, read into the settings object, its members matched as the
// settings file checks them, and the display re-indenting.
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
    // The settings file's check of each member against what the reader took.
    zv::Json value;
    if (zv::JsonTryParse(text, value) && !zv::JsonValueDeeperThan(value, zv::kJsonMaxDepth)) {
        zv::TConf conf;
        for (const auto& [name, found] : conf.MatchMembers(value))
            if (found)
                (void)found->dump(-1, ' ', false, zv::Json::error_handler_t::replace);
    }
    (void)zv::TJsonDTO::PrettyPrintJSON(text);
    return 0;
}
