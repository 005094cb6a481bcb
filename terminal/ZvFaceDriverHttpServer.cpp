/*
 * Implements the callback server's machinery: Impl owns one io_context per I/O thread, with the
 * acceptor and the sweep timer both on the first. Accepted sockets become Sessions, handed to the
 * contexts in turn and counted by Admit per peer and in total. A session takes a slot with
 * TakeSlot before it answers and passes the read post to Queue. A single delivering thread runs
 * DeliverLoop and hands posts to OnCallBack one at a time. Start must run before anything else,
 * and Stop undoes whatever part of it succeeded.
 */
#include "ZvFaceDriverHttpServer.h"

#include "ZvFaceDriverHttpServerImpl.h"

#include <QHostAddress>
#include <QNetworkInterface>
#include <QTimeZone>

#include <sys/resource.h>

#include <algorithm>
#include <exception>

namespace zv {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using callback::PendingPost;
using callback::PostBody;
using callback::Session;

namespace {

// Descriptors kept free for everything else the program opens.
constexpr rlim_t kSpareDescriptors = 256;

// "a=1&b=x+y" to name=value lines, percent-decoded, '+' as a blank.
void AppendParams(std::string_view encoded, QStringList& out) {
    // The view is copied into a QByteArray. Empty pieces such as the middle of "a=1&&b=2" are
    // skipped, so that input gives two lines.
    const QByteArray all(encoded.data(), static_cast<qsizetype>(encoded.size()));
    for (QByteArray part : all.split('&')) {
        if (part.isEmpty())
            continue;
        // Plus signs become blanks before percent-decoding, so an encoded "%2B" still comes out as
        // '+': "b=x+y%2B" gives "b=x y+".
        part.replace('+', ' ');
        out << QString::fromUtf8(QByteArray::fromPercentEncoding(part));
    }
}

// The connection limit, never more than the process may open besides the
// `waiting` connections that wait only for their event: the soft limit on
// descriptors is raised towards the hard one when it is lower.
std::size_t FitToDescriptors(std::size_t wanted, std::size_t waiting) {
    // If getrlimit fails, the wanted number is returned unchanged.
    rlimit rl{};
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0)
        return wanted;
    // Example with defaults: waiting 1000 plus 256 spare gives other 1256, and need is 4096 + 1256
    // = 5352.
    const rlim_t other = static_cast<rlim_t>(waiting) + kSpareDescriptors;
    const rlim_t need = static_cast<rlim_t>(wanted) + other;
    if (rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < need) {
        rlimit raised = rl;
        // Example: a soft limit of 1024 with a hard limit of 4096 is raised to 4096, still short
        // of 5352.
        raised.rlim_cur = rl.rlim_max == RLIM_INFINITY ? need : std::min(need, rl.rlim_max);
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
            rl = raised;
    }
    if (rl.rlim_cur == RLIM_INFINITY || rl.rlim_cur >= need)
        return wanted;
    // Continuing: 4096 > 2512, so 4096 - 1256 = 2840 connections. With a hard limit of 1024 the
    // first branch fails and 1024 / 4 = 256 is used; the result is never 0.
    return rl.rlim_cur > 2 * other ? static_cast<std::size_t>(rl.rlim_cur - other)
                                   : std::max<std::size_t>(1, rl.rlim_cur / 4);
}

// IPv4-mapped IPv6 peers are turned into dotted IPv4, so one terminal always has the same per-peer
// key and reported address.
std::string PeerText(const asio::ip::address& a) {
    if (a.is_v6() && a.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6()).to_string();
    return a.to_string();
}
}  // namespace

TZvFaceDriverHttpServer::Impl::Impl(const TCallbackServerLimits& l)
    : limits(l),
      maxConnections(FitToDescriptors(l.connections, l.pendingEvents)),
      store(std::make_shared<callback::BodyStore>(l.bufferedBodyBytes)) {}

