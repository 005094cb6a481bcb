// Calls through the proxy against a stand-in of the ACS server on loopback:
// the proxy getter, the wire form over HTTP and HTTPS with a self-signed
// certificate, SOAP headers, faults, HTTP errors and time-outs.
#include "AcsServerClient.h"
#include "FakeAcsServer.h"
#include "LNetworkService.h"
#include "QtPrinters.h"
#include "RawTcpPeer.h"
#include "SoapSecurity.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QRegularExpression>

#include <atomic>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace zv;
using namespace zv::lnetwork;
using zv::sim::AcsSoapAnswer;
using zv::sim::TFakeAcsServer;
using zv::test::TRawTcpPeer;

namespace {

const std::string kEntityNs = "http://schemas.datacontract.org/2004/07/Brallex.Kelvora.DAL.Entities.Entity";

// Builds a GetAllNetsResult element holding `count` LNetInfo items with the ids net-0 to
// net-(count-1), each with IsAttached false, and binds prefix "a" to kEntityNs and "i" to the
// schema-instance namespace. For example, count 2 gives net-0 and net-1, which the HTTPS test
// reads back as nets[1]->Id() == "net-1". A count of 0 gives an empty result element, which the
// client reads as an empty array.
std::string netsResult(int count) {
    std::string items;
    for (int i = 0; i < count; ++i)
        items += "<a:LNetInfo><a:Id>net-" + std::to_string(i) + "</a:Id><a:IsAttached>false</a:IsAttached></a:LNetInfo>";
    return "<GetAllNetsResult xmlns:a=\"" + kEntityNs + "\" xmlns:i=\"http://www.w3.org/2001/XMLSchema-instance\">" +
           items + "</GetAllNetsResult>";
}

// Wraps netsResult(count) in a GetAllNets result envelope in kServiceNs and pairs it with status
// 200 and zero in the third field. Tests that need a delay or padding start from this answer and
// change only those fields.
AcsSoapAnswer netsAnswer(int count) {
    return {200, TFakeAcsServer::ResultEnvelope(kServiceNs, "GetAllNets", netsResult(count)), 0};
}

// Counts matches by restarting the search one character past each hit, so overlapping matches
// count too: "aaa" holds "aa" twice. The header test counts ":Security" this way, where one header
// gives exactly two hits, one in its start tag and one in its end tag.
int countOf(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Joins the scheme, "://", the fake server's Address() and kServicePath into the URL a proxy is
// given. The scheme defaults to https because a default-constructed fake server is used with it;
// HTTP servers must pass "http" so the scheme matches what the server speaks.
QString endpoint(const TFakeAcsServer& s, const char* scheme = "https") {
    return QString::fromLatin1(scheme) + QLatin1String("://") + QString::fromStdString(s.Address()) +
           QLatin1String(kServicePath);
}

// What a sanitizer build on a busy machine may add to a bound: a bound's own
// test is the cause the error names, the time only shows it came in time.
constexpr int kSlackMs = 6000;

// The time-out's cause as the error says it: the read time-out, the connect
// time-out, or the call's deadline (while transferring or while reading).
bool SaysReadTimeOut(const ESOAPHTTPException& e) { return e.Message().contains("read time-out"); }
// Looks only at the message text, so each check depends on the exact wording the client puts into
// ESOAPHTTPException.
bool SaysConnectTimeOut(const ESOAPHTTPException& e) { return e.Message().contains("connect time-out"); }
// The deadline can end a call in two places, during the transfer or while the answer is read, and
// each place has its own wording, so either phrase counts.
bool SaysTheCallsDeadline(const ESOAPHTTPException& e) {
    return e.Message().contains("no complete answer within") || e.Message().contains("within the time of the call");
}

// Runs RegisterAcsServerClient once for the suite, before any test builds a proxy through
// GetNetworkServiceProxy.
class SoapCall : public ::testing::Test {
protected:
    static void SetUpTestSuite() { RegisterAcsServerClient(); }
};

// With false, the address goes straight into URL and WSDLLocation, Service and Port stay empty.
// With true, the proxy is set up from the service description instead: WSDLLocation gets the
// default, Service and Port get the names, and URL stays empty. With false and no address, URL
// falls back to kDefaultURL.
TEST_F(SoapCall, TheGetterSetsTheAddressItIsGiven) {
    auto direct = GetNetworkServiceProxy(false, QStringLiteral("https://10.0.0.5:8443/x.svc"));
    EXPECT_EQ(direct->RIO().URL, QStringLiteral("https://10.0.0.5:8443/x.svc"));
    EXPECT_TRUE(direct->RIO().WSDLLocation.isEmpty());
    EXPECT_TRUE(direct->RIO().Service.isEmpty());
    EXPECT_TRUE(direct->RIO().Port.isEmpty());

    auto described = GetNetworkServiceProxy(true, QString());
    EXPECT_EQ(described->RIO().WSDLLocation, QString::fromLatin1(kDefaultWSDLLocation));
    EXPECT_TRUE(described->RIO().WSDLLocation.startsWith(QLatin1String("http://")));
    EXPECT_TRUE(described->RIO().WSDLLocation.endsWith(QLatin1String("?Wsdl")));
    EXPECT_EQ(described->RIO().Service, QStringLiteral("LNetworkService"));
    EXPECT_EQ(described->RIO().Port, QStringLiteral("BasicHttpBinding_ILNetworkService"));
    EXPECT_TRUE(described->RIO().URL.isEmpty());
    EXPECT_EQ(GetNetworkServiceProxy(false)->RIO().URL, QString::fromLatin1(kDefaultURL));
}

// The getter uses the passed THTTPRIO itself (same address), and once the service goes out of
// scope it no longer holds a reference, so use_count drops back to 1.
TEST_F(SoapCall, APassedProxyStaysWithItsOwner) {
    auto rio = std::make_shared<THTTPRIO>();
    {
        auto service = GetNetworkServiceProxy(false, QStringLiteral("https://h/s"), rio);
        EXPECT_EQ(&service->RIO(), rio.get());
    }
    EXPECT_EQ(rio.use_count(), 1);

    // A proxy whose registry lacks the interface: the query fails, the proxy is untouched.
    TInvokableRegistry empty;
    // The registry has no interfaces, so the interface query fails with EIntfCastError. No
    // reference is kept and URL is still empty afterwards, which shows the query fails before the
    // address is set.
    auto bare = std::make_shared<THTTPRIO>(empty);
    EXPECT_THROW(GetNetworkServiceProxy(false, QStringLiteral("https://h/s"), bare), EIntfCastError);
    EXPECT_EQ(bare.use_count(), 1);
    EXPECT_TRUE(bare->URL.isEmpty());
}

// A default-constructed fake server speaks HTTPS with a self-signed certificate, and the call
// still completes against it. The checks then pin the wire form. The SOAPAction names
// ILDataService, not ILNetworkService, because GetAllNets is operation 101 and falls in the
// ILDataService part of the action list. The body is an empty element in the service namespace.
TEST_F(SoapCall, ACallOverHttpsWithASelfSignedCertificate) {
    TFakeAcsServer server;
    server.SetAnswer("GetAllNets", netsAnswer(2));
    auto service = GetNetworkServiceProxy(false, endpoint(server));
    const TXSArray answer = service->GetAllNets();
    const auto nets = ObjectsOf<LNetInfo2>(answer);
    ASSERT_EQ(nets.size(), 2u);
    EXPECT_EQ(nets[1]->Id(), QStringLiteral("net-1"));

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, kServicePath);
    EXPECT_EQ(requests[0].contentType, "text/xml; charset=utf-8");
    EXPECT_EQ(requests[0].soapAction, std::string(kServiceNs) + "/ILDataService/GetAllNets");
    EXPECT_NE(requests[0].body.find("<n1:GetAllNets xmlns:n1=\"http://www.kelvora.example\"/>"), std::string::npos)
        << requests[0].body;
}

// Sending the same header object while it is still waiting leaves one entry in Outgoing. The call
// then sends it and empties Outgoing, so the second call's body carries no Security element at
// all.
TEST_F(SoapCall, AHeaderGoesWithTheNextCallOnly) {
    TFakeAcsServer server(TFakeAcsServer::Scheme::Http);
    server.SetAnswer("GetAllNets", netsAnswer(0));
    auto service = GetNetworkServiceProxy(false, endpoint(server, "http"));
    auto header = wsse::NewSecurityHeader(QStringLiteral("op"), QString());
    service->RIO().SOAPHeaders().Send(header);
    service->RIO().SOAPHeaders().Send(header);  // already waiting: not added twice
    EXPECT_EQ(service->RIO().SOAPHeaders().Outgoing().size(), 1u);
    service->GetAllNets();
    EXPECT_TRUE(service->RIO().SOAPHeaders().Outgoing().empty());
    service->GetAllNets();

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    const std::string& first = requests[0].body;
    EXPECT_EQ(countOf(first, ":Security"), 2) << first;  // one header: its start and end tags
    // "Password></n" matches only where the password's start tag is followed directly by its end
    // tag, that is, an element with empty content.
    EXPECT_NE(first.find("Password></n"), std::string::npos) << first;  // an empty password is sent
    EXPECT_EQ(requests[1].body.find("Security"), std::string::npos);
}

// Also covers raw Invoke on the other interfaces through QueryInterface and a method index.
// Monitoring index 0 is Ping, with no arguments. OperatorContract index 7 is
// GetSystematicViolation, which takes userId "u-1" and reads back a double from the answer's text.
// A result envelope with an empty result reads as an empty array.
TEST_F(SoapCall, ANilWorkplaceModuleAndTheOtherInterfaces) {
    TFakeAcsServer server(TFakeAcsServer::Scheme::Http);
    server.SetAnswer("GetServerDriversFullInfo",
                     {200, TFakeAcsServer::ResultEnvelope(kServiceNs, "GetServerDriversFullInfo", ""), 0});
    server.SetAnswer("Ping", {200, TFakeAcsServer::ResultEnvelope(kServiceNs, "Ping", ""), 0});
    server.SetAnswer("GetSystematicViolation",
                     {200,
                      TFakeAcsServer::ResultEnvelope("http://tempuri.org/", "GetSystematicViolation",
                                                     "<GetSystematicViolationResult>12.5</GetSystematicViolationResult>"),
                      0});
    auto service = GetNetworkServiceProxy(false, endpoint(server, "http"));
    // std::nullopt for workplaceModuleId is written as an element with xsi:nil="true", not left
    // out.
    EXPECT_TRUE(service->GetServerDriversFullInfo(QStringLiteral("s-1"), std::nullopt).empty());
    THTTPRIO& rio = service->RIO();
    rio.Invoke(rio.QueryInterface(MonitoringServiceDecl().iid), 0, {});
    std::vector<TXSValue> args;
    args.emplace_back(QStringLiteral("u-1"));
    const TXSValue percent = rio.Invoke(rio.QueryInterface(OperatorContractDecl().iid), 7, args);
    EXPECT_EQ(*percent.As<double>(), 12.5);

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_NE(requests[0].body.find("<n1:serverID>s-1</n1:serverID><n1:workplaceModuleId xsi:nil=\"true\"/>"),
              std::string::npos)
        << requests[0].body;
    EXPECT_EQ(requests[1].soapAction, std::string(kServiceNs) + "/ILMonitoringService/Ping");
    EXPECT_EQ(requests[2].soapAction, "http://tempuri.org/IOperatorContract/GetSystematicViolation");
    EXPECT_NE(requests[2].body.find("<n1:GetSystematicViolation xmlns:n1=\"http://tempuri.org/\">"
                                    "<n1:userId>u-1</n1:userId>"),
              std::string::npos)
        << requests[2].body;
}

// One proxy serves every case here, and each SetAnswer replaces the answer to the next call. A
// SOAP fault, even with status 500, becomes ERemotableException, with its class name taken from
// the detail element's name. Other failures become ESOAPHTTPException of kind Status, or
// ESOAPConvertError when the body is not readable.
TEST_F(SoapCall, FaultsAndHttpErrors) {
    TFakeAcsServer server(TFakeAcsServer::Scheme::Http);
    auto service = GetNetworkServiceProxy(false, endpoint(server, "http"));
    server.SetAnswer("GetAllNets",
                     {500,
                      TFakeAcsServer::FaultEnvelope(
                          "s:Client", "No such net",
                          "<DataNotFoundException xmlns=\"http://schemas.datacontract.org/2004/07/Brallex.Kelvora."
                          "DAL.Entities.Exceptions\"/>"),
                      0});
    try {
        service->GetAllNets();
        ADD_FAILURE() << "no fault";
    } catch (const ERemotableException& e) {
        EXPECT_EQ(e.ClassName(), QStringLiteral("DataNotFoundException"));
        EXPECT_EQ(e.FaultString(), QStringLiteral("No such net"));
    }

    struct Row {
        int status;
        std::string body;
        int expectedStatus;  // 0: an unreadable answer
    };
    // A 500 or 404 without an envelope keeps its status code. A 200 whose body is not SOAP, or
    // whose Boolean field holds "maybe", is an unreadable answer. Such a row passes either as
    // ESOAPConvertError or as a Status error with code 0.
    const Row rows[] = {
        {500, "<html>Internal error</html>", 500},
        {404, "", 404},
        {200, "<html>not SOAP</html>", 0},
        {200, "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><GetAllNetsResponse>"
              "<GetAllNetsResult><LNetInfo><IsAttached>maybe</IsAttached></LNetInfo></GetAllNetsResult>"
              "</GetAllNetsResponse></s:Body></s:Envelope>",
         0},
    };
    for (const Row& r : rows) {
        server.SetAnswer("GetAllNets", {r.status, r.body, 0});
        try {
            service->GetAllNets();
            ADD_FAILURE() << "no error for " << r.body;
        } catch (const ESOAPHTTPException& e) {
            EXPECT_EQ(e.ErrorKind(), ESOAPHTTPException::Status);
            EXPECT_EQ(e.StatusCode(), r.expectedStatus) << r.body;
        } catch (const ESOAPConvertError&) {
            EXPECT_EQ(r.expectedStatus, 0) << r.body;
        }
    }
}

TEST_F(SoapCall, NoConnectionAndTimeOuts) {
    // The server is destroyed as its scope ends, so its port is known but nothing listens there
    // any more, and connecting is refused (kind Connect).
    int refusedPort = 0;
    {
        TFakeAcsServer closed(TFakeAcsServer::Scheme::Http);
        refusedPort = closed.Port();
    }
    auto refused = GetNetworkServiceProxy(
        false, QStringLiteral("http://127.0.0.1:%1%2").arg(refusedPort).arg(QLatin1String(kServicePath)));
    try {
        refused->GetAllNets();
        ADD_FAILURE() << "connected to a closed port";
    } catch (const ESOAPHTTPException& e) {
        EXPECT_EQ(e.ErrorKind(), ESOAPHTTPException::Connect);
    }

    // The answer far later than the receive time-out, the call's deadline
    // (connect and receive time-outs) far later too: only the receive
    // time-out ends the call.
    TFakeAcsServer slow(TFakeAcsServer::Scheme::Https);
    // The server holds this answer for 60 s. The receive time-out is 300 ms, and the call's
    // deadline, 30000 + 300 ms, is far later, so the receive time-out is the only limit that can
    // end the call first.
    AcsSoapAnswer late = netsAnswer(1);
    late.delayMs = 60000;
    slow.SetAnswer("GetAllNets", late);
    auto rio = std::make_shared<THTTPRIO>();
    rio->HTTPWebNode().ConnectTimeout = 30000;
    rio->HTTPWebNode().ReceiveTimeout = 300;
    auto service = GetNetworkServiceProxy(false, endpoint(slow), rio);
    QElapsedTimer clock;
    clock.start();
    try {
        service->GetAllNets();
        ADD_FAILURE() << "answer despite the receive time-out";
    } catch (const ESOAPHTTPException& e) {
        EXPECT_EQ(e.ErrorKind(), ESOAPHTTPException::Timeout) << e.what();
        EXPECT_TRUE(SaysReadTimeOut(e)) << e.what();
    }
    // The only timing bound is the 300 ms receive time-out plus slack. The time-out's cause is
    // checked through the message above.
    EXPECT_LT(clock.elapsed(), 300 + kSlackMs);
}

TEST_F(SoapCall, ConnectTimeOutOnAListenerThatAcceptsNothing) {
    // A listener with a full accept queue: the kernel drops further connection attempts.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // sin_port is zero from the value-initialised struct, so the kernel picks a free port, and
    // getsockname below reads it back.
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // A backlog of 0 gives the smallest accept queue, and nothing ever calls accept on this
    // listener.
    ASSERT_EQ(::listen(listener, 0), 0);
    socklen_t len = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    std::vector<int> fillers;
    // Two non-blocking connects fill the queue without waiting for their handshakes. The 100 ms
    // sleep gives them time to land before the client's attempt.
    for (int i = 0; i < 2; ++i) {
        const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        fillers.push_back(c);
    }
    ::usleep(100 * 1000);

    // The call's deadline far later: only the connect time-out ends it.
    auto rio = std::make_shared<THTTPRIO>();
    // A 300 ms connect time-out against a 60 s receive time-out: if the call ran until the
    // deadline, the time would far exceed 300 + kSlackMs, so the bound below also rules out the
    // deadline.
    rio->HTTPWebNode().ConnectTimeout = 300;
    rio->HTTPWebNode().ReceiveTimeout = 60000;
    auto service = GetNetworkServiceProxy(
        false, QStringLiteral("http://127.0.0.1:%1/s").arg(ntohs(addr.sin_port)), rio);
    QElapsedTimer clock;
    clock.start();
    try {
        service->GetAllNets();
        ADD_FAILURE() << "connected";
    } catch (const ESOAPHTTPException& e) {
        EXPECT_EQ(e.ErrorKind(), ESOAPHTTPException::Timeout) << e.what();
        EXPECT_TRUE(SaysConnectTimeOut(e)) << e.what();
    }
    EXPECT_LT(clock.elapsed(), 300 + kSlackMs);
    // The fillers and the listener are closed only after the call, since closing them earlier
    // would let the client connect.
    for (int c : fillers)
        ::close(c);
    ::close(listener);
}

// The description has two services with the same port name. The first, named Other, points to a
// wrong address. The client must choose by service name as well as port name, or it would call the
// wrong address and the answer count would fail. The fake server then sees a GET for the
// description and after it the POST to the address taken from it.
TEST_F(SoapCall, TheEndpointFromTheServiceDescription) {
    TFakeAcsServer server(TFakeAcsServer::Scheme::Http);
    server.SetAnswer("GetAllNets", netsAnswer(1));
    server.SetDescription(
        "<wsdl:definitions xmlns:wsdl=\"http://schemas.xmlsoap.org/wsdl/\" "
        "xmlns:soap=\"http://schemas.xmlsoap.org/wsdl/soap/\"><wsdl:service name=\"Other\"><wsdl:port "
        "name=\"BasicHttpBinding_ILNetworkService\"><soap:address location=\"http://127.0.0.1:1/wrong\"/></wsdl:port>"
        "</wsdl:service><wsdl:service name=\"LNetworkService\"><wsdl:port name=\"BasicHttpBinding_ILNetworkService\">"
        "<soap:address location=\"" +
        endpoint(server, "http").toStdString() + "\"/></wsdl:port></wsdl:service></wsdl:definitions>");
    auto service = GetNetworkServiceProxy(true, endpoint(server, "http") + QStringLiteral("?Wsdl"));
    EXPECT_EQ(service->GetAllNets().size(), 1u);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, std::string(kServicePath) + "?Wsdl");
    EXPECT_EQ(requests[1].path, kServicePath);
}

