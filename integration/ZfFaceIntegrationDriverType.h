// Types shared by the ACS integration, the terminal client and the main window,
// the settings object and the hexadecimal helpers used for card codes.
#pragma once

#include "FdCallBackData.h"
#include "JsonDTO.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

namespace zv {

// ACS kind; the value selects the connection parameters and the driver class.
enum class TFdDriverType : std::uint8_t {
    FdNone = 0,
    FdPerco,
    FdSigur,
    FdItv,
    FdParsec,
    FdBolid,
    FdOctagram,
    FdHoneywell,
    FdItrium,
    Fdbast2,
    FdPercoW,
    FdEra,
    FdTSS,
    FdElectra,
    Fdkodos,
    FdKodosSql,
    Fdbast,
};
constexpr int kFdDriverTypeCount = 17;

// Error event: where it happened (terminal address or operation text), code, text.
using TFdOnErrorProc = std::function<void(const QString& ip, const QString& ErrCode, const QString& ErrStr)>;

// Callback kinds a terminal posts, in path order.
enum class TFdCallBackType : std::uint8_t {
    EventCallBack = 0,
    IdentifyCallBack,
    ImgRegCallBack,
    DeviceHeartBeat,
    CardRegCallBack,
};

// Callback event: kind, sender address, posted body, request parameters.
using TFdOnCallBack = std::function<void(TFdCallBackType CallBack, const QString& ip, const TFdCallBackData& Data,
                                         const QStringList& Body)>;

// One terminal as kept in the ACS service table.
struct TDriver {
    QString Ip;
    QString Name;
};

// The longest terminal name the terminal table holds (its Name column).
inline constexpr int kDriverNameMaxLength = 50;

// Settings object, stored as the JSON settings file.
class TConf : public TJsonDTO {
public:
    int DriverType = 0;
    int IdentDist = 0;
    int IdentScore = 0;
    int WType = 0;
    bool RecRank = false;
    bool EnTemp = false;
    bool EnMask = false;
    bool UnicImg = false;
    bool ReIdent = false;
    bool ReleOnEr = false;
    bool ReleOnSuc = false;
    bool PercoGuestGr = false;
    bool BolidCodeAdd = false;
    bool LogPhoto = false;
    int ReIdentInt = 0;
    int DisplFormat = 0;
    int Scrtime = 0;
    int ReleTime = 0;
    double TempAbn = 0.0;
    QString ServerName;
    QString BaseName;
    QString BaseName2;
    QString Login;
    QString Pass;
    QString TermPass;
    QString LocAdr;
    QString path;
    bool relaySwitchOnTempFail = false;
    bool wgSwitchOnTempFail = false;
    bool serialSwitchOnTempFail = false;
    bool HideInfo = false;
    bool CodForAny = false;
    QString CodForAnyVal;
    int Volum = 0;
    int Brightness = 0;
    bool VoiceOnTempEr = false;
    bool HideOnStart = false;
    QString UncFace;

protected:
    void DescribeFields(JsonFields& f) override;
};

// Hexadecimal text to a 64-bit two's-complement value; 0 for invalid text.
qint64 HexStrToInt64(const QString& s);
// Each byte as two upper-case hexadecimal digits.
QString BytesToHexStr(const QByteArray& bytes);
QString BufToHexStr(const void* buf, int len);

}  // namespace zv
