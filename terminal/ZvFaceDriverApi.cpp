/*
 * Tells the JSON engine how each terminal class maps to JSON: every DescribeFields registers its
 * members in declaration order, mostly through ZV_FIELD, which derives the JSON name from the C++
 * name. Nested objects are owned through unique_ptr members made in the constructors, so their
 * accessors always have an object. The two search answers read their list into one member and
 * write it from another, moving what was read over on first use or just before writing. FormFields
 * reuses the temperature field list to turn each member into a form field instead of one JSON
 * text.
 */
#include "ZvFaceDriverApi.h"

namespace zv {

namespace {

// JSON member name of a property: its name with the first letter in lower case.
QString memberName(const char* property) {
    // Only the first character is lowered: "CpuTemperature" becomes "cpuTemperature", "SDKVersion"
    // becomes "sDKVersion", and a name already starting in lower case, such as "isDisable", comes
    // out unchanged.
    QString s = QString::fromLatin1(property);
    s[0] = s[0].toLower();
    return s;
}

}  // namespace

// The member name is stringized, so renaming a C++ member renames its JSON member too; the macro
// expects the JsonFields parameter to be called f.
#define ZV_FIELD(m) f.add(memberName(#m), m)

void TAnsw_root::DescribeFields(JsonFields& f) {
    // Code and Msg carry the kKeptChars bound, so whatever length the terminal sends there, only
    // that many characters are kept; Result and Success take no bound.
    f.add(memberName("Code"), Code, JsonDefault, kKeptChars);
    f.add(memberName("Msg"), Msg, JsonDefault, kKeptChars);
    ZV_FIELD(Result);
    ZV_FIELD(Success);
}

void TAnsw_DeviceInfo::DescribeFields(JsonFields& f) {
    ZV_FIELD(CpuTemperature);
    ZV_FIELD(CpuUsageRate);
    ZV_FIELD(DeviceKey);
    ZV_FIELD(FaceCount);
    ZV_FIELD(FreeDiskSpace);
    ZV_FIELD(Ip);
    ZV_FIELD(LanguageType);
    ZV_FIELD(MemoryUsageRate);
    ZV_FIELD(PersonCount);
    ZV_FIELD(SDKVersion);
    ZV_FIELD(Time);
    ZV_FIELD(TimeZone);
    ZV_FIELD(Version);
    ZV_FIELD(isDisable);
    ZV_FIELD(deviceName);
}

void TAnsw_Person::DescribeFields(JsonFields& f) {
    ZV_FIELD(FaceAndCardPermission);
    ZV_FIELD(FacePermission);
    ZV_FIELD(IDNumber);
    ZV_FIELD(IDPermission);
    ZV_FIELD(Id);
    ZV_FIELD(IdCardPermission);
    ZV_FIELD(IdcardNum);
    ZV_FIELD(Name);
    ZV_FIELD(Phone);
    ZV_FIELD(Tag);
}

void TAttendance::DescribeFields(JsonFields& f) {
    ZV_FIELD(AttendanceId);
    ZV_FIELD(AttendanceStatus);
}

void TRecords::DescribeFields(JsonFields& f) {
    ZV_FIELD(AliveType);
    // Named literally because the member is the FAttendance pointer: memberName("FAttendance")
    // would give "fAttendance".
    f.object("attendance", FAttendance);
    ZV_FIELD(Id);
    ZV_FIELD(IdcardNum);
    ZV_FIELD(IdentifyType);
    ZV_FIELD(IsImgDeleted);
    ZV_FIELD(IsPass);
    ZV_FIELD(MaskState);
    ZV_FIELD(Model);
    ZV_FIELD(Name);
    ZV_FIELD(PassTimeType);
    ZV_FIELD(Path);
    ZV_FIELD(PermissionTimeType);
    ZV_FIELD(PersonId);
    ZV_FIELD(QrCode);
    ZV_FIELD(RecModeType);
    ZV_FIELD(RecType);
    ZV_FIELD(State);
    ZV_FIELD(TemperatureState);
    ZV_FIELD(Time);
    ZV_FIELD(Type);
}

void TPageInfo::DescribeFields(JsonFields& f) {
    ZV_FIELD(Index);
    ZV_FIELD(Length);
    ZV_FIELD(Size);
    ZV_FIELD(Total);
}

void TAnsw_FindPersonPersons::DescribeFields(JsonFields& f) {
    ZV_FIELD(CreateTime);
    ZV_FIELD(FaceAndCardPermission);
    ZV_FIELD(FacePermission);
    ZV_FIELD(IDNumber);
    ZV_FIELD(IDPermission);
    ZV_FIELD(Id);
    ZV_FIELD(IdCardPermission);
    ZV_FIELD(IdcardNum);
    ZV_FIELD(Name);
    ZV_FIELD(Phone);
    ZV_FIELD(Tag);
}

void TAttendanceCallBack::DescribeFields(JsonFields& f) {
    ZV_FIELD(AttendanceId);
    ZV_FIELD(AttendanceStatus);
}

void TIdentifyCallBack::DescribeFields(JsonFields& f) {
    ZV_FIELD(AliveType);
    ZV_FIELD(AntiPassbackResult);
    f.object("attendance", FAttendance);
    ZV_FIELD(Base64);
    ZV_FIELD(Data);
    ZV_FIELD(DeviceKey);
    ZV_FIELD(IdcardNum);
    ZV_FIELD(IdentifyType);
    ZV_FIELD(Ip);
    ZV_FIELD(MaskState);
    ZV_FIELD(Model);
    ZV_FIELD(Name);
    ZV_FIELD(PassTimeType);
    ZV_FIELD(Path);
    ZV_FIELD(PermissionTimeType);
    ZV_FIELD(PersonId);
    ZV_FIELD(QrCode);
    ZV_FIELD(RecModeType);
    ZV_FIELD(RecType);
    ZV_FIELD(Standard);
    ZV_FIELD(TempUnit);
    ZV_FIELD(Temperature);
    ZV_FIELD(TemperatureState);
    ZV_FIELD(Time);
    ZV_FIELD(Type);
}

void TheartBeatCallback::DescribeFields(JsonFields& f) {
    ZV_FIELD(CpuTemperature);
    ZV_FIELD(CpuUsageRate);
    ZV_FIELD(DeviceKey);
    ZV_FIELD(DeviceName);
    ZV_FIELD(FaceCount);
    ZV_FIELD(FreeDiskSpace);
    ZV_FIELD(Ip);
    ZV_FIELD(MemoryUsageRate);
    ZV_FIELD(PersonCount);
    ZV_FIELD(SDKVersion);
    ZV_FIELD(Time);
    ZV_FIELD(Version);
}

void TAnsw_DeviceConfig::DescribeFields(JsonFields& f) {
    ZV_FIELD(ApplicationName);
    ZV_FIELD(ComModContent);
    ZV_FIELD(ComModType);
    ZV_FIELD(CompanyName);
    ZV_FIELD(DelayTimeForCloseDoor);
    ZV_FIELD(DisplayModContent);
    ZV_FIELD(DisplayModStrangerContent);
    ZV_FIELD(DisplayModStrangerType);
    ZV_FIELD(DisplayModType);
    ZV_FIELD(IdentifyDistance);
    ZV_FIELD(IdentifyScores);
    ZV_FIELD(Intro);
    ZV_FIELD(IsOpenRelay);
    ZV_FIELD(isRecognitionOpen);
    ZV_FIELD(MultiplayerDetection);
    ZV_FIELD(RecCardFaceValue);
    ZV_FIELD(RecDoubleValue);
    ZV_FIELD(RecFaceCardValue);
    ZV_FIELD(RecFailWiegandContent);
    ZV_FIELD(RecFailWiegandType);
    ZV_FIELD(RecModeCardEnable);
    ZV_FIELD(RecModeCardFaceEnable);
    ZV_FIELD(RecModeCardFaceHardware);
    ZV_FIELD(RecModeCardFaceIntf);
    ZV_FIELD(RecModeCardHardware);
    ZV_FIELD(RecModeCardIntf);
    ZV_FIELD(RecModeCardPhoto);
    ZV_FIELD(RecModeDOBEnable);
    ZV_FIELD(RecModeFaceEnable);
    ZV_FIELD(recModePasswordEnable);
    ZV_FIELD(recModeQREnable);
    ZV_FIELD(recModeQRCodeComparison);
    ZV_FIELD(recModePwdCardEnable);
    ZV_FIELD(RecModeIdcardFaceEnable);
    ZV_FIELD(RecModeIdcardFaceHardware);
    ZV_FIELD(RecModeIdcardFaceIntf);
    ZV_FIELD(RecNoPerComModeContent);
    ZV_FIELD(RecNoPerComModeType);
    ZV_FIELD(RecNoPerDisplayText1Content);
    ZV_FIELD(RecNoPerDisplayText1Type);
    ZV_FIELD(RecNoPerDisplayText2Content);
    ZV_FIELD(RecNoPerDisplayText2Type);
    ZV_FIELD(RecNoPerRelayType);
    ZV_FIELD(RecNoPerTtsModeContent);
    ZV_FIELD(RecNoPerTtsModeType);
    ZV_FIELD(RecNoPerWiegandContent);
    ZV_FIELD(RecNoPerWiegandType);
    ZV_FIELD(RecRank);
    ZV_FIELD(RecStrangerTimesThreshold);
    ZV_FIELD(RecStrangerType);
    ZV_FIELD(RecSucDisplayText2Content);
    ZV_FIELD(RecSucDisplayText2Type);
    ZV_FIELD(RecSucWiegandContent);
    ZV_FIELD(RecSucWiegandType);
    ZV_FIELD(RegInterval);
    ZV_FIELD(RelaySwitch);
    ZV_FIELD(RepeatRegEnable);
    ZV_FIELD(SaveIdentifyTime);
    ZV_FIELD(ScrDisplayText1Content);
    ZV_FIELD(ScrDisplayText1Type);
    ZV_FIELD(ScrDisplayText2Content);
    ZV_FIELD(ScrDisplayText2Type);
    ZV_FIELD(SerialOutMode);
    ZV_FIELD(ShowDeviceKey);
    ZV_FIELD(ShowIp);
    ZV_FIELD(ShowPeopleNum);
    ZV_FIELD(ShowSettingMenu);
    ZV_FIELD(Slogan);
    ZV_FIELD(TtsModContent);
    ZV_FIELD(TtsModStrangerContent);
    ZV_FIELD(TtsModStrangerType);
    ZV_FIELD(TtsModType);
    ZV_FIELD(UniquenessRegImage);
    ZV_FIELD(isSimilarEnable);
    ZV_FIELD(Wg);
    ZV_FIELD(ResSucSaveSpotImage);
    ZV_FIELD(WgInputContentType);
    ZV_FIELD(WgInputType);
    ZV_FIELD(Whitelist);
    ZV_FIELD(touchTone);
    ZV_FIELD(isIDCardPositive);
    ZV_FIELD(voiceType);
}

void TAnsw_TempConfig::DescribeFields(JsonFields& f) {
    ZV_FIELD(ErrorTemperature);
    ZV_FIELD(HighTempMapSourceMax);
    ZV_FIELD(HighTempMapSourceMin);
    ZV_FIELD(HighTempMapTargetMax);
    ZV_FIELD(HighTempMapTargetMin);
    ZV_FIELD(isRecognitionOpen);
    ZV_FIELD(IsSucVoiceOpen);
    ZV_FIELD(IsTemperatureOpen);
    ZV_FIELD(IsVoiceOpen);
    ZV_FIELD(LowTempMapSourceMax);
    ZV_FIELD(LowTempMapSourceMin);
    ZV_FIELD(LowTempMapTargetMax);
    ZV_FIELD(LowTempMapTargetMin);
    ZV_FIELD(NormalDisplayContext);
    ZV_FIELD(AbnormalDisplayContext);
    ZV_FIELD(OverlapeEnable);
    ZV_FIELD(OverlapValue);
    ZV_FIELD(ReadTemperatureType);
    ZV_FIELD(RelaySwitchOnTempFail);
    ZV_FIELD(SerialSwitchOnTempFail);
    ZV_FIELD(SucVoiceContext);
    ZV_FIELD(TempMapSwitch);
    ZV_FIELD(TempUnit);
    ZV_FIELD(TemperatureCompensation);
    ZV_FIELD(TemperatureMeasureMax);
    ZV_FIELD(TemperatureMeasureMin);
    ZV_FIELD(TemperatureMeasurePlace);
    ZV_FIELD(VoiceContext);
    ZV_FIELD(WgSwitchOnTempFail);
}

#undef ZV_FIELD

// ---- owned member objects ----

TRecords::TRecords() : FAttendance(std::make_unique<TAttendance>()) {}

// The attendance object is made here so that Attendance() can dereference FAttendance without a
// check.
TIdentifyCallBack::TIdentifyCallBack() : FAttendance(std::make_unique<TAttendanceCallBack>()) {}

// ---- record search ----

TAnsw_FindRecords::TAnsw_FindRecords() : FPageInfo(std::make_unique<TPageInfo>()) {}

TRecordsList& TAnsw_FindRecords::Records() {
    // Runs once per object: the read records move into FRecords and the flag stays set, so records
    // read into RecordsArray by a later answer are not taken over by later calls.
    if (!FRecordsMade) {
        FRecords = std::move(RecordsArray);
        // A moved-from vector is valid but unspecified; clearing it leaves RecordsArray empty for
        // certain.
        RecordsArray.clear();
        FRecordsMade = true;
    }
    return FRecords;
}

// Writing uses only FRecords, so without this call records that were read but never asked for
// would be written as an empty list; the const_cast is there because Records() is non-const while
// this hook is const.
void TAnsw_FindRecords::BeforeWrite() const {
    // The records are written once, from the list, whether or not anyone has read it yet.
    const_cast<TAnsw_FindRecords*>(this)->Records();
}

void TAnsw_FindRecords::DescribeFields(JsonFields& f) {
    f.object("pageInfo", FPageInfo);
    // One JSON member, two C++ members: RecordsArray is only filled when reading and FRecords is
    // only used when writing.
    f.list("records", RecordsArray, JsonName | JsonNoWrite);
    f.list("records", FRecords, JsonNoRead);
}

// ---- person search ----

TFindPersonList& TAnsw_FindPerson_::Items() {
    // Same take-over as Records(): once FItemsMade is set, persons read later into ItemsArray stay
    // there.
    if (!FItemsMade) {
        FItems = std::move(ItemsArray);
        ItemsArray.clear();
        FItemsMade = true;
    }
    return FItems;
}

void TAnsw_FindPerson_::BeforeWrite() const {
    const_cast<TAnsw_FindPerson_*>(this)->Items();
}

void TAnsw_FindPerson_::DescribeFields(JsonFields& f) {
    // The read side matches "Items" while the written side is "items", so a written person list
    // carries a different member name from the one read.
    f.list("Items", ItemsArray, JsonName | JsonNoWrite);
    f.list("items", FItems, JsonNoRead);
}

// ---- temperature form ----

std::vector<TFormField> TAnsw_TempConfig::FormFields() const {
    JsonFields f;
    // DescribeFields is not const, so the cast is needed to collect the same field list the JSON
    // writer uses.
    const_cast<TAnsw_TempConfig*>(this)->DescribeFields(f);
    std::vector<TFormField> out;
    out.reserve(f.fields().size());
    for (const auto& field : f.fields()) {
        std::string v;
        // Each field writes its value as JSON text, so a text member comes out in quotes and a
        // number as bare digits, which is how the branch below tells them apart.
        field.write(v);
        if (!v.empty() && v.front() == '"') {
            // Back to the text itself, then only the named escapes the terminal expects.
            const Json s = Json::parse(v, nullptr, false);
            if (s.is_string())
                v = JsonEscapeNamedOnly(JsonUtf8ToText(s.get_ref<const std::string&>()));
            else  // a lone surrogate: keep the escaped form rather than fail
                v = v.substr(1, v.size() - 2);
        }
        // The field name is the JSON member name from memberName, so form fields come out in the
        // same order and spelling as the JSON members.
        out.emplace_back(field.name, JsonUtf8ToText(v));
    }
    return out;
}

}  // namespace zv
