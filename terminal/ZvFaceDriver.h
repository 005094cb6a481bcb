// Client of one face terminal's HTTP/JSON API at a time.
//
// The caller points it at a terminal (DrviverIp, DrviverPass) and calls the
// operations below; each builds its parameters and goes through one request
// engine (ExecCommand) driven by the operation table. Every operation returns a
// bool; the reason of a failure is reported once through OnError and kept in
// LastErrCode. No exception leaves the client. One client serves one thread.
#pragma once

#include "PhotoPrep.h"
#include "ZfFaceIntegrationDriverType.h"
#include "ZvFaceDriverApi.h"
#include "ZvFaceHttpClient.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <string_view>

namespace zv {

// One terminal as shown in the grid.
struct TDriverInfo {
    QString ip;  // without port
    QString faceCount;
    QString personCount;
    QString version;
    QString deviceKey;
    QString info;  // "Обновлено " and the PC's date and time
    QString contrname;
    QString contrid;
};
using TDriverInfoList = QList<TDriverInfo>;

// The grid's status text for a terminal refreshed at `when`: "Обновлено " and the
// date in the PC's short format and the time in its long format.
QString DriverInfoUpdatedText(const QDateTime& when);

// "timeZone" value for a UTC offset: "GMT", "GMT+3", "GMT-5" (whole hours,
// truncated toward zero).
QString TimeZoneParam(int utcOffsetSeconds);

// Similarity score of a photo comparison answer ("0.85" gives 85, "0.8" 80,
// 1 or 1.0 give 100); 0 for anything else.
qint64 ComparisonScore(const QString& data);

class TZvFaceDriver {
public:
    static constexpr const char* kDefaultPass = "90817263";
    static constexpr quint16 kDefaultPort = 8090;

    // Timeout: connect and read time-out of every request, in milliseconds.
    explicit TZvFaceDriver(int Timeout);
    ~TZvFaceDriver();
    TZvFaceDriver(const TZvFaceDriver&) = delete;
    TZvFaceDriver& operator=(const TZvFaceDriver&) = delete;

    // ---- properties ----
    const TFdOnErrorProc& OnError() const { return FOnErrorProc; }
    void SetOnError(TFdOnErrorProc handler) { FOnErrorProc = std::move(handler); }
    const QString& LastErrCode() const { return FLastErrCode; }
    void SetLastErrCode(const QString& code) { FLastErrCode = code; }
    // Appended to the next error message (" [ name ]"); cleared by the next answer or error.
    const QString& LastPersonName() const { return FLastPersonName; }
    void SetLastPersonName(const QString& name) { FLastPersonName = name; }
    // The terminal address without port.
    QString DrviverIp() const;
    // An address without ":" gets ":8090"; one with a ":" is kept as given.
    void SetDrviverIp(const QString& ip);
    // The stored address with its port, as used in URLs and error events.
    const QString& DrviverAddress() const { return FIp; }
    const QString& DrviverPass() const { return FPass; }
    void SetDrviverPass(const QString& pass) { FPass = pass; }
    bool CheckPhoto() const { return FCheckPhoto; }
    void SetCheckPhoto(bool on) { FCheckPhoto = on; }
    TAnsw_DeviceConfig& Config() { return *FConfig; }
    TAnsw_TempConfig& TempConfig() { return *FTempConfig; }
    // Prepared photos shared with other clients: each photo is prepared once for all
    // of them. Without one, every upload prepares its own photo.
    void SetPhotoCache(std::shared_ptr<TPhotoTextCache> cache) { FPhotoCache = std::move(cache); }
    // Upper bound of an answer's size; a larger answer is a failure.
    void SetMaxAnswerSize(qsizetype bytes) { FHttp.SetMaxAnswer(bytes); }
    // Asked before every request (from the calling thread): once it gives
    // true, nothing more is sent. Each request is then refused at once, with
    // no error event (nothing went wrong with the terminal) and LastErrCode
    // "-1", so that a caller keeps what it keeps for an unreachable terminal.
    void SetStopCheck(std::function<bool()> stopped) { FStopped = std::move(stopped); }
    // A request of this client waits for the terminal now (readable from any thread).
    bool RequestUnderWay() const { return FSending.load(); }
    // How many requests the stop check has refused so far.
    quint64 RefusedRequests() const { return FRefused; }

