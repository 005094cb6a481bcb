// Data-contract types of the ACS server's service, as catalogue text (TXSCatalogue).
// Controller storage state, tags, time tracking, passes and workplaces.
#include "LNetworkServiceTypes.h"

namespace zv::lnetwork {

// Catalogue text for the storage-state, tag, time-tracking, user-pass and workplace server
// namespaces. DataContractCatalogue adds it as the fourth of five texts, and all five are added
// before Resolve runs. RegisterCatalogue walks the catalogue's declarations in order, so the order
// here becomes the registry's order, and for any key the first registration is the one kept. A
// member name ending in '_' is registered with that character chopped as its external name, so
// Name_ goes out as Name and Type_ as Type. Each array member, such as Relays in DoorRelays, also
// records its item's XML type name as its array item name.
const char* const kStorageTagsTimeTrackingPassesWorkplaces = R"(
@ns Brallex.Kelvora.DAL.Entities.Entity.StorageState
CardTypeBiometricPermission | CardTypeID guid?, CardTypeName TXSString?, NameFormat NameFormatType
DoorRelay | Access Boolean, Position Integer
DoorRelays | Relays ArrayOfDoorRelay?, Type_ BoxAccessLevelMode
DriverSettings | Antipassback TXSBoolean?, CardPlusAlcoFrame TXSBoolean?, CardPlusFace TXSBoolean?,
    CardPlusVehicle TXSBoolean?, ControllerIdentification ControllerIdentificationType,
    DailyAlcoholTestConfirmation TXSBoolean?, DaySchedule AcsDaySchedule?, DoorRelays DoorRelays?,
    IsConfirmingKey TXSBoolean?, IsGuardOffModeOn TXSBoolean?, IsGuardOnModeOn TXSBoolean?, IsLockModeOn TXSBoolean?,
    IsMultiIdentification TXSBoolean?, IsOpenForALongTimeModeOn TXSBoolean?,
    MainIdentification MainIdentificationType, MultiDaySchedule AcsMultiDaySchedule?,
    OrderedServerIdentification ArrayOfServerIdentificationType?,
    PassageByRuleOfTwoPersonsMode PassageByRuleOfTwoPersonsMode, ScheduleType AcsScheduleType,
    UseHolidaysAndTransfers TXSBoolean?, WeekSchedule AcsWeekScheduleFull?
LChangedCustomizableDays | Rows ArrayOfLDriversCustomizableDays?
LChangedKeys | AllRowsNumber Integer, Keys ArrayOfLKeyInfo?
LCustomizableDayInfo | Date TXSDateTime, DayType CustomizableDayType, Id guid, Name_ TXSString?,
    TransferedDate TXSDateTime?
LDriversCustomizableDays | Days ArrayOfLCustomizableDayInfo?, DriverID guid, Id Integer
LKeyInfo : LStateBase | AccessPointID guid, Data TXSString?, DriverSettings DriverSettings?,
    EmployeeFirstName TXSString?, EmployeeID guid, EmployeeLastName TXSString?, EmployeeSecondName TXSString?,
    EndDate TXSDateTime?, Finger1_Template TByteSOAPArray?, Finger2_Template TByteSOAPArray?,
    Finger3_Template TByteSOAPArray?, Finger4_Template TByteSOAPArray?, Finger5_Template TByteSOAPArray?, ID Integer,
    IsForBiometrics Boolean, KeyNumber Int64, NameFormat NameFormatType, PINCode TXSLong?,
    PINCodeUnderPressure TXSLong?, StartDate TXSDateTime?, TabNumber TXSInteger?
LStateBase | State StorageStateEnum
array ArrayOfCardTypeBiometricPermission
array ArrayOfDoorRelay
array ArrayOfLCustomizableDayInfo
array ArrayOfLDriversCustomizableDays
array ArrayOfLKeyInfo
enum CustomizableDayType | Holiday Transfer
enum NameFormatType | Empty Format1 Format2 Format3 Format4 Format5
enum RecognitionMarker | ISS NTEchLab
enum StorageStateEnum | Add Change Delete
@ns Brallex.Kelvora.DAL.Entities.Entity.Tag
AccessLevelTagsData : TagFullInfo | AccessLevelID guid, TagID guid
BoxAccessLevelTagsData : TagFullInfo | BoxAccessLevelID guid, TagID guid
EmployeeGroupTagsData : TagFullInfo | EmployeeGroupID guid, TagID guid
FilterTagFullInfo | Description TXSString?, Id guid, Name_ TXSString?
FilterTagSaveData | Description TXSString?, Name_ TXSString?
MifareProfileTagsData : TagFullInfo | MifareProfileID guid, TagID guid
ReportTagsData : TagFullInfo | ReportID guid, TagID guid
ResourceFilterTagsData : FilterTagFullInfo | FilterTagID guid, ResourceID guid
ResourceTagsData : TagFullInfo | ResourceID guid, TagID guid
TagFullInfo | Description TXSString?, Id guid, Name_ TXSString?
TagSaveData | Description TXSString?, Name_ TXSString?
array ArrayOfAccessLevelTagsData
array ArrayOfBoxAccessLevelTagsData
array ArrayOfEmployeeGroupTagsData
array ArrayOfFilterTagFullInfo
array ArrayOfMifareProfileTagsData
array ArrayOfReportTagsData
array ArrayOfResourceFilterTagsData
array ArrayOfResourceTagsData
array ArrayOfTagFullInfo
@ns Brallex.Kelvora.DAL.Entities.Entity.TimeTracking
DayTypeSaveData | Convention TXSString?, DayMode DayMode, DigitalConvention TXSInteger?, IsStandart Boolean,
    Name_ TXSString?, RowColor TByteSOAPArray?
DayTypeSlimInfo : DayTypeSaveData | Id guid
WorkSchedulesData | Count Int64, IsRootOwner Boolean, UseParentWorkSchedule Boolean,
    WorkSchedulesSlimInfo ArrayOfWorkScheduleSlimInfo?
WorkScheduleSlimInfo : WorkScheduleSlimSaveData | Id guid
WorkScheduleSlimSaveData | Description TXSString?, Name_ TXSString?
WorkTimetableSlimInfo | Absence duration, BreakBeginTime duration, BreakEndTime duration, Comment TXSString?,
    Date TXSDateTime, DayForm DayForm, DayMode DayTypeSlimInfo?, EarlyArrival duration, EarlyDeparture duration,
    EntryTime duration, ExitTime duration, IsEveningOvertime Boolean, IsMoningOvertime Boolean, IsNightShift Boolean,
    LateArrival duration, LateDeparture duration, MaxAbsence duration, Order Integer, WorkBreak duration,
    WorkTime duration
WorkZonesAccessPointBase | AccesPointType WorkZonesAccessPointType, EventType WorkZonesAccessPointEventType,
    WorkZoneId guid
WorkZonesAccessPointSaveData : WorkZonesAccessPointBase | DriverID guid
WorkZonesAccessPointSlimInfo : WorkZonesAccessPointBase | AcsAccessPointDriverInfo AcsAccessPointDriverInfo?,
    Id guid
WorkZonesData | Count Int64, IsRootOwner Boolean, UseParentWorkZone Boolean,
    WorkZonesSlimInfo ArrayOfWorkZoneSlimInfo?
WorkZoneSlimInfo : WorkZoneSlimSaveData | Id guid
WorkZoneSlimSaveData | Description TXSString?, Name_ TXSString?
array ArrayOfDayTypeSlimInfo
array ArrayOfWorkScheduleSlimInfo
array ArrayOfWorkTimetableSlimInfo
array ArrayOfWorkZonesAccessPointSlimInfo
array ArrayOfWorkZoneSlimInfo
enum DayForm | Weekday Weekend Holiday
enum DayMode | Absent ByThePresence OnSchedule
enum WorkScheduleSortedColumn | None Name_ Description
enum WorkSchedulesOwner | Parent Self
enum WorkZonesAccessPointEventType | Entry Exit LastEntry
enum WorkZonesAccessPointType | Exit Entry
enum WorkZoneSortedColumn | None Name_ Description
enum WorkZonesOwner | Parent Self
@ns Brallex.Kelvora.DAL.Entities.Entity.UserPass
single Editor
UserPassEditorData : UserPassEditorSaveData | Id guid?
UserPassEditorSaveData | Editor Editor?
UserPassFullData : UserPassFullSaveData | UserPassEditors ArrayOfUserPassEditorData?
UserPassFullSaveData | BackgroindImage TByteSOAPArray?, BackgroundColor TByteSOAPArray?,
    BackgroundScaleMode ScreenScaleMode, BackgroundType PassBackgroundType, Height Integer, IsStandart Boolean,
    StandartHeight Integer, StandartWidth Integer, Width Integer
UserPassSlimData : UserPassSlimSaveData | Id guid
UserPassSlimSaveData | Description TXSString?, Height Integer, IsStandart Boolean, Name_ TXSString?,
    StandartHeight Integer, StandartWidth Integer, Width Integer
array ArrayOfUserPassEditorData
array ArrayOfUserPassSlimData
enum PassBackgroundType | None Color Image
@ns Brallex.Kelvora.DAL.Entities.Entity.Workplace
AcsConfiguratorInfo : AcsConfiguratorSaveData | Id guid
AcsConfiguratorSaveData | DriverLicensePhoto PhotoOrder?, ForeignPassportPhoto PhotoOrder?, IsShowPinCode Boolean,
    PassportPhoto PhotoOrder?, UseDefaultFIODocumentType DocumentType?
WorkplaceInfo : WorkplaceSaveData | Id guid, IsBuiltIn Boolean, Modules ArrayOfWorkplaceModuleInfo?
WorkplaceModuleInfo : WorkplaceModuleSaveData | Id guid, WorkplaceModuleType WorkplaceModuleType
WorkplaceModuleSaveData | Comment TXSString?, IsMobile Boolean, Name_ TXSString?
WorkplaceSaveData | Comment TXSString?, FavoriteType FavoriteType, IsCollapsed Boolean, IsEditFilterOn Boolean,
    IsMobile Boolean, IsRibbonCollapsed Boolean, IsSaveFilterOn Boolean, IsShowGroupCode Boolean, Name_ TXSString?
array ArrayOfWorkplaceInfo
array ArrayOfWorkplaceModuleInfo
enum FavoriteType | Workplace User
enum WorkplaceModuleType | EquipmentConfigurator AcsConfigurator WorkstationConfigurator SystemConfigurator Maps
    Reports PhotoIdentification Statistics VisitorsScoreboard Administrator Leader RemoteTerminal Incidents
@ns Brallex.Kelvora.DAL.Entities.Entity.Workplace.MapsWorkplace
DriverFigureInfo : DriverFigureSaveData | DriverAssemblyQualifiedName TXSString?, DriverName TXSString?, Id guid
DriverFigureSaveData | DriverId guid, ShowDriverName Boolean, X Double, Y Double, Z Integer
MapInfo : MapSaveData | DriverFigures ArrayOfDriverFigureInfo?, Id guid, Maps ArrayOfMapInfo?, ParentId guid?
MapSaveData | Comment TXSString?, Name_ TXSString?, TextWrappingLength TXSInteger?
array ArrayOfDriverFigureInfo
array ArrayOfMapInfo
@ns Brallex.Kelvora.DAL.Entities.Entity.Workplace.RemoteTerminal
RemoteTerminalInfo | PersonalData ArrayOfPhotoidentificationPersonalData?, PhotoContent PhotoOrder?,
    WorkZones ArrayOfWorkZoneSlimInfo?
RemoteTerminalSaveData | PersonalData ArrayOfPhotoidentificationPersonalData?, PhotoContentId guid?,
    WorkZonesIDS ArrayOfguid?
@ns Brallex.Kelvora.DAL.Entities.Entity.Workplace.VisitorsScoreboars
VisitorsScoreboardWorkplaceModuleInfo : VisitorsScoreboardWorkplaceModuleSaveData | WorkZoneName TXSString?
VisitorsScoreboardWorkplaceModuleSaveData | BackgroundColor TByteSOAPArray?, Caption TXSString?,
    CaptionColor TByteSOAPArray?, EmployeesCountColor TByteSOAPArray?, EmployeesCountLabelColor TByteSOAPArray?,
    GuestsCountColor TByteSOAPArray?, GuestsCountLabelColor TByteSOAPArray?, TotalVisitorsColor TByteSOAPArray?,
    TotalVisitorsLabelColor TByteSOAPArray?, WorkZoneID guid?
WorkZoneVisitorsCountDTO | EmployeesCount Integer, GuestsCount Integer, Total Integer
)";

}  // namespace zv::lnetwork
