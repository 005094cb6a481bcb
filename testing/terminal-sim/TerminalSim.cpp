#include "TerminalSim.h"

#include "SimFtpServer.h"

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

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>

namespace zv::sim {

namespace {

const char* const kOk = "LAN_SUS-0";
constexpr size_t kMaxPhotoBytes = 2 * 1024 * 1024;
constexpr size_t kMaxFacesPerPerson = 3;

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Form and query decoding as a terminal does it: "+" is a blank, %XX a byte, and
// nothing else may stand unencoded but printable ASCII; the text must be UTF-8.
std::optional<std::string> decodeComponent(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == '+') {
            out += ' ';
        } else if (c == '%') {
            if (i + 2 >= s.size() || hexValue(s[i + 1]) < 0 || hexValue(s[i + 2]) < 0)
                return std::nullopt;
            out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
            i += 2;
        } else if (c > 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            return std::nullopt;
        }
    }
    const QByteArray bytes = QByteArray::fromStdString(out);
    if (QString::fromUtf8(bytes).toUtf8() != bytes)
        return std::nullopt;
    return out;
}

// name=value pairs joined by "&"; false when any part does not decode.
bool parseEncoded(std::string_view text, SimParams& out) {
    while (!text.empty()) {
        const size_t amp = text.find('&');
        const std::string_view part = text.substr(0, amp);
        if (!part.empty()) {
            const size_t eq = part.find('=');
            const auto name = decodeComponent(part.substr(0, eq));
            const auto value = eq == std::string_view::npos ? std::optional<std::string>(std::string())
                                                            : decodeComponent(part.substr(eq + 1));
            if (!name || !value)
                return false;
            out.emplace_back(*name, *value);
        }
        if (amp == std::string_view::npos)
            break;
        text.remove_prefix(amp + 1);
    }
    return true;
}

int base64Value(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Base64 as a terminal reads a photo: the standard alphabet in groups of four,
// "=" only as the padding of the last group, unused bits zero; line breaks
// between the characters are allowed, anything else (a blank) is not.
std::optional<QByteArray> strictBase64(const std::string& text) {
    std::string chars;
    chars.reserve(text.size());
    for (const char c : text)
        if (c != '\r' && c != '\n')
            chars += c;
    if (chars.empty() || chars.size() % 4 != 0)
        return std::nullopt;
    size_t padding = 0;
    if (chars.back() == '=')
        padding = chars[chars.size() - 2] == '=' ? 2 : 1;
    QByteArray out;
    out.reserve(static_cast<qsizetype>(chars.size() / 4 * 3));
    for (size_t i = 0; i < chars.size(); i += 4) {
        const bool last = i + 4 == chars.size();
        const size_t digits = last ? 4 - padding : 4;
        std::uint32_t group = 0;
        for (size_t k = 0; k < 4; ++k) {
            const int v = k < digits ? base64Value(chars[i + k]) : 0;
            if (v < 0)
                return std::nullopt;
            group = group << 6 | static_cast<std::uint32_t>(v);
        }
        if ((digits == 2 && (group & 0xFFFF)) || (digits == 3 && (group & 0xFF)))
            return std::nullopt;
        out += static_cast<char>(group >> 16);
        if (digits > 2)
            out += static_cast<char>(group >> 8 & 0xFF);
        if (digits > 3)
            out += static_cast<char>(group & 0xFF);
    }
    return out;
}

bool allDigits(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return c >= '0' && c <= '9'; });
}

std::string htmlEscape(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// The terminal's own error page: HTML, not the JSON of its API.
std::string htmlPage(const std::string& title, const std::string& text) {
    return "<!DOCTYPE html><html><head><title>" + title + "</title></head><body><h1>" + title + "</h1><p>" +
           htmlEscape(text) + "</p></body></html>";
}

bool isPersonId(const std::string& id) {
    if (id.empty() || id.size() > 255)
        return false;
    return std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isalnum(c) != 0; });
}

std::vector<std::string> splitIds(const std::string& ids) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= ids.size()) {
        const size_t comma = ids.find(',', start);
        const std::string id = ids.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!id.empty())
            out.push_back(id);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return out;
}

