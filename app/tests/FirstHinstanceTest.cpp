/*
 * Tests the single-instance lock. A TFirstHinstance given a mode and a program path claims a lock
 * whose name comes from LockName. A second object asking with the same name finds the first, which
 * then emits activateRequested through the event loop. Mode 1 names the lock by file name only,
 * mode 0 by the whole path regardless of slash style, and other modes take no lock. The last test
 * binds a Unix socket at the lock name under the temporary folder with nobody listening, and
 * expects the next start to take that name over.
 */
#include "FirstHinstance.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace zv;

namespace {

// One QCoreApplication shared by every test, made on first call. Its argc and argv are static
// because Qt requires them to stay valid for the application's lifetime.
QCoreApplication& app() {
    static int argc = 1;
    static char arg0[] = "test";
    static char* argv[] = {arg0, nullptr};
    static QCoreApplication a(argc, argv);
    return a;
}

// A fresh random folder per call, so no two tests, and no earlier run's leftovers, share a lock
// name.
QString uniqueProgram() { return "/opt/" + QUuid::createUuid().toString(QUuid::Id128) + "/ZvFace.exe"; }

}  // namespace

TEST(FirstHinstance, SecondStartFindsTheFirstAndAsksItToComeToTheFront) {
    app();
    const QString prog = uniqueProgram();
    TFirstHinstance first, second;
    int activations = 0;
    QObject::connect(&first, &TFirstHinstance::activateRequested, [&] { ++activations; });

    // The first claim finds nobody and returns false; the second finds the first and returns true.
    EXPECT_FALSE(first.CheckPrevInstance(1, prog));
    EXPECT_TRUE(second.CheckPrevInstance(1, prog));
    // The request to come forward arrives through events, so they are run for up to 3 s.
    QDeadlineTimer deadline(3000);
    while (activations == 0 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(activations, 1);
}

// LockName is static, so this test needs no application object.
TEST(FirstHinstance, LockNameFollowsTheMode) {
    const QString a = "C:\\Apps\\One\\ZvFace.exe", b = "C:\\Apps\\Two\\ZvFace.exe";
    // Mode 1: same file name in another folder is the same program.
    EXPECT_EQ(TFirstHinstance::LockName(1, a), TFirstHinstance::LockName(1, b));
    EXPECT_NE(TFirstHinstance::LockName(1, a), TFirstHinstance::LockName(1, "C:\\Apps\\One\\Other.exe"));
    // Mode 0: the full path counts.
    EXPECT_NE(TFirstHinstance::LockName(0, a), TFirstHinstance::LockName(0, b));
    EXPECT_EQ(TFirstHinstance::LockName(0, a), TFirstHinstance::LockName(0, "C:/Apps/One/ZvFace.exe"));
    EXPECT_TRUE(TFirstHinstance::LockName(2, a).isEmpty());
}

TEST(FirstHinstance, OtherModeTakesNoLock) {
    app();
    const QString prog = uniqueProgram();
    TFirstHinstance first, second;
    EXPECT_FALSE(first.CheckPrevInstance(7, prog));
    // Mode 7 created nothing, so the mode-1 start finds no previous instance.
    EXPECT_FALSE(second.CheckPrevInstance(1, prog));  // nothing was created by mode 7
}

TEST(FirstHinstance, StaleSocketOfACrashedInstanceDoesNotBlockTheNextStart) {
    app();
    const QString prog = uniqueProgram();
    // A crashed first instance leaves its socket file behind with nobody listening.
    const QByteArray path = QDir(QDir::tempPath()).filePath(TFirstHinstance::LockName(1, prog)).toLocal8Bit();
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The address is zeroed by its initializer and copying at most size-1 bytes keeps the path
    // terminated.
    std::strncpy(addr.sun_path, path.constData(), sizeof(addr.sun_path) - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);

    TFirstHinstance next, later;
    // The socket file exists, but nothing accepts on it.
    EXPECT_FALSE(next.CheckPrevInstance(1, prog));  // takes over the lock
    EXPECT_TRUE(later.CheckPrevInstance(1, prog));  // and holds it
}
