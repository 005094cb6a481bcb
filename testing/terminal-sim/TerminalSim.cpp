/*
 * Runs the simulated terminal's life cycle and HTTP front end, records what arrives and applies
 * the configured faults before an answer is built. Start clears the stop flag and opens the
 * listener through Listen. When asked, it also starts an FTP server over the temporary directory
 * the constructor made; Stop raises the flag, wakes waiting handlers and closes both. Each HTTP
 * request becomes a SimRequest on a server thread and goes to Handle, which records it and picks
 * the fault for its path. Unless the fault answers on its own, Handle then calls Operation with
 * mutex_ held. The accessors copy shared state under that same mutex, and the one condition
 * variable wake_ ends both fault waits.
 */
#include "TerminalSim.h"

#include "SimFtpServer.h"
#include "SimRequestParsing.h"

#include <QDateTime>

#include <httplib.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>

namespace zv::sim {

// ---- life cycle ----

TerminalSim::TerminalSim(SimOptions options) : options_(std::move(options)), pass_(options_.pass) {
    // /device/reset restores the same settings when its delete parameter is "true".
    config_ = DefaultConfig();
    std::string pattern = (std::filesystem::temp_directory_path() / "zv-terminal-sim-XXXXXX").string();
    // mkdtemp replaces the six X's in place and creates the directory; when it fails ftpRoot_
    // stays empty and PostRecognition then stores no photo file.
    if (mkdtemp(pattern.data()))
        ftpRoot_ = pattern;
}

TerminalSim::~TerminalSim() {
    // Stop runs first so that no server thread or FTP server still uses the directory when it is
    // removed.
    Stop();
    if (!ftpRoot_.empty()) {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(ftpRoot_, ec);
    }
}

bool TerminalSim::Start() {
    {
        std::lock_guard lock(mutex_);
        // Cleared before listening, so a simulator started again after Stop does not find
        // stopping_ still set and end every Slow or NeverAnswer wait at once.
        stopping_ = false;
    }
    if (!Listen())
        return false;
    // IdentifyRecords exists from the start, before PostRecognition writes into it; a failed FTP
    // start closes the HTTP listener already opened, so Start leaves nothing running when it
    // returns false.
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
    // The flag is set and waiters woken before the listener closes: a handler held in NeverAnswer
    // or Slow then returns 503 instead of keeping the server thread from being joined.
    wake_.notify_all();
    StopListening();
    if (ftp_) {
        ftp_->Stop();
        ftp_.reset();
    }
}

bool TerminalSim::Listen() {
    auto server = std::make_unique<httplib::Server>();
    // Builds the SimRequest the way a terminal takes parameters: POST and PUT read them only from
    // a form-encoded body and keep the query aside, GET and DELETE only from the query and flag
    // any body. The Content-Type test is a prefix match, so "application/x-www-form-urlencoded;
    // charset=UTF-8" also counts as a form.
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
        // Parameters from a part that failed to decode are dropped, so Operation sees a malformed
        // request with no parameters and answers it with the 400 page.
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
    // After the first bind, port_ holds the chosen port, so reopening after a Refuse fault binds
    // the same one: with options.port 0 the first Listen might get 40123, and every later Listen
    // asks for 40123 again, keeping Address() valid.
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
    // The thread gets the raw server pointer; server_ keeps ownership until StopListening has
    // joined the thread.
    serverThread_ = std::thread([s = server_.get()] { s->listen_after_bind(); });
    // A stop before the accept loop runs would be lost and leave the loop running for ever.
    for (int i = 0; i < 5000 && !server_->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The wait above gives up after about 5000 × 1 ms = 5 s, and true is returned whether or not
    // the loop was seen running.
    return true;
}

void TerminalSim::StopListening() {
    // Does nothing without a server, so Stop after a Refuse fault, or a second Stop, does nothing
    // here.
    if (!server_)
        return;
    // Order matters: stop ends the accept loop, join waits for listen_after_bind to return, and
    // only then is the server destroyed that the thread was still using.
    server_->stop();
    if (serverThread_.joinable())
        serverThread_.join();
    server_.reset();
}

// 0 when FTP was not asked for or Stop has run.
int TerminalSim::FtpPort() const { return ftp_ ? ftp_->Port() : 0; }

std::string TerminalSim::FtpRoot() const { return ftpRoot_; }

bool TerminalSim::WaitInterruptible(int ms) {
    std::unique_lock lock(mutex_);
    // The predicate tests only stopping_, so a fault change notifies but does not cut a Slow wait
    // short; the result is true when the full time passed and false when Stop came first.
    return !wake_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stopping_; });
}

