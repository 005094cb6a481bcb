// Terminal JSON classes: answers, persons, records, callback bodies and the
// device and temperature configuration sent to a terminal.
//
// Members are declared in the order the terminal expects them in JSON; each
// class lists them in the same order in DescribeFields().
#pragma once

#include "JsonDTO.h"

#include <QString>

#include <memory>
#include <utility>
#include <vector>

namespace zv {

// Envelope of every terminal answer; "data" is taken from the answer itself.
class TAnsw_root : public TJsonDTO {
public:
    // "code" and "msg" are kept up to this many characters: what a terminal
    // sends there goes on to the error event, the log and the window.
    static constexpr std::size_t kKeptChars = 256;

    QString Code;
    QString Msg;
    int Result = 0;
    bool Success = false;

protected:
    void DescribeFields(JsonFields& f) override;
};

// "data" of the device-information answer.
class TAnsw_DeviceInfo : public TJsonDTO {
public:
    int CpuTemperature = 0;
    QString CpuUsageRate;
    QString DeviceKey;
    int FaceCount = 0;
    QString FreeDiskSpace;
    QString Ip;
    QString LanguageType;
    QString MemoryUsageRate;
    int PersonCount = 0;
    QString SDKVersion;
    qint64 Time = 0;
    QString TimeZone;
    QString Version;
    QString isDisable;
    QString deviceName;

protected:
    void DescribeFields(JsonFields& f) override;
};

// One person on the terminal; the permission presets are what a new person gets.
class TAnsw_Person : public TJsonDTO {
public:
    int FaceAndCardPermission = 1;
    int FacePermission = 2;
    QString IDNumber;
    int IDPermission = 1;
    QString Id;
    int IdCardPermission = 1;
    QString IdcardNum;
    QString Name;
    QString Phone;
    QString Tag;

protected:
    void DescribeFields(JsonFields& f) override;
};

class TAttendance : public JsonObjectBase {
public:
    int AttendanceId = 0;
    QString AttendanceStatus;

protected:
    void DescribeFields(JsonFields& f) override;
};

// One recognition record of a record search.
class TRecords : public JsonObjectBase {
public:
    TRecords();

    int AliveType = 0;
    TAttendance& Attendance() const { return *FAttendance; }
    QString Id;
    QString IdcardNum;
    int IdentifyType = 0;
    int IsImgDeleted = 0;
    bool IsPass = false;
    QString MaskState;
    int Model = 0;
    QString Name;
    int PassTimeType = 0;
    QString Path;
    int PermissionTimeType = 0;
    QString PersonId;
    QString QrCode;
    int RecModeType = 0;
    int RecType = 0;
    int State = 0;
    QString TemperatureState;
    qint64 Time = 0;
    int Type = 0;

protected:
    void DescribeFields(JsonFields& f) override;

private:
    std::unique_ptr<TAttendance> FAttendance;
};

class TPageInfo : public JsonObjectBase {
public:
    int Index = 0;
    int Length = 0;
    int Size = 0;
    int Total = 0;

protected:
    void DescribeFields(JsonFields& f) override;
};

using TRecordsList = std::vector<std::unique_ptr<TRecords>>;

// "data" of the record search: page information and the records found.
class TAnsw_FindRecords : public TJsonDTO {
public:
    TAnsw_FindRecords();

