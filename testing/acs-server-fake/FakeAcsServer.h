// A stand-in for the ACS server's SOAP service on 127.0.0.1: answers each
// operation (the last segment of the SOAP action) with a scripted status, body
// and delay, serves a service description on GET, and records every request.
// HTTPS uses a self-signed certificate made when the server starts.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace zv::sim {

struct AcsSoapRequest {
    std::string method;
    std::string path;  // with the query
    std::string soapAction;
    std::string contentType;
    std::string body;
};

struct AcsSoapAnswer {
    int status = 200;
    std::string body;
    int delayMs = 0;  // before answering (cut short when the server stops)
    std::string location;  // a Location header, for redirects
    int paddingHeaders = 0;  // further header lines "X-Pad-N: padding", to grow the header block
};

class TFakeAcsServer {
public:
    enum class Scheme { Http, Https };
    explicit TFakeAcsServer(Scheme scheme = Scheme::Https);
    ~TFakeAcsServer();
    TFakeAcsServer(const TFakeAcsServer&) = delete;
    TFakeAcsServer& operator=(const TFakeAcsServer&) = delete;

    int Port() const { return FPort; }
    // "127.0.0.1:port"
    std::string Address() const;

    // The answer to every later call of this operation. An operation without
    // one gets HTTP 500 with a SOAP fault saying so.
    void SetAnswer(const std::string& operation, AcsSoapAnswer answer);
    // The answer to a GET.
    void SetDescription(std::string wsdl);
    std::vector<AcsSoapRequest> Requests() const;

    // A SOAP 1.1 answer envelope: resultElement is the operation's whole result
    // element ("" for none) inside "<operation>Response" in serviceNs.
    static std::string ResultEnvelope(const std::string& serviceNs, const std::string& operation,
                                      const std::string& resultElement);
    // A SOAP 1.1 fault envelope; detail is the inner XML of <detail> ("" for none).
    static std::string FaultEnvelope(const std::string& code, const std::string& text,
                                     const std::string& detail = {});

private:
    std::unique_ptr<httplib::Server> FServer;
    std::thread FThread;
    int FPort = 0;
    mutable std::mutex FLock;
    std::condition_variable FStopped;
    bool FStopping = false;
    std::map<std::string, AcsSoapAnswer> FAnswers;
    std::string FDescription;
    std::vector<AcsSoapRequest> FRequests;
};

}  // namespace zv::sim
