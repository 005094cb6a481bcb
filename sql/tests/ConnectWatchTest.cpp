// The watch of a connection attempt shuts down the attempt's socket at the
// deadline and touches nothing else of the process: a descriptor number that
// goes from a socket to a file while the watch scans leaves no descriptor open
// behind, and the process's record locks on its files survive every scan.
#include "ConnectWatch.h"
#include "RawTcpPeer.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

namespace zv {
namespace {

using namespace std::chrono_literals;

int OpenDescriptors() {
    int n = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (const dirent* e = readdir(dir))
            n += e->d_name[0] != '.';
        closedir(dir);
    }
    return n - 1;  // the folder's own
}

// How many of the files another process finds locked at their first byte
// (asked from here, the process would drop its own locks on a file when
// closing the descriptor it asked through).
int LockedFiles(const std::vector<QByteArray>& paths) {
    const pid_t child = fork();
    if (child == 0) {
        int locked = 0;
        for (const QByteArray& path : paths) {
            const int probe = open(path.constData(), O_RDWR | O_CLOEXEC);
            struct flock lock {};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            lock.l_len = 1;
            locked += probe >= 0 && fcntl(probe, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
        }
        _exit(locked > 250 ? 250 : locked);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool LockFirstByte(int fd) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_len = 1;
    return fcntl(fd, F_SETLK, &lock) == 0;
}

TEST(ConnectWatch, ShutsDownTheAttemptsSocketAndLeavesFilesAndTheirLocksAlone) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    constexpr int kFiles = 200;
    std::vector<QByteArray> paths;
    for (int i = 0; i < kFiles; ++i) {
        paths.push_back((dir.path() + "/locked-" + QString::number(i) + ".db").toLocal8Bit());
        close(open(paths.back().constData(), O_CREAT | O_RDWR | O_CLOEXEC, 0600));
    }

    test::TRawTcpPeer server(test::TRawTcpPeer::Silent());
    const int before = OpenDescriptors();
    // Low numbers kept for the sockets, then many descriptors above them: a
    // scan lists the numbers in order, so it meets each socket's number early
    // and takes a while over the rest, during which the number may change
    // from a socket to a file.
    std::vector<int> reserved;
    for (int i = 0; i < kFiles; ++i)
        reserved.push_back(open("/dev/null", O_RDONLY | O_CLOEXEC));
    std::vector<int> padding;
    for (int i = 0; i < 600; ++i)
        padding.push_back(open("/dev/null", O_RDONLY | O_CLOEXEC));

    TConnectWatch watch(QStringLiteral("127.0.0.1"), server.Port(), 200ms);
    const int attempt = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(server.Port()));
    inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    ASSERT_EQ(connect(attempt, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

    // Shut down at the deadline: the peer's silence reads as an end.
    char byte = 0;
    timeval wait{10, 0};
    setsockopt(attempt, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    EXPECT_EQ(recv(attempt, &byte, 1, 0), 0);

    // While the watch goes on scanning, a socket's number is taken over by a
    // file the process then locks and keeps, as SQLite does with its database.
    std::vector<int> files;
    for (int i = 0; i < kFiles; ++i) {
        close(reserved[size_t(i)]);
        const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        std::this_thread::sleep_for(2ms);
        close(s);
        files.push_back(open(paths[size_t(i)].constData(), O_RDWR | O_CLOEXEC));
        ASSERT_EQ(files.back(), reserved[size_t(i)]) << "a descriptor was left open on the number";
        ASSERT_TRUE(LockFirstByte(files.back()));
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(watch.Finish());

    EXPECT_EQ(LockedFiles(paths), kFiles) << "a scan dropped the process's record locks";
    for (const int fd : files)
        close(fd);
    for (const int fd : padding)
        close(fd);
    close(attempt);
    EXPECT_EQ(OpenDescriptors(), before) << "descriptors left open behind";
}

}  // namespace
}  // namespace zv