void TZvFaceDriverHttpServer::Impl::Start(const QString& host, quint16 wantedPort) {
    const unsigned threads = TZvFaceDriverHttpServer::IoThreads();
    try {
        for (unsigned i = 0; i < threads; ++i) {
            // Each context is run by exactly one of the threads started below, which matches the
            // concurrency hint of 1.
            ios.push_back(std::make_unique<asio::io_context>(1));
            // The work guards keep run() from returning while a context is idle. Stop clears them
            // so that the threads can end.
            works.push_back(asio::make_work_guard(*ios.back()));
        }
        // make_address throws on host text that is not an address; that lands in the catch below
        // as a listen error.
        const tcp::endpoint ep(asio::ip::make_address(host.toStdString()), wantedPort);
        acceptor.emplace(*ios[0]);
        acceptor->open(ep.protocol());
        // Without SO_REUSEPORT, which would let a second instance share the port silently.
        acceptor->set_option(asio::socket_base::reuse_address(true));
        acceptor->bind(ep);
        // Many terminals may connect in the same instant; a deep queue spares them SYN retries.
        acceptor->listen(asio::socket_base::max_listen_connections);
        // The actual port is read back because a wantedPort of 0 lets the system choose.
        port = acceptor->local_endpoint().port();
        // The delivering thread starts before any accept, so queued posts always have a consumer.
        // If a later step throws, Stop still joins it.
        postThread = std::thread([this] { DeliverLoop(); });
        // Deadlines are kept to a quarter of the shorter one.
        sweepEvery = std::clamp(std::min(limits.idleTimeout, limits.requestDeadline) / 4,
                                std::chrono::milliseconds(10), std::chrono::milliseconds(250));
        sweep.emplace(*ios[0]);
        // Sweep re-arms itself on each expiry until it is cancelled or closing is set.
        Sweep();
        // A few accepts waiting at once, so that a burst of connections is taken quickly.
        for (unsigned i = 0; i < threads; ++i)
            Accept();
        for (auto& io : ios)
            ioThreads.emplace_back([ctx = io.get()] {
                // run() returns normally only after the guards are gone and the work is drained.
                // An exception escaping a handler leaves run(), and the loop enters it again.
                for (;;) {
                    try {
                        ctx->run();
                        return;
                    } catch (...) {
                        // A failure inside one connection's work ends that work, not the thread.
                    }
                }
            });
        // active becomes true only when every step above has succeeded.
        active = true;
    } catch (const std::exception& e) {
        QString why = QString::fromLocal8Bit(e.what());
        // For system errors, only the error code's message is used as the reason.
        if (const auto* se = dynamic_cast<const boost::system::system_error*>(&e))
            why = QString::fromLocal8Bit(se->code().message().c_str());
        listenError = QStringLiteral("Cannot listen on %1:%2: %3").arg(host).arg(wantedPort).arg(why);
        port = 0;
        // Stop tolerates a partial start: with no contexts it only stops the delivering thread and
        // drops what exists.
        Stop();
    }
}

void TZvFaceDriverHttpServer::Impl::Stop() {
    if (!ios.empty()) {
        // Every connection closes; work already under way ends at once, and a
        // post that was read whole still goes to OnCallBack. Then the I/O
        // threads run out of work.
        std::vector<std::shared_ptr<Session>> open;
        {
            std::lock_guard lock(connMutex);
            // closing is set under connMutex, so Admit refuses any session created after this
            // point, and the accept and sweep handlers return early.
            closing = true;
            for (const auto& [p, weak] : live)
                if (auto s = weak.lock())
                    open.push_back(std::move(s));
        }
        // The acceptor and timer are closed on their own context's thread. This aborts the pending
        // accepts (operation_aborted) and the sweep wait.
        asio::post(*ios[0], [this] {
            beast::error_code ec;
            if (acceptor)
                acceptor->close(ec);
            if (sweep)
                sweep->cancel();
        });
        // Strong references are taken under the lock, but Shutdown is called only after the lock
        // is released, so nothing done by a closing session runs under connMutex.
        for (const auto& s : open)
            s->Shutdown();
        open.clear();
        works.clear();
        for (auto& t : ioThreads)
            if (t.joinable())
                t.join();
        ioThreads.clear();
    }
    {
        // stopping is set only after the I/O threads are joined, so every post queued during
        // shutdown is already in posts. DeliverLoop empties the queue before it returns.
        std::lock_guard lock(postMutex);
        stopping = true;
    }
    postCv.notify_all();
    if (postThread.joinable())
        postThread.join();
    works.clear();
    sweep.reset();
    acceptor.reset();
    // The acceptor's loop first: its pending accepts hold sockets of the others.
    // Dropping a loop drops its sessions, and their sockets close.
    for (auto& io : ios)
        io.reset();
    ios.clear();
}