// The origin answers with the status and Location of each case. Each case uses a fresh proxy
// carrying a security header with the password "s3cret". Cross-scheme and cross-host targets end
// in a Redirect error. Same-host targets get the same POST again with its SOAPAction and the
// password, whether the status is 301 or 303. followed counts only the followed cases, so the
// target's request count grows by one each time one of them runs.
TEST_F(SoapCall, RedirectsAreFollowedOnlyOnTheSameHostAndNeverOffHttps) {
    TFakeAcsServer plain(TFakeAcsServer::Scheme::Http);  // must never see the password
    plain.SetAnswer("GetAllNets", netsAnswer(1));
    TFakeAcsServer target;  // the same host, another port
    target.SetAnswer("GetAllNets", netsAnswer(1));
    const std::string targetUrl = endpoint(target).toStdString();
    TFakeAcsServer origin;

    struct Case {
        const char* what;
        int status;
        std::string location;
        bool followed;
    };
    const Case cases[] = {
        {"307 from https to http", 307, endpoint(plain, "http").toStdString(), false},
        {"302 from https to http", 302, endpoint(plain, "http").toStdString(), false},
        {"to another host", 308, "https://localhost:" + std::to_string(target.Port()) + kServicePath, false},
        {"303 keeps the POST", 303, targetUrl, true},
        {"301 on the same host", 301, targetUrl, true},
    };
    int followed = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The fourth field gives the Location of the redirect, and the body stays empty.
        origin.SetAnswer("GetAllNets", {c.status, "", 0, c.location});
        auto service = GetNetworkServiceProxy(false, endpoint(origin));
        service->RIO().SOAPHeaders().Send(wsse::NewSecurityHeader(QStringLiteral("op"), QStringLiteral("s3cret")));
        try {
            EXPECT_EQ(service->GetAllNets().size(), 1u);
            EXPECT_TRUE(c.followed);
        } catch (const ESOAPHTTPException& e) {
            EXPECT_FALSE(c.followed) << e.what();
            EXPECT_EQ(e.ErrorKind(), ESOAPHTTPException::Redirect) << e.what();
        }
        if (!c.followed)
            continue;
        const auto requests = target.Requests();
        ASSERT_EQ(requests.size(), size_t(++followed));
        EXPECT_EQ(requests.back().method, "POST");
        EXPECT_EQ(requests.back().soapAction, std::string(kServiceNs) + "/ILDataService/GetAllNets");
        EXPECT_NE(requests.back().body.find("s3cret"), std::string::npos);
    }
    // No case, followed or not, may reach the plain HTTP server, since the password would then
    // travel unencrypted.
    EXPECT_TRUE(plain.Requests().empty());

    // A server that redirects to itself: the call ends after a bounded number of hops.
    origin.SetAnswer("GetAllNets", {302, "", 0, endpoint(origin).toStdString()});
    const size_t before = origin.Requests().size();
    // A server that redirects to itself sees the first request plus one request per followed hop,
    // so kMaxRedirects + 1 requests before the call throws.
    EXPECT_THROW(GetNetworkServiceProxy(false, endpoint(origin))->GetAllNets(), ESOAPHTTPException);
    EXPECT_EQ(origin.Requests().size() - before, size_t(THTTPReqResp::kMaxRedirects) + 1);
}