// "0" or "yyyy-MM-dd HH:mm:ss" (terminal local time) to ms; nullopt for "0" or junk.
std::optional<std::int64_t> recordBound(const std::string& text) {
    if (text.empty() || text == "0")
        return std::nullopt;
    const QDateTime t = QDateTime::fromString(QString::fromStdString(text), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!t.isValid())
        return std::nullopt;
    return t.toMSecsSinceEpoch();
}

std::optional<std::int64_t> toInt64(const std::string& text) {
    if (text.empty())
        return std::nullopt;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (*end != '\0')
        return std::nullopt;
    return v;
}

// Default settings a fresh terminal reports.
SimJson defaultConfig() {
    return SimJson{{"companyName", "Factory"}, {"identifyScores", 80},   {"identifyDistance", 2},
                   {"displayModType", 1},       {"recRank", 1},         {"delayTimeForCloseDoor", 500},
                   {"recSucWiegandType", 1},    {"recSucWiegandContent", ""}};
}

// A small real JPEG, different for every label (no text: fonts need a GUI application).
QByteArray samplePhoto(const std::string& label) {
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
    img.save(&buf, "JPEG", 85);
    return bytes;
}

bool splitUrl(const std::string& url, std::string& host, int& port, std::string& path) {
    const std::string scheme = "http://";
    if (url.rfind(scheme, 0) != 0)
        return false;
    const std::string rest = url.substr(scheme.size());
    const size_t slash = rest.find('/');
    const std::string hostPort = rest.substr(0, slash);
    path = slash == std::string::npos ? "/" : rest.substr(slash);
    const size_t colon = hostPort.find(':');
    host = hostPort.substr(0, colon);
    port = 80;
    if (colon != std::string::npos) {
        const auto p = toInt64(hostPort.substr(colon + 1));
        if (!p || *p < 1 || *p > 65535)
            return false;
        port = static_cast<int>(*p);
    }
    return !host.empty();
}

}  // namespace

// ---- SimRequest ----

std::string SimRequest::param(const std::string& name) const {
    for (const auto& [n, v] : params)
        if (n == name)
            return v;
    return {};
}

bool SimRequest::has(const std::string& name) const {
    return std::any_of(params.begin(), params.end(), [&](const auto& p) { return p.first == name; });
}

std::vector<std::string> SimRequest::names() const {
    std::vector<std::string> out;
    for (const auto& p : params)
        out.push_back(p.first);
    return out;
}

std::optional<SimFault> SimFaultFromName(const std::string& name) {
    static const std::map<std::string, SimFault> names = {
        {"none", SimFault::None},         {"refuse", SimFault::Refuse},   {"never", SimFault::NeverAnswer},
        {"500", SimFault::Http500},       {"html", SimFault::NotJson},    {"array", SimFault::JsonArray},
        {"null", SimFault::JsonNull},     {"string", SimFault::JsonString}, {"number", SimFault::JsonNumber},
        {"true", SimFault::JsonTrue},     {"slow", SimFault::Slow}};
    const auto it = names.find(name);
    if (it == names.end())
        return std::nullopt;
    return it->second;
}

// ---- life cycle ----

TerminalSim::TerminalSim(SimOptions options) : options_(std::move(options)), pass_(options_.pass) {
    config_ = defaultConfig();
    std::string pattern = (std::filesystem::temp_directory_path() / "zv-terminal-sim-XXXXXX").string();
    if (mkdtemp(pattern.data()))
        ftpRoot_ = pattern;
}

TerminalSim::~TerminalSim() {
    Stop();
    if (!ftpRoot_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(ftpRoot_, ec);
    }
}

bool TerminalSim::Start() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = false;
    }
    if (!Listen())
        return false;
    if (options_.ftp) {
        std::filesystem::create_directories(std::filesystem::path(ftpRoot_) / "IdentifyRecords");
        ftp_ = std::make_unique<SimFtpServer>();
        if (!ftp_->Start(options_.ip, options_.ftpPort, "admin", Password(), ftpRoot_)) {
            Stop();
            return false;
        }
    }
    return true;
}

void TerminalSim::Stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    StopListening();
    if (ftp_) {
        ftp_->Stop();
        ftp_.reset();
    }
}

