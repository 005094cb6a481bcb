// Data-contract types of the ACS server's service, as catalogue text (TXSCatalogue).
// Additional fields, branches, card types, notifications of commands, contact
// information, folders, video integration, incident dictionaries, photos and the photo bank.
#include "LNetworkServiceTypes.h"

namespace zv::lnetwork {

// The raw string literal keeps the catalogue text exactly as written, with no escape processing,
// and it starts and ends with a newline. Each @ns line opens a namespace for the lines below it. A
// type line gives a name, an optional base after a colon, then comma-separated name-and-type field
// pairs after the bar, wrapped onto indented lines. A line with a colon lists what it adds:
// CardTypeInfo names CardTypeSaveInfo and adds ID, while Comment and Name_ appear on
// CardTypeSaveInfo's own line. Names cross namespaces, as PhotoOrder uses OwnerFieldType and the
// PhotoMarker alias from AdditionalFields, so renaming a type means updating every use.
const char* const kFieldsFoldersVideoIncidents = R"(
@ns Brallex.Kelvora.DAL.Entities.Entity.AdditionalFields
AddColorInfo : AddFieldInfo | Value TByteSOAPArray?
AddDateTimeInfo : AddFieldInfo | Value TXSDateTime?
AddDoubleInfo : AddFieldInfo | Value Double?
AddFieldInfo | ID guid
AddIntInfo : AddFieldInfo | Value TXSInteger?
AdditionalFieldBase | FieldType FieldType, ID guid, IsForEmployee Boolean, IsForEmployeeGroup Boolean,
    IsNotForShow Boolean, IsRequired Boolean, Name_ TXSString?, Order Integer, OwnerType OwnerFieldType
AdditionalFieldValue | AdditionalFieldInfo AdditionalFieldBase?, OwnerValue OwnerValueBase?
AddListInfo : AddFieldInfo | Value ListItem?
AddStringInfo : AddFieldInfo | Value TXSString?
ColorField : AdditionalFieldBase | DefaultValue TByteSOAPArray?
DateTimeField : AdditionalFieldBase | DefaultValue TXSDateTime?, Format TXSString?, IsCurrent TXSBoolean?
DoubleField : AdditionalFieldBase | DefaultValue Double?
IntegerField : AdditionalFieldBase | DefaultValue TXSInteger?
ListField : AdditionalFieldBase | DefaultValue ListItem?, Items ArrayOfListItem?
ListItem | ID guid, ItemValue TXSString?, Order Integer
OwnerAdditionalFieldsValue | Fields ArrayOfAdditionalFieldValue?, OwnerID guid
OwnerColorValue : OwnerValueBase | Value TByteSOAPArray?
OwnerDateTimeValue : OwnerValueBase | Value TXSDateTime?
OwnerDoubleValue : OwnerValueBase | Value Double?
OwnerIntValue : OwnerValueBase | Value TXSInteger?
OwnerListValue : OwnerValueBase | Value ListItem?
OwnerStringValue : OwnerValueBase | Value TXSString?
OwnerValueBase | OwnerId guid
StringField : AdditionalFieldBase | DefaultValue TXSString?
array ArrayOfAddColorInfo
array ArrayOfAddDateTimeInfo
array ArrayOfAddDoubleInfo
array ArrayOfAddIntInfo
array ArrayOfAdditionalFieldBase
array ArrayOfAdditionalFieldValue
array ArrayOfAddListInfo
array ArrayOfAddStringInfo
array ArrayOfListItem
array ArrayOfOwnerAdditionalFieldsValue
enum FieldType | String_ Integer_ Double_ DateTime Color List
enum OwnerFieldType | Employee
alias PhotoMarker
alias SavedFieldContext
@ns Brallex.Kelvora.DAL.Entities.Entity.Branch
BranchData | Branches ArrayOfBranchInfo?, Count Int64
BranchInfo | Comment TXSString?, ID guid, Name_ TXSString?
array ArrayOfBranchInfo
enum BranchSortedColumn | None Name_ Comment
@ns Brallex.Kelvora.DAL.Entities.Entity.CardType
CardTypeInfo : CardTypeSaveInfo | ID guid
CardTypeSaveInfo | Comment TXSString?, Name_ TXSString?
CardTypesInfoData | CardTypes ArrayOfCardTypeInfo?, Count Int64
array ArrayOfCardTypeInfo
enum CardTypeSortedColumn | None Name_ Comment
@ns Brallex.Kelvora.DAL.Entities.Entity.CommandNotification
NotificationState | Error SmallInt?, ModificationTime TXSDateTime, NotifyName TXSString?, State TXSString?,
    Value TXSString?
@ns Brallex.Kelvora.DAL.Entities.Entity.ContactInformation
EmailAddressInfo : EmailAddressSaveData | Id guid
EmailAddressSaveData | Description TXSString?, Email TXSString?, EmailOrder Integer
EmailDistributionAddressInfo : EmailDistributionAddressSaveData | Id guid
EmailDistributionAddressSaveData | Description TXSString?, IsAuthenticationRequired Boolean, IsSPARequired Boolean,
    Login TXSString?, Name_ TXSString?, Password TXSString?, SenderEmailAddress TXSString?, SenderName TXSString?,
    SmtpEncryptionType SmtpEncryptionType, SmtpServerAddress TXSString?, SmtpServerPort Integer
PhoneNumberInfo : PhoneNumberSaveData | Id guid
PhoneNumberSaveData | CityCode TXSString?, CountryCode TXSString?, Description TXSString?, PhoneNumber TXSString?,
    PhoneOrder Integer
array ArrayOfEmailAddressInfo
array ArrayOfEmailDistributionAddressInfo
array ArrayOfPhoneNumberInfo
enum EmailAddressOwner | Employee
enum PhoneNumberOwner | Employee
enum SmtpEncryptionType | NotRequired SSL TLS Auto
@ns Brallex.Kelvora.DAL.Entities.Entity.FavoriteFolder
FavoriteFolderInfo : FavoriteFolderSaveData | FavoreteFolderRelationName TXSString?,
    FavoreteFolderRelationPath TXSString?, ID guid, Level Integer, Right Integer
FavoriteFolderInfoWithEmployeeGroup : FavoriteFolderInfo | Groups ArrayOfAcsEmployeeGroup?
FavoriteFolderSaveData | Left Integer, Name_ TXSString?, ParentID guid?, UserID guid?, WorkplaceID guid?
array ArrayOfFavoriteFolderInfo
array ArrayOfFavoriteFolderInfoWithEmployeeGroup
@ns Brallex.Kelvora.DAL.Entities.Entity.Folder
FolderInfo : FolderSaveData | ID guid, Level Integer, Right Integer
FolderInfoWithAccessLevel : FolderInfo | Levels ArrayOfAcsAccessLevelSlimInfo?
FolderSaveData | Description TXSString?, Left Integer, Name_ TXSString?, Owner OwnerType, ParentID guid?
array ArrayOfFolderInfo
array ArrayOfFolderInfoWithAccessLevel
enum OwnerType | AccessLevel
@ns Brallex.Kelvora.DAL.Entities.Entity.ISS
ISS_Cam_SlimInfo : ISS_Entity_Base
ISS_Display_SlimInfo : ISS_Entity_Base | EventViewers ArrayOfISS_EventViewer_SlimInfo?,
    Monitors ArrayOfISS_Monitor_SlimInfo?
ISS_Driver_SaveData | DriverID guid, ISS_KelvoraIntegrationPoint_ID guid
ISS_Driver_SlimInfo : ISS_Driver_SaveData | AccessPointType AcsAccessPointType, ISS_DriverID Integer,
    Name_ TXSString?
ISS_DriverEventPlaybackSaveData | ISS_Cam_ID guid, ISS_DRIVER_ID Integer, ISS_EVENT_VIEWER_ID guid
ISS_DriverEventPlaybackSlimInfo : ISS_DriverEventPlaybackSaveData
ISS_Entity_Base | ID guid, ISS_OBJ_ID TXSString?, Name_ TXSString?
ISS_EventViewer_SlimInfo : ISS_Entity_Base
ISS_IIDK_SaveData | Address TXSString?, ISS_ID Integer, Name_ TXSString?, Port Integer
ISS_IIDK_SlimInfo : ISS_IIDK_SaveData | Id guid, Slaves ArrayOfISS_Slave_SlimInfo?
ISS_IntegrationPoint_SlimInfo : ISS_Entity_Base | KelvoraIntegrationPoints ArrayOfISS_Kelvora_SlimInfo?
ISS_Kelvora_SlimInfo : ISS_Entity_Base
ISS_Monitor_SlimInfo : ISS_Entity_Base | Cameras ArrayOfISS_Cam_SlimInfo?
ISS_Recognition_SaveData | Address TXSString?, Name_ TXSString?, Port Integer, ResolvedUnrecognizedSymbols Integer,
    Similarity Integer
ISS_Recognition_SlimInfo : ISS_Recognition_SaveData | Id guid
ISS_Slave_SlimInfo : ISS_Entity_Base | Displays ArrayOfISS_Display_SlimInfo?, Dns TXSString?, IPAddress TXSString?,
    IntegrationPoints ArrayOfISS_IntegrationPoint_SlimInfo?
array ArrayOfISS_Cam_SlimInfo
array ArrayOfISS_Display_SlimInfo
array ArrayOfISS_Driver_SlimInfo
array ArrayOfISS_DriverEventPlaybackSlimInfo
array ArrayOfISS_EventViewer_SlimInfo
array ArrayOfISS_IIDK_SlimInfo
array ArrayOfISS_IntegrationPoint_SlimInfo
array ArrayOfISS_Monitor_SlimInfo
array ArrayOfISS_Recognition_SlimInfo
array ArrayOfISS_Kelvora_SlimInfo
array ArrayOfISS_Slave_SlimInfo
@ns Brallex.Kelvora.DAL.Entities.Entity.IncidentDictionaries
DictionaryElementInfo : DictionaryElementSaveInfo | ForeignDescription TXSString?, ForeignName TXSString?, ID guid
DictionaryElementSaveInfo | Description TXSString?, ForeignID guid?, IsIgnoreIncidentRigths Boolean,
    Name_ TXSString?
DictionaryElementsFilter | ForeignID guid?
DictionaryElementsInfoData | Count Int64, Elements ArrayOfDictionaryElementInfo?
DocumentForActionSaveInfo | AnswerDate TXSDateTime?, AnswerNumber TXSString?, CreateDate TXSDateTime?,
    DecisionDocumentTypeID guid?, DocumentNumber TXSString?, ExtraFinalPunishmentID guid?, FinalPunishmentID guid?,
    ID guid, SentDate TXSDateTime?, WhoTransferredDecisionDocumentID guid?
DocumentFullForActionInfo : DocumentForActionSaveInfo | DocumentSentName TXSString?, DocumentTypeName TXSString?,
    EmployeeID guid, ExtraFinalPunishmentName TXSString?, FinalPunishmentName TXSString?
DocumentFullInfo : DocumentSaveInfo | DecisionDocumentTypeName TXSString?, EmployeeID guid,
    WhoTransferredDecisionDocumentName TXSString?
DocumentSaveInfo | DocumentNumber TXSString?, DocumentTypeID guid?, ID guid, NumberAndDateOfReturn TXSString?,
    WhoTransferedDocumentID guid?
Employee2OrganizationAssignment | Comment TXSString?, ID guid?, OrganizationID guid, SubdivisionID guid?
Employee2OrganizationAssignmentFull | Comment TXSString?, ID guid?, Organization DictionaryElementInfo?,
    Subdivision DictionaryElementInfo?
FirebirdIncidentEventsResult | Apartm TXSString?, Area TXSString?, BirthDay TXSDateTime?, Cases TXSString?,
    City TXSString?, Country TXSString?, DateEvent TXSDateTime?, Firm TXSString?, House TXSString?, Name_ TXSString?,
    NameDoc TXSString?, NumDoc TXSString?, Patronomic TXSString?, Significance TXSString?, Street TXSString?,
    Surname TXSString?, Violation TXSString?, WayOfPlunder TXSString?, WayOfPlunderInfo TXSString?
IncidentElementFullInfo : IncidentSaveInfo | AcsEmployeeDocumentsData AcsEmployeeDocumentsData?,
    AcsEmployeeFull AcsEmployeeFull?, BranchName TXSString?, DocumentTypeName TXSString?,
    EmployeeFullName TXSString?, ID guid, LocationClarificationName TXSString?, LocationName TXSString?,
    Members ArrayOfViolatorFullInfo?, SecurityGroupName TXSString?, SignificanceName TXSString?,
    Tangibles ArrayOfTangiblesFullInfo?, Vehicle AcsVehicle?, VehicleOrganizationName TXSString?,
    ViolationNatureName TXSString?, ViolationTheftMethodName TXSString?, ViolationTypeName TXSString?,
    Violators ArrayOfViolatorFullInfo?
IncidentSaveInfo | BranchID guid?, Date TXSDateTime?, DocumentNumber TXSString?, DocumentTypeID guid?,
    EmployeeID guid?, IsIncludeToReport Boolean, LocationClarificationID guid?, LocationID guid?,
    MembersSaveInfo ArrayOfViolatorSaveInfo?, SecurityGroupID guid?, SignificanceID guid?,
    TangiblesSaveInfo ArrayOfTangiblesSaveInfo?, Time duration?, UserID guid, VehicleComment TXSString?,
    VehicleID guid?, VehicleOrganizationID guid?, ViolationDescription TXSString?, ViolationNatureID guid?,
    ViolationTheftMethodID guid?, ViolationTypeID guid?, ViolatorSaveInfo ArrayOfViolatorSaveInfo?
IncidentsFilter | BeginDate TXSDateTime?, EndDate TXSDateTime?, IncidentsMegaFilter IncidentsMegaFilter?,
    IsCurrentDate Boolean, IsCurrentEmployee Boolean, IsEnableFilter Boolean, User guid?
IncidentsInfoData | Count Int64, Incidents ArrayOfIncidentElementFullInfo?
IncidentsMegaFilter | BeginDate TXSDateTime?, BeginTime duration?, Branches ArrayOfguid?, DatOfBirth TXSDateTime?,
    DecisionCreateDate TXSDateTime?, DecisionDocumentNumber TXSString?, DecisionFinalPunishmentID guid?,
    DocumentNumber TXSString?, EmployeeConfirmatorID guid?, EndDate TXSDateTime?, EndTime duration?,
    FirstName TXSString?, IncidentDetentionID guid?, IncidentNatureID guid?, IncidentTheftMethodID guid?,
    IncidentTypeID guid?, IsAllBranches Boolean, IsEmplyBranch Boolean, LastName TXSString?,
    LocationClarificationID guid?, LocationID guid?, OrganizationID guid?, RegistrationAddress TXSString?,
    ResidentialAddress TXSString?, SecondName TXSString?, SignificanceID guid?, SubdivisionID guid?,
    TabNumber TXSInteger?, TangiblesMeasureID guid?, TangiblesNameID guid?, VehicleMark TXSString?,
    VehicleRegistrationNumber TXSString?
IncidentTemplateInfo : IncidentTemplateSaveData | ID guid
IncidentTemplateSaveData | Description TXSString?, Name_ TXSString?, Template Template?
OrganizationDictionaryElementInfo : DictionaryElementInfo | OrganizationTypeID guid?,
    OrganizationTypeName TXSString?
OrganizationElementSaveInfo : DictionaryElementSaveInfo | OrganizationTypeID guid?
SecurityGroupDictionaryElementInfo : DictionaryElementInfo | ParentID guid?
SecurityGroupDictionaryElementSaveInfo : DictionaryElementSaveInfo | ParentID guid?
TangiblesFullInfo : TangiblesSaveInfo | ID guid, MeasureName TXSString?, TangiblesName TXSString?,
    WhoTransferedName TXSString?
TangiblesSaveInfo | Description TXSString?, MeasureID guid?, Number TXSDecimal, NumberAndDateOfReturn TXSString?,
    Price TXSDecimal, TangiblesID guid, WhoTransferedID guid?
single Template
Violation | DocumentNumber TXSString?, DocumentType TXSString?, EmployeeID guid, FirstName TXSString?, GroupID guid,
    GroupName TXSString?, GroupPath TXSString?, IncidentDate TXSDateTime?, IncidentID guid, LastName TXSString?,
    NatureOfViolation TXSString?, SecondName TXSString?, Significance TXSString?, TypeOfViolation TXSString?
ViolationFullInfo : ViolationSaveInfo | EmployeeID guid, NatureName TXSString?, TheftMethodName TXSString?,
    TypeName TXSString?
ViolationSaveInfo | Description TXSString?, ID guid, NatureID guid?, TheftMethodID guid?, TypeID guid?
ViolatorFilter | DateOfBirth TXSDateTime?, FirstName TXSString?, ID guid, LastName TXSString?, SecondName TXSString?,
    TableNumber TXSInteger?
ViolatorFullInfo : ViolatorSaveInfo | AcsEmployeeDocumentsData AcsEmployeeDocumentsData?,
    AcsEmployeeFull AcsEmployeeFull?, DetentionName TXSString?, DocumentsData ArrayOfDocumentFullInfo?,
    DocumentsForActionData ArrayOfDocumentFullForActionInfo?, OrganizationName TXSString?, PositionName TXSString?,
    PunishmentName TXSString?, StatusName TXSString?, SubdivisionName TXSString?,
    ViolationsData ArrayOfViolationFullInfo?
ViolatorSaveInfo | ActNumber TXSString?, Comment TXSString?, Description TXSString?, DetentionID guid?,
    DocumentForActionSaveInfo ArrayOfDocumentForActionSaveInfo?, DocumentSaveInfo ArrayOfDocumentSaveInfo?,
    EmployeeID guid, OrganizationID guid?, PositionID guid?, PunishmentID guid?, StatusID guid?, SubdivisionID guid?,
    TabNumber TXSInteger?, ViolationsSaveInfo ArrayOfViolationSaveInfo?
array ArrayOfDictionaryElementInfo
array ArrayOfDocumentForActionSaveInfo
array ArrayOfDocumentFullForActionInfo
array ArrayOfDocumentFullInfo
array ArrayOfDocumentSaveInfo
array ArrayOfEmployee2OrganizationAssignment
array ArrayOfEmployee2OrganizationAssignmentFull
array ArrayOfFirebirdIncidentEventsResult
array ArrayOfIncidentElementFullInfo
array ArrayOfIncidentTemplateInfo
array ArrayOfTangiblesFullInfo
array ArrayOfTangiblesSaveInfo
array ArrayOfViolation
array ArrayOfViolationFullInfo
array ArrayOfViolationSaveInfo
array ArrayOfViolatorFullInfo
array ArrayOfViolatorSaveInfo
enum DictionaryElementSortedColumn | None Name_ Description
enum DictionaryType | DocumentType Significance Position Location LocationClarification SecurityGroup IncidentType
    IncidentNature TheftMethod Organization Subdivision StatusOfPerson Punishment Detention WhoTransferredWealth
    WhoTransferredDocument WhoTransferredDecisionDocument PersonalDocumentType DecisionDocumentType FinalPunishment
    ExtraFinalPunishment Measure Tangibles OrganizationType VehicleType Branch
enum IncidentSortedColumn | None DateTime Date Time IsIncludeToReport SignificanceName DocumentNumber
    DocumentTypeName SecurityGroupName BranchName Location LocationClarification EmployeeFullName
@ns Brallex.Kelvora.DAL.Entities.Entity.IvidionCamera
IvideonCameraDriverInfo | CameraType CameraProductType, DriverId guid, Name_ TXSString?, Path TXSString?,
    ServerID guid, ServerType TXSString?
array ArrayOfIvideonCameraDriverInfo
enum CameraProductType | Ivideon Panasonic ISS NUUO NtechLab Trassir
@ns Brallex.Kelvora.DAL.Entities.Entity.Photo
PhotoOrder | ID guid, LeavePhotoMarkerLikeBase Boolean, Name_ TXSString?, Order Integer, OwnerType OwnerFieldType,
    PhotoMarker PhotoMarker, PhotoNumber Integer
array ArrayOfPhotoOrder
@ns Brallex.Kelvora.DAL.Entities.Entity.PhotoBank
PhotoBank : PhotoBankShort | Photo TByteSOAPArray?
PhotoBankShort | DateOfBirth TXSDateTime?, FullName TXSString?, Id Int64, PersonNumber TXSLong?
array ArrayOfPhotoBankShort
)";

}  // namespace zv::lnetwork