// Run over both schemes, since HTTP and HTTPS are read separately. At about 20 bytes a line, 2500
// padding lines come to about 50 000 bytes, under 64 KiB, and are accepted. 4000 lines come to
// about 80 000 bytes and must fail as TooLarge, with a message naming the header block.
TEST_F(SoapCall, AHeaderBlockOver64KiBIsRefusedOverHttpAndHttps) {
    for (const auto scheme : {TFakeAcsServer::Scheme::Http, TFakeAcsServer::Scheme::Https}) {
        TFakeAcsServer server(scheme);
        const char* name = scheme == TFakeAcsServer::Scheme::Http ? "http" : "https";
        SCOPED_TRACE(name);
        for (const auto& [lines, refused] : {std::pair{2500, false}, std::pair{4000, true}}) {
            AcsSoapAnswer answer = netsAnswer(1);
            answer.paddingHeaders = lines;  // about 20 bytes each
            server.SetAnswer("GetAllNets", answer);
            auto service = GetNetworkServiceProxy(false, endpoint(server, name));
            try {
                EXPECT_EQ(service->GetAllNets().size(), 1u);
                EXPECT_FALSE(refused);
            } catch (const ESOAPHTTPException& e) {
                EXPECT_TRUE(refused) << e.what();
                EXPECT_EQ(e.ErrorKind(), ESOAPHTTPException::TooLarge) << e.what();
                EXPECT_TRUE(e.Message().contains(QStringLiteral("header block"))) << e.what();
            }
        }
    }
}

