// What the terminal sends on its own: heartbeats and recognitions posted to the
// registered addresses from its own address, with the recognition photo kept for FTP.
#include "TerminalSim.h"

#include "SimRequestParsing.h"

#include <QBuffer>
#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QImage>
#include <QPainter>

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <filesystem>
#include <functional>

namespace zv::sim {

namespace {

// A small real JPEG, different for every label (no text: fonts need a GUI application).
QByteArray samplePhoto(const std::string& label) {
    // The two low bytes of the label's hash set the red and green of the background while blue
    // stays 160, so different labels usually give different photos.
    const size_t h = std::hash<std::string>{}(label);
    QImage img(160, 120, QImage::Format_RGB32);
    img.fill(QColor(static_cast<int>(h & 0xFF), static_cast<int>((h >> 8) & 0xFF), 160));
    QPainter p(&img);
    p.setBrush(QColor(230, 200, 170));
    p.drawEllipse(QRect(50, 20, 60, 80));
    p.end();
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    // Quality 85; these bytes are what the FTP file and the Base64 in the post hold.
    img.save(&buf, "JPEG", 85);
    return bytes;
}

}  // namespace


// ---- posts to the PC ----

bool TerminalSim::Post(const std::string& url, const std::string& body) {
    std::string host, path;
    int port = 0;
    // Only a URL that splitUrl accepts is posted to; anything else fails without a connection.
    if (!splitUrl(url, host, port, path))
        return false;
    httplib::Client cli(host, port);
    // Connect and read each end after 3 s, so a silent receiver costs at most a few seconds;
    // without keep-alive every post opens its own connection.
    cli.set_connection_timeout(3, 0);
    cli.set_read_timeout(3, 0);
    cli.set_keep_alive(false);
    const std::string ownIp = options_.ip;
    // Posts leave from the terminal's own address, as a real terminal's would.
    cli.set_socket_options([ownIp](socket_t sock) {
        // These options replace the library's own socket setup; binding to port 0 of ownIp before
        // connect fixes the source address and lets the system choose the port.
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, ownIp.c_str(), &a.sin_addr);
        bind(sock, reinterpret_cast<sockaddr*>(&a), sizeof a);
    });
    const auto res = cli.Post(path, body, "application/json");
    // Only status 200 counts as delivered; a refused connection or a timeout gives no result.
    return res && res->status == 200;
}

bool TerminalSim::PostHeartbeat() {
    std::string url, body;
    {
        std::lock_guard lock(mutex_);
        url = callbacks_.heartbeat;
        // Built under the lock, as DeviceInfo requires; the post itself runs after the lock is
        // released, so a slow receiver does not hold up the API.
        const SimJson info = DeviceInfo();
        // The heartbeat carries numbers as strings: cpuTemperature 47 is sent as "47", and so are
        // faceCount, personCount and time.
        body = SimJson{{"cpuTemperature", std::to_string(info["cpuTemperature"].get<int>())},
                       {"cpuUsageRate", info["cpuUsageRate"]},
                       {"deviceKey", info["deviceKey"]},
                       {"deviceName", info["deviceName"]},
                       {"faceCount", std::to_string(info["faceCount"].get<size_t>())},
                       {"freeDiskSpace", info["freeDiskSpace"]},
                       {"ip", info["ip"]},
                       {"memoryUsageRate", info["memoryUsageRate"]},
                       {"personCount", std::to_string(info["personCount"].get<size_t>())},
                       {"sDKVersion", info["sDKVersion"]},
                       {"time", std::to_string(info["time"].get<std::int64_t>())},
                       {"version", info["version"]}}
                   .dump(-1, ' ', false, SimJson::error_handler_t::replace);
    }
    // Without a registered heartbeat address this returns false without posting.
    return !url.empty() && Post(url, body);
}

bool TerminalSim::PostRecognition(const std::string& personId, const std::string& temperature,
                                  int temperatureState, std::string* photoPath) {
    const std::int64_t now = QDateTime::currentMSecsSinceEpoch();
    // The day folder uses local time, and the file name ends in the same ms as the record, giving
    // "IdentifyRecords/<day>/7_<now>.jpg" for person 7.
    const std::string day = QDateTime::fromMSecsSinceEpoch(now).toString(QStringLiteral("yyyy-MM-dd")).toStdString();
    const std::string relative = "IdentifyRecords/" + day + "/" + personId + "_" + std::to_string(now) + ".jpg";
    const QByteArray photo = samplePhoto(personId + " " + temperature);
    // Without an FTP root only the paths and the record are made; the photo can still go out as
    // Base64.
    if (!ftpRoot_.empty()) {
        const auto file = std::filesystem::path(ftpRoot_) / relative;
        std::filesystem::create_directories(file.parent_path());
        QFile out(QString::fromStdString(file.string()));
        if (out.open(QIODevice::WriteOnly))
            out.write(photo);
    }
    // The post and the record give the path as on the terminal's storage, under /mnt/sdcard/.
    const std::string devicePath = "/mnt/sdcard/" + relative;
    if (photoPath)
        *photoPath = devicePath;

    std::string url, body;
    {
        std::lock_guard lock(mutex_);
        url = callbacks_.identify;
        // The record is kept even when no identify address is registered or the post fails.
        records_.push_back(Record{personId, now, devicePath, temperature, temperatureState});
        const auto person = persons_.find(personId);
        // An unknown person is posted with empty name and idcardNum, identifyType "2" and a fixed
        // personId string in place of the given one, while the record keeps the given id.
        const SimJson p = person == persons_.end() ? SimJson::object() : person->second.json;
        // The photo goes inline only when base64Enable was "2" at /setIdentifyCallBack.
        SimJson j{{"aliveType", "1"},
                  {"antiPassbackResult", ""},
                  {"attendance", {{"attendanceId", 0}, {"attendanceStatus", ""}}},
                  {"base64", callbacks_.identifyBase64 == "2" ? photo.toBase64().toStdString() : std::string()},
                  {"data", ""},
                  {"deviceKey", options_.deviceKey},
                  {"idcardNum", p.value("idcardNum", "")},
                  {"identifyType", person == persons_.end() ? "2" : "1"},
                  {"ip", options_.ip},
                  {"maskState", "0"},
                  {"model", "0"},
                  {"name", p.value("name", "")},
                  {"passTimeType", "1"},
                  {"path", devicePath},
                  {"permissionTimeType", "1"},
                  {"personId", person == persons_.end() ? std::string("STRANGERBABY") : personId},
                  {"qrCode", ""},
                  {"recModeType", "1"},
                  {"recType", 1},
                  {"standard", "37.3"},
                  {"tempUnit", "0"},
                  {"temperature", temperature},
                  {"temperatureState", temperatureState},
                  {"time", std::to_string(now)},
                  {"type", "face_0"}};
        body = j.dump(-1, ' ', false, SimJson::error_handler_t::replace);
    }
    return !url.empty() && Post(url, body);
}

}  // namespace zv::sim
