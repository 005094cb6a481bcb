#include "ConnectWatch.h"

#include <QByteArray>
#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <map>
#include <system_error>
#include <vector>

namespace zv {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kRescan{20};  // how often sockets are looked for after the deadline

// The server hosts that have a watched attempt running.
struct TTurns {
    std::mutex lock;
    std::condition_variable freed;
    std::set<QString> busy;
};

TTurns& Turns() {
    static TTurns turns;
    return turns;
}

void ReleaseTurn(const QString& key) {
    TTurns& t = Turns();
    {
        std::lock_guard l(t.lock);
        t.busy.erase(key);
    }
    t.freed.notify_all();
}

// An address as 16 bytes, IPv4 in its IPv6-mapped form, so both tables compare alike.
using TAddr = std::array<unsigned char, 16>;

TAddr Mapped(const in_addr& a) {
    TAddr out{};
    out[10] = out[11] = 0xFF;
    std::memcpy(out.data() + 12, &a, 4);
    return out;
}

TAddr FromV6(const in6_addr& a) {
    TAddr out{};
    std::memcpy(out.data(), &a, 16);
    return out;
}

std::set<TAddr> Resolve(const QString& host) {
    std::set<TAddr> out;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(host.toUtf8().constData(), nullptr, &hints, &list) != 0)
        return out;
    for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
        if (a->ai_family == AF_INET)
            out.insert(Mapped(reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr));
        else if (a->ai_family == AF_INET6)
            out.insert(FromV6(reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr));
    }
    freeaddrinfo(list);
    return out;
}

struct TRemote {
    TAddr addr{};
    int port = 0;
};

// The remote ends of the TCP sockets of this thread's network namespace, by
// inode, as /proc/net/tcp and tcp6 list them: "sl local rem st ... inode", the
// addresses as the words of the address in host order, "%08X" each, ":%04X" port.
std::map<unsigned long, TRemote> TcpRemotes() {
    std::map<unsigned long, TRemote> out;
    // This thread's network namespace: the library's thread may have one of its own.
    static const char* const kThreads[] = {"/proc/thread-self/net/tcp", "/proc/thread-self/net/tcp6"};
    static const char* const kProcess[] = {"/proc/net/tcp", "/proc/net/tcp6"};
    for (const char* path : QFile::exists(QString::fromLatin1(kThreads[0])) ? kThreads : kProcess) {
        QFile f(QString::fromLatin1(path));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        f.readLine();  // the heading
        for (QByteArray line = f.readLine(); !line.isEmpty(); line = f.readLine()) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() < 10)
                continue;
            const QList<QByteArray> remote = fields.at(2).split(':');
            if (remote.size() != 2)
                continue;
            bool ok = false;
            const unsigned long inode = fields.at(9).toULong(&ok);
            if (!ok || inode == 0)
                continue;
            TRemote r;
            r.port = static_cast<int>(remote.at(1).toUInt(&ok, 16));
            const QByteArray& hex = remote.at(0);
            if (hex.size() == 8) {
                in_addr a{};
                a.s_addr = static_cast<in_addr_t>(hex.toUInt(&ok, 16));
                r.addr = Mapped(a);
            } else if (hex.size() == 32) {
                for (int w = 0; w < 4; ++w) {
                    const quint32 word = hex.mid(w * 8, 8).toUInt(&ok, 16);
                    std::memcpy(r.addr.data() + w * 4, &word, 4);
                }
            } else {
                continue;
            }
            out[inode] = r;
        }
    }
    return out;
}

// The socket descriptors listed in `fdDir` (a /proc descriptor folder) with their inodes.
std::vector<std::pair<int, unsigned long>> SocketDescriptors(const char* fdDir = "/proc/self/fd") {
    std::vector<std::pair<int, unsigned long>> out;
    DIR* dir = opendir(fdDir);
    if (dir == nullptr)
        return out;
    const int own = dirfd(dir);
    while (const dirent* e = readdir(dir)) {
        char* end = nullptr;
        const long fd = std::strtol(e->d_name, &end, 10);
        if (end == e->d_name || *end != '\0' || fd == own)
            continue;
        struct stat st {};
        if (fstat(static_cast<int>(fd), &st) == 0 && S_ISSOCK(st.st_mode))
            out.emplace_back(static_cast<int>(fd), static_cast<unsigned long>(st.st_ino));
    }
    closedir(dir);
    return out;
}

// Whether the socket `inode` is the attempt's: not open before the watch
// began, its remote end one of the server's addresses and the port (any port
// for 0).
bool OfTheAttempt(const std::map<unsigned long, TRemote>& remotes, unsigned long inode, const std::set<TAddr>& server,
                  int port, const std::set<unsigned long>& before) {
    const auto r = remotes.find(inode);
    return before.count(inode) == 0 && r != remotes.end() && server.count(r->second.addr) != 0
        && (port == 0 || r->second.port == port);
}