void TZvFaceDriverHttpServer::Impl::Accept() {
    // New connections go to the I/O threads in turn.
    asio::io_context& home = *ios[nextIo++ % ios.size()];
    acceptor->async_accept(home, [this](beast::error_code ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted || closing)
            return;
        if (ec) {
            // Out of descriptors or memory for a moment: try again shortly, without spinning.
            auto retry = std::make_shared<asio::steady_timer>(*ios[0], std::chrono::milliseconds(50));
            // The timer keeps itself alive through the captured shared_ptr. Only this accept chain
            // pauses; the others keep accepting.
            retry->async_wait([this, retry](beast::error_code e) {
                if (!e && !closing)
                    Accept();
            });
            return;
        }
        beast::error_code e;
        // This fails when the peer has already gone. The socket is then destroyed here, which
        // closes it.
        const auto remote = socket.remote_endpoint(e);
        if (!e) {
            try {
                // Excess connections are closed at once, with their session.
                auto session = std::make_shared<Session>(*this, std::move(socket), PeerText(remote.address()));
                if (session->Admit())
                    session->Start();
            } catch (...) {
                // Without memory for one more connection: it closes.
            }
        }
        // The chain re-arms itself after every outcome except abort or closing.
        Accept();
    });
}

void TZvFaceDriverHttpServer::Impl::Sweep() {
    sweep->expires_after(sweepEvery);
    sweep->async_wait([this](beast::error_code ec) {
        // ec is set when Stop cancels the timer, which ends the chain.
        if (ec || closing)
            return;
        const auto now = Session::Clock::now();
        std::vector<std::shared_ptr<Session>> overdue;
        {
            std::lock_guard lock(connMutex);
            for (const auto& [session, weak] : live)
                if (session->Overdue(now))
                    if (auto s = weak.lock())
                        overdue.push_back(std::move(s));
        }
        // Only sessions still alive are collected, and they are shut down outside the lock.
        for (const auto& s : overdue)
            s->Shutdown();
        store->ReleaseIfQuiet(now);
        Sweep();
    });
}

bool TZvFaceDriverHttpServer::Impl::Admit(const std::shared_ptr<Session>& session, const std::string& peer) {
    std::lock_guard lock(connMutex);
    // operator[] inserts a zero count for a new peer. A refused peer with no connections is erased
    // again, so refusals do not grow the map.
    std::size_t& mine = perPeer[peer];
    // Example: with connectionsPerPeer 64, a 65th connection from one address is refused while the
    // first 64 stay open.
    if (closing || connections >= maxConnections || mine >= limits.connectionsPerPeer) {
        if (mine == 0)
            perPeer.erase(peer);
        return false;
    }
    ++mine;
    ++connections;
    // live holds weak references keyed by the raw pointer, so the registry never keeps a session
    // alive.
    live.emplace(session.get(), session);
    return true;
}

// Counting is released apart from Leave. A session can stop counting against the limits while
// still in live, where Stop and Sweep can reach it.
void TZvFaceDriverHttpServer::Impl::Uncount(const std::string& peer) {
    std::lock_guard lock(connMutex);
    --connections;
    const auto it = perPeer.find(peer);
    if (it != perPeer.end() && --it->second == 0)
        perPeer.erase(it);
}

