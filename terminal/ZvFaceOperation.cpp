/*
 * A fixed table of the terminal's operations, searched by number. Each entry gives the method, the
 * path, up to five parameter names in the order they are sent, flags, and an optional connect
 * time-out. Entries that omit the last two take Fixed and 0 from the member defaults. Numbers 18
 * and 21 have no entry, so the lookup returns nullptr for them.
 */
#include "ZvFaceOperation.h"

#include <cstddef>

namespace zv {

namespace {

using M = THttpMethod;
using F = TZvFaceOperation;

// The position of an entry does not matter, because the lookup compares numbers. The numbers must
// stay unique, though, since the first match wins. Operation 14 lists no names because its fields
// carry their own names (FreeForm).
const TZvFaceOperation kOperations[] = {
    {0, M::Get, "/device/information", {}},
    {1, M::Post, "/restartDevice", {}},
    {2, M::Post, "/device/reset", {"delete"}},
    {3, M::Post, "/person/delete", {"id"}},
    {4, M::Get, "/device/config", {}},
    {5, M::Post, "/setTime", {"timestamp"}},
    {6, M::Post, "/device/setTimeZone", {"timeZone"}},
    {7, M::Put, "/device/screenSaverTime", {"time"}},
    // A wrong network setting can leave the terminal silent: give up on connecting quickly.
    {8, M::Post, "/setNetInfo", {"isDHCPMod", "ip", "gateway", "subnetMask", "DNS"}, F::Fixed, 500},
    {9, M::Post, "/person/create", {"person"}},
    {10, M::Get, "/person/find", {"id"}},
    {11, M::Get, "/getDeviceKey", {}},
    {12, M::Post, "/setConfig", {"config"}},
    {13, M::Post, "/setMaskConfig", {"isMaskOpen", "isMaskForceOpen", "isVoiceOpen", "voiceContext"}},
    {14, M::Post, "/setTemperatureConfig", {}, F::FreeForm},
    {15, M::Post, "/newDeleteRecords", {"personId", "startTime", "endTime", "model"}},
    {16, M::Put, "/device/upgrade", {"url"}},
    {17, M::Post, "/setPassWord", {"oldPass", "newPass"}},
    {19, M::Post, "/changeLogo", {"imgBase64"}},
    {20, M::Post, "/device/setHardWareInterface", {"config"}},
    {22, M::Put, "/device/systemModeIcon", {"isShow"}},
    {23, M::Post, "/setIdentifyCallBack", {"callbackUrl", "base64Enable"}},
    {24, M::Post, "/setImgRegCallBack", {"url", "base64Enable"}},
    {25, M::Post, "/setDeviceHeartBeat", {"url", "Interval"}},
    {26, M::Post, "/eventCallBack", {"callbackUrl"}},
    {27, M::Post, "/setCardRegCallBack", {"url"}},
    {28, M::Get, "/device/callback", {}},
    {29, M::Post, "/setFTP", {"username", "password"}},
    {30, M::Post, "/face", {"personId", "faceId", "base64", "isEasyWay"}},
    {31, M::Post, "/face/deletePerson", {"personId"}},
    {32, M::Get, "/newFindRecords", {"personId", "startTime", "endTime", "order"}},
    {33, M::Post, "/newDeleteRecordsByUnixTime", {"personId", "startTime", "endTime", "model"}},
    {34, M::Post, "/photoComparison", {"img1", "img2"}},
    {35, M::Post, "/device/setScreenImg", {"imgBase64"}},
    {36, M::Post, "/device/openDoorControl", {"type", "content"}},
    {37, M::Post, "/device/setAttendanceStatus", {"config", "method", "keepActive", "enable"}},
    {38, M::Post, "/device/setQRCodeCallback", {"url"}},
    {39, M::Post, "/face/takeImg", {"personId"}},
    {40, M::Post, "/device/remotePrompt", {"text1", "text2"}, F::OmitEmpty},
};

}  // namespace

// Counts the names up to the first nullptr, so a name placed after an empty slot is never counted.
// Example: {"id"} gives 1, and operation 8 gives all 5.
int TZvFaceOperation::paramCount() const {
    int n = 0;
    while (n < static_cast<int>(params.size()) && params[static_cast<std::size_t>(n)])
        ++n;
    return n;
}

// A linear scan over the static table; the pointer returned stays valid for the life of the
// program.
const TZvFaceOperation* FindZvFaceOperation(int number) {
    for (const auto& op : kOperations)
        if (op.number == number)
            return &op;
    return nullptr;
}

// The return after the switch covers a value outside the enumeration, for example one made by a
// cast, and answers "GET".
const char* HttpMethodName(THttpMethod m) {
    switch (m) {
    case THttpMethod::Get: return "GET";
    case THttpMethod::Post: return "POST";
    case THttpMethod::Put: return "PUT";
    }
    return "GET";
}

}  // namespace zv