    // ---- request engine ----
    // One request of operation Op with Params sent after "pass". On success Data
    // receives the answer's "data" as JSON text (left as passed when there is none);
    // a "data" string longer than any field holds is refused with "-2".
    // An Op outside the table reports "-3" without any network traffic; an answer
    // that is not the terminal's JSON verdict reports "-1" with what came back.
    bool ExecCommand(int Op, const TZvParams& Params, QString& Data);
    static QString GetErrStr(const QString& ErrCode);

    bool ConfigClear();
    bool TempConfigClear();

    // ---- persons, faces, records ----
    bool PersonCreate(TAnsw_Person& Person);                                          // 9
    bool PersonFind(const QString& Id, std::unique_ptr<TAnsw_FindPerson_>& Persons);  // 10
    bool PersonDelete(const QString& Id);                                             // 3; empty: all
    bool Face(const QString& PersonId, const QString& imgBase64, bool isEasyWay);     // 30
    bool FaceFromBytes(const QString& PersonId, const QByteArray& Photo);             // 30
    bool FaceFromFile(const QString& PersonId, const QString& ImgFile, bool isEasyWay);  // 30
    bool FaceDeletePerson(const QString& PersonId);                                   // 31
    bool face_takeImg(const QString& PersonId);                                       // 39
    // A null date-time is sent as "0".
    bool FindRecords(const QString& PersonId, const QDateTime& startTime, const QDateTime& endTime,
                     std::unique_ptr<TAnsw_FindRecords>& Logs);                        // 32
    bool DeleteRecord();                                                              // 15
    bool DeleteRecordsByUnixTime(const QString& PersonId, qint64 startTime, qint64 endTime);  // 33
    // Reads all records and deletes those it received; the record total, or -1.
    int LogProcess(std::unique_ptr<TAnsw_FindRecords>& Logs);                         // 32, 33
    bool PhotoComparison(const QString& img1_B64, const QString& img2_B64, qint64& Data);     // 34
    bool PhotoComparisonFromFile(const QString& ImgFile1, const QString& ImgFile2, qint64& Data);  // 34

    // ---- device settings ----
    bool GetDeviceInfo(TDriverInfo& DriverInfo);  // 0
    bool GetDeviceInfo(QString& DriverInfo);      // 0, one-line summary
    bool GetDeviceInfoAsJson(QString& Data);      // 0
    bool RestartDevice();                         // 1
    bool DeviceReset(bool FullReset);             // 2
    bool GetDeviceConfig();                       // 4, into Config
    bool SetTime();                               // 5
    bool DeviceSetTimeZone();                     // 6
    bool DeviceScreenSaverTime(quint8 TimeInMin);  // 7
    bool SetNetInfo(bool isDHCPMod, const QString& ip, const QString& gateway, const QString& subnetMask);  // 8
    bool GetDeviceKey(QString& Key);                                 // 11
    bool SetConfig();                                                // 12, from Config
    bool SetMaskConfig(bool MaskEn, bool SkipWithOutMask);           // 13
    bool SetTemperatureConfig();                                     // 14, from TempConfig
    bool DeviceUpgrade(const QString& FW, const QString& Host, quint16 Port);  // 16
    bool SetPassWord(const QString& newPass);                        // 17; DrviverPass unchanged
    bool ChangeLogo(const QString& imgBase64);                       // 19; "-1" removes the logo
    bool ChangeLogoFromFile(const QString& FileName);                // 19
    bool SetHardWareInterface(bool EnableTamper, quint8 Volume, quint8 Brightness);  // 20
    bool SystemModeIcon(bool isShow);                                // 22
    bool SetIdentifyCallBack(const QString& Server, bool base64Enable, quint16 Port);  // 23
    bool SetImgRegCallBack(const QString& Server, bool base64Enable, quint16 Port);    // 24
    bool SetDeviceHeartBeat(const QString& Server, quint16 Port);    // 25
    bool SetEventCallBack(const QString& Server, quint16 Port);      // 26
    bool SetCardRegCallBack(const QString& Server, quint16 Port);    // 27
    bool GetCallBack(QString& Data);                                 // 28
    bool SetFTP(const QString& username, const QString& password);  // 29
    bool SetScreenImg(const QString& imgBase64);                     // 35
    bool SetScreenImgFromFile(const QString& ImgFile);               // 35
    // Kind 1 opens the relay, 2 sends Text on RS-232, 3 a Wiegand-26 code, 4 shows Text.
    bool OpenDoorControl(quint8 Kind, const QString& Text);          // 36
    bool SetAttendanceStatus(bool Enable, const QString& Conf);      // 37
    bool SetQRCodeCallback(const QString& Server, quint16 Port);     // 38
    bool Device_remotePrompt(const QString& text1, const QString& text2);  // 40