// Each redirect points to a relative path, /hop1, /hop2 and so on, so the client resolves it
// against the peer. With 10 redirects, the start request and ten hops make 11 requests, and the
// last one gets the envelope. With 11 redirects the peer still serves 11 requests, but the
// redirect to /hop11 is refused. This is why served is 11 and paths[10] is /hop10 in both runs.
TEST_F(SoapCall, TenRedirectsAreFollowedAndAnEleventhIsRefused) {
    const std::string envelope = TFakeAcsServer::ResultEnvelope(kServiceNs, "GetAllNets", netsResult(1));
    for (const int redirects : {10, 11}) {
        SCOPED_TRACE(redirects);
        // The handler and the test both read served, so it is atomic. paths is sized 12 and
        // guarded by the bound check, so an extra request cannot write past its end.
        std::atomic<int> served{0};
        std::vector<std::string> paths(12);
        TRawTcpPeer peer([&](zv::test::TRawConnection& c) {
            const std::string request = c.ReadHttpRequest();
            const int n = served++;
            if (n < int(paths.size()))
                paths[n] = request.substr(0, request.find("\r\n"));
            if (n < redirects)
                c.Send("HTTP/1.1 307 Temporary Redirect\r\nLocation: /hop" + std::to_string(n + 1) +
                       "\r\nContent-Length: 0\r\n\r\n");
            else
                c.Send("HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: " +
                       std::to_string(envelope.size()) + "\r\n\r\n" + envelope);
        });
        auto service = GetNetworkServiceProxy(false, QStringLiteral("http://127.0.0.1:%1/start").arg(peer.Port()));
        if (redirects <= THTTPReqResp::kMaxRedirects) {
            EXPECT_EQ(service->GetAllNets().size(), 1u);
        } else {
            try {
                service->GetAllNets();
                ADD_FAILURE() << "the last redirect was followed";
            } catch (const ESOAPHTTPException& e) {
                EXPECT_EQ(e.ErrorKind(), ESOAPHTTPException::Redirect) << e.what();
            }
        }
        EXPECT_EQ(served, 11);
        EXPECT_EQ(paths[0], "POST /start HTTP/1.1");
        EXPECT_EQ(paths[10], "POST /hop10 HTTP/1.1");
    }
}

