// Data-contract types of the ACS server's service, as catalogue text (TXSCatalogue).
// The event log, card profiles, reactions, reports, screen layouts and security.
#include "LNetworkServiceTypes.h"

namespace zv::lnetwork {

// Uses the same line grammar as kFieldsFoldersVideoIncidents and refers to it by name:
// IncidentTypeInfo takes DictionaryElementInfo as its base, and IncidentStatisticData uses
// ArrayOfBranchInfo, both declared there. Bases can chain, so MifareProfileFullInfo lists only Id,
// MifareProfileFullSaveData adds the block and key fields, and Name_, ProfileType and SectorNumber
// come from MifareProfileSaveData. ScreenCellTreeInfo refers to its own array through Children,
// which lets ScreenLayoutInfo's RootCell hold a nested cell tree. ArrayOfLogMsgSubType and
// ArrayOfLogMsgType name their element type with an of clause, unlike the other array lines.
const char* const kLogCardsReactionsReportsScreensSecurity = R"(
@ns Brallex.Kelvora.DAL.Entities.Entity.Log
LogData | Count Int64, Messages ArrayOfLogMessage?
LogMessage | AlcoholCheckState AlcoCheckState, AlcoholResult TXSInteger?, ContentData TXSString?,
    ContentType LogMessageContentDataType?, DateTime TXSDateTime, Details TXSString?, DriverID guid?,
    DriverName TXSString?, EmployeeFirstName TXSString?, EmployeeGroupFullName TXSString?, EmployeeGroupId guid?,
    EmployeeGroupName TXSString?, EmployeeID guid?, EmployeeLastName TXSString?, EmployeeSecondName TXSString?,
    EmployeeTableNumber TXSInteger?, FaceRecognitionCheckState FaceCheckState, Id Int64, LivenessResult TXSBoolean?,
    LogMessageSubType LogMsgSubType, LogMessageType LogMsgType, Message_ TXSString?, OperatorFullName TXSString?,
    OperatorID guid?, OperatorLogin TXSString?, ServerId guid?, ServerName TXSString?, TemperatureResult TXSInteger?,
    VehicleBrand TXSString?, VehicleID guid?, VehicleRegistrationNumber TXSString?
LogMessageSubtypeSlimInfo | LogMessageSubtype LogMsgSubType, LogMesssageType LogMsgType, Name_ TXSString?,
    OrderNumber Integer, Publish Boolean
LogMessageTypeSlimInfo | LogMesssageType LogMsgType, Name_ TXSString?, OrderNumber Integer, Publish Boolean
array ArrayOfLogMessage
array ArrayOfLogMessageSubtypeSlimInfo
array ArrayOfLogMessageTypeSlimInfo
array ArrayOfLogMsgSubType of LogMsgSubType
array ArrayOfLogMsgType of LogMsgType
enum AlcoCheckState | NotRequired CheckPerformed CheckRefused CommunicationFailure DailyAlcotestingNotConfirmed
enum FaceCheckState | NotRequired FaceRecognized FaceNotRecognized FaceSoftMode
enum LogMessageContentDataType | IVideonLocalArchiveRecord IVideonAccountArchiveRecord PanasonicArchveRecord
    ISSArchiveRecord NUUOArchiveRecord TrassirArchiveRecord
enum LogMessageSortedColumn | None Id DateTime LogMessageType LogMessageSubType Message_ Details
enum LogMsgSubType | ControllerReload DeviceStateChanged DriverMethodCall ControllerTamperAlarm ControllerTamperNorm
    ControllerPowerNorm ControllerPowerBackup ControllerAccumulatorNorm ControllerAccumulatorDischarged
    ControllerPowerChannelShortCircuit ControllerPowerChannelEndShortCircuit ControllerHardwareFailure
    AccessPointAlarm AccessPointBroken AccessPointArmedGuard AccessPointDisarmedGuard AccessPointBlocked
    AccessPointUnblocked AccessPointArmGuardDeniedAccess AccessPointBlockDeniedAccess
    AccessPointArmGuardDeniedSensor AccessPointEmergencyOpened AccessPointEmergencyEnd
    AccessPointEmergencyEndDeniedButton AccessPointPassDenied AccessPointKeyQuery AccessPointEntry AccessPointExit
    AccessPointExitByCardReceiver AccessPointPassUnknown AccessPointFirstPersonEntry AccessPointFirstPersonExit
    AccessPointFirstPersonExitByCardReceiver AccessPointFirstPersonPassUnknown AccessPointSecondPersonEntry
    AccessPointSecondPersonExit AccessPointSecondPersonExitByCardReceiver AccessPointSecondPersonPassUnknown
    AccessPointPassRefused AccessPointEnteredPinUnderCompulsion AccessPointDoorLeftOpened AccessPointDoorLongOpened
    AccessPointDoorLongOpenedEnd AccessPointNotReceivedPermissionToPass AccessPointButtonPressed
    AccessPointOnGuardDelayStarted AccessPointSirenOn AccessPointSirenOff AccessPointCardReaderTamperAlert
    AccessPointCardReaderTamperNorm DriverActivated DriverDeactivated DeviceOnline DeviceOffline
    AccessPointCardReaderContainerFull AccessPointEndBroken AccessPointAlarmDelayStarted AccessPointDoorClosed
    ConverterNotFound ConverterNoDevicesOnCanBus ConverterOk AccessPointArmedGuardByKey
    AccessPointDisarmedGuardByKey AccessPointBlockedByKey AccessPointUnblockedByKey
    AccessPointArmGuardDeniedSensorByKey AccessPointEntryByKey AccessPointExitByKey AccessPointPassUnknownByKey
    AccessPointPassRefusedByKey AccessPointDoorLongOpenedByKey AccessPointDoorLongOpenedEndByKey
    AccessPointOnGuardDelayStartedByKey AccessPointDoorLeftOpenedByKey AccessPointDoorClosedByKey
    AccessPointKeyAppliedEntry AccessPointKeyAppliedExit GateCarPassDenied GateCarKeyAppliedEntry
    GateCarKeyAppliedExit GateCarKeyQuery GateCarEntry GateCarExit GateCarExitByCardReceiver GateCarPassUnknown
    GateCarEntryByKey GateCarExitByKey GateCarPassUnknownByKey GateCarFirstPersonEntry GateCarFirstPersonExit
    GateCarFirstPersonExitByCardReceiver GateCarFirstPersonPassUnknown GateCarSecondPersonEntry
    GateCarSecondPersonExit GateCarSecondPersonExitByCardReceiver GateCarSecondPersonPassUnknown GateCarPassRefused
    GateCarPassRefusedByKey GateCarArrived Fire AttentionFireWarning FireEquipmentFault PenetrationAlarm TrainBreak
    ElecticNetworkCrash ElectricNetworkRestored TemperatureIncrease NormalTemperature InputAlarm OutputShortCurcuit
    OutputBreak OutputOff OutputOn OutputRestoration OutputStateChanged DeviceCaseOpened DeviceCaseClosed
    VoiceNotificationOn VoiceNotificationOff ValveReady ValveFault ValveError ValveRestoration TrainParametersError
    TrainOff TrainOn DPLS1NotConnected DPLS2NotConnected DPLS1ConnectionRestored DPLS2ConnectionRestored
    DPLSShortCircuit DPLSCrash TrainShortCircuit SensorTriggered SDUTriggered SDUFault ConnectionLost
    ConnectionRestored PumpOn PumpOff StartCircuitOperation FaultFireFighting AutomaticStartDelay Extinguishing
    EmergencyASPTStart StartAUP BlockStartAUP AutomaticOn AutomaticOff StopAUP AutomaticTestError ManualTest
    PowerCrash AKBTestError AKBDischarged BatteryFault RIPChargerFault RIPOverload RIPNotOverload
    RIPChargerRestoration PowerRestoration BatteryRestoration RIPOff RIPOn DeviceRestart NeedMaintenance RS485Off
    RS485Restored TrainDisturbance TrainRestoration StopTrainAlarm TrainDisarmed ThermometerRestoration
    AlarmWaterLevelIncrease AlarmWaterLevelDecrease WaterLevelIncrease NormalWaterLevel WaterLevelDecrease
    SilentAlarm DPLSRestoration FireEquipmentNormRestoration LowTemperature UnknownDevice ControlRestoration
    TrainOnDelay TrainArmed Identification TechTrainRestoration TechTrainDisturbance ThermometerFault
    TechTrainDisturbance2 FailedTrainOn InnerZoneRestored DepartmentArmed DepartmentDisarmed OrionRelayOn
    OrionRelayOff AccessPointEmegancyExitButton AccessPointEmegancyExitButtonEnd DoorOpenDenied DoorOpen
    InvalidDoorNumber CommunicationModuleRestored NewModule NoCommunicationModule ImpossibleKeyOperation
    ImpossibleOpenDoor BreathalyzerCheckSuccessful VerificationTimeExpired TimeIntervalProhibition
    DataAuthenticationError CardAuthorizationError EnabledOperatorControl DisabledOperatorControl ReaderTamperAlert
    ReaderTamperNorm ReaderConnectionLost ReaderConnectionRestored KelvoraFacePhotoProcessing
    BiometricDeviceConnectionLost BiometricDeviceConnectionRestored BiometricAutentificationError
    ControllerKeyProcessingError BiometricVerificationError AccessPointFaceEntry GateFaceEntry AccessPointFaceExit
    GateFaceExit AccessPointFaceExitByCardReceiver GateFaceExitByCardReceiver AccessPointFaceEntryRefused
    GateFaceEntryRefused AccessPointFaceExitRefused GateFaceExitRefused AccessPointFaceExitRefusedByCardReceiver
    GateFaceExitRefusedByCardReceiver AccessPointEntryDeniedNoConfirmFace GateFaceEntryDeniedNoConfirmFace
    AccessPointFaceExitDeniedNoConfirmFace GateFaceExitDeniedNoConfirmFace KeyKeeper_DoorOpenByKeyOrOperator
    KeyKeeper_OpenByEmployee KeyKeeper_DoorLeftOpen KeyKeeper_DoorClosedNoInfoWhoOpen KeyKeeper_DoorClosed
    KeyKeeper_DoorAccessDenyUnknownKey KeyKeeper_DoorAccessDenyNoPermission
    KeyKeeper_DoorOpenedKeyAccessDenyUnknownKey KeyKeeper_DoorOpenedKeyAccessDenyNoPermission
    KeyKeeper_EmployeeGaveKey KeyKeeper_EmployeeGaveUnknownKey KeyKeeper_EmployeeGaveUnknownThing
    KeyKeeper_UnknownEmployeeGaveKey KeyKeeper_UnknownEmployeeGaveUnknownKey
    KeyKeeper_UnknownEmployeeGaveUnknownThing KeyKeeper_EmployeeTakeKey KeyKeeper_EmployeeTakeUnknownKey
    KeyKeeper_EmployeeTakeUnknownThing KeyKeeper_UnknownEmployeeTakeKey KeyKeeper_UnknownEmployeeTakeUnknownKey
    KeyKeeper_UnknownEmployeeTakeUnknownThing
enum LogMsgType | Information Warning Error Alarm
enum LogSubjectType | None Operator OperatorGroup Employee EmployeeGroup
enum TemperatureCheckState | NotRequired TemperatureSuccess TemperatureAbnormal MaskNotDetected
@ns Brallex.Kelvora.DAL.Entities.Entity.Mifare
AccessBits | C1 Boolean, C2 Boolean, C3 Boolean
MifareProfileFullInfo : MifareProfileFullSaveData | Id guid
MifareProfileFullSaveData : MifareProfileSaveData | Block1 AccessBits?, Block1DataType BlockData, Block2 AccessBits?,
    Block2DataType BlockData, Block3 AccessBits?, Block3DataType BlockData, CardConfigurationKey TXSString?,
    CardMasterKey TXSString?, ClassicEmissionMode Boolean, ClassicEmissionTypeKey Boolean, ClassicKeyA TXSString?,
    ClassicKeyB TXSString?, ClassikControllerTypeKey Boolean, IsUsePlusKeyA Boolean, KeyBlock AccessBits?,
    Level2SwitchKey TXSString?, Level3SwitchKey TXSString?, PlusControllerTypeKey Boolean, PlusEmissionMode Boolean,
    PlusEmissionProtectionLevel EmissionProtectionLevel, PlusEmissionTypeKey Boolean, PlusKeyA TXSString?,
    PlusKeyB TXSString?, Sl1CardAuthenticationKey TXSString?
MifareProfileInfo : MifareProfileSaveData | Id guid
MifareProfileSaveData | AuthenticationMode SectorAuthentication, Description TXSString?, Name_ TXSString?,
    ProfileType ProfileType, SectorNumber Integer
UidKeyInfo | ICCID TXSString?, Key TXSString?, Uid TXSString?
array ArrayOfMifareProfileInfo
array ArrayOfUidKeyInfo
enum BlockData | None Key Biometric
enum EmissionProtectionLevel | SL1 SL3
enum ProfileType | Mifare AppleGooglePay KelvoraAccessMobile
enum SectorAuthentication | ProtectionDataAndUID ProtectionData ProtectionDataOrUID Sector
alias ProfileTypeFilter
@ns Brallex.Kelvora.DAL.Entities.Entity.Reaction
ReactionActionSaveData | IsActive Boolean, Name_ TXSString?, OrderNumber Integer
ReactionActionSlimInfo : ReactionActionSaveData | ActionType ReactionActionType, Id guid, ReactionId guid
ReactionEventSaveData | IsActive Boolean, Name_ TXSString?
ReactionEventsFromDevicesSaveData | EventsFromAnyDevice Boolean, EventsWithAnyKnownEmployee Boolean,
    EventsWithAnySubtype Boolean, EventsWithUnknownEmployee Boolean, ScheduleId guid?
ReactionEventsFromDevicesSlimInfo : ReactionEventsFromDevicesSaveData | CommonData ReactionEventSlimInfo?
ReactionEventSlimInfo : ReactionEventSaveData | EventType ReactionEventType, Id guid, ReactionId guid
ReactionExecuteProgramActionSaveData | Args TXSString?, FilePath TXSString?, IsUseEventInfoForArgs Boolean,
    WorkingDir TXSString?
ReactionExecuteProgramActionSlimInfo : ReactionExecuteProgramActionSaveData | CommonData ReactionActionSlimInfo?
ReactionFullInfo : ReactionSlimInfo | Actions ArrayOfReactionActionSlimInfo?, Description TXSString?,
    Events ArrayOfReactionEventSlimInfo?
ReactionRecordVideoActionSaveData | CameraDriverId guid?, RecordVideoDuration Integer,
    RecordVideoFromBufferDuration Integer, RecordVideoPlayOffset Integer
ReactionRecordVideoActionSlimInfo : ReactionRecordVideoActionSaveData | CommonData ReactionActionSlimInfo?
ReactionSaveData | Description TXSString?, Name_ TXSString?
ReactionSendEmailActionSaveData | CustomText TXSString?, EmailDistributionAddressId guid?,
    NumbersToSendEmailForEmployeesFromEvents ArrayOfint?, NumbersToSendEmailForEmployeesFromList ArrayOfint?,
    SendCustomText Boolean, SendToAllEmailAddressesOfEmployeesFromEvents Boolean,
    SendToAllEmailAddressesOfEmployeesFromList Boolean, WhetherToSendEmployeesFromEvents Boolean,
    WhetherToSendEmployeesFromList Boolean
ReactionSendEmailActionSlimInfo : ReactionSendEmailActionSaveData | CommonData ReactionActionSlimInfo?
ReactionSendSMSActionSaveData | CustomText TXSString?, GsmModemDriverId guid?,
    NumbersToSendSMSForEmployeesFromEvents ArrayOfint?, NumbersToSendSMSForEmployeesFromList ArrayOfint?,
    SendCustomText Boolean, SendToAllPhoneNumbersOfEmployeesFromEvents Boolean,
    SendToAllPhoneNumbersOfEmployeesFromList Boolean, WhetherToSendEmployeesFromEvents Boolean,
    WhetherToSendEmployeesFromList Boolean
ReactionSendSMSActionSlimInfo : ReactionSendSMSActionSaveData | CommonData ReactionActionSlimInfo?
ReactionSlimInfo | Id guid, Name_ TXSString?
array ArrayOfReactionActionSlimInfo
array ArrayOfReactionEventSlimInfo
array ArrayOfReactionSlimInfo
enum ReactionActionType | SendSMS SendEmail ExecuteProgram RecordVideo
enum ReactionEventType | EventsFromDevices
@ns Brallex.Kelvora.DAL.Entities.Entity.Report
ReportSaveData | AdditionalField1 TXSString?, AdditionalField2 TXSString?, AdditionalField3 TXSString?,
    Company TXSString?, Department TXSString?, Description TXSString?, Filter Integer, Identity TXSString?,
    IsShowAllDevices Boolean, IsShowAllEmployees Boolean, IsShowAllEvents Boolean, IsShowAllVehicle Boolean,
    IsShowAllVehicleTypes Boolean, IsShowAllWorkZones Boolean, IsShowEventsWithRelatedData Boolean,
    IsShowRemovedEmployees Boolean, Name_ TXSString?
ReportSlimInfo : ReportSaveData | Id guid
array ArrayOfReportSlimInfo
@ns Brallex.Kelvora.DAL.Entities.Entity.Report.Incidents
IncidentStatisticData | Branches ArrayOfBranchInfo?, DateBegin TXSDateTime, DateEnd TXSDateTime,
    ImportantIncidentTypeIds ArrayOfguid?, IncidentReportName TXSString?, IncidentsDescription TXSString?,
    IsShowEmptyBrunches Boolean, Organizaion TXSString?, OtherIncidentTypeIds ArrayOfguid?,
    OtherIncidents TXSString?, Place TXSString?
IncidentTypeInfo : DictionaryElementInfo | IsImportant Boolean
array ArrayOfIncidentTypeInfo
enum Extension | Word_ Excel
@ns Brallex.Kelvora.DAL.Entities.Entity.ScreenLayout
ScreenCellInfo : ScreenCellSaveData | ContentType ScreenCellContentType, Id guid
ScreenCellSaveData | Name_ TXSString?, ScaleMode ScreenScaleMode, ShowName Boolean, X Integer, Y Integer
ScreenCellTreeInfo : ScreenCellInfo | Children ArrayOfScreenCellTreeInfo?
ScreenLayoutInfo : ScreenLayoutSaveData | Id guid, RootCell ScreenCellTreeInfo?
ScreenLayoutSaveData | AspectRatio ScreenAspectRatio, Name_ TXSString?, ScaleMode ScreenScaleMode, ShowGrid Boolean,
    ShowName Boolean
array ArrayOfScreenCellInfo
array ArrayOfScreenCellSaveData
array ArrayOfScreenCellTreeInfo
enum ScreenAspectRatio | AspectRatio16x9 AspectRatio16x10 AspectRatio4x3
enum ScreenCellContentType | None PhotoIdentification Camera
enum ScreenScaleMode | Fit Stretch
@ns Brallex.Kelvora.DAL.Entities.Entity.ScreenLayout.CellContent.Camera
CellContentCameraInfo : CellContentCameraSaveData | CameraDriverName TXSString?, CellId guid
CellContentCameraSaveData | CameraDriverId guid?
@ns Brallex.Kelvora.DAL.Entities.Entity.ScreenLayout.CellContent.PhotoIdentification
CellContentFotoIdentificationInfo : CellContentFotoIdentificationSaveData | AccessPointDriverName TXSString?,
    AcsAccessPointType AcsAccessPointType?, CellId guid, ColorField TByteSOAPArray?, ColorFieldName TXSString?,
    PhotoNumber TXSInteger?
CellContentFotoIdentificationSaveData | AccessPointDriverId guid?, AutoAllowEntryTime Integer,
    AutoAllowExitTime Integer, ColorFieldID guid?, DecisionHotKey TXSInteger?, DecisionHotKeyCancel TXSInteger?,
    DecisionHotKeyModifier TXSInteger?, DecisionHotKeyModifierCancel TXSInteger?,
    EnableOperatorDecisionEntryState Boolean, EnableOperatorDecisionExitState Boolean,
    EnableOperatorReactionTimeEntry Boolean, EnableOperatorReactionTimeExit Boolean, HidePhotoAfterTime Integer,
    IsAutoAllowEntry Boolean, IsAutoAllowExit Boolean, IsHidePhotoAfterTime Boolean,
    PersonalData ArrayOfPhotoidentificationPersonalData?, PhotoContentId guid?,
    ShowOnOffButtonEnterPermitMode Boolean, ShowOnOffButtonExitPermitMode Boolean, ShowPersonalData Boolean,
    ShowPreviousVisitorMode ShowPreviousVisitorMode
PhotoidentificationPersonalData : PhotoidentificationPersonalDataSaveInfo | ID guid
PhotoidentificationPersonalDataSaveInfo | AdditionalFieldId guid?, AdditionalFieldName TXSString?,
    FieldName TXSString?, Order Integer
array ArrayOfPhotoidentificationPersonalData
enum ShowPreviousVisitorMode | None Right Bottom
@ns Brallex.Kelvora.DAL.Entities.Entity.Security
ClaimInfo : ClaimSaveData | Id guid, OwnerId guid
ClaimSaveData | Resource TXSString?, Type_ TXSString?
LUser | Description TXSString?, FullName TXSString?, ID guid, IsBuiltIn Boolean, IsRemoved Boolean, Login TXSString?
LUserGroup | Description TXSString?, ID guid, IsRemoved Boolean, Name_ TXSString?, UserGroupType UserGroupType
LUserGroupsData | Count Int64, IsAdminChangeRigthOnly Boolean, IsAdminUsingAdminGroupOnly Boolean,
    IsAdministrator Boolean, UserGroups ArrayOfLUserGroup?
LUsersData | Count Int64, IsAdminChangeRigthOnly Boolean, IsAdminUsingAdminGroupOnly Boolean,
    IsAdministrator Boolean, Users ArrayOfLUser?
array ArrayOfClaimInfo
array ArrayOfLUser
array ArrayOfLUserGroup
enum UserGroupSortedColumn | None Name_ Description
enum UserGroupType | Custom Administrators
enum UserSortedColumn | None Login FullName Description
)";

}  // namespace zv::lnetwork