// Shuts down the attempt's sockets among `sockets`. Each descriptor must pin
// its socket while this runs.
void ShutDownMatching(const std::vector<std::pair<int, unsigned long>>& sockets, const std::set<TAddr>& server,
                      int port, const std::set<unsigned long>& before) {
    if (sockets.empty())
        return;
    const auto remotes = TcpRemotes();
    for (const auto& [fd, inode] : sockets) {
        if (OfTheAttempt(remotes, inode, server, port, before))
            shutdown(fd, SHUT_RDWR);
    }
}

// Closes every descriptor of the calling thread's table.
void CloseAllOfThisThread() {
    std::vector<int> open;
    if (DIR* dir = opendir("/proc/thread-self/fd")) {
        while (const dirent* e = readdir(dir)) {
            char* end = nullptr;
            const long fd = std::strtol(e->d_name, &end, 10);
            if (end != e->d_name && *end == '\0')
                open.push_back(static_cast<int>(fd));
        }
        closedir(dir);
    }
    for (const int fd : open)
        close(fd);
}

// Shuts down the attempt's sockets from a thread that first takes a private
// copy of the process's descriptor table (unshare): each descriptor in it pins
// its file, so a number the library closes and something else takes meanwhile
// cannot change what is checked and shut down. Closing the copies afterwards
// drops none of the process's POSIX record locks (SQLite holds such locks),
// since those belong to the process's own table, and leaves nothing open.
// Where the system refuses the private table, each socket is pinned by a
// duplicate in the shared table instead; a duplicate that turns out to be a
// file (the number was reused in between) is then left open, as closing it
// would drop that file's locks.
void ShutDownAttemptSockets(const std::set<TAddr>& server, int port, const std::set<unsigned long>& before) {
    const auto scan = [&] {
        if (unshare(CLONE_FILES) == 0) {
            ShutDownMatching(SocketDescriptors("/proc/thread-self/fd"), server, port, before);
            CloseAllOfThisThread();
            return;
        }
        std::vector<std::pair<int, unsigned long>> held;
        for (const auto& [fd, inode] : SocketDescriptors()) {
            if (before.count(inode) != 0)
                continue;
            const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
            struct stat st {};
            if (copy >= 0 && fstat(copy, &st) == 0 && S_ISSOCK(st.st_mode))
                held.emplace_back(copy, static_cast<unsigned long>(st.st_ino));
        }
        ShutDownMatching(held, server, port, before);
        for (const auto& [copy, inode] : held)
            close(copy);
    };
    try {
        std::thread(scan).join();
    } catch (const std::system_error&) {
        // No thread now: the next scan tries again.
    }
}

}  // namespace

TConnectWatch::TConnectWatch(const QString& host, int port, std::chrono::milliseconds bound)
    : host_(host), key_(host.toLower()), port_(port), asked_(Clock::now()) {
    {
        TTurns& t = Turns();
        std::unique_lock l(t.lock);
        t.freed.wait(l, [&] { return t.busy.count(key_) == 0; });
        t.busy.insert(key_);
    }
    deadline_ = Clock::now() + bound;
    for (const auto& [fd, inode] : SocketDescriptors())
        before_.insert(inode);
    try {
        thread_ = std::thread([this] { Watch(); });
    } catch (...) {
        ReleaseTurn(key_);
        throw;
    }
}

TConnectWatch::~TConnectWatch() {
    Finish();
    ReleaseTurn(key_);
}

void TConnectWatch::Watch() {
    // Resolved at once, alongside the library's own lookup of the name, which
    // the attempt waits for anyway: an attempt that ends in time seldom waits
    // for this one.
    const std::set<TAddr> server = Resolve(host_);
    std::unique_lock l(lock_);
    if (wake_.wait_until(l, deadline_, [this] { return done_; }))
        return;
    expired_ = true;
    do {
        ShutDownAttemptSockets(server, port_, before_);
    } while (!wake_.wait_for(l, kRescan, [this] { return done_; }));
}

bool TConnectWatch::Finish() {
    if (!thread_.joinable())
        return expired_;
    took_ = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked_);
    {
        std::lock_guard l(lock_);
        done_ = true;
    }
    wake_.notify_all();
    thread_.join();
    return expired_;
}

int TConnectWatch::Seconds() const {
    // Whole seconds passed: an attempt ended at its deadline reads as its bound.
    return static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(took_).count());
}

int TConnectWatch::DuplicateAttemptSocket() const {
    const std::set<TAddr> server = Resolve(host_);
    const auto remotes = TcpRemotes();
    for (const auto& [fd, inode] : SocketDescriptors()) {
        if (!OfTheAttempt(remotes, inode, server, port_, before_))
            continue;
        const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
        struct stat st {};
        if (copy >= 0 && fstat(copy, &st) == 0 && S_ISSOCK(st.st_mode)) {
            if (static_cast<unsigned long>(st.st_ino) == inode)
                return copy;
            close(copy);  // the number went to another socket meanwhile
        }
        // A copy that turned out to be a file is left open: closing it would drop that file's locks.
    }
    return -1;
}

QString ConnectTimedOutText(int seconds, const QString& engineText) {
    return QStringLiteral("Сервер БД не ответил за %1 с: %2").arg(seconds).arg(engineText);
}

}  // namespace zv
