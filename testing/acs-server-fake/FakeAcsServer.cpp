/*
 * Runs an HTTP or HTTPS server on a loopback port in a background thread: the constructor
 * registers the handlers, binds and starts listening, and the destructor stops it. POST handlers
 * log the request, pick the scripted answer by the last segment of its SOAPAction, wait out the
 * answer's delay and reply. GET handlers log the request and return the stored description. One
 * mutex guards the answers, the description, the log and the stopping flag, so tests can script
 * answers while requests arrive.
 */
#include "FakeAcsServer.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <chrono>
#include <stdexcept>

namespace zv::sim {

namespace {

// The shared prefix and suffix of every envelope that ResultEnvelope and FaultEnvelope build.
constexpr char kEnvelopeOpen[] = "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>";
constexpr char kEnvelopeClose[] = "</s:Body></s:Envelope>";

// A key and a certificate for 127.0.0.1 signed with that key, valid for a day.
struct SelfSigned {
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;

    SelfSigned() {
        key = EVP_EC_gen("P-256");
        cert = X509_new();
        if (!key || !cert)
            throw std::runtime_error("fake ACS server: no key or certificate");
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert), -60);
        X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1,
                                   -1, 0);
        // The issuer is the subject itself, so the key signs its own certificate; validity runs
        // from 60 seconds before now to 24 hours after.
        X509_set_issuer_name(cert, name);
        if (!X509_sign(cert, key, EVP_sha256()))
            throw std::runtime_error("fake ACS server: certificate not signed");
    }
    ~SelfSigned() {
        X509_free(cert);
        EVP_PKEY_free(key);
    }
};

// Strips one pair of surrounding double quotes: "\"urn:s/Get\"" becomes "urn:s/Get", while a lone
// quote stays as it is.
std::string unquoted(std::string s) {
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"')
        s = s.substr(1, s.size() - 2);
    return s;
}

}  // namespace

TFakeAcsServer::TFakeAcsServer(Scheme scheme) {
    if (scheme == Scheme::Https) {
        const SelfSigned credentials;  // the server context keeps its own references
        FServer = std::make_unique<httplib::SSLServer>(credentials.cert, credentials.key);
    } else {
        FServer = std::make_unique<httplib::Server>();
    }
    if (!FServer->is_valid())
        throw std::runtime_error("fake ACS server: not valid");

    // Logs a copy under the lock and returns it, so the handler reads the request without holding
    // the lock.
    auto record = [this](const httplib::Request& req) {
        AcsSoapRequest r{req.method, req.target, unquoted(req.get_header_value("SOAPAction")),
                         req.get_header_value("Content-Type"), req.body};
        std::lock_guard lock(FLock);
        FRequests.push_back(r);
        return r;
    };
    FServer->Post(".*", [this, record](const httplib::Request& req, httplib::Response& res) {
        const AcsSoapRequest r = record(req);
        // Without any '/', find_last_of gives npos, and npos + 1 wraps to 0, so the whole action
        // is taken: "urn:s/GetCards" gives "GetCards", and "GetCards" stays "GetCards".
        const std::string operation = r.soapAction.substr(r.soapAction.find_last_of('/') + 1);
        AcsSoapAnswer answer;
        {
            // The answer is copied while the lock is held, so a SetAnswer call made during the
            // delay does not change this reply; wait_for releases the lock while it waits.
            std::unique_lock lock(FLock);
            const auto it = FAnswers.find(operation);
            answer = it != FAnswers.end()
                         ? it->second
                         : AcsSoapAnswer{500, FaultEnvelope("s:Client", "No answer for " + operation), 0};
            // A delay far beyond a client's time-out holds no test up at its end.
            FStopped.wait_for(lock, std::chrono::milliseconds(answer.delayMs), [this] { return FStopping; });
        }
        res.status = answer.status;
        if (!answer.location.empty())
            res.set_header("Location", answer.location);
        // With paddingHeaders 2, this adds X-Pad-0 and X-Pad-1.
        for (int i = 0; i < answer.paddingHeaders; ++i)
            res.set_header("X-Pad-" + std::to_string(i), "padding");
        res.set_content(answer.body, "text/xml; charset=utf-8");
    });
    FServer->Get(".*", [this, record](const httplib::Request& req, httplib::Response& res) {
        record(req);
        std::lock_guard lock(FLock);
        res.set_content(FDescription, "text/xml; charset=utf-8");
    });
    // The system picks a free port. The loop below waits until the server is listening, so a
    // request made right after construction is served.
    FPort = FServer->bind_to_any_port("127.0.0.1");
    if (FPort <= 0)
        throw std::runtime_error("fake ACS server: cannot bind");
    FThread = std::thread([this] { FServer->listen_after_bind(); });
    while (!FServer->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TFakeAcsServer::~TFakeAcsServer() {
    {
        // The flag is set under the lock before the notify, so a handler in wait_for cannot miss
        // the wakeup. stop() then ends listen_after_bind, and join waits for the thread.
        std::lock_guard lock(FLock);
        FStopping = true;
    }
    FStopped.notify_all();
    FServer->stop();
    FThread.join();
}

std::string TFakeAcsServer::Address() const { return "127.0.0.1:" + std::to_string(FPort); }

void TFakeAcsServer::SetAnswer(const std::string& operation, AcsSoapAnswer answer) {
    std::lock_guard lock(FLock);
    FAnswers[operation] = std::move(answer);
}

void TFakeAcsServer::SetDescription(std::string wsdl) {
    std::lock_guard lock(FLock);
    FDescription = std::move(wsdl);
}

std::vector<AcsSoapRequest> TFakeAcsServer::Requests() const {
    std::lock_guard lock(FLock);
    // Returns a copy, which the caller can read while new requests keep arriving.
    return FRequests;
}

std::string TFakeAcsServer::ResultEnvelope(const std::string& serviceNs, const std::string& operation,
                                           const std::string& resultElement) {
    // For example, ("urn:s", "Get", "<GetResult/>") wraps <GetResponse
    // xmlns="urn:s"><GetResult/></GetResponse> in the envelope.
    return kEnvelopeOpen + ("<" + operation + "Response xmlns=\"" + serviceNs + "\">") + resultElement +
           ("</" + operation + "Response>") + kEnvelopeClose;
}

std::string TFakeAcsServer::FaultEnvelope(const std::string& code, const std::string& text,
                                          const std::string& detail) {
    std::string fault = "<s:Fault><faultcode>" + code + "</faultcode><faultstring xml:lang=\"en-US\">" + text +
                        "</faultstring>";
    // The <detail> element appears only when detail is non-empty.
    if (!detail.empty())
        fault += "<detail>" + detail + "</detail>";
    return kEnvelopeOpen + fault + "</s:Fault>" + kEnvelopeClose;
}

}  // namespace zv::sim