bool TerminalSim::Listen() {
    auto server = std::make_unique<httplib::Server>();
    auto handle = [this](const httplib::Request& r, const std::string& body, httplib::Response& res) {
        SimRequest req;
        req.method = r.method;
        const size_t q = r.target.find('?');
        req.path = r.target.substr(0, q);
        const std::string_view query =
            q == std::string::npos ? std::string_view() : std::string_view(r.target).substr(q + 1);
        req.contentType = r.get_header_value("Content-Type");
        const bool form = req.contentType.rfind("application/x-www-form-urlencoded", 0) == 0;
        bool decoded = true;
        if (req.method == "POST" || req.method == "PUT") {
            req.ignoredQuery = std::string(query);
            if (form)
                decoded = parseEncoded(body, req.params);
            else
                req.ignoredBody = !body.empty();
        } else {
            decoded = parseEncoded(query, req.params);
            req.ignoredBody = !body.empty();
        }
        req.malformed = !decoded;
        if (!decoded)
            req.params.clear();
        req.remoteAddr = r.remote_addr;
        const Answer a = Handle(req);
        res.status = a.status;
        res.set_content(a.body, a.contentType.c_str());
    };
    // Bodies are read here: the library's own form reading refuses bodies over 8 KB,
    // and a photo upload is far larger.
    auto withBody = [handle](const httplib::Request& r, httplib::Response& res,
                             const httplib::ContentReader& reader) {
        std::string body;
        reader([&](const char* data, size_t n) {
            body.append(data, n);
            return true;
        });
        handle(r, body, res);
    };
    auto withoutBody = [handle](const httplib::Request& r, httplib::Response& res) { handle(r, r.body, res); };
    server->Get(".*", withoutBody);
    server->Delete(".*", withoutBody);
    server->Post(".*", withBody);
    server->Put(".*", withBody);

    // The library's default also shares the port with any other listener
    // (SO_REUSEPORT): two test processes at one terminal address would then
    // take each other's requests. The address is this simulator's alone.
    server->set_socket_options([](socket_t sock) {
        const int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    int port = port_ > 0 ? port_ : options_.port;
    if (port > 0) {
        if (!server->bind_to_port(options_.ip.c_str(), port))
            return false;
    } else {
        port = server->bind_to_any_port(options_.ip.c_str());
        if (port <= 0)
            return false;
    }
    port_ = port;
    server_ = std::move(server);
    serverThread_ = std::thread([s = server_.get()] { s->listen_after_bind(); });
    // A stop before the accept loop runs would be lost and leave the loop running for ever.
    for (int i = 0; i < 5000 && !server_->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

void TerminalSim::StopListening() {
    if (!server_)
        return;
    server_->stop();
    if (serverThread_.joinable())
        serverThread_.join();
    server_.reset();
}

int TerminalSim::FtpPort() const { return ftp_ ? ftp_->Port() : 0; }

std::string TerminalSim::FtpRoot() const { return ftpRoot_; }

bool TerminalSim::WaitInterruptible(int ms) {
    std::unique_lock lock(mutex_);
    return !wake_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stopping_; });
}

// ---- recording and faults ----

std::vector<SimRequest> TerminalSim::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::optional<SimRequest> TerminalSim::LastRequest() const {
    std::lock_guard lock(mutex_);
    if (requests_.empty())
        return std::nullopt;
    return requests_.back();
}

size_t TerminalSim::RequestCount() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

void TerminalSim::ClearRequests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

void TerminalSim::SetFault(SimFault fault, const std::string& onlyPath) {
    SimFault before;
    {
        std::lock_guard lock(mutex_);
        before = fault_;
        fault_ = fault;
        faultPath_ = onlyPath;
    }
    wake_.notify_all();
    if (fault == SimFault::Refuse && before != SimFault::Refuse)
        StopListening();
    else if (fault != SimFault::Refuse && before == SimFault::Refuse)
        Listen();
}

void TerminalSim::SetSlowMs(int ms) {
    std::lock_guard lock(mutex_);
    slowMs_ = ms;
}

void TerminalSim::SetErrorCode(const std::string& path, const std::string& code) {
    std::lock_guard lock(mutex_);
    errorCodes_[path] = code;
}

void TerminalSim::SetRawAnswer(const std::string& path, int status, const std::string& body) {
    std::lock_guard lock(mutex_);
    rawAnswers_[path] = Answer{status, body, "application/json"};
}

void TerminalSim::ClearAnswers() {
    std::lock_guard lock(mutex_);
    errorCodes_.clear();
    rawAnswers_.clear();
    unsupported_.clear();
}

void TerminalSim::SetUnsupported(const std::string& path) {
    std::lock_guard lock(mutex_);
    unsupported_.push_back(path);
}

void TerminalSim::SetComparisonScore(const std::string& jsonNumber) {
    std::lock_guard lock(mutex_);
    comparisonScore_ = jsonNumber;
}

// ---- state ----

std::string TerminalSim::Password() const {
    std::lock_guard lock(mutex_);
    return pass_;
}

void TerminalSim::SetPassword(const std::string& pass) {
    std::lock_guard lock(mutex_);
    pass_ = pass;
}

void TerminalSim::AddPerson(const std::string& id, const std::string& name, const std::string& idcardNum) {
    std::lock_guard lock(mutex_);
    persons_[id].json = SimJson{{"id", id}, {"name", name}, {"idcardNum", idcardNum}, {"facePermission", 2},
                               {"createTime", QDateTime::currentMSecsSinceEpoch()}};
}

bool TerminalSim::HasPerson(const std::string& id) const {
    std::lock_guard lock(mutex_);
    return persons_.count(id) != 0;
}

std::optional<SimJson> TerminalSim::Person(const std::string& id) const {
    std::lock_guard lock(mutex_);
    const auto it = persons_.find(id);
    if (it == persons_.end())
        return std::nullopt;
    return it->second.json;
}

size_t TerminalSim::PersonCount() const {
    std::lock_guard lock(mutex_);
    return persons_.size();
}

std::vector<std::string> TerminalSim::Faces(const std::string& personId) const {
    std::lock_guard lock(mutex_);
    const auto it = persons_.find(personId);
    return it == persons_.end() ? std::vector<std::string>{} : it->second.faces;
}

size_t TerminalSim::FaceCount() const {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const auto& [id, p] : persons_)
        n += p.faces.size();
    return n;
}

SimJson TerminalSim::Config() const {
    std::lock_guard lock(mutex_);
    return config_;
}

std::map<std::string, std::string> TerminalSim::TempConfig() const {
    std::lock_guard lock(mutex_);
    return tempConfig_;
}

SimCallbacks TerminalSim::Callbacks() const {
    std::lock_guard lock(mutex_);
    return callbacks_;
}

std::string TerminalSim::Setting(const std::string& path, const std::string& name) const {
    std::lock_guard lock(mutex_);
    const auto p = settings_.find(path);
    if (p == settings_.end())
        return {};
    const auto v = p->second.find(name);
    return v == p->second.end() ? std::string() : v->second;
}

void TerminalSim::AddRecord(const std::string& personId, std::int64_t timeMs) {
    std::lock_guard lock(mutex_);
    records_.push_back(Record{personId, timeMs, {}, "36.6", 1});
}

size_t TerminalSim::RecordCount() const {
    std::lock_guard lock(mutex_);
    return records_.size();
}

// ---- answering ----

TerminalSim::Answer TerminalSim::Handle(const SimRequest& req) {
    if (options_.onRequest)
        options_.onRequest(req);
    SimFault fault;
    int slowMs;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(req);
        fault = (faultPath_.empty() || faultPath_ == req.path) ? fault_ : SimFault::None;
        slowMs = slowMs_;
    }
    switch (fault) {
    case SimFault::NeverAnswer: {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return stopping_ || fault_ != SimFault::NeverAnswer; });
        return Answer{503, "", "text/plain"};
    }
    case SimFault::Http500:
        return Answer{500, R"({"code":"LAN_EXP-1000","msg":"internal error","result":0,"success":false})"};
    case SimFault::NotJson:
        return Answer{200, "<html><body>Terminal web page</body></html>", "text/html"};
    case SimFault::JsonArray: return Answer{200, R"([{"success":true}])"};
    case SimFault::JsonNull: return Answer{200, "null"};
    case SimFault::JsonString: return Answer{200, R"("LAN_SUS-0")"};
    case SimFault::JsonNumber: return Answer{200, "1"};
    case SimFault::JsonTrue: return Answer{200, "true"};
    case SimFault::Slow:
        if (!WaitInterruptible(slowMs))
            return Answer{503, "", "text/plain"};
        break;
    case SimFault::None:
    case SimFault::Refuse: break;
    }
    std::lock_guard lock(mutex_);
    return Operation(req);
}

