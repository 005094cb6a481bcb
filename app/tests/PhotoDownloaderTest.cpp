/*
 * Tests how photo file names, remote photo paths and FTP addresses are built, then drives
 * TPhotoDownloader against three kinds of server: a simulated FTP server, a Python server that
 * breaks transfers off, and a TCP listener that never answers. The name and address tables pin
 * exact text, and an empty expected address means the builder must refuse. Each FtpDownload test
 * gets a fresh server root and local folder, and SetUp puts one photo at the single remote path
 * every job names. Checks cover both the result of each call and what is left on disk afterwards,
 * plus time bounds on the queue and on destruction.
 */
#include "CurlTestMain.h"
#include "PhotoDownloader.h"
#include "SimFtpServer.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <chrono>
#include <memory>

using namespace zv;
using zv::test::ReadAll;
using zv::test::WriteAll;

namespace {

// Hidden files are listed too, so any hidden file left in a folder breaks the exact-list
// comparisons below.
QStringList Files(const QString& dir) {
    return QDir(dir).entryList(QDir::Files | QDir::Hidden);
}

// ---- names and addresses ----

struct NameCase {
    // Raw text handed to PhotoFileName; name is the exact result expected for it.
    const char* temperature;
    const char* name;
};

class PhotoNames : public ::testing::TestWithParam<NameCase> {};

// Beyond the exact name, whatever the temperature text holds, the result must have no separator of
// either kind and must resolve directly inside the photo folder.
TEST_P(PhotoNames, StayInsideThePhotoFolder) {
    const QDateTime when(QDate(2022, 4, 18), QTime(9, 5, 7));
    const QString name = PhotoFileName(when, QString::fromUtf8(GetParam().temperature));
    EXPECT_EQ(name, QString::fromUtf8(GetParam().name));
    EXPECT_FALSE(name.contains('/'));
    EXPECT_FALSE(name.contains('\\'));
    EXPECT_EQ(QFileInfo("/photos/" + name).absolutePath(), "/photos");
}

// Worked rows: "37.9" is kept as is, and an empty text leaves " _ .jpg". Each slash or backslash
// becomes '_', so "../../../etc/passwd" gives ".._.._.._etc_passwd" with its dots kept. Each of
// \r, \n, \t and \x7f becomes one '_', and so does each of : * ? " < > |. A comma, a space and a
// degree sign stay. A 40-character text is cut to its first 32 characters.
INSTANTIATE_TEST_SUITE_P(
    Table, PhotoNames,
    ::testing::Values(NameCase{"37.9", "2022-04-18 09-05-07 _ 37.9.jpg"},
                      NameCase{"", "2022-04-18 09-05-07 _ .jpg"},
                      NameCase{"../../../etc/passwd", "2022-04-18 09-05-07 _ .._.._.._etc_passwd.jpg"},
                      NameCase{"..\\..\\x", "2022-04-18 09-05-07 _ .._.._x.jpg"},
                      NameCase{"37\r\n9\t\x7f", "2022-04-18 09-05-07 _ 37__9__.jpg"},
                      NameCase{"a:b*c?d\"e<f>g|h", "2022-04-18 09-05-07 _ a_b_c_d_e_f_g_h.jpg"},
                      NameCase{"36,6 °C", "2022-04-18 09-05-07 _ 36,6 °C.jpg"},
                      NameCase{"0123456789012345678901234567890123456789",
                               "2022-04-18 09-05-07 _ 01234567890123456789012345678901.jpg"}));

// Everything before the first "IdentifyRecords" is cut, and a later repeat stays in. A path
// without it, or an empty one, comes back unchanged.
TEST(PhotoPaths, RemoteFileStartsAtIdentifyRecords) {
    EXPECT_EQ(RemotePhotoPath("/mnt/sdcard/IdentifyRecords/a.jpg"), "IdentifyRecords/a.jpg");
    EXPECT_EQ(RemotePhotoPath("/x/IdentifyRecords/d/IdentifyRecords/a.jpg"), "IdentifyRecords/d/IdentifyRecords/a.jpg");
    EXPECT_EQ(RemotePhotoPath("/mnt/sdcard/photo/a.jpg"), "/mnt/sdcard/photo/a.jpg");
    EXPECT_EQ(RemotePhotoPath(""), "");
}

struct UrlCase {
    const char* host;
    const char* path;
    const char* url;  // "" : refused
};

class FtpUrls : public ::testing::TestWithParam<UrlCase> {};

// Every row uses port 8010.
TEST_P(FtpUrls, AreEncodedOrRefused) {
    const UrlCase c = GetParam();
    EXPECT_EQ(FtpPhotoUrl(c.host, 8010, QString::fromUtf8(c.path)), QString::fromUtf8(c.url));
}

// A relative path gets one slash after the port, and an absolute one keeps its own, giving "//".
// Space, # ? % ; and = are percent-encoded so they stay part of the file name, and non-ASCII
// letters go out as percent-encoded UTF-8. A ".." segment, a CR/LF, an empty path, a host holding
// a slash, or an empty host are each refused. An IPv6 host is put in brackets.
INSTANTIATE_TEST_SUITE_P(
    Table, FtpUrls,
    ::testing::Values(
        UrlCase{"10.0.0.5", "IdentifyRecords/2022-04-18/a_1.jpg",
                "ftp://10.0.0.5:8010/IdentifyRecords/2022-04-18/a_1.jpg"},
        UrlCase{"10.0.0.5", "/mnt/sdcard/a.jpg", "ftp://10.0.0.5:8010//mnt/sdcard/a.jpg"},
        UrlCase{"10.0.0.5", "IdentifyRecords/a b#c?d%e;type=a.jpg",
                "ftp://10.0.0.5:8010/IdentifyRecords/a%20b%23c%3Fd%25e%3Btype%3Da.jpg"},
        UrlCase{"10.0.0.5", "IdentifyRecords/Иван.jpg",
                "ftp://10.0.0.5:8010/IdentifyRecords/%D0%98%D0%B2%D0%B0%D0%BD.jpg"},
        UrlCase{"10.0.0.5", "IdentifyRecords/../../etc/passwd", ""},
        UrlCase{"10.0.0.5", "..", ""},
        UrlCase{"10.0.0.5", "IdentifyRecords/a.jpg\r\nDELE x", ""},
        UrlCase{"10.0.0.5", "", ""},
        UrlCase{"evil.example/x", "IdentifyRecords/a.jpg", ""},
        UrlCase{"", "IdentifyRecords/a.jpg", ""},
        UrlCase{"::1", "a.jpg", "ftp://[::1]:8010/a.jpg"}));

// ---- downloads from a real FTP server ----

class FtpDownload : public ::testing::Test {
protected:
    // The same password is set on the server and carried by every Job, so only a job that changes
    // it fails to log in.
    static constexpr const char* kIp = "127.0.0.1";
    static constexpr const char* kPass = "90817263";