    TPageInfo& PageInfo() const { return *FPageInfo; }
    // Records as read from the last answer ("records"); Records() takes them over.
    TRecordsList RecordsArray;
    // The record list, made from RecordsArray on first use and kept from then on.
    TRecordsList& Records();

protected:
    void DescribeFields(JsonFields& f) override;
    void BeforeWrite() const override;

private:
    std::unique_ptr<TPageInfo> FPageInfo;
    TRecordsList FRecords;
    bool FRecordsMade = false;
};

// One person of a person search.
class TAnsw_FindPersonPersons : public JsonObjectBase {
public:
    qint64 CreateTime = 0;
    int FaceAndCardPermission = 0;
    int FacePermission = 0;
    QString IDNumber;
    int IDPermission = 0;
    QString Id;
    int IdCardPermission = 0;
    QString IdcardNum;
    // Kept as full Unicode text: a name outside the PC's code page must not turn into "?".
    QString Name;
    QString Phone;
    QString Tag;

protected:
    void DescribeFields(JsonFields& f) override;
};

using TFindPersonList = std::vector<std::unique_ptr<TAnsw_FindPersonPersons>>;

// "data" of the person search; the terminal sends a bare JSON array, which fills "Items".
class TAnsw_FindPerson_ : public TJsonDTO {
public:
    // Persons as read from the last answer; Items() takes them over.
    TFindPersonList ItemsArray;
    // The person list, made from ItemsArray on first use and kept from then on.
    TFindPersonList& Items();

protected:
    void DescribeFields(JsonFields& f) override;
    void BeforeWrite() const override;

private:
    TFindPersonList FItems;
    bool FItemsMade = false;
};

class TAttendanceCallBack : public JsonObjectBase {
public:
    int AttendanceId = 0;
    QString AttendanceStatus;

protected:
    void DescribeFields(JsonFields& f) override;
};

// Body of a recognition callback ("/IdentifyCallBack").
class TIdentifyCallBack : public TJsonDTO {
public:
    TIdentifyCallBack();

