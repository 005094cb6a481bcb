#include "ConnectWatch.h"

#include <QByteArray>
#include <QFile>

#include <netinet/in.h>
#include <dirent.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <map>
#include <set>
#include <vector>

namespace zv {

namespace {

constexpr std::chrono::milliseconds kRescan{20};  // how often sockets are looked for after the deadline

std::mutex& WatchedAttempts() {
    static std::mutex m;
    return m;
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

// The remote ends of the TCP sockets of this network namespace, by inode, as
// /proc/net/tcp and tcp6 list them: "sl local rem st ... inode", the
// addresses as the words of the address in host order, "%08X" each, ":%04X" port.
std::map<unsigned long, TRemote> TcpRemotes() {
    std::map<unsigned long, TRemote> out;
    for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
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

// This process's socket descriptors with their inodes.
std::vector<std::pair<int, unsigned long>> SocketDescriptors() {
    std::vector<std::pair<int, unsigned long>> out;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr)
        return out;
    while (const dirent* e = readdir(dir)) {
        char* end = nullptr;
        const long fd = std::strtol(e->d_name, &end, 10);
        if (end == e->d_name || *end != '\0')
            continue;
        struct stat st {};
        if (fstat(static_cast<int>(fd), &st) == 0 && S_ISSOCK(st.st_mode))
            out.emplace_back(static_cast<int>(fd), static_cast<unsigned long>(st.st_ino));
    }
    closedir(dir);
    return out;
}

}  // namespace

TConnectWatch::TConnectWatch(const QString& host, int port, std::chrono::milliseconds bound)
    : turn_(WatchedAttempts()), host_(host), port_(port), deadline_(std::chrono::steady_clock::now() + bound) {
    std::set<unsigned long> before;
    for (const auto& [fd, inode] : SocketDescriptors())
        before.insert(inode);
    thread_ = std::thread([this, before = std::move(before)] {
        std::unique_lock l(lock_);
        if (wake_.wait_until(l, deadline_, [this] { return done_; }))
            return;
        expired_ = true;
        // Only this process's database sessions use the server's port, and they
        // connect one at a time: the port alone names the attempt's socket. A
        // port the library looks up itself leaves the addresses, resolved only
        // now, so that an attempt that ends in time never waits for a name
        // lookup of ours.
        std::set<TAddr> server;
        if (port_ == 0) {
            l.unlock();
            server = Resolve(host_);
            l.lock();
        }
        do {
            const auto remotes = TcpRemotes();
            for (const auto& [fd, inode] : SocketDescriptors()) {
                if (before.count(inode) != 0)
                    continue;
                const auto r = remotes.find(inode);
                if (r == remotes.end() || (port_ != 0 ? r->second.port != port_ : server.count(r->second.addr) == 0))
                    continue;
                // Still the same socket: the descriptor may have been closed and reused.
                struct stat st {};
                if (fstat(fd, &st) == 0 && static_cast<unsigned long>(st.st_ino) == inode)
                    shutdown(fd, SHUT_RDWR);
            }
        } while (!wake_.wait_for(l, kRescan, [this] { return done_; }));
    });
}

TConnectWatch::~TConnectWatch() {
    {
        std::lock_guard l(lock_);
        done_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

QString ConnectTimedOutText(int seconds, const QString& engineText) {
    return QStringLiteral("Сервер БД не ответил за %1 с: %2").arg(seconds).arg(engineText);
}

}  // namespace zv