// ---- recording and faults ----

std::vector<SimRequest> TerminalSim::Requests() const {
    std::lock_guard lock(mutex_);
    // Returns a copy, so a test can read it while server threads keep appending.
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
    // Releases handlers waiting in NeverAnswer, whose predicate sees that fault_ has changed.
    wake_.notify_all();
    // Refuse is the only fault that acts at once: entering it closes the listener whatever
    // onlyPath says, and leaving it reopens on the same port; other faults only affect requests
    // handled afterwards.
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
    // A later call for the same path replaces the code; Operation returns it only after the method
    // and password checks pass.
    errorCodes_[path] = code;
}

void TerminalSim::SetRawAnswer(const std::string& path, int status, const std::string& body) {
    std::lock_guard lock(mutex_);
    // Served before any method or password check, even for a path the terminal does not know; a
    // second call for the path replaces the first.
    rawAnswers_[path] = Answer{status, body, "application/json"};
}

void TerminalSim::ClearAnswers() {
    std::lock_guard lock(mutex_);
    errorCodes_.clear();
    rawAnswers_.clear();
    // Also empties the unsupported list, so paths given to SetUnsupported are answered again.
    unsupported_.clear();
}

void TerminalSim::SetUnsupported(const std::string& path) {
    std::lock_guard lock(mutex_);
    // Duplicates are kept; one entry is enough for the 404.
    unsupported_.push_back(path);
}

void TerminalSim::SetComparisonScore(const std::string& jsonNumber) {
    std::lock_guard lock(mutex_);
    // Parsed as JSON only when /photoComparison answers.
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
    // Re-adding an existing id keeps its faces and replaces only the JSON, including a new
    // createTime.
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
    // An unset path and an unset name both give an empty string, the same as a value sent empty.
    return v == p->second.end() ? std::string() : v->second;
}

void TerminalSim::AddRecord(const std::string& personId, std::int64_t timeMs) {
    std::lock_guard lock(mutex_);
    // Empty photo path, temperature "36.6" and state 1; PostRecognition adds records with its own
    // values.
    records_.push_back(Record{personId, timeMs, {}, "36.6", 1});
}

size_t TerminalSim::RecordCount() const {
    std::lock_guard lock(mutex_);
    return records_.size();
}

// ---- answering ----

TerminalSim::Answer TerminalSim::Handle(const SimRequest& req) {
    // Called before the lock and on the server thread, so the callback may use the accessors; it
    // also sees requests that a fault will delay or spoil.
    if (options_.onRequest)
        options_.onRequest(req);
    SimFault fault;
    int slowMs;
    {
        std::lock_guard lock(mutex_);
        // Recorded before any fault, so tests count faulted requests too.
        requests_.push_back(req);
        // A fault limited to another path leaves this request alone; fault and delay are read
        // together under one lock.
        fault = (faultPath_.empty() || faultPath_ == req.path) ? fault_ : SimFault::None;
        slowMs = slowMs_;
    }
    switch (fault) {
    case SimFault::NeverAnswer: {
        std::unique_lock lock(mutex_);
        // Waits until Stop or until the fault moves away from NeverAnswer; either way the client
        // gets an empty 503, not the normal answer.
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
        // Sleeps slowMs but returns 503 when Stop comes first; otherwise falls through to the
        // normal answer.
        if (!WaitInterruptible(slowMs))
            return Answer{503, "", "text/plain"};
        break;
    case SimFault::None:
    // A request that still arrives under Refuse is answered normally.
    case SimFault::Refuse: break;
    }
    // Operation reads and changes the store, so it runs with mutex_ held for its whole length.
    std::lock_guard lock(mutex_);
    return Operation(req);
}

}  // namespace zv::sim