void TZvFaceDriverHttpServer::Impl::Leave(Session* session) {
    std::lock_guard lock(connMutex);
    live.erase(session);
}

callback::PostSlot TZvFaceDriverHttpServer::Impl::TakeSlot(const std::string& peer) {
    {
        std::lock_guard lock(postMutex);
        // Queued posts and taken slots share pendingEvents: with 1000, having 990 queued and 10
        // taken refuses the next one.
        if (posts.size() + slotsTaken < limits.pendingEvents) {
            ++slotsTaken;
            return callback::PostSlot(*this);
        }
    }
    Refused(peer);
    // The empty PostSlot tells the session that it has no place.
    return {};
}

void TZvFaceDriverHttpServer::Impl::GiveSlot() {
    std::lock_guard lock(postMutex);
    --slotsTaken;
}

void TZvFaceDriverHttpServer::Impl::Refused(const std::string& peer) {
    std::lock_guard lock(postMutex);
    // Only the first refusal of a run is reported, with that peer's address. The next successful
    // Queue clears refusing.
    if (refusing)
        return;
    refusing = true;
    refusalReportIp = QString::fromStdString(peer);
    postCv.notify_one();
}

void TZvFaceDriverHttpServer::Impl::Queue(PendingPost&& post) {
    std::lock_guard lock(postMutex);
    // The slot's place moves into posts under one lock, so posts.size() + slotsTaken stays the
    // same.
    if (post.slot) {
        post.slot.Filled();
        --slotsTaken;
    }
    refusing = false;
    posts.push_back(std::move(post));
    postCv.notify_one();
}

void callback::PostSlot::Release() {
    // exchange makes a second Release do nothing.
    if (srv_)
        std::exchange(srv_, nullptr)->GiveSlot();
}

void TZvFaceDriverHttpServer::Impl::DeliverLoop() {
    std::unique_lock lock(postMutex);
    for (;;) {
        postCv.wait(lock, [this] { return stopping || !posts.empty() || !refusalReportIp.isNull(); });
        // The report goes out without the lock, so a slow error handler does not block TakeSlot or
        // Queue.
        if (!refusalReportIp.isNull()) {
            const QString ip = std::exchange(refusalReportIp, QString());
            lock.unlock();
            Report(ip, QStringLiteral("Overflow"),
                   QStringLiteral("Обработка событий терминалов не успевает: новые события отклоняются (ответ 503)"));
            lock.lock();
            continue;
        }
        if (posts.empty()) {
            // The loop returns only when it is stopping and the queue is empty.
            if (stopping)
                return;
            continue;
        }
        PendingPost post = std::move(posts.front());
        posts.pop_front();
        lock.unlock();
        DoCallBack(post);
        try {
            if (post.done)
                post.done();
        } catch (...) {
            // The connection then closes at its deadline.
        }
        // Resetting frees the body and slot before the lock is taken again.
        post = PendingPost();
        lock.lock();
    }
}

void TZvFaceDriverHttpServer::Impl::DoCallBack(PendingPost& post) {
    const QString ip = QString::fromStdString(post.ip);
    QString failure;
    try {
        const auto handler = OnCallBack();
        // With no handler the post is dropped; its done still runs in DeliverLoop.
        if (!handler)
            return;
        QStringList params;
        AppendParams(post.query, params);
        // Form body parameters follow the query ones.
        if (post.form)
            AppendParams(post.body.bytes.view(), params);
        // The body is moved into a shared_ptr so that TFdCallBackData can keep its bytes alive
        // after the handler returns; the view points into it.
        const auto body = std::make_shared<PostBody::value_type>(std::move(post.body));
        handler(post.kind, ip, TFdCallBackData(body, body->bytes.view()), params);
        return;
    } catch (const std::exception& e) {
        failure = QString::fromLocal8Bit(e.what());
    } catch (...) {
        failure = QStringLiteral("unknown exception");
    }
    Report(ip, QStringLiteral("Exception"), failure);
}

