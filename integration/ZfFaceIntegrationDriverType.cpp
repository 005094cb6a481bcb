/*
 * Maps the settings fields to their JSON keys and converts between hexadecimal text and integers
 * or bytes for card codes. HexStrToInt64 parses text into a 64-bit value. BytesToHexStr and
 * BufToHexStr render raw bytes as upper-case hex, and the buffer form hands its copy to the
 * byte-array form.
 */
#include "ZfFaceIntegrationDriverType.h"

namespace zv {

// The key string, not the member name, pairs each member with its JSON entry, so a key change
// separates a member from values stored under the old key.
void TConf::DescribeFields(JsonFields& f) {
    f.add("driverType", DriverType);
    f.add("identDist", IdentDist);
    f.add("identScore", IdentScore);
    f.add("wType", WType);
    f.add("recRank", RecRank);
    f.add("enTemp", EnTemp);
    f.add("enMask", EnMask);
    f.add("unicImg", UnicImg);
    f.add("reIdent", ReIdent);
    f.add("releOnEr", ReleOnEr);
    f.add("releOnSuc", ReleOnSuc);
    f.add("percoGuestGr", PercoGuestGr);
    f.add("bolidCodeAdd", BolidCodeAdd);
    f.add("logPhoto", LogPhoto);
    f.add("reIdentInt", ReIdentInt);
    f.add("displFormat", DisplFormat);
    f.add("scrtime", Scrtime);
    f.add("releTime", ReleTime);
    f.add("tempAbn", TempAbn);
    f.add("serverName", ServerName);
    f.add("baseName", BaseName);
    f.add("baseName2", BaseName2);
    f.add("login", Login);
    f.add("pass", Pass);
    f.add("termPass", TermPass);
    f.add("locAdr", LocAdr);
    f.add("path", path);
    f.add("relaySwitchOnTempFail", relaySwitchOnTempFail);
    f.add("wgSwitchOnTempFail", wgSwitchOnTempFail);
    f.add("serialSwitchOnTempFail", serialSwitchOnTempFail);
    f.add("hideInfo", HideInfo);
    f.add("codForAny", CodForAny);
    f.add("codForAnyVal", CodForAnyVal);
    f.add("volum", Volum);
    f.add("brightness", Brightness);
    f.add("voiceOnTempEr", VoiceOnTempEr);
    f.add("hideOnStart", HideOnStart);
    f.add("uncFace", UncFace);
}

qint64 HexStrToInt64(const QString& s) {
    qsizetype b = 0, e = s.size();
    // Code units up to 32 (space and control characters) are trimmed from both ends, so empty or
    // all-blank text returns 0.
    while (b < e && s[b].unicode() <= 32)
        ++b;
    while (e > b && s[e - 1].unicode() <= 32)
        --e;
    if (b == e)
        return 0;
    quint64 v = 0;
    int significant = 0;
    for (qsizetype i = b; i < e; ++i) {
        const char16_t c = s[i].unicode();
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else
            return 0;
        // Leading zeros do not count toward the 16-digit limit: "0000000000000000FF" has two
        // significant digits and parses to 255, while 17 digits after the first nonzero one return
        // 0.
        if (significant > 0 || d != 0)
            ++significant;
        if (significant > 16)
            return 0;
        // Sixteen significant digits fill all 64 bits, so "FFFFFFFFFFFFFFFF" comes out as -1 after
        // the cast below.
        v = (v << 4) | static_cast<quint64>(d);
    }
    return static_cast<qint64>(v);
}

QString BytesToHexStr(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toHex().toUpper());
}

QString BufToHexStr(const void* buf, int len) {
    // A null buffer or a length of zero or less gives an empty string without reading memory.
    if (len <= 0 || !buf)
        return QString();
    // QByteArray copies len bytes from buf, so buf must hold at least len readable bytes; the
    // bytes {0x0A, 0xFF} give "0AFF".
    return BytesToHexStr(QByteArray(static_cast<const char*>(buf), len));
}

}  // namespace zv