// Every hop of a redirect chain answers late: the chain runs out of time on
// a later hop, and the time-out gives the time the whole call took.
TEST_F(SoapCall, ARedirectChainThatRunsOutOfTimeGivesTheTimeItTook) {
    // Each hop takes about 300 ms, well within the 1500 ms receive time-out, so only the whole
    // call's 2000 ms deadline can end the chain, after several hops. The "within N ms" the error
    // reports must be at least that bound and at most the time measured, which shows it gives the
    // time the call took, not the time of one hop. Three or more accepted connections show it
    // ended on a later hop.
    constexpr int kBoundMs = 500 + 1500;  // connect and receive time-outs
    // Each hop well within the receive time-out.
    TRawTcpPeer peer([](zv::test::TRawConnection& c) {
        c.ReadHttpRequest();
        if (c.Pause(std::chrono::milliseconds(300)))
            c.Send("HTTP/1.1 307 Temporary Redirect\r\nLocation: /next\r\nContent-Length: 0\r\n\r\n");
    });
    auto rio = std::make_shared<THTTPRIO>();
    rio->HTTPWebNode().ConnectTimeout = 500;
    rio->HTTPWebNode().ReceiveTimeout = 1500;
    auto service = GetNetworkServiceProxy(false, QStringLiteral("http://127.0.0.1:%1/start").arg(peer.Port()), rio);
    QElapsedTimer clock;
    clock.start();
    try {
        service->GetAllNets();
        ADD_FAILURE() << "an answer";
    } catch (const ESOAPHTTPException& e) {
        EXPECT_EQ(e.ErrorKind(), ESOAPHTTPException::Timeout) << e.what();
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("within (\\d+) ms")).match(e.Message());
        ASSERT_TRUE(m.hasMatch()) << e.what();
        EXPECT_GE(m.captured(1).toInt(), kBoundMs) << e.what();
        EXPECT_LE(m.captured(1).toLongLong(), clock.elapsed()) << e.what();
    }
    EXPECT_GE(peer.Accepted(), 3);
}