TerminalSim::Answer TerminalSim::Operation(const SimRequest& req) {
    auto reply = [](bool success, const std::string& code, const std::string& msg,
                    const std::optional<SimJson>& data = std::nullopt) {
        SimJson j{{"code", code}, {"msg", msg}, {"result", 1}, {"success", success}};
        if (data)
            j["data"] = *data;
        return Answer{200, j.dump(-1, ' ', false, SimJson::error_handler_t::replace)};
    };
    auto ok = [&](const std::optional<SimJson>& data = std::nullopt) { return reply(true, kOk, "success", data); };
    auto fail = [&](const std::string& code) { return reply(false, code, "failed"); };

    if (req.malformed)
        return Answer{400, htmlPage("400 Bad Request", "Malformed parameters"), "text/html"};
    if (const auto raw = rawAnswers_.find(req.path); raw != rawAnswers_.end())
        return raw->second;
    const Answer notFound{404, htmlPage("404 Not Found", "The resource [" + req.path + "] does not exist"),
                          "text/html"};
    if (std::find(unsupported_.begin(), unsupported_.end(), req.path) != unsupported_.end())
        return notFound;

    // path -> method the terminal takes it with
    static const std::map<std::string, std::string> methods = {
        {"/device/information", "GET"},
        {"/restartDevice", "POST"},
        {"/device/reset", "POST"},
        {"/person/delete", "POST"},
        {"/device/config", "GET"},
        {"/setTime", "POST"},
        {"/device/setTimeZone", "POST"},
        {"/device/screenSaverTime", "PUT"},
        {"/setNetInfo", "POST"},
        {"/person/create", "POST"},
        {"/person/find", "GET"},
        {"/getDeviceKey", "GET"},
        {"/setConfig", "POST"},
        {"/setMaskConfig", "POST"},
        {"/setTemperatureConfig", "POST"},
        {"/newDeleteRecords", "POST"},
        {"/device/upgrade", "PUT"},
        {"/setPassWord", "POST"},
        {"/changeLogo", "POST"},
        {"/device/setHardWareInterface", "POST"},
        {"/device/systemModeIcon", "PUT"},
        {"/setIdentifyCallBack", "POST"},
        {"/setImgRegCallBack", "POST"},
        {"/setDeviceHeartBeat", "POST"},
        {"/eventCallBack", "POST"},
        {"/setCardRegCallBack", "POST"},
        {"/device/callback", "GET"},
        {"/setFTP", "POST"},
        {"/face", "POST"},
        {"/face/deletePerson", "POST"},
        {"/newFindRecords", "GET"},
        {"/newDeleteRecordsByUnixTime", "POST"},
        {"/photoComparison", "POST"},
        {"/device/setScreenImg", "POST"},
        {"/device/openDoorControl", "POST"},
        {"/device/setAttendanceStatus", "POST"},
        {"/device/setQRCodeCallback", "POST"},
        {"/face/takeImg", "POST"},
        {"/device/remotePrompt", "POST"},
    };
    const auto m = methods.find(req.path);
    if (m == methods.end())
        return notFound;
    if (m->second != req.method)
        return fail("LAN_EXP-1006");
    if (req.params.empty() || req.params.front().first != "pass")
        return fail("LAN_EXP-1002");
    if (req.param("pass") != pass_)
        return fail("LAN_EXP-1001");
    if (const auto code = errorCodes_.find(req.path); code != errorCodes_.end())
        return fail(code->second);

    const std::string& path = req.path;
    if (path == "/device/information")
        return ok(DeviceInfo());
    if (path == "/getDeviceKey")
        return ok(SimJson(options_.deviceKey));
    if (path == "/device/config")
        return ok(config_);
    if (path == "/device/callback")
        return ok(SimJson{{"identifyCallBack", callbacks_.identify},
                          {"imgRegCallBack", callbacks_.imgReg},
                          {"deviceHeartBeat", callbacks_.heartbeat},
                          {"eventCallBack", callbacks_.event},
                          {"cardRegCallBack", callbacks_.cardReg},
                          {"qrCodeCallBack", callbacks_.qrCode}});

    if (path == "/person/create") {
        const SimJson p = SimJson::parse(req.param("person"), nullptr, false);
        if (p.is_discarded() || !p.is_object())
            return fail("LAN_EXP-3002");
        const std::string id = p.value("id", std::string());
        if (!isPersonId(id))
            return fail("LAN_EXP-3003");
        if (p.value("name", std::string()).empty())
            return fail("LAN_EXP-3004");
        if (persons_.count(id))
            return fail("LAN_EXP-3005");
        SimJson stored = p;
        stored["createTime"] = QDateTime::currentMSecsSinceEpoch();
        persons_[id].json = stored;
        return ok(stored);
    }
    if (path == "/person/find") {
        const std::string id = req.param("id");
        SimJson list = SimJson::array();
        for (const auto& [pid, person] : persons_)
            if (id == "-1" || pid == id)
                list.push_back(person.json);
        if (id != "-1" && list.empty())
            return fail("LAN_EXP-3009");
        return ok(list);
    }
    if (path == "/person/delete") {
        const std::string ids = req.param("id");
        if (ids.empty())
            return fail("LAN_EXP-3027");
        if (ids == "-1") {
            persons_.clear();
            return ok();
        }
        SimJson effective = SimJson::array(), invalid = SimJson::array();
        for (const auto& id : splitIds(ids))
            (persons_.erase(id) ? effective : invalid).push_back(id);
        return ok(SimJson{{"effective", effective}, {"invalid", invalid}});
    }
    if (path == "/face") {
        const auto person = persons_.find(req.param("personId"));
        if (person == persons_.end())
            return fail("LAN_EXP-3009");
        const std::string text = req.param("base64");
        if (text.empty())
            return fail("LAN_EXP-4008");
        const auto photo = strictBase64(text);
        if (!photo)
            return fail("LAN_EXP-4010");
        if (static_cast<size_t>(photo->size()) > kMaxPhotoBytes)
            return fail("LAN_EXP-4039");
        if (photo->startsWith("GIF8"))
            return fail("LAN_EXP-4038");
        if (QImage::fromData(*photo).isNull())
            return fail("LAN_EXP-4010");
        if (person->second.faces.size() >= kMaxFacesPerPerson)
            return fail("LAN_EXP-4012");
        person->second.faces.push_back(photo->toStdString());
        return ok();
    }
    if (path == "/face/deletePerson") {
        const auto person = persons_.find(req.param("personId"));
        if (person == persons_.end())
            return fail("LAN_EXP-3009");
        person->second.faces.clear();
        return ok();
    }
    if (path == "/face/takeImg") {
        if (!persons_.count(req.param("personId")))
            return fail("LAN_EXP-3009");
        return ok();
    }
    if (path == "/newFindRecords") {
        const std::string who = req.param("personId");
        const auto from = recordBound(req.param("startTime"));
        const auto to = recordBound(req.param("endTime"));
        std::vector<const Record*> found;
        for (const auto& r : records_)
            if ((who == "-1" || r.personId == who) && (!from || r.time >= *from) && (!to || r.time <= *to))
                found.push_back(&r);
        std::stable_sort(found.begin(), found.end(), [](const Record* a, const Record* b) { return a->time < b->time; });
        SimJson list = SimJson::array();
        for (size_t i = 0; i < found.size() && i < static_cast<size_t>(options_.recordPageLength); ++i)
            list.push_back(RecordJson(*found[i]));
        const auto total = static_cast<int>(found.size());
        return ok(SimJson{{"pageInfo", {{"index", 0}, {"length", options_.recordPageLength}, {"size", list.size()},
                                        {"total", total}}},
                          {"records", list}});
    }
    if (path == "/newDeleteRecordsByUnixTime" || path == "/newDeleteRecords") {
        const std::string who = req.param("personId");
        std::optional<std::int64_t> from, to;
        if (path == "/newDeleteRecords") {
            from = recordBound(req.param("startTime"));
            to = recordBound(req.param("endTime"));
        } else {
            from = toInt64(req.param("startTime"));
            to = toInt64(req.param("endTime"));
            if (!from || !to)
                return fail("LAN_EXP-5014");
        }
        std::erase_if(records_, [&](const Record& r) {
            return (who == "-1" || r.personId == who) && (!from || r.time >= *from) && (!to || r.time <= *to);
        });
        return ok();
    }
    if (path == "/photoComparison") {
        if (req.param("img1").empty() || req.param("img2").empty())
            return fail("LAN_EXP-4008");
        if (!strictBase64(req.param("img1")) || !strictBase64(req.param("img2")))
            return fail("LAN_EXP-4010");
        return ok(SimJson::parse(comparisonScore_, nullptr, false));
    }

    // Setting operations: checked where the terminal checks, then kept.
    if (path == "/setConfig") {
        const SimJson c = SimJson::parse(req.param("config"), nullptr, false);
        if (c.is_discarded() || !c.is_object())
            return fail("LAN_EXP-2015");
        for (auto it = c.begin(); it != c.end(); ++it)
            config_[it.key()] = it.value();
    } else if (path == "/setTime") {
        const std::string stamp = req.param("timestamp");
        if (stamp.empty())
            return fail("LAN_EXP-2210");
        if (!allDigits(stamp) || stamp.size() > 18)
            return fail("LAN_EXP-2004");
    } else if (path == "/changeLogo" || path == "/device/setScreenImg") {
        const std::string image = req.param("imgBase64");
        if (image.empty())
            return fail("LAN_EXP-2218");
        // "-1" takes the logo away.
        if (!(path == "/changeLogo" && image == "-1") && !strictBase64(image))
            return fail("LAN_EXP-4010");
    } else if (path == "/setTemperatureConfig") {
        for (const auto& [n, v] : req.params)
            if (n != "pass")
                tempConfig_[n] = v;
    } else if (path == "/setPassWord") {
        if (req.param("oldPass") != pass_)
            return fail("LAN_EXP-2001");
        const std::string np = req.param("newPass");
        if (np.empty() || np.find(' ') != std::string::npos)
            return fail("LAN_EXP-2003");
        pass_ = np;
    } else if (path == "/device/setHardWareInterface" || path == "/device/setAttendanceStatus") {
        const SimJson c = SimJson::parse(req.param("config"), nullptr, false);
        if (c.is_discarded() || !c.is_structured())
            return fail("LAN_EXP-2015");
    } else if (path == "/device/openDoorControl") {
        const std::string type = req.param("type");
        if (type == "4") {
            const SimJson c = SimJson::parse(req.param("content"), nullptr, false);
            if (c.is_discarded() || !c.is_object() || !c.contains("displayModContent"))
                return fail("LAN_EXP-2065");
        } else if (type != "1" && type != "2" && type != "3") {
            return fail("LAN_EXP-2065");
        }
    } else if (path == "/device/reset") {
        if (req.param("delete") == "true") {
            persons_.clear();
            records_.clear();
            config_ = defaultConfig();
        }
    } else if (path == "/setIdentifyCallBack" || path == "/setImgRegCallBack" || path == "/setDeviceHeartBeat" ||
               path == "/eventCallBack" || path == "/setCardRegCallBack" || path == "/device/setQRCodeCallback") {
        const std::string url = req.has("callbackUrl") ? req.param("callbackUrl") : req.param("url");
        std::string host, cbPath;
        int port = 0;
        if (!url.empty() && !splitUrl(url, host, port, cbPath))
            return fail("LAN_EXP_2099");
        if (path == "/setIdentifyCallBack") {
            callbacks_.identify = url;
            callbacks_.identifyBase64 = req.param("base64Enable");
        } else if (path == "/setImgRegCallBack") {
            callbacks_.imgReg = url;
            callbacks_.imgRegBase64 = req.param("base64Enable");
        } else if (path == "/setDeviceHeartBeat") {
            callbacks_.heartbeat = url;
            callbacks_.heartbeatInterval = static_cast<int>(toInt64(req.param("Interval")).value_or(0));
        } else if (path == "/eventCallBack") {
            callbacks_.event = url;
        } else if (path == "/setCardRegCallBack") {
            callbacks_.cardReg = url;
        } else {
            callbacks_.qrCode = url;
        }
    }
    for (const auto& [n, v] : req.params)
        if (n != "pass")
            settings_[path][n] = v;
    return ok();
}

