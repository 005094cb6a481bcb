// Data-contract types of the ACS server's service, as catalogue text (TXSCatalogue).
// Device drivers, the server's faults and exceptions, notifications, service
// entities, reporting models and the server platform's system types.
#include "LNetworkServiceTypes.h"

namespace zv::lnetwork {

// Each @ns line places the entries below it in that namespace; an entry gives its name, an
// optional base after a colon and, after the bar, comma-separated member name and type pairs, and
// an indented line continues the entry above it. Entries here use types declared in
// kEntitiesAndAccessControl, such as LDriverFullInfo and ResourceType, and that text uses
// OperationType, OperationResultType and DeviceStateEnum from here. DeviceStateEnum lists its
// values in the same order as the C++ enum into which LDriverFullInfo2::State() casts the integer
// it reads, so Malfunction is second here and 1 there.
const char* const kDriversExceptionsNotificationsSystem = R"(
@ns Brallex.Kelvora.DAL.Entities.Driver
NetConfiguration | Gateway IPAddress?, IPAddress IPAddress?, Mask IPAddress?
enum AcsAccessPointType | Unknown Door OneSidedDoor Tourniquet Gate Locker KeyCabinet RoomKey FaceController
enum DeviceStateEnum | OK Malfunction WrongDriverType Activating Shutdowning Shutdowned
enum OperationResultType | Success Fault
enum OperationType | MethodInvoke
alias ProcessingData
@ns Brallex.Kelvora.DAL.Entities.Driver.BasIp
BasIpIntercomInfo | BasIpVersion BasIPVersion, IpAddress IPAddress?
FindBasIpIntercomResult | FoudIntercoms ArrayOfBasIpIntercomInfo?
array ArrayOfBasIpIntercomInfo
enum BasIPVersion | Ver1 Ver2 Ver3
@ns Brallex.Kelvora.DAL.Entities.Driver.CanDriversViaUsbConverter
CanConverterAddress | LanCanConverterAddress LanCanConverterAddress?, Tag CanConverterAddress_TagEnum,
    UsbCanConverterAddress UsbCanConverterAddress?
CanDeviceInfo | Error TXSString?, Name_ TXSString?, NetConfig CanDeviceNetConfig?
CanDeviceNetConfig | BusAddress Byte, ConverterAddress CanConverterAddress?, DriverFullInfo LDriverFullInfo?,
    HardwareType TXSString?, IsEncrypted Boolean, MajorVersion Byte, MinorVersion Byte, RawHardwareType Byte,
    SID Cardinal
FindControllersResult | Controllers ArrayOfCanDeviceInfo?, FailedControllers ArrayOfCanDeviceInfo?,
    FailedConverters ArrayOfFindControllersResult_FailedConverterInfo?
FindControllersResult.FailedConverterInfo | ConverterAddress CanConverterAddress?, Error TXSString?
FindConvertersResult | Converters ArrayOfCanConverterAddress?, MissingDrivers ArrayOfstring?
GetControllerConfigurationsResult | Configurations ArrayOfGetControllerConfigurationsResult_Config?,
    FailedDevices ArrayOfGetControllerConfigurationsResult_FailedConfig?
GetControllerConfigurationsResult.Config | Configuration ArrayOfLDriverFullInfo?, NetConfig CanDeviceNetConfig?
GetControllerConfigurationsResult.FailedConfig | Error TXSString?, NetConfig CanDeviceNetConfig?
LanCanConverter | Address CanConverterAddress?, ControllerMac Int64, ControllerPort Word, Encryption Boolean,
    FirmwareMajorVersion Byte, FirmwareMinorVersion Byte, Gateway IPAddress?, HardwareType TXSString?,
    Mask IPAddress?
LanCanConverterAddress | IpAddress IPAddress?
SetDevicesAddressBySidResult | FailedDevices ArrayOfSetDevicesAddressBySidResult_FailedAddress?
SetDevicesAddressBySidResult.FailedAddress | Error TXSString?, NetConfig CanDeviceNetConfig?
UsbCanConverterAddress | Channel Integer, SerialNumber TXSString?, Vendor TXSString?
array ArrayOfCanConverterAddress
array ArrayOfCanDeviceInfo
array ArrayOfCanDeviceNetConfig
array ArrayOfLanCanConverter
array ArrayOfFindControllersResult.FailedConverterInfo
array ArrayOfGetControllerConfigurationsResult.Config
array ArrayOfGetControllerConfigurationsResult.FailedConfig
array ArrayOfSetDevicesAddressBySidResult.FailedAddress
enum CanConverterAddress.TagEnum | Usb Lan
@ns Brallex.Kelvora.DAL.Entities.Driver.Ivideon
IvideonCameraCollectionResult | DriverFullInfo ArrayOfLDriverFullInfo?
IvideonRemoteServerCollectionResult | DriverFullInfo ArrayOfLDriverFullInfo?
@ns Brallex.Kelvora.DAL.Entities.Driver.KeyKeeper
CabinetStatus | IsConnected Boolean, IsOpened Boolean, SlotsCount Integer, SlotsStatus ArrayOfSlotInfo?
KeyKeeperCabinet | Comment TXSString?, ExternalID TXSString?, ID Integer, Name_ TXSString?
KeyKeeperCommandResult | IsError Boolean, Message_ TXSString?
KeyKeeperConfiguration | CreatedDateTime TXSDateTime, MdifiedDateTime TXSDateTime, NTP1 TXSString?, NTP2 TXSString?,
    NTP3 TXSString?, RfidKeyLength Integer, TimeZone TXSString?
KeyKeeperControllerResult | Configuration KeyKeeperConfiguration?, KeyKeeperCabinets ArrayOfKeyKeeperCabinet?,
    KeyKeeperPorts ArrayOfKeyKeeperPort?
KeyKeeperPort | Address Integer, DeviceType Integer, ID Integer, KeyCabinetId TXSInteger?, Name_ TXSString?
RoomKeyInfo | CabinetID TXSString?, CabinetName TXSString?, ControllerID guid, ControllerName TXSString?,
    KeyNumber Int64, Slot Integer
SlotInfo | IsKeyUnknown Boolean, IsUnknownObject Boolean, KeyName TXSString?, KeyNumber Int64, SlotNumber Integer
array ArrayOfKeyKeeperCabinet
array ArrayOfKeyKeeperPort
array ArrayOfSlotInfo
@ns Brallex.Kelvora.DAL.Entities.Driver.NTechLab
NTechLabCameraInfo | Comment TXSString?, CreationDate TXSDateTime, Id Integer, ModificationDate TXSDateTime,
    Name_ TXSString?, Url TXSString?
NTechLabDossierListInfo | Active Boolean, Comment TXSString?, Id Integer, Name_ TXSString?
NTechLabRecognitionServiceResult | Cameras ArrayOfNTechLabCameraInfo?, DossierLists ArrayOfNTechLabDossierListInfo?,
    SyncState NTechLabConfigSyncState
array ArrayOfNTechLabCameraInfo
array ArrayOfNTechLabDossierListInfo
enum NTechLabConfigSyncState | Ok ServiceNotAvailable InvalidCredentials ApiCallError
@ns Brallex.Kelvora.DAL.Entities.Driver.NUUO
NUUOArchiveServer | Name_ TXSString?, VideoRecorders ArrayOfNUUOVideoRecorder?
NUUOArchiveServerCollectionResult | ArchiveServers ArrayOfNUUOArchiveServer?
NUUOCamera | CentralID Int64, Description TXSString?, LocalID Int64, Name_ TXSString?
NUUOVideoRecorder | Cameras ArrayOfNUUOCamera?, CentralID Int64, Description TXSString?, LocalID Int64,
    Name_ TXSString?
array ArrayOfNUUOArchiveServer
array ArrayOfNUUOCamera
array ArrayOfNUUOVideoRecorder
@ns Brallex.Kelvora.DAL.Entities.Driver.Panasonic
PanasonicCameraCollectionResult | DriverFullInfo ArrayOfLDriverFullInfo?
@ns Brallex.Kelvora.DAL.Entities.Driver.Trassir
TrassirChannelInfo | Name_ TXSString?, TrassirID TXSString?
TrassirIntegrationResult | Servers ArrayOfTrassirServerInfo?
TrassirServerInfo | Channels ArrayOfTrassirChannelInfo?, Name_ TXSString?, TrassirID TXSString?
array ArrayOfTrassirChannelInfo
array ArrayOfTrassirServerInfo
@ns Brallex.Kelvora.DAL.Entities.Exceptions
faulttype AssignmentAcsKeyException : ApplicationException
faulttype DataAlreadyExistsException : ApplicationException
faulttype DataConsistencyException : ApplicationException
faulttype DataNotFoundException : ApplicationException
faulttype DriverNotFoundException : ApplicationException
faulttype DriverVisualStyleNotFoundException : ApplicationException
faulttype RemoveCardTypeException : ApplicationException
fault AssignmentAcsKeyException
fault DataAlreadyExistsException
fault DataConsistencyException
fault DataNotFoundException
fault DriverNotFoundException
fault DriverVisualStyleNotFoundException
fault RemoveCardTypeException
@ns Brallex.Kelvora.DAL.Entities.Notifications
DriverEventNotification | Data Integer, DateTime TXSDateTime, Details TXSString?, DriverId guid, EmployeeId guid?,
    FaceRecognitionEnabled Boolean, FaceRecognitionFailure Boolean, FaceSoftModeEnabled Boolean,
    HasIdentificationResult Boolean, IsKeyEvent Boolean, LogMessageId TXSLong?, Message_ TXSString?,
    MessageSubType LogMsgSubType, MessageTrackId Int64?, MessageType LogMsgType, OperatorId guid?,
    Temperature TXSInteger?, TemperatureCheckState TemperatureCheckState
EmployeePassageNotification : DriverEventNotification | AddFields OwnerAdditionalFieldsValue?,
    EmployeeComment TXSString?, EmployeeFirstName TXSString?, EmployeeGroupFullPath TXSString?,
    EmployeeLastName TXSString?, EmployeeNumber TXSInteger?, EmployeePosition TXSString?,
    EmployeeSecondName TXSString?
NotificationInfo | EmployeePassageNotifications ArrayOfEmployeePassageNotification?
array ArrayOfEmployeePassageNotification
@ns Brallex.Kelvora.Framework.Exceptions
faulttype KeyKeeperCommandException : Exception
fault KeyKeeperCommandException
@ns Brallex.Kelvora.Net.Services.Entities
DeviceCallMethodOperation : DeviceOperation | LogMessageId TXSLong?, MethodArgs ArrayOfstring?,
    MethodName TXSString?
DeviceDriverInfo | ArrayChilds ArrayOfDeviceDriverInfo?, ArrayProperties ArrayOfPropertyValue?,
    Cameras ArrayOfAccessPoint2CameraChain?, ChangeVersion TXSLong?, DeviceServerId guid?,
    DirtyArrayProperties ArrayOfPropertyValue?, DriverType TXSString?, FilterTagIds ArrayOfguid?, ID guid?,
    Name_ TXSString?, ParentPropertyName TXSString?, State StateType, TagIds ArrayOfguid?
DeviceOperation : Operation | Id guid
LLinkChanged | CUDType CUDType, ChildId guid, LinkType LinkType, ParentId guid
LNetworkChanges | DriversAdded ArrayOfLDriverAdded?, LinkChanges ArrayOfLLinkChanged?,
    NetworksAdded ArrayOfLNetworkAdded?, OperationResults ArrayOfLOperationResult?,
    Properties ArrayOfLResourceProperty?, ResourcesRemoved ArrayOfLResourceInfo?, ServersAdded ArrayOfLServerAdded?,
    States ArrayOfLResourceProperty?
LPropertyValue | Name_ TXSString?, Value TXSString?
LResourcePropertyValues | Id guid, Properties ArrayOfLPropertyValue?, Type_ ResourceType
Operation | Path ArrayOfguid?, UserID guid?
PropertyValue | IsDirty TXSBoolean?, Name_ TXSString?, Value TXSString?
array ArrayOfDeviceDriverInfo
array ArrayOfLLinkChanged
array ArrayOfLPropertyValue
array ArrayOfLResourcePropertyValues
array ArrayOfPropertyValue
enum StateType | New Deleting Modifying ModifyingDeviceIdentificator Unknown
@ns Kelvora.Models
Absent | DeparmentGuid guid, DepartmentName TXSString?, EmployeeGuid guid, FirstName TXSString?, LastName TXSString?,
    PhoneNumber TXSString?, Position TXSString?, SecondName TXSString?, TableNumber TXSInteger?
DataForPeriodModel | ActualNumberEmployee Integer, ActualPercentValue Double, DeparmentGuid guid,
    EvaluationSystem TXSInteger?, MessageError TXSString?, NumberOfEmployees Integer, PlanNumberEmployee Integer,
    PlanPercentValue Double, VType ViolationType
DataForViolator | Date TXSDateTime, DeparmentGuid guid, PercentValue Double, Value Integer
DataOnPresenceInWorkplace | ActualNumberEmployee Integer, ActualPercentValue Double, DeparmentGuid guid,
    TotalNumberEmployee Integer
DepartmentTreeModel | HasChild Boolean, Id guid, IsInherited Boolean, List TXSString?, ListName TXSString?,
    Name_ TXSString?, ParentID guid?
PlanModel | DepartmentGuid guid?, DeviationValue Double?, PlanValue Double?, VType Integer
Violator : Absent | IsSystematic Boolean, MessageError TXSString?
array ArrayOfAbsent
array ArrayOfDataForPeriodModel
array ArrayOfDataForViolator
array ArrayOfDataOnPresenceInWorkplace
array ArrayOfDepartmentTreeModel
array ArrayOfPlanModel
array ArrayOfViolator
enum ViolationType | PVTR Late LessThanDailyAllowance EarlyDeparture LongLunchBrake AfterHours
@ns System
faulttype ApplicationException : Exception
faulttype ArgumentException : SystemException
faulttype ArgumentNullException : ArgumentException
faulttype ArgumentOutOfRangeException : ArgumentException
Exception | FactoryType FactoryType@ in:ser
faulttype InvalidOperationException : SystemException
fault OperationCanceledException
faulttype OperationCanceledException : SystemException
SystemException : Exception
faulttype TimeoutException : SystemException
TupleOfArrayOfAcsBoxAccessLevelElementSlimInfoArrayOfAcsBoxAccessLevelElementSlimInfoArrayOfAcsBoxAccessLevelElementSlimInfoZNgA9GgH |
    m_Item1 ArrayOfAcsBoxAccessLevelElementSlimInfo?!, m_Item2 ArrayOfAcsBoxAccessLevelElementSlimInfo?!,
    m_Item3 ArrayOfAcsBoxAccessLevelElementSlimInfo?!
TupleOfArrayOfguidArrayOfguid0dMmj3_Sh | m_Item1 ArrayOfguid?!, m_Item2 ArrayOfguid?!
TupleOfguidNullableOfdateTimeGOBf0pnW | m_Item1 guid!, m_Item2 TXSDateTime?!
fault ApplicationException
fault ArgumentException
fault ArgumentNullException
fault ArgumentOutOfRangeException
fault InvalidOperationException
fault TimeoutException
array ArrayOfTupleOfguidNullableOfdateTimeGOBf0pnW
@ns System.ComponentModel
Win32Exception : ExternalException
@ns System.Data
enum SqlDbType | BigInt Binary Bit Char DateTime Decimal Float Image Int Money NChar NText NVarChar Real
    UniqueIdentifier SmallDateTime SmallInt_ SmallMoney Text Timestamp TinyInt VarBinary VarChar Variant Xml Udt
    Structured Date Time DateTime2 DateTimeOffset
@ns System.Net
IPAddress | m_Address Int64!, m_Family AddressFamily!, m_HashCode Integer!, m_Numbers ArrayOfunsignedShort?!,
    m_ScopeId Int64!
fault WebException
faulttype WebException : InvalidOperationException
@ns System.Net.Sockets
fault SocketException
faulttype SocketException : Win32Exception
enum AddressFamily | Unknown Unspecified Unix InterNetwork ImpLink Pup Chaos NS Ipx Iso Osi Ecma DataKit Ccitt Sna
    DecNet DataLink Lat HyperChannel AppleTalk NetBios VoiceView FireFox Banyan Atm InterNetworkV6 Cluster Ieee12844
    Irda NetworkDesigners Max
@ns System.Runtime.InteropServices
ExternalException : SystemException
@ns :arrays
single KeyValueOfstringstring | Key TXSString?!, Value TXSString?!
array ArrayOfKeyValueOfstringstring
array ArrayOfArrayOfKeyValueOfstringstring of KeyValueOfstringstring
array ArrayOfdateTime of TXSDateTime
array ArrayOfguid of guid
array ArrayOfint of Integer
array ArrayOfstring of string
array ArrayOfunsignedShort of Word
@ns :ser
xsdsingle duration
alias FactoryType
alias guid
@ns :service
single GeEmployeesViewResult | schema TXMLData!&
)";

}  // namespace zv::lnetwork