// An answer that arrives before the end of the call's time and takes far
// longer to read than is left (about ten seconds here without a deadline): the
// reading ends with the call, not after it.
TEST_F(SoapCall, ReadingTheAnswerCountsWithinTheCallsTime) {
    // The deadline is 500 + 2500 = 3000 ms. The answer starts at about 1500 ms, and one LNetInfo
    // carries about 60 MB of "<a:J/>" elements, roughly ten million of them. Reading them takes
    // far longer than the 1500 ms left, so the call must stop at the deadline, with the transfer
    // or the reading ending it.
    constexpr int kBoundMs = 500 + 2500;  // connect and receive time-outs
    std::string members;
    while (members.size() < 60'000'000)
        members += "<a:J/>";
    std::string result = netsResult(0);
    result.insert(result.find("</GetAllNetsResult>"), "<a:LNetInfo>" + members + "</a:LNetInfo>");
    const std::string envelope = TFakeAcsServer::ResultEnvelope(kServiceNs, "GetAllNets", result);
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: " +
                               std::to_string(envelope.size()) + "\r\n\r\n" + envelope;
    TRawTcpPeer peer([&answer](zv::test::TRawConnection& c) {
        c.ReadHttpRequest();
        // A second before the receive time-out.
        if (c.Pause(std::chrono::milliseconds(1500)))
            c.Send(answer);
    });
    auto rio = std::make_shared<THTTPRIO>();
    rio->HTTPWebNode().ConnectTimeout = 500;
    rio->HTTPWebNode().ReceiveTimeout = 2500;
    auto service =
        GetNetworkServiceProxy(false, QStringLiteral("http://127.0.0.1:%1%2").arg(peer.Port()).arg(kServicePath), rio);
    QElapsedTimer clock;
    clock.start();
    try {
        service->GetAllNets();
        ADD_FAILURE() << "read after " << clock.elapsed() << " ms";
    } catch (const ESOAPHTTPException& e) {
        // Whether the transfer or the reading met the deadline.
        EXPECT_EQ(e.ErrorKind(), ESOAPHTTPException::Timeout) << e.what();
        EXPECT_TRUE(SaysTheCallsDeadline(e)) << e.what();
    }
    EXPECT_LT(clock.elapsed(), kBoundMs + kSlackMs);
}