SimJson TerminalSim::DeviceInfo() const {
    size_t faces = 0;
    for (const auto& [id, p] : persons_)
        faces += p.faces.size();
    const auto tz = settings_.find("/device/setTimeZone");
    return SimJson{{"cpuTemperature", 47},
                   {"cpuUsageRate", "12%"},
                   {"deviceKey", options_.deviceKey},
                   {"faceCount", faces},
                   {"freeDiskSpace", "5.2G"},
                   {"ip", options_.ip},
                   {"languageType", "ru"},
                   {"memoryUsageRate", "31%"},
                   {"personCount", persons_.size()},
                   {"sDKVersion", "SDK-3.1.7"},
                   {"time", QDateTime::currentMSecsSinceEpoch()},
                   {"timeZone", tz == settings_.end() ? std::string("GMT+3") : tz->second.at("timeZone")},
                   {"version", options_.version},
                   {"isDisable", "false"},
                   {"deviceName", "Terminal " + options_.ip}};
}

SimJson TerminalSim::RecordJson(const Record& r) const {
    const auto person = persons_.find(r.personId);
    const std::string name = person == persons_.end() ? std::string() : person->second.json.value("name", "");
    return SimJson{{"aliveType", 1},
                   {"attendance", {{"attendanceId", 0}, {"attendanceStatus", ""}}},
                   {"id", std::to_string(r.time)},
                   {"idcardNum", ""},
                   {"identifyType", 1},
                   {"isImgDeleted", 0},
                   {"isPass", true},
                   {"maskState", "0"},
                   {"model", 0},
                   {"name", name},
                   {"passTimeType", 1},
                   {"path", r.path},
                   {"permissionTimeType", 1},
                   {"personId", r.personId},
                   {"qrCode", ""},
                   {"recModeType", 1},
                   {"recType", 1},
                   {"state", 1},
                   {"temperatureState", std::to_string(r.temperatureState)},
                   {"time", r.time},
                   {"type", 1}};
}

