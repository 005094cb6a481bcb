// Data-contract types of the ACS server's service, as catalogue text (TXSCatalogue).
// Entities and access control: the entity namespace (nets, servers, drivers and
// their properties) and the ACS namespaces (positions, access levels and points,
// keys, alcohol groups, box access, employees, schedules, vehicles).
#include "LNetworkServiceTypes.h"

namespace zv::lnetwork {

// The LNetInfo, LServerInfo, LDriverFullInfo and LResourcePropertyValue entries carry the member
// names that LNetInfo2, LServerInfo2, LDriverFullInfo2 and LResourcePropertyValue2 ask for through
// Get and TextOrNone, so a member renamed here would no longer match those accessors. ServerType
// keeps the C++ enum's order, which LServerInfo2::ServerType() casts into, so DataServer is third
// here and 2 there. A base can come after the entry that names it, as AccessPoint2CameraSaveData
// follows AccessPoint2CameraChain. DeviceStateEnum, OperationType and OperationResultType are
// taken from kDriversExceptionsNotificationsSystem.
const char* const kEntitiesAndAccessControl = R"(
@ns Brallex.Kelvora.DAL.Entities.Entity
AccessPoint2CameraChain : AccessPoint2CameraSaveData | Id guid
AccessPoint2CameraChainResult | Add ArrayOfAccessPoint2CameraChain?, Remove ArrayOfAccessPoint2CameraChain?,
    ServerID guid
AccessPoint2CameraSaveData | AccessPointID guid, CameraID guid, Direction EntryType
LDriverAdded | DriverInfo LDriverFullInfo?
LDriverFullInfo | DeviceServerId guid, DriverType TXSString?, FilterTagIds ArrayOfguid?, Id guid, IsActive Boolean,
    IsUnknownID Boolean, Name_ TXSString?, ParentId guid?, ParentPropertyName TXSString?,
    Properties ArrayOfLResourcePropertyValue?, State DeviceStateEnum, States ArrayOfLResourcePropertyValue?
License | ElementID TXSString?, ElementName TXSString?, ModuleID TXSString?, ModuleName TXSString?, Value TXSString?
LNetInfo | GatewayUrl TXSString?, Id guid, IsAttached Boolean
LNetworkAdded | NetInfo LNetInfo?
LOperationResult | ConnectionId guid, Context TXSString?, Details TXSString?, MemberSignature TXSString?,
    OperationType OperationType, ResourceId guid, ResourceType ResourceType, ResultType OperationResultType
LProperty | Name_ TXSString?, Value TXSString?
LResourceInfo | Id guid, ResourceType ResourceType
LResourceProperty | LastUpdated TXSDateTime, PropertyName TXSString?, ResourceId guid, ResourceType ResourceType,
    Value TXSString?
LResourcePropertyValue | LastUpdated TXSDateTime, PropertyName TXSString?, Value TXSString?
LServerAdded | ServerInfo LServerInfo?
LServerInfo | Id guid, IdNet guid, IsAttached Boolean, ServerType ServerType, Url TXSString?
ReportingServicesData | Login TXSString?, Password TXSString?, Url TXSString?
TimeOfDay | _hours Integer!, _minutes Integer!, _seconds Integer!
VariableInfo | Name_ TXSString?, Value TXSString?
array ArrayOfAccessPoint2CameraChain
array ArrayOfLDriverAdded
array ArrayOfLDriverFullInfo
array ArrayOfLNetInfo
array ArrayOfLNetworkAdded
array ArrayOfLOperationResult
array ArrayOfLResourceInfo
array ArrayOfLResourceProperty
array ArrayOfLResourcePropertyValue
array ArrayOfLServerAdded
array ArrayOfLServerInfo
array ArrayOfVariableInfo
enum CUDType | Create Delete
enum EntryType | Enter Exit
enum LinkType | NetworkToSubnetwork ZoneToDriver
enum ResourceType | Driver Server Net Zone CommonInterface
enum ServerType | DeviceServer OperationCoordinator DataServer REvarideZedode ResourceBroker CloudDispatcher
enum SortOrder | None Ascending Descending
@ns Brallex.Kelvora.DAL.Entities.Entity.ACS
EmployeePositionSlimInfo | Id guid, IsRemoved Boolean, Name_ TXSString?
LEmployeePositionInfo | Code TXSString?, Comment TXSString?, ID guid, IsRemoved Boolean, Name_ TXSString?
LEmployeePositionsData | Count Int64, UserPositions ArrayOfLEmployeePositionInfo?
array ArrayOfEmployeePositionSlimInfo
array ArrayOfLEmployeePositionInfo
enum EmployeePositionSortedColumn | None Name_ Comment Code
@ns Brallex.Kelvora.DAL.Entities.Entity.ACS.AccessLevels
AcsAccessLevelSaveData : AcsAccessLevelSlimBase | Description TXSString?
AcsAccessLevelSimpleInfo : AcsAccessLevelSlimBase | Id guid
AcsAccessLevelSlimBase | Name_ TXSString?
AcsAccessLevelSlimInfo : AcsAccessLevelSaveData | EndDate TXSDateTime?, Folder FolderInfo?, Id guid,
    IsFolder Boolean, IsRemoved Boolean, NumberOfAccessPoints Integer, ReadRightDisabled TXSBoolean?
LAccessLevelsData | AccessLevelsSlimInfo ArrayOfAcsAccessLevelSlimInfo?, Count Int64, IsRootOwner Boolean,
    UseParentAccessLevel Boolean
array ArrayOfAcsAccessLevelSimpleInfo
array ArrayOfAcsAccessLevelSlimInfo
enum AccessLevelSortedColumn | None Name_ Description
enum AccessLevelsOwner | Parent Self
@ns Brallex.Kelvora.DAL.Entities.Entity.ACS.AccessLevels.AcsAccesPoints
AccessPointData | PageNumber Integer, PageSize Integer, Points ArrayOfAcsAccessPointDriverInfo?, TotalCount Integer
AcsAccessPointBase | Antipassback TXSBoolean?, ControllerIdentification ControllerIdentificationType,
    DailyAlcoholTestConfirmation TXSBoolean?, Description TXSString?, IsConfirmingKey TXSBoolean?,
    IsGuardOffModeOn TXSBoolean?, IsGuardOnModeOn TXSBoolean?, IsLockModeOn TXSBoolean?,
    IsMultiIdentification TXSBoolean?, IsOpenForALongTimeModeOn TXSBoolean?,
    MainIdentification MainIdentificationType, OrderedServerIdentification ArrayOfServerIdentificationType?,
    OrderedServerIdentificationInString TXSString?, PassageByRuleOfTwoPersonsMode PassageByRuleOfTwoPersonsMode,
    ServerAlcoFrame TXSBoolean?, ServerFace TXSBoolean?, ServerVehicle TXSBoolean?,
    UseHolidaysAndTransfers TXSBoolean?
AcsAccessPointDriverInfo | AccessPointType AcsAccessPointType, DriverId guid, DriverType TXSString?,
    IsVirtual Boolean, Name_ TXSString?, ServerID guid
AcsAccessPointSaveData : AcsAccessPointBase | AcsBoxAccessLevelID guid?, ScheduleId guid
AcsAccessPointSlimInfo : AcsAccessPointBase | AcsAccessLevelId guid,
    AcsAccessPointDriverInfo AcsAccessPointDriverInfo?, BoxAccessLevel AcsBoxAccessLevelSlimInfo?, Id guid,
    IsRemoved Boolean, Schedule AcsScheduleSlimInfo?
array ArrayOfAcsAccessPointDriverInfo
array ArrayOfAcsAccessPointSlimInfo
array ArrayOfServerIdentificationType of ServerIdentificationType
enum AccessPointSortType | None Name_ Type_
enum PassageByRuleOfTwoPersonsMode | Off FirstPerson SecondPerson DoublePass
enum ServerIdentificationType | Face Vehicle AlcoFarme DailyAlcoholTestConfirmation
alias ControllerIdentificationType
alias MainIdentificationType
@ns Brallex.Kelvora.DAL.Entities.Entity.ACS.AcsKeys
AcsKeyInfo : AcsKeySaveData | AcsEmployeeId guid?, AssignmentModificationDateTime TXSDateTime, IndexNumber Integer,
    IsLost Boolean
AcsKeySaveData | CardTypeID guid?, CardTypeName TXSString?, Description TXSString?, EndDate TXSDateTime?,
    Finger1_Image TByteSOAPArray?, Finger1_Template TByteSOAPArray?, Finger2_Image TByteSOAPArray?,
    Finger2_Template TByteSOAPArray?, Finger3_Image TByteSOAPArray?, Finger3_Template TByteSOAPArray?,
    Finger4_Image TByteSOAPArray?, Finger4_Template TByteSOAPArray?, Finger5_Image TByteSOAPArray?,
    Finger5_Template TByteSOAPArray?, KeyNumber Int64, Name_ TXSString?, StartDate TXSDateTime?
array ArrayOfAcsKeyInfo
@ns Brallex.Kelvora.DAL.Entities.Entity.ACS.AlcoGroup
AcsAlcoGroupSaveData | AssignmentFilter AssignmentFilter, Description TXSString?,
    EmployeeAssignmentType EmployeeAssignmentType, MaxCheckPerDay TXSInteger?, MaxCheckPerPeriod Integer,
    MinCheckPerDay Integer, Name_ TXSString?, PeriodAlcoTesting Integer, StartAlcoTesting TXSDateTime
AcsAlcoGroupSlimInfo : AcsAlcoGroupSaveData | Id guid, Priority Integer
EmployeeGroupForAlcoGroup | GroupID guid, IncludeChilds Boolean
EmployeeGroupForAlcoGroupFull : EmployeeGroupForAlcoGroup | Name_ TXSString?
array ArrayOfAcsAlcoGroupSlimInfo
array ArrayOfEmployeeGroupForAlcoGroup
array ArrayOfEmployeeGroupForAlcoGroupFull
enum AssignmentFilter | Position Group PositionCode
enum EmployeeAssignmentType | Manual Auto
@ns Brallex.Kelvora.DAL.Entities.Entity.ACS.BoxAccessLevel
AcsBoxAccessElementSaveInfo | Access Boolean, AcsBoxAccessLevelId guid, Name_ TXSString?, Position Integer
AcsBoxAccessLevelElementSlimInfo : AcsBoxAccessElementSaveInfo | Id guid, IsRemoved Boolean
AcsBoxAccessLevelSaveData | Description TXSString?, Mode BoxAccessLevelMode, Name_ TXSString?
AcsBoxAccessLevelSlimInfo : AcsBoxAccessLevelSaveData | BoxAccessElements ArrayOfAcsBoxAccessLevelElementSlimInfo?,
    Id guid, IsRemoved Boolean
array ArrayOfAcsBoxAccessElementSaveInfo
array ArrayOfAcsBoxAccessLevelElementSlimInfo
array ArrayOfAcsBoxAccessLevelSlimInfo
enum BoxAccessLevelMode | User FullAccess
@ns Brallex.Kelvora.DAL.Entities.Entity.ACS.Employees
AcsEmployee | EmployeeID guid, GroupID guid
AcsEmployeeDocumentsData : AcsEmployeeDocumentsSaveData | ID guid
AcsEmployeeDocumentsSaveData | DriverDateOfBirth TXSDateTime?, DriverDateOfExpiry TXSDateTime?,
    DriverDateOfIssue TXSDateTime?, DriverFirstName TXSString?, DriverLastName TXSString?,
    DriverMiddleName TXSString?, DriverNumber TXSString?, DriverPlaceOfBirth TXSString?, DriverSeries TXSString?,
    ForeignPassportCodeOfIssuingState TXSString?, ForeignPassportDateOfBirth TXSDateTime?,
    ForeignPassportDateOfExpiry TXSDateTime?, ForeignPassportFirstName TXSString?,
    ForeignPassportLastName TXSString?, ForeignPassportMRZ TXSString?, ForeignPassportMiddleName TXSString?,
    ForeignPassportNationality TXSString?, ForeignPassportNumber TXSString?, ForeignPassportPersonalCode TXSString?,
    ForeignPassportSex TXSString?, PassportDateOfBirth TXSDateTime?, PassportDateOfIssue TXSDateTime?,
    PassportDepartmentCode TXSString?, PassportFirstName TXSString?, PassportIssue TXSString?,
    PassportLastName TXSString?, PassportMiddleName TXSString?, PassportNumber TXSString?,
    PassportPlaceOfBirth TXSString?, PassportRegistrationAddress TXSString?, PassportSeries TXSString?,
    PassportSex TXSString?
AcsEmployeeFaceVector | EmployeeID guid, ID guid?, Name_ TXSString?, SourceName TXSString?, SourcePath TXSString?,
    SourceType FaceSourceType
AcsEmployeeFaceVectorFull : AcsEmployeeFaceVector | FaceVector TByteSOAPArray?, Image TByteSOAPArray?,
    Info TXSString?
AcsEmployeeFaceVectorSaveData : AcsEmployeeFaceVectorFull
AcsEmployeeFull : AcsEmployeeFullBase | CreationDateTime TXSDateTime, EmployeeGroupID guid,
    EmployeeGroupPath TXSString?, ID guid, IsRemoved Boolean, ModificationDateTime TXSDateTime,
    Position LEmployeePositionInfo?
AcsEmployeeFullBase : AcsEmployeeSlimBase | Authority TXSString?, DateOfIssue TXSDateTime?, PINCode TXSLong?,
    PINCodeDescription TXSString?, PINCodeUnderPressure TXSLong?, PINCodeUnderPressureDescription TXSString?,
    PassportIssue TXSString?, PassportNumber TXSString?, RegistrationAddress TXSString?,
    ResidentialAddress TXSString?
AcsEmployeeGroup | Comment TXSString?, CreationDateTime TXSDateTime, EmployeeGroups ArrayOfAcsEmployeeGroup?,
    FavoriteName TXSString?, FavoritePath TXSString?, GroupCode TXSString?, GroupType EmployeeGroupType, ID guid,
    IsGuestGroup Boolean, IsRemoved Boolean, ModificationDateTime TXSDateTime, Name_ TXSString?
AcsEmployeeGroupReactionInfo : AcsEmployeeGroup | EmployeeGroups1 ArrayOfAcsEmployeeGroupReactionInfo?,
    EmployeesFromGroupsGuids ArrayOfguid?, SelectedEmployeesGuids ArrayOfguid?
AcsEmployeeGroupReportInfo : AcsEmployeeGroup | EmployeeGroups2 ArrayOfAcsEmployeeGroupReportInfo?,
    EmployeesFromGroupsGuids ArrayOfguid?, SelectedEmployeesGuids ArrayOfguid?
AcsEmployeeInfo : AcsEmployeeSlimBase | GroupCode TXSString?, GroupID guid, GroupName TXSString?,
    GroupPath TXSString?, ID guid, PositionCode TXSString?, PositionName TXSString?, SecurityGroupID guid,
    SecurityGroupName TXSString?
AcsEmployeePhotosInfo | FirstName TXSString?, Id guid, IsRemoved Boolean, LastName TXSString?,
    Photos ArrayOfAscEmployeePhotoModificationDateTimeInfo?, SecondName TXSString?
AcsEmployeeSaveData : AcsEmployeeFullBase | EmployeePositionID TXSString?, IsChangeLocked Boolean,
    IsChangePin Boolean
AcsEmployeeSchedule : AcsEmployeeScheduleSaveData | ID guid
AcsEmployeeScheduleSaveData | BeginDate TXSDateTime, Description TXSString?, EmployeeID guid, EndDate TXSDateTime
AcsEmployeeSlim : AcsEmployeeSlimBase | AccessLevels ArrayOfAcsAccessLevelSlimInfo?, CreationDateTime TXSDateTime,
    EmployeeGroupID guid, EmployeeGroupPath TXSString?, GroupCode TXSString?, ID guid,
    IsAccessLevelsInherited Boolean, IsPhotoAny Boolean, IsRemoved Boolean, IsWorkSchedulesInherited Boolean,
    IsWorkZonesInherited Boolean, Keys ArrayOfAcsKeyInfo?, ModificationDateTime TXSDateTime,
    Position LEmployeePositionInfo?, RowNumber TXSLong?, WorkSchedules ArrayOfWorkScheduleSlimInfo?,
    WorkZones ArrayOfWorkZoneSlimInfo?
AcsEmployeeSlimBase | Comment TXSString?, FirstName TXSString?, IsLocked Boolean, LastName TXSString?,
    Number TXSInteger?, SecondName TXSString?
AcsVehicleSearched | GroupID guid, VehicleID guid
AscEmployeePhotoModificationDateTimeInfo | ModificationDateTime TXSDateTime, PhotoNumber Integer
AttachedEmployeesForVehicle | BeginDateTime TXSDateTime?, Employee AcsEmployeeFull?, EndDateTime TXSDateTime?
EmployeeCurentInfo | EmployeeGroup TXSString?, FIO TXSString?, ID guid, Position TXSString?, TabNumber TXSInteger?
EmployeeInfo | EmployeeID guid, Fields ArrayOfVariableInfo?, Photo TByteSOAPArray?
EmployeeModificationInfo | ID guid, IsRemoved Boolean, ModificationDateTime TXSDateTime
EmployeesData | Employees ArrayOfEmployeeCurentInfo?, PageNumber Integer, PageSize Integer, TotalCount Integer
EmployeesFilter | AccessLevelsIds ArrayOfguid?, CardTypesIds ArrayOfguid?, FirstNameContains TXSString?,
    IsFirstNameSigned Boolean, IsFirstNameUnsigned Boolean, IsKeyCardTypeUnsigned Boolean, IsKeyNotValid Boolean,
    IsKeyNumber Boolean, IsKeySiteCode TXSBoolean?, IsKeyUnsigned Boolean, IsKeyValid Boolean,
    IsLastNameSigned Boolean, IsLastNameUnsigned Boolean, IsLock Boolean, IsSecondNameSigned Boolean,
    IsSecondNameUnsigned Boolean, IsShowEmptyAccessLevls Boolean, IsTabNumberSigned Boolean,
    IsTabNumberUnsigned Boolean, IsUnlock Boolean, KeyAfterSiteCode SmallInt?, KeyCommentContains TXSString?,
    KeyNumber TXSLong?, KeySiteCode TXSInteger?, LastNameContains TXSString?, SecondNameContains TXSString?,
    TabNumberContains TXSString?, TabNumberEquals TXSString?
EmployeeShortInfo | EmployeeGroup TXSString?, EmployeeGroupID guid, FIO TXSString?, ID guid
EmployeesInfoData=EmployeesInfoData3 | Count Int64, Employees ArrayOfAcsEmployeeSlim?, FoundIndex Integer,
    IsFound Boolean, PageNumber Integer
EmployeesInfoData2 | Count Int64, Employees ArrayOfAcsEmployeeInfo?, PageNumber Integer
EmployeeViewFieldMetadata | FieldDBType SqlDbType, FieldName TXSString?, FieldType TXSString?
SearchCondition | AddField TXSString?, AdditionalFieldID guid?, AlcoGroupID guid?, AssignmentFilter AssignmentFilter,
    Birthday TXSDateTime?, CurrentSort EmployeeSortedColumn, Email TXSString?,
    EmployeeAssignmentType EmployeeAssignmentType, FirstName TXSString?, GroupID guid?, IsFullMatch Boolean,
    IsGlobalSearch Boolean, KeyDescription TXSString?, KeyNumber TXSLong?, LastName TXSString?,
    PassportNumber TXSString?, Phone TXSString?, SearchWay SearchWay, SecondName TXSString?, SortOrder SortOrder,
    TableNumber TXSInteger?
array ArrayOfAcsEmployee
array ArrayOfAcsEmployeeFaceVector
array ArrayOfAcsEmployeeFaceVectorFull
array ArrayOfAcsEmployeeFaceVectorSaveData
array ArrayOfAcsEmployeeFull
array ArrayOfAcsEmployeeGroup
array ArrayOfAcsEmployeeGroupReactionInfo
array ArrayOfAcsEmployeeGroupReportInfo
array ArrayOfAcsEmployeeInfo
array ArrayOfAcsEmployeePhotosInfo
array ArrayOfAcsEmployeeSchedule
array ArrayOfAcsEmployeeSlim
array ArrayOfAcsVehicleSearched
array ArrayOfAscEmployeePhotoModificationDateTimeInfo
array ArrayOfAttachedEmployeesForVehicle
array ArrayOfEmployeeCurentInfo
array ArrayOfEmployeeModificationInfo
array ArrayOfEmployeeShortInfo
array ArrayOfEmployeeViewFieldMetadata
enum DocumentType | Passport DriverLicense ForeignPassport
enum EmployeeGroupType | None GuestGroup Violators
enum EmployeeImageType | Photo PassportImage DriverLicenseImage ForeignPassportImage
enum EmployeeSortedColumn | None FullName LastName FirstName SecondName TabNumber Position Satatus FirstKey
    SecondKey AccessLevel WorkSchedule WorkZone IsPhotoAny GroupPath ModificationDateTime CreationDateTime
enum EmployeesSortedColumn | None ID FIO EmployeeGroup Position TabNumber
enum FaceSourceType | Image Camera
enum GroupTypeSearch | Name_ Code Description
enum SearchWay | FIO TableNumber Keys Email Phone Birthday PassportNumber AddField
enum VehicleTypeSearch | Name_ Brand RegistrationNumber
@ns Brallex.Kelvora.DAL.Entities.Entity.ACS.Schedule
AcsCustomDay : AcsCustomizableDayBase | DayType AcsCustomizableDayType
AcsCustomizableDayBase | Date TXSDateTime, Id guid, IsRemoved Boolean, Name_ TXSString?
AcsDaySchedule : AcsScheduleBase | DayIntervals ZVDayIntervals?
AcsMultiDaySchedule : AcsScheduleBase | DayIntervals ArrayOfZVDayIntervals?
AcsScheduleBase | BuiltInType AcsScheduleBuiltInType, Comment TXSString?, ID guid, IsRemoved Boolean,
    Name_ TXSString?
AcsScheduleSlimInfo | AcsScheduleType AcsScheduleType, Id guid, Name_ TXSString?
AcsWeekFull | Friday AcsDaySchedule?, Monday AcsDaySchedule?, Saturday AcsDaySchedule?, Sunday AcsDaySchedule?,
    Thursday AcsDaySchedule?, Tuesday AcsDaySchedule?, Wednesday AcsDaySchedule?
AcsWeekScheduleFull : AcsScheduleBase | Weeks ArrayOfAcsWeekFull?
AcsWeekScheduleSlim : AcsScheduleBase | Weeks ArrayOfAcsWeekSlim?
AcsWeekSlim | Friday guid, Monday guid, Saturday guid, Sunday guid, Thursday guid, Tuesday guid, Wednesday guid
AcsWorkDayWithTransfer : AcsCustomizableDayBase | TransferedDate TXSDateTime
ZVDayIntervals | TimeIntervals ArrayOfZVTimeInterval?
ZVTimeInterval | EndTime TimeOfDay, IntervalType AcsTimeIntervalType, StartTime TimeOfDay
array ArrayOfAcsCustomDay
array ArrayOfAcsDaySchedule
array ArrayOfAcsMultiDaySchedule
array ArrayOfAcsWeekFull
array ArrayOfAcsWeekScheduleFull
array ArrayOfAcsWeekScheduleSlim
array ArrayOfAcsWeekSlim
array ArrayOfAcsWorkDayWithTransfer
array ArrayOfZVDayIntervals
array ArrayOfZVTimeInterval
enum AcsCustomizableDayType | Holiday
enum AcsScheduleBuiltInType | Custom Always Never General
enum AcsScheduleOwnerType | ACSSchedule ReactionSchedule
enum AcsScheduleType | Day MultiDay Week
enum AcsTimeIntervalType | Pass Entry Exit Service
@ns Brallex.Kelvora.DAL.Entities.Entity.ACS.Vehicle
AcsVehicle : AcsVehicleSavedData | GroupPath TXSString?, ID guid, IsRemoved Boolean
AcsVehicleSavedData | Brand TXSString?, Color TXSString?, Comment TXSString?, CreationDateTime TXSDateTime,
    EndDateTime TXSDateTime?, GroupId guid, IsLock Boolean, ModificationDateTime TXSDateTime, Name_ TXSString?,
    RegistrationNumber TXSString?, StartDateTime TXSDateTime?, VehicleType DictionaryElementInfo?,
    VehicleTypeID guid?
EmployeesVehicle | EndDateTime TXSDateTime?, ID guid, IsDirty Boolean, StartDateTime TXSDateTime?,
    UseCurrentDateTime Boolean
array ArrayOfAcsVehicle
array ArrayOfEmployeesVehicle
enum VehicleSortColumn | Name_ Brand Color Lock RegistrationNumber GroupName ModificationTime CreationTime
    NameAndGroup
)";

}  // namespace zv::lnetwork