    // ---- discovery through the ACS server ----
    // Reads the face terminals configured on the product family's ACS server at
    // ServIP (host or address, optionally ":port") over its SOAP service, logged
    // on with login and pass. ListIp receives a new list of the terminal
    // addresses; on success DriverInfoList gets one element per address (ip and
    // the name the server knows it by in contrname; other fields kept). False
    // for an empty ServIP or login (nothing touched) and for any failure on the
    // way (ListIp then holds what was found so far, DriverInfoList is left as
    // it was). Uses no field of the client and reports nothing through OnError;
    // the service model must have been registered (RegisterAcsServerClient).
    bool GetIpFromServerZv(const QString& ServIP, const QString& login, const QString& pass, QStringList& ListIp,
                           TDriverInfoList& DriverInfoList);

private:
    // One request. On success `data` is the answer's "data" as written, a
    // view into `body`; empty when the answer has none.
    bool Exchange(int Op, const TZvParams& Params, QByteArray& body, std::string_view& data);
    bool Send(int Op, const TZvParams& Params, QByteArray& body, std::string_view& data);
    // The table's parameter names of op paired with `values` in order.
    static TZvParams ParamsOf(int Op, const QStringList& values);
    // Sends op; Data as ExecCommand gives it.
    bool Call(int Op, const QStringList& values, QString& Data);
    bool Call(int Op, const QStringList& values = {});
    // Sends op; on success `read` takes the answer's "data" as written, when
    // there is one. What `read` raises is a failure of the call.
    bool CallReading(int Op, const QStringList& values, const std::function<void(std::string_view data)>& read);
    void DoError(const QString& ip, const QString& ErrCode, const QString& ErrStr);
    // Runs body; an exception becomes False and one error event.
    template <class Body>
    bool Safely(Body&& body);
    // Base64 of a photo file or bytes; false (and one event) when it cannot be prepared.
    bool PhotoText(const QByteArray& bytes, bool normalize, QString& text);
    // Reads a whole file; false when it does not exist (nothing reported) or cannot be read.
    bool ReadWholeFile(const QString& fileName, QByteArray& bytes);
    bool FaceWithBytes(const QString& PersonId, const QByteArray& Photo, bool isEasyWay);
    bool ImageFromFile(int Op, const QString& fileName);

    TZvFaceHttpClient FHttp;
    TFdOnErrorProc FOnErrorProc;
    QString FIp;
    QString FPass = QString::fromLatin1(kDefaultPass);
    std::unique_ptr<TAnsw_DeviceConfig> FConfig;
    std::unique_ptr<TAnsw_TempConfig> FTempConfig;
    QString FLastErrCode;
    QString FLastPersonName;
    bool FCheckPhoto = false;
    std::shared_ptr<TPhotoTextCache> FPhotoCache;
    std::function<bool()> FStopped;
    std::atomic<bool> FSending{false};
    quint64 FRefused = 0;
};

}  // namespace zv
