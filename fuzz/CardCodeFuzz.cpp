// Card codes as the Bolid and KodosSql databases store them, and the Windows-1251
// text they arrive in: decoding never reads past the code, the card number is
// taken only from a code long enough for it, and encoding undoes decoding.
#include "BolidDrv.h"
#include "Win1251Codec.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray stored(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    // The column's text through the connection's code page and back: nothing lost.
    const QString text = zv::Win1251Codec::decode(stored);
    if (zv::Win1251Codec::encode(text) != stored)
        std::abort();
    const QByteArray code = zv::DecodeCardCode(stored);
    if (zv::DecodeCardCode(zv::EncodeCardCode(code)) != code)
        std::abort();
    for (std::uint8_t wig = 0; wig <= 5; ++wig) {
        const std::optional<quint64> number = zv::BolidCardNumber(code, wig);
        const int bytes = wig == 2 ? 4 : (wig == 3 || wig == 4) ? 6 : 3;
        if (number.has_value() != (code.size() >= 2 + bytes))
            std::abort();
    }
    if (const std::optional<QByteArray> three = zv::ThreeByteCode(stored)) {
        const QByteArray decoded = zv::DecodeCardCode(*three);
        if (decoded.size() < 9 || decoded[5] != 0 || decoded[6] != 0 || decoded[7] != 0 ||
            zv::CalcCrc8(decoded, 9, 1) != 0)
            std::abort();
    }
    return 0;
}