void TZvFaceDriverHttpServer::Impl::Report(const QString& ip, const QString& code, const QString& text) noexcept {
    // The report itself must not end the delivering thread either.
    try {
        if (const auto handler = OnError())
            handler(ip, code, text);
    } catch (...) {
    }
}

// ---- TZvFaceDriverHttpServer ----

TZvFaceDriverHttpServer::TZvFaceDriverHttpServer(quint16 port, const QString& host, TCallbackServerLimits limits)
    : FIdHTTPServer(std::make_unique<Impl>(limits)) {
    FIdHTTPServer->Start(host, port);
}

TZvFaceDriverHttpServer::~TZvFaceDriverHttpServer() = default;

bool TZvFaceDriverHttpServer::Active() const { return FIdHTTPServer->active; }
QString TZvFaceDriverHttpServer::ListenError() const { return FIdHTTPServer->listenError; }
quint16 TZvFaceDriverHttpServer::Port() const { return FIdHTTPServer->port; }

void TZvFaceDriverHttpServer::SetOnCallBack(TFdOnCallBack handler) {
    // The handlers are swapped under handlersMutex because the delivering thread reads them at any
    // time.
    std::lock_guard lock(FIdHTTPServer->handlersMutex);
    FIdHTTPServer->onCallBack = std::move(handler);
}

TFdOnCallBack TZvFaceDriverHttpServer::OnCallBack() const { return FIdHTTPServer->OnCallBack(); }

void TZvFaceDriverHttpServer::SetOnError(TFdOnErrorProc handler) {
    std::lock_guard lock(FIdHTTPServer->handlersMutex);
    FIdHTTPServer->onError = std::move(handler);
}

TFdOnErrorProc TZvFaceDriverHttpServer::OnError() const { return FIdHTTPServer->OnError(); }

void TZvFaceDriverHttpServer::SetFw(const QString& path) {
    std::lock_guard lock(FIdHTTPServer->handlersMutex);
    FIdHTTPServer->fw = path;
}

QString TZvFaceDriverHttpServer::Fw() const { return FIdHTTPServer->Fw(); }

std::size_t TZvFaceDriverHttpServer::PeakBodyBytes() const { return FIdHTTPServer->store->PeakHeld(); }

unsigned TZvFaceDriverHttpServer::IoThreads() {
    // A few terminals need one; more only pay off under load, on a machine
    // that runs other work too.
    return std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u);
}

QStringList TZvFaceDriverHttpServer::GetLocalAdres() {
    QStringList list;
    bool loopback = false;
    // Duplicate addresses are dropped, and loopback is held back so it comes last, once.
    for (const QHostAddress& a : QNetworkInterface::allAddresses()) {
        if (a.protocol() != QAbstractSocket::IPv4Protocol)
            continue;
        const QString s = a.toString();
        if (s == QLatin1String("127.0.0.1"))
            loopback = true;
        else if (!list.contains(s))
            list << s;
    }
    if (loopback)
        list << QStringLiteral("127.0.0.1");
    return list;
}

QDateTime TZvFaceDriverHttpServer::UnixMsecToDateTime(qint64 milliseconds, bool toLocal) {
    // Integer division truncates toward zero: 1500 gives 1 s, and -1500 gives -1 s.
    const QDateTime utc = QDateTime::fromSecsSinceEpoch(milliseconds / 1000, QTimeZone::utc());
    return toLocal ? utc.toLocalTime() : utc;
}

QDateTime TZvFaceDriverHttpServer::UnixMsecToDateTime(const QString& milliseconds, bool toLocal) {
    bool ok = false;
    // Surrounding blanks are trimmed. Empty text, fractions or overflow make ok false.
    const qint64 ms = milliseconds.trimmed().toLongLong(&ok);
    return ok ? UnixMsecToDateTime(ms, toLocal) : QDateTime();
}

}  // namespace zv