// ---- posts to the PC ----

bool TerminalSim::Post(const std::string& url, const std::string& body) {
    std::string host, path;
    int port = 0;
    if (!splitUrl(url, host, port, path))
        return false;
    httplib::Client cli(host, port);
    cli.set_connection_timeout(3, 0);
    cli.set_read_timeout(3, 0);
    cli.set_keep_alive(false);
    const std::string ownIp = options_.ip;
    // Posts leave from the terminal's own address, as a real terminal's would.
    cli.set_socket_options([ownIp](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, ownIp.c_str(), &a.sin_addr);
        bind(sock, reinterpret_cast<sockaddr*>(&a), sizeof a);
    });
    const auto res = cli.Post(path, body, "application/json");
    return res && res->status == 200;
}

bool TerminalSim::PostHeartbeat() {
    std::string url, body;
    {
        std::lock_guard lock(mutex_);
        url = callbacks_.heartbeat;
        const SimJson info = DeviceInfo();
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
    return !url.empty() && Post(url, body);
}

bool TerminalSim::PostRecognition(const std::string& personId, const std::string& temperature,
                                  int temperatureState, std::string* photoPath) {
    const std::int64_t now = QDateTime::currentMSecsSinceEpoch();
    const std::string day = QDateTime::fromMSecsSinceEpoch(now).toString(QStringLiteral("yyyy-MM-dd")).toStdString();
    const std::string relative = "IdentifyRecords/" + day + "/" + personId + "_" + std::to_string(now) + ".jpg";
    const QByteArray photo = samplePhoto(personId + " " + temperature);
    if (!ftpRoot_.empty()) {
        const auto file = std::filesystem::path(ftpRoot_) / relative;
        std::filesystem::create_directories(file.parent_path());
        QFile out(QString::fromStdString(file.string()));
        if (out.open(QIODevice::WriteOnly))
            out.write(photo);
    }
    const std::string devicePath = "/mnt/sdcard/" + relative;
    if (photoPath)
        *photoPath = devicePath;

    std::string url, body;
    {
        std::lock_guard lock(mutex_);
        url = callbacks_.identify;
        records_.push_back(Record{personId, now, devicePath, temperature, temperatureState});
        const auto person = persons_.find(personId);
        const SimJson p = person == persons_.end() ? SimJson::object() : person->second.json;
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
