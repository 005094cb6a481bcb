// A stand-in for a face terminal: serves the terminal's HTTP API on a loopback
// address, keeps persons, faces, records and settings in memory, checks the API
// password, records every request, can be told to misbehave, posts heartbeats
// and recognitions to the registered callback addresses from its own address,
// and serves recognition photos over FTP under "IdentifyRecords/".
//
// Used by the tests as a library and by hand as the program zv-terminal-sim.
#pragma once

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace zv::sim {

using SimJson = nlohmann::ordered_json;
using SimParams = std::vector<std::pair<std::string, std::string>>;

// One request as the terminal received it. Like a terminal it takes parameters
// only where the method carries them: a GET's from the query, a POST's or PUT's
// from the form body; whatever else was sent is kept apart and ignored.
struct SimRequest {
    std::string method;
    std::string path;
    SimParams params;          // the parameters taken, decoded, in the order sent
    std::string ignoredQuery;  // the raw query of a POST or PUT
    bool ignoredBody = false;  // a GET carried a body, or a POST/PUT body was no form
    bool malformed = false;    // a broken percent escape or text that is not UTF-8
    std::string contentType;
    std::string remoteAddr;

    // Value of the first parameter with this name (empty when absent).
    std::string param(const std::string& name) const;
    bool has(const std::string& name) const;
    std::vector<std::string> names() const;
};

// How the terminal misbehaves, for every path or only for one.
enum class SimFault {
    None,
    Refuse,       // the port is closed: connections are refused
    NeverAnswer,  // the request is read, no answer ever comes
    Http500,      // status 500 with a JSON body
    NotJson,      // status 200 with an HTML page
    JsonArray,    // a JSON array
    JsonNull,     // null
    JsonString,   // a bare JSON string
    JsonNumber,   // a bare JSON number
    JsonTrue,     // a bare true
    Slow,         // a correct answer after SetSlowMs()
};

// Fault by its command-line name ("refuse", "never", "500", "html", "array",
// "null", "string", "number", "true", "slow", "none").
std::optional<SimFault> SimFaultFromName(const std::string& name);

struct SimOptions {
    std::string ip = "127.0.0.1";
    int port = 0;  // 0: any free port
    std::string pass = "90817263";
    std::string deviceKey = "84E0F42A6B1C2D3E";
    std::string version = "GD-V6.23";
    bool ftp = false;  // start the FTP server (needs python3-pyftpdlib)
    int ftpPort = 0;   // 0: any free port
    // Records at most this many per search answer; the total counts all.
    int recordPageLength = 1000;
    // Called for every request as it arrives (on a server thread).
    std::function<void(const SimRequest&)> onRequest;
};

struct SimCallbacks {
    std::string identify, imgReg, heartbeat, event, cardReg, qrCode;
    int heartbeatInterval = 0;
    std::string identifyBase64, imgRegBase64;
};

class SimFtpServer;

class TerminalSim {
public:
    explicit TerminalSim(SimOptions options = {});
    ~TerminalSim();
    TerminalSim(const TerminalSim&) = delete;
    TerminalSim& operator=(const TerminalSim&) = delete;

    // Listens (and starts the FTP server when asked); false when the port cannot be opened.
    bool Start();
    void Stop();

    const std::string& Ip() const { return options_.ip; }
    int Port() const { return port_; }
    std::string Address() const { return options_.ip + ":" + std::to_string(port_); }
    int FtpPort() const;
    std::string FtpRoot() const;

    // ---- what arrived ----
    std::vector<SimRequest> Requests() const;
    std::optional<SimRequest> LastRequest() const;
    size_t RequestCount() const;
    void ClearRequests();

    // ---- misbehaviour ----
    void SetFault(SimFault fault, const std::string& onlyPath = {});
    void SetSlowMs(int ms);
    // Answer this path with "success" false and the code.
    void SetErrorCode(const std::string& path, const std::string& code);
    // Answer this path with exactly this status and body.
    void SetRawAnswer(const std::string& path, int status, const std::string& body);
    // Forget the error codes and raw answers.
    void ClearAnswers();
    // Act as a terminal that does not know this path.
    void SetUnsupported(const std::string& path);
    // Score answered by the photo comparison.
    void SetComparisonScore(const std::string& jsonNumber);

    // ---- state ----
    std::string Password() const;
    void SetPassword(const std::string& pass);
    void AddPerson(const std::string& id, const std::string& name, const std::string& idcardNum = {});
    bool HasPerson(const std::string& id) const;
    std::optional<SimJson> Person(const std::string& id) const;
    size_t PersonCount() const;
    // Face photos of a person, decoded from their Base64 text.
    std::vector<std::string> Faces(const std::string& personId) const;
    size_t FaceCount() const;
    SimJson Config() const;
    std::map<std::string, std::string> TempConfig() const;
    SimCallbacks Callbacks() const;
    // Last value a setting operation received: Setting("/device/setTimeZone", "timeZone").
    std::string Setting(const std::string& path, const std::string& name) const;
    // A recognition record with this person and time (ms since the epoch).
    void AddRecord(const std::string& personId, std::int64_t timeMs);
    size_t RecordCount() const;

    // ---- posts to the registered addresses, from the terminal's own address ----
    bool PostHeartbeat();
    // Stores a recognition photo for FTP, adds a record and posts the recognition;
    // the photo path of the post is returned through `photoPath` when given.
    bool PostRecognition(const std::string& personId, const std::string& temperature, int temperatureState,
                         std::string* photoPath = nullptr);

private:
    struct Answer {
        int status = 200;
        std::string body;
        std::string contentType = "application/json";
    };
    struct Person_ {
        SimJson json;
        std::vector<std::string> faces;
    };
    struct Record {
        std::string personId;
        std::int64_t time = 0;
        std::string path;
        std::string temperature;
        int temperatureState = 0;
    };

    static SimJson DefaultConfig();  // the settings a fresh terminal reports
    bool Listen();
    void StopListening();
    Answer Handle(const SimRequest& req);
    Answer Operation(const SimRequest& req);  // under mutex_
    SimJson DeviceInfo() const;               // under mutex_
    SimJson RecordJson(const Record& r) const;
    bool WaitInterruptible(int ms);  // false when told to stop meanwhile
    bool Post(const std::string& url, const std::string& body);

    SimOptions options_;
    int port_ = 0;
    std::unique_ptr<httplib::Server> server_;
    std::thread serverThread_;
    std::unique_ptr<SimFtpServer> ftp_;
    std::string ftpRoot_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::vector<SimRequest> requests_;
    SimFault fault_ = SimFault::None;
    std::string faultPath_;
    int slowMs_ = 0;
    std::map<std::string, std::string> errorCodes_;
    std::map<std::string, Answer> rawAnswers_;
    std::vector<std::string> unsupported_;
    std::string comparisonScore_ = "0.85";
    std::string pass_;
    std::map<std::string, Person_> persons_;
    std::vector<Record> records_;
    SimJson config_;
    std::map<std::string, std::string> tempConfig_;
    std::map<std::string, std::map<std::string, std::string>> settings_;
    SimCallbacks callbacks_;
};

}  // namespace zv::sim