    QString AliveType;
    QString AntiPassbackResult;
    TAttendanceCallBack& Attendance() const { return *FAttendance; }
    QString Base64;
    QString Data;
    QString DeviceKey;
    QString IdcardNum;
    QString IdentifyType;
    QString Ip;
    QString MaskState;
    QString Model;
    QString Name;
    QString PassTimeType;
    QString Path;
    QString PermissionTimeType;
    QString PersonId;
    QString QrCode;
    QString RecModeType;
    int RecType = 0;
    QString Standard;
    QString TempUnit;
    QString Temperature;
    int TemperatureState = 0;
    QString Time;
    QString Type;

protected:
    void DescribeFields(JsonFields& f) override;

private:
    std::unique_ptr<TAttendanceCallBack> FAttendance;
};

// Body of a heartbeat callback ("/DeviceHeartBeat"); every value is kept as text.
class TheartBeatCallback : public TJsonDTO {
public:
    QString CpuTemperature;
    QString CpuUsageRate;
    QString DeviceKey;
    QString DeviceName;
    QString FaceCount;
    QString FreeDiskSpace;
    QString Ip;
    QString MemoryUsageRate;
    QString PersonCount;
    QString SDKVersion;
    QString Time;
    QString Version;

protected:
    void DescribeFields(JsonFields& f) override;
};

// Recognition, display, relay, Wiegand and voice settings of a terminal, with the
// program's own defaults. Sent whole as one JSON text.
class TAnsw_DeviceConfig : public TJsonDTO {
public:
    QString ApplicationName = QStringLiteral("Kelvora");
    QString ComModContent = QStringLiteral(" ");
    int ComModType = 4;
    QString CompanyName = QStringLiteral("Q57-Face");
    int DelayTimeForCloseDoor = 3000;
    QString DisplayModContent = QStringLiteral(" ");
    QString DisplayModStrangerContent = QStringLiteral("Неизвестный");
    int DisplayModStrangerType = 100;
    int DisplayModType = 1;
    int IdentifyDistance = 2;
    int IdentifyScores = 80;
    QString Intro = QStringLiteral(" ");
    int IsOpenRelay = 1;
    int isRecognitionOpen = 2;
    int MultiplayerDetection = 2;
    int RecCardFaceValue = 50;
    int RecDoubleValue = 50;
    int RecFaceCardValue = 30;
    QString RecFailWiegandContent;
    int RecFailWiegandType = 1;
    int RecModeCardEnable = 1;
    int RecModeCardFaceEnable = 1;
    int RecModeCardFaceHardware = 1;
    int RecModeCardFaceIntf = 2;
    int RecModeCardHardware = 1;
    int RecModeCardIntf = 2;
    int RecModeCardPhoto = 1;
    int RecModeDOBEnable = 1;
    int RecModeFaceEnable = 2;
    int recModePasswordEnable = 1;
    int recModeQREnable = 1;
    int recModeQRCodeComparison = 2;
    int recModePwdCardEnable = 2;
    int RecModeIdcardFaceEnable = 1;
    int RecModeIdcardFaceHardware = 1;
    int RecModeIdcardFaceIntf = 2;
    QString RecNoPerComModeContent = QStringLiteral(" ");
    int RecNoPerComModeType = 2;
    QString RecNoPerDisplayText1Content = QStringLiteral(" ");
    int RecNoPerDisplayText1Type = 100;
    QString RecNoPerDisplayText2Content = QStringLiteral(" ");
    int RecNoPerDisplayText2Type = 100;
    int RecNoPerRelayType = 2;
    QString RecNoPerTtsModeContent = QStringLiteral(" ");
    int RecNoPerTtsModeType = 2;
    QString RecNoPerWiegandContent;
    int RecNoPerWiegandType = 1;
    int RecRank = 1;
    int RecStrangerTimesThreshold = 2;
    int RecStrangerType = 2;
    QString RecSucDisplayText2Content = QStringLiteral(" ");
    int RecSucDisplayText2Type = 100;
    QString RecSucWiegandContent = QStringLiteral("{idcardNum}");
    int RecSucWiegandType = 2;
    int RegInterval = 2000;
    int RelaySwitch = 2;
    int RepeatRegEnable = 1;
    int SaveIdentifyTime = 0;
    QString ScrDisplayText1Content = QStringLiteral(" ");
    int ScrDisplayText1Type = 1;
    QString ScrDisplayText2Content = QStringLiteral(" ");
    int ScrDisplayText2Type = 1;
    int SerialOutMode = 3;
    int ShowDeviceKey = 2;
    int ShowIp = 2;
    int ShowPeopleNum = 2;
    int ShowSettingMenu = 2;
    QString Slogan = QStringLiteral(" ");
    QString TtsModContent;
    QString TtsModStrangerContent;
    int TtsModStrangerType = 1;
    int TtsModType = 1;
    int UniquenessRegImage = 2;
    int isSimilarEnable = 2;
    QString Wg;
    int ResSucSaveSpotImage = 2;
    int WgInputContentType = 1;
    int WgInputType = 1;
    int Whitelist = 1;
    int touchTone = 1;
    int isIDCardPositive = 1;
    int voiceType = 1;

protected:
    void DescribeFields(JsonFields& f) override;
};

// One form field of a request: name and value.
using TFormField = std::pair<QString, QString>;

// Body-temperature settings of a terminal, with the program's own defaults.
// Sent as form fields, one per member, rather than as one JSON text.
class TAnsw_TempConfig : public TJsonDTO {
public:
    QString ErrorTemperature = QStringLiteral("37.5");
    QString HighTempMapSourceMax = QStringLiteral("50.0");
    QString HighTempMapSourceMin = QStringLiteral("39.1");
    QString HighTempMapTargetMax = QStringLiteral("39.0");
    QString HighTempMapTargetMin = QStringLiteral("37.0");
    int isRecognitionOpen = 2;
    int IsSucVoiceOpen = 2;
    int IsTemperatureOpen = 2;
    int IsVoiceOpen = 2;
    QString LowTempMapSourceMax = QStringLiteral("36.0");
    QString LowTempMapSourceMin = QStringLiteral("30.0");
    QString LowTempMapTargetMax = QStringLiteral("36.5");
    QString LowTempMapTargetMin = QStringLiteral("36.1");
    QString NormalDisplayContext = QStringLiteral("{temperature}");
    QString AbnormalDisplayContext = QStringLiteral("{temperature}");
    int OverlapeEnable = 1;
    int OverlapValue = 0;
    int ReadTemperatureType = 2;
    int RelaySwitchOnTempFail = 2;
    int SerialSwitchOnTempFail = 2;
    QString SucVoiceContext;
    int TempMapSwitch = 1;
    int TempUnit = 1;
    int TemperatureCompensation = 1;
    QString TemperatureMeasureMax = QStringLiteral("50.0");
    QString TemperatureMeasureMin = QStringLiteral("30.0");
    int TemperatureMeasurePlace = 1;
    QString VoiceContext;
    int WgSwitchOnTempFail = 2;

    // The members as form fields in member order: texts keep their characters
    // and escape only the quote, backslash, slash and \b \t \n \f \r; numbers as
    // decimal digits.
    std::vector<TFormField> FormFields() const;

protected:
    void DescribeFields(JsonFields& f) override;
};

}  // namespace zv
