// The terminal stand-in itself: posts from its own address, photos over real FTP,
// recovering from faults, and the standalone program.
#include "SimFtpServer.h"
#include "TerminalSim.h"
#include "ZvFaceDriver.h"
#include "ZvFaceDriverHttpServer.h"

#include <QBuffer>
#include <QImage>
#include <QProcess>

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

using namespace zv;
using namespace zv::sim;

namespace {

// One callback post as the receiver saw it: its path, the sender's address and its body.
struct Received {
    std::string path;
    std::string remoteAddr;
    std::string body;
};

// The PC's side of the callbacks: a plain HTTP server that keeps what arrives.
class CallbackReceiver {
public:
    CallbackReceiver() {
        server_.Post(".*", [this](const httplib::Request& r, httplib::Response& res) {
            {
                std::lock_guard lock(mutex_);
                posts_.push_back({r.path, r.remote_addr, r.body});
            }
            res.set_content(R"({"result":1,"success":true})", "application/json");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // stop() must come first, or listen_after_bind never returns and join blocks.
    ~CallbackReceiver() {
        server_.stop();
        thread_.join();
    }
    quint16 Port() const { return static_cast<quint16>(port_); }
    // Returns a copy taken under the lock, so the caller can read it while posts still arrive.
    std::vector<Received> Posts() {
        std::lock_guard lock(mutex_);
        return posts_;
    }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<Received> posts_;
};

TEST(TerminalSim, PostsHeartbeatsAndRecognitionsFromItsOwnAddress) {
    CallbackReceiver pc;
    SimOptions opt;
    opt.ip = "127.0.0.3";
    TerminalSim sim(opt);
    ASSERT_TRUE(sim.Start());
    sim.AddPerson("42", "Петров П.", "305");
    TZvFaceDriver client(3000);
    client.SetDrviverIp(QString::fromStdString(sim.Address()));

    // Before SetIdentifyCallBack and SetDeviceHeartBeat there is no address to post to.
    EXPECT_FALSE(sim.PostHeartbeat()) << "nothing registered yet";
    ASSERT_TRUE(client.SetIdentifyCallBack("127.0.0.1", false, pc.Port()));
    ASSERT_TRUE(client.SetDeviceHeartBeat("127.0.0.1", pc.Port()));
    EXPECT_EQ(sim.Callbacks().heartbeatInterval, 60);

    ASSERT_TRUE(sim.PostHeartbeat());
    ASSERT_TRUE(sim.PostRecognition("42", "37.9", 2));
    const auto posts = pc.Posts();
    // Posts are sent in call order, so index 0 is the heartbeat and index 1 the recognition.
    ASSERT_EQ(posts.size(), 2u);

    EXPECT_EQ(posts[0].path, "/DeviceHeartBeat");
    EXPECT_EQ(posts[0].remoteAddr, "127.0.0.3");
    TheartBeatCallback beat;
    beat.SetAsJson(QString::fromStdString(posts[0].body));
    EXPECT_EQ(beat.Ip, "127.0.0.3");
    // Counts the single person added above.
    EXPECT_EQ(beat.PersonCount, "1");
    EXPECT_EQ(beat.DeviceKey, "84E0F42A6B1C2D3E");

    EXPECT_EQ(posts[1].path, "/IdentifyCallBack");
    EXPECT_EQ(posts[1].remoteAddr, "127.0.0.3");
    TIdentifyCallBack rec;
    rec.SetAsJson(QString::fromStdString(posts[1].body));
    EXPECT_EQ(rec.PersonId, "42");
    EXPECT_EQ(rec.Name, "Петров П.");
    EXPECT_EQ(rec.IdcardNum, "305");
    EXPECT_EQ(rec.Temperature, "37.9");
    EXPECT_EQ(rec.TemperatureState, 2);
    // The same IdentifyRecords path is later fetched over FTP in another test.
    EXPECT_TRUE(rec.Path.contains("/IdentifyRecords/"));
    EXPECT_EQ(sim.RecordCount(), 1u);
}

// The application's own callback server gets each post with the terminal's address.
TEST(TerminalSim, CallbackServerSeesTheTerminalsAddress) {
    // The application's own server, with no test receiver in between.
    TZvFaceDriverHttpServer pc(0, QStringLiteral("127.0.0.1"));
    ASSERT_TRUE(pc.Active()) << pc.ListenError().toStdString();
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::pair<TFdCallBackType, QString>> events;
    QString recognition;
    // Runs on the server's thread; each event is recorded under m and wakes the waiting test.
    pc.SetOnCallBack([&](TFdCallBackType kind, const QString& ip, const TFdCallBackData& data, const QStringList&) {
        std::lock_guard lock(m);
        events.emplace_back(kind, ip);
        if (kind == TFdCallBackType::IdentifyCallBack)
            recognition = QString::fromUtf8(data.Utf8());
        cv.notify_all();
    });
    SimOptions opt;
    opt.ip = "127.0.0.6";
    TerminalSim sim(opt);
    ASSERT_TRUE(sim.Start());
    TZvFaceDriver client(3000);
    client.SetDrviverIp(QString::fromStdString(sim.Address()));
    ASSERT_TRUE(client.SetIdentifyCallBack("127.0.0.1", false, pc.Port()));
    ASSERT_TRUE(client.SetDeviceHeartBeat("127.0.0.1", pc.Port()));
    ASSERT_TRUE(sim.PostRecognition("9", "36.7", 1));
    ASSERT_TRUE(sim.PostHeartbeat());

    std::unique_lock lock(m);
    // Waits up to 10 s for both events. Their order is not checked, only that each carries the
    // terminal's address.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return events.size() == 2; }));
    for (const auto& [kind, ip] : events)
        EXPECT_EQ(ip, "127.0.0.6");
    TIdentifyCallBack rec;
    rec.SetAsJson(recognition);
    EXPECT_EQ(rec.Temperature, "36.7");
    EXPECT_EQ(rec.TemperatureState, 1);
}

// The libcurl write callback. Returning size*n tells curl every byte was kept; a smaller count
// would abort the transfer.
size_t appendBytes(char* data, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

// NOSIGNAL keeps curl from using signals for its timeouts in this multithreaded test, and the 10 s
// timeout bounds each transfer. Credentials go through USERNAME and PASSWORD rather than the URL,
// so "&" needs no escaping.
CURLcode FtpGet(const std::string& url, const std::string& user, const std::string& pass, std::string& bytes) {
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_USERNAME, user.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, pass.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendBytes);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &bytes);
    const CURLcode rc = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    return rc;
}

TEST(TerminalSim, ServesRecognitionPhotosOverFtpToAdminWithTheApiPassword) {
    SimOptions opt;
    opt.ip = "127.0.0.4";
    opt.ftp = true;
    // The FTP login reuses the API password.
    opt.pass = "ftp&pass";
    TerminalSim sim(opt);
    ASSERT_TRUE(sim.Start()) << "python3-pyftpdlib installed?";
    ASSERT_GT(sim.FtpPort(), 0);
    std::string devicePath;
    sim.PostRecognition("42", "36.6", 1, &devicePath);  // no address registered: stored, not posted
    // Everything from "IdentifyRecords/" on is used as the path relative to the FTP root.
    const size_t at = devicePath.find("IdentifyRecords/");
    ASSERT_NE(at, std::string::npos);
    const std::string url = "ftp://127.0.0.4:" + std::to_string(sim.FtpPort()) + "/" + devicePath.substr(at);

    std::string bytes;
    ASSERT_EQ(FtpGet(url, "admin", "ftp&pass", bytes), CURLE_OK);
    EXPECT_FALSE(QImage::fromData(QByteArray::fromStdString(bytes), "JPEG").isNull());

    std::string refused;
    // The same file with the wrong password must be refused at login.
    EXPECT_EQ(FtpGet(url, "admin", "wrong", refused), CURLE_LOGIN_DENIED);
}

// While refusing, the client reports code "-1". Afterwards the same port answers again, and only
// the answered request is counted.
TEST(TerminalSim, RefusesWhileToldAndThenAnswersOnTheSamePort) {
    TerminalSim sim;
    ASSERT_TRUE(sim.Start());
    const int port = sim.Port();
    TZvFaceDriver client(3000);
    client.SetDrviverIp(QString::fromStdString(sim.Address()));
    QString code;
    client.SetOnError([&](const QString&, const QString& c, const QString&) { code = c; });

    sim.SetFault(SimFault::Refuse);
    EXPECT_FALSE(client.RestartDevice());
    EXPECT_EQ(code, "-1");
    sim.SetFault(SimFault::None);
    EXPECT_EQ(sim.Port(), port);
    EXPECT_TRUE(client.RestartDevice());
    EXPECT_EQ(sim.RequestCount(), 1u);
}

// The client's timeout is 60 s. Stop must release the pending call, or join would wait out that
// timeout; the call then reports failure.
TEST(TerminalSim, StopReleasesARequestThatIsNeverAnswered) {
    TerminalSim sim;
    ASSERT_TRUE(sim.Start());
    sim.SetFault(SimFault::NeverAnswer);
    TZvFaceDriver client(60000);
    client.SetDrviverIp(QString::fromStdString(sim.Address()));
    bool result = true;
    std::thread caller([&] { result = client.RestartDevice(); });
    // Stop is called only once the request has reached the terminal, so it is really pending.
    while (sim.RequestCount() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    sim.Stop();
    caller.join();
    EXPECT_FALSE(result);
}

// ---- strict as a terminal: what it refuses ----

// The password has a blank and a plus: only form decoding where "+" is a blank
// and "%2B" a plus gives it back.
const char* const kPassword = "p w+";
// Decoding "p+w%2B" as a form, "+" becomes a blank and "%2B" a plus, which gives "p w+".
const std::string kPass = "pass=p+w%2B";

// One raw request with the expected HTTP status and JSON code. contentType applies only when there
// is a body.
struct RawCase {
    const char* name;
    const char* method;
    std::string target;
    std::string body;
    int status;
    const char* code;  // nullptr: the terminal's HTML error page, not its JSON
    const char* contentType = "application/x-www-form-urlencoded";
};

// Lets gtest print a case by its name.
void PrintTo(const RawCase& c, std::ostream* os) { *os << c.name; }

// Every case where pass is not read gives LAN_EXP-1002: a GET body, a POST or PUT query, a
// non-form body, or pass not first. "p+w+" decodes to "p w " and is the wrong password. Bad
// escapes, raw blanks and invalid UTF-8 get the HTML 400 page. A timestamp must be bare digits,
// imgBase64 "-1" removes the logo, and unpadded Base64 is refused.
const RawCase kRawCases[] = {
    {"GetTakesTheQuery", "GET", "/device/information?" + kPass, "", 200, "LAN_SUS-0"},
    {"GetIgnoresABody", "GET", "/device/information", kPass, 200, "LAN_EXP-1002"},
    {"PostTakesTheForm", "POST", "/restartDevice", kPass, 200, "LAN_SUS-0"},
    {"PostIgnoresTheQuery", "POST", "/restartDevice?" + kPass, "", 200, "LAN_EXP-1002"},
    {"PutIgnoresTheQuery", "PUT", "/device/screenSaverTime?" + kPass + "&time=5", "", 200, "LAN_EXP-1002"},
    {"PostBodyThatIsNoForm", "POST", "/restartDevice", kPass, 200, "LAN_EXP-1002", "text/plain"},
    {"PassNotFirst", "POST", "/person/delete", "id=-1&" + kPass, 200, "LAN_EXP-1002"},
    {"PlusIsNotAPlus", "POST", "/restartDevice", "pass=p+w+", 200, "LAN_EXP-1001"},
    {"WrongMethod", "POST", "/device/information", kPass, 200, "LAN_EXP-1006"},
    {"BrokenEscape", "POST", "/restartDevice", kPass + "&x=%4", 400, nullptr},
    {"EscapeNotHex", "POST", "/restartDevice", kPass + "&x=%G1", 400, nullptr},
    {"RawBlank", "POST", "/restartDevice", kPass + "&x=a b", 400, nullptr},
    {"NotUtf8", "POST", "/restartDevice", kPass + "&x=%C0%FF", 400, nullptr},
    {"UnknownPath", "GET", "/no/such/path?" + kPass, "", 404, nullptr},
    {"Timestamp", "POST", "/setTime", kPass + "&timestamp=1650000000000", 200, "LAN_SUS-0"},
    {"TimestampWithALetter", "POST", "/setTime", kPass + "&timestamp=165000000000O", 200, "LAN_EXP-2004"},
    {"TimestampSigned", "POST", "/setTime", kPass + "&timestamp=-1650000000000", 200, "LAN_EXP-2004"},
    {"TimestampWithABlank", "POST", "/setTime", kPass + "&timestamp=+1650000000000", 200, "LAN_EXP-2004"},
    {"TimestampEmpty", "POST", "/setTime", kPass + "&timestamp=", 200, "LAN_EXP-2210"},
    {"LogoRemoved", "POST", "/changeLogo", kPass + "&imgBase64=-1", 200, "LAN_SUS-0"},
    {"LogoWithABlank", "POST", "/changeLogo", kPass + "&imgBase64=QU%20JD", 200, "LAN_EXP-4010"},
    {"ScreenImageUnpadded", "POST", "/device/setScreenImg", kPass + "&imgBase64=QUI", 200, "LAN_EXP-4010"},
    {"ComparisonUnpadded", "POST", "/photoComparison", kPass + "&img1=QUJD&img2=QUI", 200, "LAN_EXP-4010"},
};

class RawRequest : public ::testing::TestWithParam<RawCase> {};

TEST_P(RawRequest, IsAnsweredAsATerminalWould) {
    const RawCase& c = GetParam();
    TerminalSim sim;
    ASSERT_TRUE(sim.Start());
    sim.SetPassword(kPassword);
    httplib::Client raw("127.0.0.1", sim.Port());
    raw.set_url_encode(false);  // the targets are encoded already
    httplib::Request req;
    req.method = c.method;
    req.path = c.target;
    req.body = c.body;
    // Content-Type is sent only with a body, as GET cases have none.
    if (!c.body.empty())
        req.set_header("Content-Type", c.contentType);
    const auto res = raw.send(req);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    if (!c.code) {
        // rfind(x, 0) == 0 means the text starts with x.
        EXPECT_EQ(res->get_header_value("Content-Type").rfind("text/html", 0), 0u);
        EXPECT_EQ(res->body.rfind("<!DOCTYPE html>", 0), 0u) << res->body;
        if (c.status == 404)
            EXPECT_NE(res->body.find("The resource [/no/such/path] does not exist"), std::string::npos);
        return;
    }
    const auto answer = SimJson::parse(res->body, nullptr, false);
    ASSERT_TRUE(answer.is_object()) << res->body;
    EXPECT_EQ(answer.value("code", ""), c.code);
    // success is true only for LAN_SUS-0.
    EXPECT_EQ(answer.value("success", false), std::string(c.code) == "LAN_SUS-0");
}

INSTANTIATE_TEST_SUITE_P(TerminalSim, RawRequest, ::testing::ValuesIn(kRawCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct PhotoCase {
    const char* name;
    std::function<std::string(std::string)> alter;  // of the photo's Base64 text
    const char* code;
};

void PrintTo(const PhotoCase& c, std::ostream* os) { *os << c.name; }

// The standard Base64 alphabet; a digit's index is its 6-bit value.
const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string replaceAll(std::string s, char from, char to) {
    std::replace(s.begin(), s.end(), from, to);
    return s;
}

const PhotoCase kPhotoCases[] = {
    {"Exact", [](std::string s) { return s; }, "LAN_SUS-0"},
    {"CrLfEvery76",
     [](std::string s) {
         // Breaks the text after every 76 characters. The step is 78 because each CRLF adds two,
         // so the breaks land at 76, 154, 232 and so on.
         for (size_t i = 76; i < s.size(); i += 78)
             s.insert(i, "\r\n");
         return s;
     },
     "LAN_SUS-0"},
    {"PlusBecameBlank", [](std::string s) { return replaceAll(s, '+', ' '); }, "LAN_EXP-4010"},
    {"WithoutPadding", [](std::string s) { return s.substr(0, s.find('=')); }, "LAN_EXP-4010"},
    {"UrlSafeAlphabet", [](std::string s) { return replaceAll(replaceAll(s, '+', '-'), '/', '_'); }, "LAN_EXP-4010"},
    {"PaddingInside", [](std::string s) { return s.insert(4, "QQ=="); }, "LAN_EXP-4010"},
    {"PaddingOverBitsInUse",
     [](std::string s) {
         const size_t last = s.find('=') - 1;  // the digit before the padding carries unused bits
         // OR 1 sets the lowest bit of the digit before the padding. That bit is always among the
         // unused ones, so "A" becomes "B": the bytes decode the same but the text is not
         // canonical.
         s[last] = kAlphabet[kAlphabet.find(s[last]) | 1];
         return s;
     },
     "LAN_EXP-4010"},
    {"Empty", [](std::string) { return std::string(); }, "LAN_EXP-4008"},
};

class PhotoUpload : public ::testing::TestWithParam<PhotoCase> {};

TEST_P(PhotoUpload, Base64IsReadStrictly) {
    const PhotoCase& c = GetParam();
    // A gradient gives the JPEG real content. x*4 reaches 252 and y*5 reaches 235, both within
    // 0..255.
    QImage image(64, 48, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(x * 4, y * 5, (x * y) % 256));
    QByteArray jpeg;
    QBuffer buf(&jpeg);
    buf.open(QIODevice::WriteOnly);
    ASSERT_TRUE(image.save(&buf, "JPEG", 90));
    // A byte count that is a multiple of 3 gives Base64 with no "=". WithoutPadding and
    // PaddingOverBitsInUse both need padding to find.
    if (jpeg.size() % 3 == 0)
        jpeg += '\0';  // padding needed; a JPEG decoder stops at its end marker
    const std::string text = jpeg.toBase64().toStdString();
    // PlusBecameBlank and UrlSafeAlphabet test nothing unless the text holds a "+".
    ASSERT_NE(text.find('+'), std::string::npos) << "a photo whose text holds a plus";

    TerminalSim sim;
    ASSERT_TRUE(sim.Start());
    sim.AddPerson("7", "Seven");
    httplib::Client raw("127.0.0.1", sim.Port());
    // Percent-encoding the altered text makes each character arrive as written, so a "+" reaches
    // the terminal as a plus.
    const std::string body = "pass=90817263&personId=7&faceId=&base64=" +
                             QByteArray::fromStdString(c.alter(text)).toPercentEncoding().toStdString() +
                             "&isEasyWay=false";
    const auto res = raw.Post("/face", body, "application/x-www-form-urlencoded");
    ASSERT_TRUE(res);
    const auto answer = SimJson::parse(res->body, nullptr, false);
    EXPECT_EQ(answer.value("code", ""), c.code) << res->body;
    const auto faces = sim.Faces("7");
    // A stored face must equal the JPEG bytes exactly, including any zero byte added above. A
    // refused upload must store nothing.
    if (std::string(c.code) == "LAN_SUS-0") {
        ASSERT_EQ(faces.size(), 1u);
        EXPECT_EQ(faces[0], jpeg.toStdString());
    } else {
        EXPECT_TRUE(faces.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(TerminalSim, PhotoUpload, ::testing::ValuesIn(kPhotoCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The program runs as a separate process. terminate() sends SIGTERM, which main takes through
// sigtimedwait, so a normal exit with code 0 is expected. Its standard output must hold the
// request line printed by onRequest.
TEST(TerminalSimProgram, ServesUntilTerminated) {
    const int port = FreeTcpPort("127.0.0.5");
    ASSERT_GT(port, 0);
    QProcess program;
    program.start(QStringLiteral(ZV_TERMINAL_SIM_PROGRAM),
                  {"--ip", "127.0.0.5", "--port", QString::number(port), "--pass", "secret", "--no-ftp", "--person",
                   "1:Иванов"});
    ASSERT_TRUE(program.waitForStarted());
    // The first output line is printed only after Start succeeds, so the program is listening.
    ASSERT_TRUE(program.waitForReadyRead(10000));  // the "terminal at ..." line: listening
    TZvFaceDriver client(3000);
    client.SetDrviverIp(QStringLiteral("127.0.0.5:%1").arg(port));
    client.SetDrviverPass("secret");
    std::unique_ptr<TAnsw_FindPerson_> persons;
    ASSERT_TRUE(client.PersonFind("-1", persons));
    ASSERT_EQ(persons->Items().size(), 1u);
    EXPECT_EQ(persons->Items()[0]->Name, "Иванов");
    program.terminate();
    ASSERT_TRUE(program.waitForFinished(10000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    const QString out = QString::fromUtf8(program.readAllStandardOutput());
    EXPECT_TRUE(out.contains("GET /person/find pass=secret id=-1")) << out.toStdString();
}

}  // namespace