    // Places the photo at the one remote path Job() names.
    void SetUp() override {
        ASSERT_TRUE(root.isValid() && local.isValid());
        WriteAll(root.path() + "/IdentifyRecords/2022-04-18/p1.jpg", photo);
    }

    // Port 0 lets the server pick a free port, which the tests read back through ftp.Port().
    bool StartServer() {
        return ftp.Start(kIp, 0, "admin", kPass, root.path().toStdString());
    }
    QString Norm() const { return local.path() + "/Photo_Norm"; }
    QString Warn() const { return local.path() + "/Photo_Warn"; }
    // Fields in order: terminal address, remote path, local file name, state, password.
    TPhotoJob Job(int state, const QString& npath = "2022-04-18 09-05-07 _ 37.9.jpg") const {
        return TPhotoJob{kIp, "IdentifyRecords/2022-04-18/p1.jpg", npath, state, kPass};
    }

    // Over 20000 bytes, so comparing the downloaded file checks that the whole body arrived and
    // not just a first piece.
    const QByteArray photo = QByteArray("\xFF\xD8\xFF\xE0 a recognition photo ") + QByteArray(20000, 'x') + "\xFF\xD9";
    QTemporaryDir root;
    QTemporaryDir local;
    sim::SimFtpServer ftp;
};

// State 1 stores into Photo_Norm and state 2 into Photo_Warn. States 0, 3 and -1 return false, and
// "other.jpg" must appear in neither folder.
TEST_F(FtpDownload, StatesChooseTheFolderAndOthersStoreNothing) {
    ASSERT_TRUE(StartServer());
    TPhotoDownloader d(Norm(), Warn(), static_cast<quint16>(ftp.Port()));
    EXPECT_TRUE(d.Download(Job(1)));
    EXPECT_EQ(ReadAll(Norm() + "/2022-04-18 09-05-07 _ 37.9.jpg"), photo);
    EXPECT_TRUE(d.Download(Job(2, "2022-04-18 09-05-08 _ 38.2.jpg")));
    EXPECT_EQ(ReadAll(Warn() + "/2022-04-18 09-05-08 _ 38.2.jpg"), photo);
    for (int state : {0, 3, -1})
        EXPECT_FALSE(d.Download(Job(state, "other.jpg")));
    EXPECT_EQ(Files(Norm()), QStringList{"2022-04-18 09-05-07 _ 37.9.jpg"});
    EXPECT_EQ(Files(Warn()), QStringList{"2022-04-18 09-05-08 _ 38.2.jpg"});
}

// A file already under the same local name is overwritten in place, with no second copy left next
// to it.
TEST_F(FtpDownload, ASecondPhotoOfTheSameNameReplacesTheFirst) {
    ASSERT_TRUE(StartServer());
    WriteAll(Norm() + "/2022-04-18 09-05-07 _ 37.9.jpg", "older photo");
    TPhotoDownloader d(Norm(), Warn(), static_cast<quint16>(ftp.Port()));
    EXPECT_TRUE(d.Download(Job(1)));
    EXPECT_EQ(ReadAll(Norm() + "/2022-04-18 09-05-07 _ 37.9.jpg"), photo);
    EXPECT_EQ(Files(Norm()).size(), 1);
}

// Four failures in turn: a wrong password, a missing remote file, a path with ".." (refused even
// though it resolves to the real photo), and a port with no server. After all of them the earlier
// photo is untouched. Photo_Warn may be absent, but if it exists it must be empty.
TEST_F(FtpDownload, FailuresLeaveNothingAndKeepAnEarlierPhoto) {
    ASSERT_TRUE(StartServer());
    const QString kept = Norm() + "/2022-04-18 09-05-07 _ 37.9.jpg";
    WriteAll(kept, "good photo");

    TPhotoDownloader d(Norm(), Warn(), static_cast<quint16>(ftp.Port()));
    TPhotoJob wrongPass = Job(1);
    wrongPass.password = "wrong";
    EXPECT_FALSE(d.Download(wrongPass));
    TPhotoJob missing = Job(1);
    missing.fpath = "IdentifyRecords/none.jpg";
    EXPECT_FALSE(d.Download(missing));
    TPhotoJob escaping = Job(1);
    escaping.fpath = "IdentifyRecords/../IdentifyRecords/2022-04-18/p1.jpg";
    EXPECT_FALSE(d.Download(escaping));

    // No server is started on this port, so the connection is expected to fail.
    const int down = sim::FreeTcpPort(kIp);
    TPhotoDownloader nobody(Norm(), Warn(), static_cast<quint16>(down));
    EXPECT_FALSE(nobody.Download(Job(1)));

    EXPECT_EQ(ReadAll(kept), "good photo");
    EXPECT_EQ(Files(Norm()), QStringList{"2022-04-18 09-05-07 _ 37.9.jpg"});
    EXPECT_FALSE(QDir(Warn()).exists() && !Files(Warn()).isEmpty());
}

TEST_F(FtpDownload, ATransferBrokenOffHalfwayNeverReplacesAPhoto) {
    const int port = sim::FreeTcpPort(kIp);
    QProcess server;
    server.start("/usr/bin/python3", {QStringLiteral(ZV_TEST_SOURCE_DIR "/ftp_drop_server.py"), kIp,
                                      QString::number(port), "admin", kPass, root.path()});
    ASSERT_TRUE(server.waitForStarted());
    bool up = false;
    // Polls up to 200 times, each with a 50 ms connect wait plus a 50 ms pause, so it gives up
    // after about 20 s and prints the script's error output.
    for (int i = 0; i < 200 && !up; ++i) {
        QTcpSocket probe;
        probe.connectToHost(kIp, static_cast<quint16>(port));
        up = probe.waitForConnected(50);
        if (!up)
            QThread::msleep(50);
    }
    ASSERT_TRUE(up) << server.readAllStandardError().toStdString();

    const QString kept = Warn() + "/2022-04-18 09-05-07 _ 37.9.jpg";
    WriteAll(kept, "good photo");
    TPhotoDownloader d(Norm(), Warn(), static_cast<quint16>(port));
    // Both states fail on a broken-off transfer. The older file under the same name in Photo_Warn
    // keeps its content, and Photo_Norm stays empty, so a partial download never lands under the
    // final name.
    EXPECT_FALSE(d.Download(Job(2)));
    EXPECT_FALSE(d.Download(Job(1)));
    EXPECT_EQ(ReadAll(kept), "good photo");
    EXPECT_EQ(Files(Warn()), QStringList{"2022-04-18 09-05-07 _ 37.9.jpg"});
    EXPECT_TRUE(Files(Norm()).isEmpty());
    server.kill();
    server.waitForFinished();
}

// Twelve jobs alternate between states 1 and 2 (i % 2), with seconds padded to two digits from
// "00" to "11". That gives six distinct files per folder. Every Start must be accepted, and
// WaitForDone returns only after all of them.
TEST_F(FtpDownload, QueuedDownloadsRunOnTheirOwnThreads) {
    ASSERT_TRUE(StartServer());
    TPhotoDownloader d(Norm(), Warn(), static_cast<quint16>(ftp.Port()));
    for (int i = 0; i < 12; ++i)
        ASSERT_TRUE(d.Start(Job(1 + i % 2, QString("2022-04-18 09-05-%1 _ 37.jpg").arg(i, 2, 10, QChar('0')))));
    d.WaitForDone();
    EXPECT_EQ(Files(Norm()).size(), 6);
    EXPECT_EQ(Files(Warn()).size(), 6);
    for (const QString& f : Files(Norm()))
        EXPECT_EQ(ReadAll(Norm() + "/" + f), photo) << f.toStdString();
}

// With two threads and room for two, the third Start is refused while the first two are still
// outstanding. Both time out with no files written, and after WaitForDone a new Start is accepted
// again.
TEST_F(FtpDownload, ASilentServerTimesOutAndTheQueueIsBounded) {
    // Accepts connections but never greets: each download waits out its time-out.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress(kIp)));
    TPhotoDownloader d(Norm(), Warn(), silent.serverPort(), /*threads=*/2, /*maxWaiting=*/2);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(d.Start(Job(1)));
    EXPECT_TRUE(d.Start(Job(2)));
    EXPECT_FALSE(d.Start(Job(1, "third.jpg")));  // more would pile up behind a dead terminal
    d.WaitForDone();
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_LT(waited, std::chrono::seconds(4 * TPhotoDownloader::kTimeoutSec));
    EXPECT_TRUE(d.Start(Job(1)));  // room again once they ended
    d.WaitForDone();
    EXPECT_TRUE(Files(Norm()).isEmpty());
    EXPECT_TRUE(Files(Warn()).isEmpty());
}

TEST_F(FtpDownload, ClosingDoesNotWaitBehindASilentServer) {
    // A terminal whose FTP server never answers must not hold up closing the
    // program for the time-outs of every photo queued behind it.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress(kIp)));
    // Held in a unique_ptr so that its destruction can be timed through reset().
    auto d = std::make_unique<TPhotoDownloader>(Norm(), Warn(), silent.serverPort(), /*threads=*/1);
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(d->Start(Job(1, QString("queued %1.jpg").arg(i))));
    // The pause lets the first job get connected and start waiting for the greeting before
    // destruction begins.
    QThread::msleep(300);  // the first one is connected and waits for the greeting
    const auto start = std::chrono::steady_clock::now();
    // The bound of kTimeoutSec - 1 seconds means destruction cannot even wait out the first job's
    // time-out, let alone the five queued behind it.
    d.reset();
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_LT(waited, std::chrono::seconds(TPhotoDownloader::kTimeoutSec - 1));
    EXPECT_TRUE(Files(Norm()).isEmpty());
}

}  // namespace

// QCoreApplication is enough here because no widget is used.
int main(int argc, char** argv) {
    return zv::test::RunTestsWithCurl<QCoreApplication>(argc, argv);
}
