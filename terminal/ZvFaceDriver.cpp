/*
 * Implements the terminal client. Each public operation turns its arguments into an ordered list
 * of string values, ParamsOf pairs them with the operation table's parameter names, and Call or
 * CallReading sends them through Exchange and Send. Send puts the password first, posts the
 * request and sorts the answer into success, a terminal verdict or a failure the caller retries.
 * Failures reach the caller only as false: DoError keeps the code in LastErrCode and hands one
 * message to the error handler, and Safely and Exchange turn exceptions into such reports. Free
 * helpers format the times, zones, switches, URLs and scores the terminal exchanges.
 */
#include "ZvFaceDriver.h"

#include "PhotoPrep.h"
#include "ZvFaceDriverAnswer.h"
#include "ZvFaceDriverErrors.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QTimeZone>

#include <algorithm>
#include <exception>

namespace zv {

namespace {

// An older terminal answers the hardware-interface operation with this text; the
// call still counts as done, and the answer is reported for the log.
const QByteArray kMissingHardwareResource =
    QByteArrayLiteral("The resource [/device/setHardWareInterface] does not exist");

// Reported when a terminal answers with data of a shape the client cannot use.
const QString kCodeUnusableAnswer = QStringLiteral("-2");
// Reported when no usable answer came back: no connection, a time-out, an oversized or unreadable
// answer, or HTTP 500. Send also sets it as LastErrCode, without an event, when the stop check
// refuses a request.
const QString kCodeNoConnection = QStringLiteral("-1");
// No text a terminal answers with comes near this: a longer one is refused
// rather than kept (a person's name, a key, an address, a display text).
constexpr std::size_t kMaxAnswerText = 64 * 1024;
// What reading an answer's "data" into its object may take. A person list of
// 20,000 takes about a third of it; a longer one does not fit an answer.
constexpr std::size_t kMaxAnswerObjects = 32 * 1024 * 1024;
// Every SetAsJsonUtf8 and ReadJsonText call in this file gets these limits, so every answer's data
// is read within the same caps.
const TJsonReadLimits kAnswerData{kMaxAnswerText, kMaxAnswerObjects};
// How much of an answer an error event carries when it carries the answer.
constexpr qsizetype kReportedAnswerChars = 300;
// Reported when a photo cannot be prepared for upload: the terminal would refuse it the same way.
const QString kCodeBadPhoto = QStringLiteral("LAN_EXP-4010");

// Converts by the string's byte count rather than stopping at a terminating zero.
QString fromUtf8(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

QString callbackUrl(const QString& server, quint16 port, const char* path) {
    // An empty server gives an empty URL and the port is ignored; the operation then sends that
    // empty value.
    if (server.isEmpty())
        return {};
    return QStringLiteral("http://") + server + QLatin1Char(':') + QString::number(port) + QLatin1String(path);
}

// A null or invalid date-time goes out as "0"; LogProcess relies on this when it passes null times
// to FindRecords.
QString recordTime(const QDateTime& t) {
    return t.isValid() ? t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : QStringLiteral("0");
}

// An empty id is sent as "-1", the value PersonDelete, FindRecords and DeleteRecordsByUnixTime use
// to cover all persons.
QString allIfEmpty(const QString& id) { return id.isEmpty() ? QStringLiteral("-1") : id; }

// Maps a bool to the terminal's "1"/"2" switch; onIsTwo chooses which value means on.
// switch12(true, false) gives "1", switch12(false, false) gives "2", and switch12(true, true)
// gives "2".
QString switch12(bool on, bool onIsTwo) { return (on == onIsTwo) ? QStringLiteral("2") : QStringLiteral("1"); }

QString trueFalse(bool on) { return on ? QStringLiteral("true") : QStringLiteral("false"); }

// Keeps a level within 1..100: 0 becomes 1, 150 becomes 100, and any other value passes unchanged.
int clampLevel(quint8 v) { return v > 100 ? 100 : (v == 0 ? 1 : v); }

}  // namespace

QString DriverInfoUpdatedText(const QDateTime& when) {
    // The PC's system locale is used, not the application default, so the text follows the
    // regional settings.
    const QLocale loc = QLocale::system();
    QString timeFormat = loc.timeFormat(QLocale::LongFormat);
    // The grid shows the clock time only, without the zone name of the long format.
    timeFormat.remove(QRegularExpression(QStringLiteral("\\s*t+\\s*")));
    // For example, a long format "HH:mm:ss t" is left as "HH:mm:ss" after the removal and
    // trimming.
    return QStringLiteral("Обновлено ") + loc.toString(when.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
           loc.toString(when.time(), timeFormat.trimmed());
}

QString TimeZoneParam(int utcOffsetSeconds) {
    const int hours = utcOffsetSeconds / 3600;  // truncated toward zero
    // An offset under an hour, such as 1800 seconds, truncates to 0 and gives plain "GMT".
    if (hours == 0)
        return QStringLiteral("GMT");
    // A negative hour brings its own minus sign through arg, so only a positive one gets "+".
    // 10800 gives "GMT+3", -18000 gives "GMT-5", and 19800 loses its minutes and gives "GMT+5".
    return hours > 0 ? QStringLiteral("GMT+%1").arg(hours) : QStringLiteral("GMT%1").arg(hours);
}

qint64 ComparisonScore(const QString& data) {
    // The answer may arrive as a JSON string, so one pair of enclosing quotes is removed first.
    QString s = data;
    if (s.size() >= 2 && s.startsWith(QLatin1Char('"')) && s.endsWith(QLatin1Char('"')))
        s = s.mid(1, s.size() - 2);
    static const QRegularExpression fraction(QStringLiteral("^0\\.(\\d+)$"));
    static const QRegularExpression whole(QStringLiteral("^1(\\.0*)?$"));
    // Only the first two fraction digits count, and a single digit is scaled by ten: "0.857" gives
    // 85, "0.8" gives 80 and "0.05" gives 5.
    if (const auto m = fraction.match(s); m.hasMatch()) {
        const QString digits = m.captured(1);
        return digits.size() == 1 ? digits.toLongLong() * 10 : digits.left(2).toLongLong();
    }
    // Only 1 with optional zeros after the point scores 100; "1.5", negative numbers and any other
    // text fall through to 0.
    if (whole.match(s).hasMatch())
        return 100;
    return 0;
}

// ---- construction and properties ----

TZvFaceDriver::TZvFaceDriver(int Timeout) :
    FHttp(Timeout, Timeout),
    FConfig(std::make_unique<TAnsw_DeviceConfig>()),
    FTempConfig(std::make_unique<TAnsw_TempConfig>()) {}

TZvFaceDriver::~TZvFaceDriver() = default;

// The host is the part before the first colon. SetDrviverIp always leaves a colon in FIp, and an
// empty FIp gives an empty host.
QString TZvFaceDriver::DrviverIp() const {
    const qsizetype colon = FIp.indexOf(QLatin1Char(':'));
    return colon < 0 ? FIp : FIp.left(colon);
}

void TZvFaceDriver::SetDrviverIp(const QString& ip) {
    // For example, "host" becomes "host:8090" while "host:8091" is kept; the port text is not
    // parsed.
    FIp = ip.contains(QLatin1Char(':')) ? ip : ip + QStringLiteral(":") + QString::number(kDefaultPort);
}

// Config() returns a reference into the object replaced here, so a caller has to take it again
// after the clear.
bool TZvFaceDriver::ConfigClear() {
    FConfig = std::make_unique<TAnsw_DeviceConfig>();
    return true;
}

bool TZvFaceDriver::TempConfigClear() {
    FTempConfig = std::make_unique<TAnsw_TempConfig>();
    return true;
}

QString TZvFaceDriver::GetErrStr(const QString& ErrCode) { return ZvFaceErrorText(ErrCode); }

// ---- request engine ----

template <class Body>
bool TZvFaceDriver::Safely(Body&& body) {
    // Guards answer parsing and caller callbacks. An exception becomes a "-2" report with its
    // what() text; one without a message lets DoError fall back to GetErrStr("-2").
    try {
        return body();
    } catch (const std::exception& e) {
        DoError(FIp, kCodeUnusableAnswer, QString::fromUtf8(e.what()));
    } catch (...) {
        DoError(FIp, kCodeUnusableAnswer, {});
    }
    return false;
}


// Returns true with Data untouched when the answer carries no "data".
bool TZvFaceDriver::ExecCommand(int Op, const TZvParams& Params, QString& Data) {
    QByteArray body;
    std::string_view data;
    if (!Exchange(Op, Params, body, data))
        return false;
    if (data.empty())
        return true;
    return Safely([&] {
        QString text;
        // The data becomes JSON text, and any string in it longer than kMaxAnswerText is refused.
        // Data is assigned only after the check passes, so a refused answer leaves it as passed.
        if (!ZvAnswerDataText(data, kMaxAnswerText, text)) {
            DoError(FIp, kCodeUnusableAnswer,
                    QStringLiteral("Answer data holds a text longer than %1 characters").arg(kMaxAnswerText));
            return false;
        }
        Data = text;
        return true;
    });
}

bool TZvFaceDriver::Exchange(int Op, const TZvParams& Params, QByteArray& body, std::string_view& data) {
    // Exceptions from the transport or answer reading are reported as "-1", not as Safely's "-2",
    // so the caller treats them like a missing answer.
    try {
        return Send(Op, Params, body, data);
    } catch (const std::exception& e) {
        DoError(FIp, kCodeNoConnection, QString::fromUtf8(e.what()));
    } catch (...) {
        DoError(FIp, kCodeNoConnection, {});
    }
    return false;
}

bool TZvFaceDriver::Send(int Op, const TZvParams& Params, QByteArray& body, std::string_view& data) {
    // An unknown operation number reports "-3" before the stop check is asked or anything is sent.
    const TZvFaceOperation* op = FindZvFaceOperation(Op);
    if (!op) {
        DoError(FIp, QStringLiteral("-3"), {});
        return false;
    }
    // A refusal skips DoError, so no event is raised, but it still counts in FRefused and sets
    // LastErrCode to "-1".
    if (FStopped && FStopped()) {
        ++FRefused;
        FLastErrCode = kCodeNoConnection;
        return false;
    }
    TZvParams sent;
    sent.reserve(Params.size() + 1);
    // The password always goes first, ahead of the operation's own fields.
    sent.emplace_back(QStringLiteral("pass"), FPass);
    sent.insert(sent.end(), Params.begin(), Params.end());

    // FSending is atomic because RequestUnderWay may read it from another thread while this one
    // waits in FHttp.Send.
    FSending = true;
    TZvHttpAnswer answer = FHttp.Send(op->method, FIp, QString::fromLatin1(op->path), sent, op->connectTimeoutMs);
    FSending = false;
    // Not the terminal's word on the request: the caller tries again as after no answer.
    switch (answer.outcome) {
    case TZvHttpAnswer::Answered:
        break;
    case TZvHttpAnswer::TooLarge:
        DoError(FIp, kCodeNoConnection, QStringLiteral("Answer larger than %1 bytes").arg(FHttp.MaxAnswer()));
        return false;
    case TZvHttpAnswer::HeadTooLarge:
        DoError(FIp, kCodeNoConnection,
                QStringLiteral("Answer header block larger than %1 bytes").arg(kMaxAnswerHead));
        return false;
    case TZvHttpAnswer::StatusLineTooLong:
        DoError(FIp, kCodeNoConnection, QStringLiteral("Answer status line longer than %1 bytes").arg(kMaxStatusLine));
        return false;
    case TZvHttpAnswer::FramingTooLong:
        DoError(FIp, kCodeNoConnection,
                QStringLiteral("Answer chunk framing longer than %1 bytes").arg(kMaxBodyFraming));
        return false;
    case TZvHttpAnswer::NoConnection:
    case TZvHttpAnswer::TimedOut:
        DoError(FIp, kCodeNoConnection, {});
        return false;
    }
    // HTTP 500 counts as no answer rather than a verdict, whatever its body holds.
    if (answer.status == 500) {
        DoError(FIp, kCodeNoConnection, QStringLiteral("HTTP 500"));
        return false;
    }

    // The body moves into the caller's buffer because read.data, and so the returned data view,
    // point into it; the caller's buffer must outlive any use of data.
    body = std::move(answer.body);
    const TZvAnswer read = ReadZvAnswer(answer.status, body);
    if (read.kind == TZvAnswer::TooDeep) {
        // Not read, so no verdict either: the caller tries again as after no answer.
        DoError(FIp, kCodeNoConnection,
                ZvAnswerSummary(answer.status, body) +
                    QStringLiteral(" (nested deeper than %1 levels)").arg(kJsonMaxDepth));
        return false;
    }
    // Success clears the pending person name so a later error does not carry it; data stays empty
    // when the answer has none.
    if (read.kind == TZvAnswer::Verdict && read.success) {
        FLastPersonName.clear();
        data = read.data;
        return true;
    }
    // An older terminal's missing-resource text counts as done. It is reported with the answer's
    // first 300 characters, yet the call returns true with empty data.
    if (body.contains(kMissingHardwareResource)) {
        DoError(FIp, read.code, ZvAnswerHead(body, kReportedAnswerChars));
        return true;
    }
    if (read.kind == TZvAnswer::NotVerdict) {
        // Not the terminal's word on the request: the caller must try again, as after no answer.
        DoError(FIp, kCodeNoConnection, ZvAnswerSummary(answer.status, body));
        return false;
    }
    // On a failed verdict the terminal's own code is reported, and its text comes from GetErrStr.
    DoError(FIp, read.code, {});
    return false;
}

// Values pair with names by position. The assert flags a wrong count in debug builds, and the loop
// bound keeps release builds inside both lists. An unknown Op gives an empty list, and Send then
// reports "-3".
TZvParams TZvFaceDriver::ParamsOf(int Op, const QStringList& values) {
    TZvParams params;
    if (const TZvFaceOperation* op = FindZvFaceOperation(Op)) {
        const int n = op->paramCount();
        Q_ASSERT(values.size() == n);
        for (int i = 0; i < n && i < values.size(); ++i) {
            // For operations flagged OmitEmpty, an empty value drops its field instead of sending
            // it blank.
            if ((op->flags & TZvFaceOperation::OmitEmpty) && values[i].isEmpty())
                continue;
            params.emplace_back(QString::fromLatin1(op->params[static_cast<size_t>(i)]), values[i]);
        }
    }
    return params;
}

bool TZvFaceDriver::Call(int Op, const QStringList& values, QString& Data) {
    // ParamsOf runs inside Safely as well, so an exception while building the fields is reported
    // once as "-2".
    return Safely([&] { return ExecCommand(Op, ParamsOf(Op, values), Data); });
}

bool TZvFaceDriver::CallReading(int Op, const QStringList& values, const std::function<void(std::string_view)>& read) {
    // body lives in this frame, so the data view stays valid while read runs. read is called only
    // on success with non-empty data, and an exception from it becomes a "-2" report.
    return Safely([&] {
        QByteArray body;
        std::string_view data;
        if (!Exchange(Op, ParamsOf(Op, values), body, data))
            return false;
        if (!data.empty())
            read(data);
        return true;
    });
}

bool TZvFaceDriver::Call(int Op, const QStringList& values) {
    // Calls that need no data go through CallReading, so they skip ExecCommand's length check of
    // the data text.
    return CallReading(Op, values, [](std::string_view) {});
}

void TZvFaceDriver::DoError(const QString& ip, const QString& ErrCode, const QString& ErrStr) {
    // Without a handler nothing is recorded: LastErrCode keeps its old value and the pending
    // person name survives to the next error.
    if (!FOnErrorProc)
        return;
    FLastErrCode = ErrCode;
    // For example, code "-1" with no text and a pending name N gives the code's text followed by "
    // [ N ]".
    QString message = ErrStr.isEmpty() ? GetErrStr(ErrCode) : ErrStr;
    if (!FLastPersonName.isEmpty())
        message += QStringLiteral(" [ ") + FLastPersonName + QStringLiteral(" ]");
    FLastPersonName.clear();
    try {
        FOnErrorProc(ip, ErrCode, message);
    } catch (...) {
        // A failing handler must not turn a reported failure into an exception.
    }
}

bool TZvFaceDriver::PhotoText(const QByteArray& bytes, bool normalize, QString& text) {
    // Without normalize the bytes are encoded as given. With it they are shrunk when needed,
    // through the shared cache when one is set so that other clients reuse the result.
    if (!normalize) {
        text = PhotoToBase64Lines(bytes);
        return true;
    }
    const TPreparedPhoto prepared = FPhotoCache ? FPhotoCache->Get(bytes) : PreparePhotoText(bytes);
    if (!prepared.ok) {
        // The photo failure is reported before any request, so the terminal never sees the photo.
        DoError(FIp, kCodeBadPhoto, QStringLiteral("Photo cannot be prepared for upload: ") + prepared.err);
        return false;
    }
    text = prepared.text;
    return true;
}

bool TZvFaceDriver::ReadWholeFile(const QString& fileName, QByteArray& bytes) {
    // A missing file gives false silently. An existing file that cannot be opened is reported with
    // an empty code, which leaves LastErrCode empty.
    if (!QFileInfo::exists(fileName))
        return false;
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly)) {
        DoError(FIp, QString(), QStringLiteral("Cannot read ") + fileName + QStringLiteral(": ") + f.errorString());
        return false;
    }
    bytes = f.readAll();
    return true;
}

// ---- persons, faces, records ----

bool TZvFaceDriver::PersonCreate(TAnsw_Person& Person) {
    return CallReading(9, {Person.AsJson()}, [&](std::string_view data) {
        // Read into a copy first: a refused answer leaves Person as it was,
        // and one the copy took goes into Person the same way.
        TAnsw_Person answer;
        answer.SetAsJsonUtf8(data, kAnswerData);
        Person.ReadJsonText(data, kAnswerData);
    });
}

// Persons is replaced only after a successful call and read; on failure it keeps its previous
// object.
bool TZvFaceDriver::PersonFind(const QString& Id, std::unique_ptr<TAnsw_FindPerson_>& Persons) {
    auto found = std::make_unique<TAnsw_FindPerson_>();
    if (!CallReading(10, {Id}, [&](std::string_view data) { found->SetAsJsonUtf8(data, kAnswerData); }))
        return false;
    Persons = std::move(found);
    return true;
}

bool TZvFaceDriver::PersonDelete(const QString& Id) { return Call(3, {allIfEmpty(Id)}); }

bool TZvFaceDriver::Face(const QString& PersonId, const QString& imgBase64, bool isEasyWay) {
    // The second value is always sent empty.
    return Call(30, {PersonId, QString(), imgBase64, trueFalse(isEasyWay)});
}

bool TZvFaceDriver::FaceWithBytes(const QString& PersonId, const QByteArray& Photo, bool isEasyWay) {
    QString text;
    // FCheckPhoto decides whether the photo is shrunk, and cached when a cache is set, before
    // encoding.
    if (!PhotoText(Photo, FCheckPhoto, text))
        return false;
    return Face(PersonId, text, isEasyWay);
}

bool TZvFaceDriver::FaceFromBytes(const QString& PersonId, const QByteArray& Photo) {
    // An empty photo gives false with no event; uploads from bytes always send isEasyWay false.
    if (Photo.isEmpty())
        return false;
    return Safely([&] { return FaceWithBytes(PersonId, Photo, false); });
}

bool TZvFaceDriver::FaceFromFile(const QString& PersonId, const QString& ImgFile, bool isEasyWay) {
    return Safely([&] {
        QByteArray bytes;
        return ReadWholeFile(ImgFile, bytes) && FaceWithBytes(PersonId, bytes, isEasyWay);
    });
}

bool TZvFaceDriver::FaceDeletePerson(const QString& PersonId) { return Call(31, {PersonId}); }

bool TZvFaceDriver::face_takeImg(const QString& PersonId) { return Call(39, {PersonId}); }

bool TZvFaceDriver::FindRecords(const QString& PersonId, const QDateTime& startTime, const QDateTime& endTime,
                                std::unique_ptr<TAnsw_FindRecords>& Logs) {
    auto found = std::make_unique<TAnsw_FindRecords>();
    // An empty person id covers all persons and null times go out as "0". Logs is replaced only on
    // success.
    if (!CallReading(32, {allIfEmpty(PersonId), recordTime(startTime), recordTime(endTime), QStringLiteral("1")},
                     [&](std::string_view data) { found->SetAsJsonUtf8(data, kAnswerData); }))
        return false;
    Logs = std::move(found);
    return true;
}

bool TZvFaceDriver::DeleteRecord() {
    // Fixed all-persons ids and wide date bounds put every stored record in range.
    return Call(15, {QStringLiteral("-1"), QStringLiteral("2000-01-01 00:00:00"), QStringLiteral("3000-01-01 00:00:00"),
                     QStringLiteral("-1")});
}

bool TZvFaceDriver::DeleteRecordsByUnixTime(const QString& PersonId, qint64 startTime, qint64 endTime) {
    return Call(33, {allIfEmpty(PersonId), QString::number(startTime), QString::number(endTime), QStringLiteral("-1")});
}

int TZvFaceDriver::LogProcess(std::unique_ptr<TAnsw_FindRecords>& Logs) {
    // A failed read returns -1 and leaves Logs as it was; a total of 0 or below is returned
    // without deleting.
    if (!FindRecords(QString(), QDateTime(), QDateTime(), Logs))
        return -1;
    try {
        const int total = Logs->PageInfo().Total;
        if (total <= 0)
            return total;
        // The terminal pages its answer: delete only up to the last record it actually sent.
        const TRecordsList& records = Logs->Records();
        // With total 500 and 100 records in this answer, deletion runs up to the time of record
        // 100; with total 3 and 5 records, up to record 3. The deletion's outcome does not change
        // the returned total.
        const size_t last = std::min(static_cast<size_t>(total), records.size());
        // A null last record skips the deletion.
        if (last > 0 && records[last - 1])
            DeleteRecordsByUnixTime(QString(), 0, records[last - 1]->Time);
        return total;
    } catch (const std::exception& e) {
        DoError(FIp, kCodeUnusableAnswer, QString::fromUtf8(e.what()));
    }
    return -1;
}

bool TZvFaceDriver::PhotoComparison(const QString& img1_B64, const QString& img2_B64, qint64& Data) {
    // Data is reset first, so a failed call leaves 0; otherwise an answer "0.92" gives 92.
    Data = 0;
    QString answer;
    if (!Call(34, {img1_B64, img2_B64}, answer))
        return false;
    Data = ComparisonScore(answer);
    return true;
}

bool TZvFaceDriver::PhotoComparisonFromFile(const QString& ImgFile1, const QString& ImgFile2, qint64& Data) {
    // Either file missing gives false before any request or event. Both photos are sent unshrunk.
    if (!QFileInfo::exists(ImgFile1) || !QFileInfo::exists(ImgFile2))
        return false;
    return Safely([&] {
        QByteArray a, b;
        QString t1, t2;
        return ReadWholeFile(ImgFile1, a) && ReadWholeFile(ImgFile2, b) && PhotoText(a, false, t1) &&
               PhotoText(b, false, t2) && PhotoComparison(t1, t2, Data);
    });
}

// ---- device settings ----

bool TZvFaceDriver::GetDeviceInfo(TDriverInfo& DriverInfo) {
    TAnsw_DeviceInfo info;
    if (!CallReading(0, {}, [&](std::string_view data) { info.SetAsJsonUtf8(data, kAnswerData); }))
        return false;
    // The grid fields are filled only after a successful read; the counts become decimal text and
    // info gets the current PC time.
    DriverInfo.ip = DrviverIp();
    DriverInfo.faceCount = QString::number(info.FaceCount);
    DriverInfo.personCount = QString::number(info.PersonCount);
    DriverInfo.version = info.Version;
    DriverInfo.deviceKey = info.DeviceKey;
    DriverInfo.info = DriverInfoUpdatedText(QDateTime::currentDateTime());
    return true;
}

bool TZvFaceDriver::GetDeviceInfo(QString& DriverInfo) {
    DriverInfo.clear();
    TDriverInfo r;
    if (!GetDeviceInfo(r))
        return false;
    // For example, ip "h", version "V", 3 persons and 2 faces give "ip=h V personCount=3
    // faceCount=2".
    DriverInfo = QStringLiteral("ip=") + r.ip + QLatin1Char(' ') + r.version + QStringLiteral(" personCount=") +
                 r.personCount + QStringLiteral(" faceCount=") + r.faceCount;
    return true;
}

bool TZvFaceDriver::GetDeviceInfoAsJson(QString& Data) { return Call(0, {}, Data); }

bool TZvFaceDriver::RestartDevice() { return Call(1); }

bool TZvFaceDriver::DeviceReset(bool FullReset) { return Call(2, {trueFalse(FullReset)}); }

bool TZvFaceDriver::GetDeviceConfig() {
    return CallReading(4, {}, [&](std::string_view data) {
        TAnsw_DeviceConfig answer;  // as for a person: a refused answer leaves Config as it was
        answer.SetAsJsonUtf8(data, kAnswerData);
        FConfig->ReadJsonText(data, kAnswerData);
    });
}

// The terminal takes milliseconds, so "000" is appended to the seconds since the epoch.
bool TZvFaceDriver::SetTime() { return Call(5, {QString::number(QDateTime::currentSecsSinceEpoch()) + "000"}); }

bool TZvFaceDriver::DeviceSetTimeZone() {
    const QDateTime now = QDateTime::currentDateTime();
    // The standard offset is sent, so daylight saving is not included.
    return Call(6, {TimeZoneParam(QTimeZone::systemTimeZone().standardTimeOffset(now))});
}

bool TZvFaceDriver::DeviceScreenSaverTime(quint8 TimeInMin) { return Call(7, {QString::number(TimeInMin)}); }

bool TZvFaceDriver::SetNetInfo(bool isDHCPMod, const QString& ip, const QString& gateway, const QString& subnetMask) {
    // DHCP on gives "1" and off gives "2".
    return Call(8, {switch12(isDHCPMod, false), ip, gateway, subnetMask, gateway});
}

bool TZvFaceDriver::GetDeviceKey(QString& Key) {
    Key.clear();
    QString key;
    // An over-long key throws, and CallReading turns that into a "-2" report. Key stays empty on
    // any failure because it is assigned only at the end.
    if (!CallReading(11, {}, [&](std::string_view data) {
            if (!ZvAnswerScalarText(data, kMaxAnswerText, key))
                throw EJsonDTOError("Answer data holds a text longer than " + std::to_string(kMaxAnswerText) +
                                    " characters");
        }))
        return false;
    Key = key;
    return true;
}

// Config goes out as JSON, so it must have been filled first, by GetDeviceConfig or by the caller.
bool TZvFaceDriver::SetConfig() { return Call(12, {FConfig->AsJson()}); }

bool TZvFaceDriver::SetMaskConfig(bool MaskEn, bool SkipWithOutMask) {
    // Mask detection on gives "1"; skipping people without a mask on gives "2". The third value is
    // always "2" and the fourth empty.
    return Call(13, {switch12(MaskEn, false), switch12(SkipWithOutMask, true), QStringLiteral("2"), QString()});
}

bool TZvFaceDriver::SetTemperatureConfig() {
    return Safely([&] {
        QString data;
        // Sends TempConfig's own form fields straight to ExecCommand, bypassing the table's
        // parameter names; the answer's data is discarded.
        return ExecCommand(14, FTempConfig->FormFields(), data);
    });
}

bool TZvFaceDriver::DeviceUpgrade(const QString& FW, const QString& Host, quint16 Port) {
    // Host, port and FW form the address under "/GetFw/" that is sent to the terminal.
    return Call(16, {QStringLiteral("http://") + Host + QLatin1Char(':') + QString::number(Port) +
                     QStringLiteral("/GetFw/") + FW});
}

// The current password goes as the old one. FPass is not changed, so later requests need
// SetDrviverPass after a successful change.
bool TZvFaceDriver::SetPassWord(const QString& newPass) { return Call(17, {FPass, newPass}); }

bool TZvFaceDriver::ChangeLogo(const QString& imgBase64) { return Call(19, {imgBase64}); }

bool TZvFaceDriver::ImageFromFile(int Op, const QString& fileName) {
    return Safely([&] {
        QByteArray bytes;
        QString text;
        // Logo and screen images are encoded as read, never shrunk.
        return ReadWholeFile(fileName, bytes) && PhotoText(bytes, false, text) && Call(Op, {text});
    });
}

bool TZvFaceDriver::ChangeLogoFromFile(const QString& FileName) { return ImageFromFile(19, FileName); }

bool TZvFaceDriver::SetHardWareInterface(bool EnableTamper, quint8 Volume, quint8 Brightness) {
    // Tamper on is sent as 2 and off as 1. Levels are clamped: volume 0 goes as 1 and brightness
    // 200 as 100.
    const QString config = QStringLiteral("{\"antitamper\": %1,\"audioVolume\": %2,\"lightBrightness\": %3}")
                               .arg(EnableTamper ? 2 : 1)
                               .arg(clampLevel(Volume))
                               .arg(clampLevel(Brightness));
    return Call(20, {config});
}

bool TZvFaceDriver::SystemModeIcon(bool isShow) { return Call(22, {trueFalse(isShow)}); }

bool TZvFaceDriver::SetIdentifyCallBack(const QString& Server, bool base64Enable, quint16 Port) {
    // base64Enable true gives "2" and false gives "1".
    return Call(23, {callbackUrl(Server, Port, "/IdentifyCallBack"), switch12(base64Enable, true)});
}

bool TZvFaceDriver::SetImgRegCallBack(const QString& Server, bool base64Enable, quint16 Port) {
    return Call(24, {callbackUrl(Server, Port, "/ImgRegCallBack"), switch12(base64Enable, true)});
}

bool TZvFaceDriver::SetDeviceHeartBeat(const QString& Server, quint16 Port) {
    // The second value is always "60".
    return Call(25, {callbackUrl(Server, Port, "/DeviceHeartBeat"), QStringLiteral("60")});
}

bool TZvFaceDriver::SetEventCallBack(const QString& Server, quint16 Port) {
    return Call(26, {callbackUrl(Server, Port, "/EventCallBack")});
}

bool TZvFaceDriver::SetCardRegCallBack(const QString& Server, quint16 Port) {
    return Call(27, {callbackUrl(Server, Port, "/CardRegCallBack")});
}

bool TZvFaceDriver::GetCallBack(QString& Data) { return Call(28, {}, Data); }

bool TZvFaceDriver::SetFTP(const QString& username, const QString& password) {
    return Call(29, {username, password});
}

bool TZvFaceDriver::SetScreenImg(const QString& imgBase64) { return Call(35, {imgBase64}); }

bool TZvFaceDriver::SetScreenImgFromFile(const QString& ImgFile) { return ImageFromFile(35, ImgFile); }

bool TZvFaceDriver::OpenDoorControl(quint8 Kind, const QString& Text) {
    QString content;
    // Kind 4 wraps Text in a JSON object, escaped to ASCII so quotes and non-ASCII characters keep
    // the JSON valid. Kind 3 frames Text between "#26WG" and "#". Any other kind sends Text as
    // given.
    if (Kind == 4)
        content = QStringLiteral("{\"displayModContent\":\"") + fromUtf8(JsonEscapeAscii(Text)) + QStringLiteral("\"}");
    else if (Kind == 3)
        content = QStringLiteral("#26WG") + Text + QLatin1Char('#');
    else
        content = Text;
    return Call(36, {QString::number(Kind), content});
}

bool TZvFaceDriver::SetAttendanceStatus(bool Enable, const QString& Conf) {
    // An empty Conf sends a default list of two statuses with ids 1 and 2; Enable on gives "2".
    const QString config =
        Conf.isEmpty() ? QStringLiteral(R"([{"id":1,"status":"Вход"},{"id":2,"status":"Выход"}])") : Conf;
    return Call(37, {config, QStringLiteral("1"), QStringLiteral("1"), switch12(Enable, true)});
}

bool TZvFaceDriver::SetQRCodeCallback(const QString& Server, quint16 Port) {
    return Call(38, {callbackUrl(Server, Port, "/QRCodeCallback")});
}

bool TZvFaceDriver::Device_remotePrompt(const QString& text1, const QString& text2) {
    return Call(40, {text1, text2});
}

}  // namespace zv