// The address sanitizer keeps freed blocks in its quarantine (256 MiB by
// default) rather than giving them back, so every step of a growing buffer
// stays resident there.
#ifdef __SANITIZE_ADDRESS__
constexpr long long kQuarantine = 256ll << 20;
#else
// Without the address sanitizer, freed blocks go back and no extra memory is allowed for them in
// the bounds below.
constexpr long long kQuarantine = 0;
#endif

// Each case gives the peer some endless or trickled behaviour and checks four things: the error
// kind, the time the call took, the growth of peak memory, and how much the peer managed to send.
// Trickled cases use a 400 ms receive time-out, and one byte every 100 ms keeps that from ever
// firing. Only the deadline of 500 + 400 = 900 ms can stop them, hence at least 800 ms and below
// 900 ms plus slack. Endless cases use 20 s, and a size cap or a framing error must stop them
// first.
TEST_F(SoapCall, EveryCallEndsWithinItsDeadlineAndSizeCap) {
    const std::string envelope = TFakeAcsServer::ResultEnvelope(kServiceNs, "GetAllNets", netsResult(1));
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: " +
                               std::to_string(envelope.size()) + "\r\n\r\n" + envelope;
    const auto gap = std::chrono::milliseconds(100);
    struct Case {
        const char* what;
        const char* scheme;
        TRawTcpPeer::Handler peer;
        int receiveTimeoutMs;
        ESOAPHTTPException::Kind kind;
        int minMs;  // the deadline, not an earlier error, ended the call
        int maxMs;
        // The cap and half as much again: a body that grows by doubling past
        // the cap would reserve twice the cap.
        long long maxMemoryGrowth = THTTPReqResp::kDefaultMaxAnswer * 3 / 2;
    };
    // A TLS server whose first handshake record never ends.
    const TRawTcpPeer::Handler tlsTrickle = [gap](zv::test::TRawConnection& c) {
        // The body length comes from bytes 3 and 4 of the record header, high byte first: for
        // example 0x01 and 0x00 give 256. The client's hello is read in full before the peer
        // answers with a record header and then one byte per gap.
        const std::string header = c.Read(5);  // the client's hello: a record header and its body
        if (header.size() < 5 || c.Read(size_t(quint8(header[3])) << 8 | quint8(header[4])).empty())
            return;
        if (c.Send(std::string("\x16\x03\x03\x40\x00", 5)))
            while (c.Pause(gap) && c.Send("\x02")) {
            }
    };
    // answer.size() - envelope.size() is the length of the status line and headers, the point
    // where the envelope starts in the body case.
    const Case cases[] = {
        {"a TLS handshake trickled byte by byte", "https", tlsTrickle, 400, ESOAPHTTPException::Timeout, 800,
         900 + kSlackMs},
        {"a status line trickled byte by byte", "http", TRawTcpPeer::Trickle(answer, gap), 400,
         ESOAPHTTPException::Timeout, 800, 900 + kSlackMs},
        {"a body trickled byte by byte", "http", TRawTcpPeer::Trickle(answer, gap, answer.size() - envelope.size()), 400,
         ESOAPHTTPException::Timeout, 800, 900 + kSlackMs},
        // Without a length the body ends where the connection does; the
        // deadline ending it leaves no answer, not a status 200.
        {"a body without a length trickled byte by byte", "http",
         TRawTcpPeer::Trickle("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n\r\n" + envelope, gap, 60), 400,
         ESOAPHTTPException::Timeout, 800, 900 + kSlackMs},
        {"chunk framing without end", "http",
         TRawTcpPeer::Endless("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "0"), 20000,
         ESOAPHTTPException::Transfer, 0, 5000, 16 << 20},
        {"an answer without end", "http", TRawTcpPeer::Endless("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n\r\n"), 20000,
         ESOAPHTTPException::TooLarge, 0, 20000},
        {"an answer declared at 200 MiB", "http", TRawTcpPeer::Endless("HTTP/1.1 200 OK\r\nContent-Length: 209715200\r\n\r\n"),
         20000, ESOAPHTTPException::TooLarge, 0, 20000},
        // Stopped at the header block's cap, long before the deadline.
        {"header lines without end", "http", TRawTcpPeer::Endless("HTTP/1.1 200 OK\r\n", "X-A: b\r\n"), 20000,
         ESOAPHTTPException::TooLarge, 0, 5000, 16 << 20},
        {"a header line without end", "http", TRawTcpPeer::Endless("HTTP/1.1 200 OK\r\nX-A: "), 20000,
         ESOAPHTTPException::TooLarge, 0, 5000, 16 << 20},
    };
    // Each case gets a fresh peer and a fresh THTTPRIO, so the time-outs set here apply only to
    // that case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TRawTcpPeer peer(c.peer);
        auto rio = std::make_shared<THTTPRIO>();
        rio->HTTPWebNode().ConnectTimeout = 500;
        rio->HTTPWebNode().ReceiveTimeout = c.receiveTimeoutMs;
        auto service = GetNetworkServiceProxy(
            false, QStringLiteral("%1://127.0.0.1:%2%3").arg(c.scheme).arg(peer.Port()).arg(kServicePath), rio);
        // Peak RSS only rises, so the growth measured is how far this case pushed the process's
        // high mark, beyond what earlier cases had already reached.
        const long long peakBefore = zv::test::PeakRssBytes();
        QElapsedTimer clock;
        clock.start();
        try {
            service->GetAllNets();
            ADD_FAILURE() << "an answer";
        } catch (const ESOAPHTTPException& e) {
            EXPECT_EQ(e.ErrorKind(), c.kind) << e.what();
            if (c.kind == ESOAPHTTPException::Timeout) {
                EXPECT_TRUE(SaysTheCallsDeadline(e)) << e.what();
            }
        }
        EXPECT_GE(clock.elapsed(), c.minMs);
        EXPECT_LT(clock.elapsed(), c.maxMs);
        // Under the address sanitizer, each freed step of a growing buffer stays resident in
        // quarantine, so the allowance adds kQuarantine to the case's own bound.
        EXPECT_LT(zv::test::PeakRssBytes() - peakBefore, c.maxMemoryGrowth + kQuarantine);
        // What the peer got into the socket before the client stopped reading.
        EXPECT_LT(peer.BytesSent(), THTTPReqResp::kDefaultMaxAnswer + 16 * 1024 * 1024);
    }
}

}  // namespace
