/*
 * Plays the server side of a TDS session for one connection at a time, on threads of a
 * TRawTcpPeer: Serve reads the pre-login, answers it, optionally runs a TLS handshake carried in
 * pre-login packets, records the login and then answers batches, attentions and remote calls. The
 * helpers below encode little-endian integers, UCS-2 text and TDS tokens, and frame or unframe
 * 8-byte-header packets. TdsTls wraps the connection so that the same reader and sender lambdas
 * serve both clear and encrypted sessions. Logins, statements and the silent/resetting switches
 * are shared with test threads under FLock, and FChanged wakes WaitForUnanswered.
 */
#include "MsSqlStandIn.h"

#include <QRegularExpression>

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <functional>
#include <optional>

namespace zv::test {

namespace {

// Packet types.
constexpr int kBatch = 0x01;
constexpr int kRpc = 0x03;
constexpr int kReply = 0x04;
constexpr int kAttention = 0x06;
constexpr int kLogin7 = 0x10;
constexpr int kPreLogin = 0x12;

// DONE statuses.
constexpr quint16 kDoneError = 0x0002;
// Set by BatchAnswer on its one-row result so the row count in the DONE token is meant to be read.
constexpr quint16 kDoneCount = 0x0010;
constexpr quint16 kDoneAttention = 0x0020;

// No bounds check: callers must ensure at+1 is inside d, which Serve does by requiring at least 94
// bytes of login or 4 bytes of batch.
quint16 le16(const std::string& d, size_t at) {
    return quint16(quint8(d[at]) | quint8(d[at + 1]) << 8);
}

quint32 le32(const std::string& d, size_t at) {
    return quint32(le16(d, at)) | quint32(le16(d, at + 2)) << 16;
}

// Little-endian writers: u64 emits the low 32 bits first, so u64(1) is a 1 byte followed by seven
// zero bytes.
std::string u16(quint16 v) {
    return {char(v & 0xFF), char(v >> 8)};
}

std::string u32(quint32 v) {
    return u16(quint16(v & 0xFFFF)) + u16(quint16(v >> 16));
}

std::string u64(quint64 v) {
    return u32(quint32(v & 0xFFFFFFFF)) + u32(quint32(v >> 32));
}

// Each UTF-16 code unit becomes two bytes, low byte first; a surrogate pair simply passes through
// as two units.
std::string ucs2(const QString& s) {
    std::string out;
    for (const QChar ch : s)
        out += u16(ch.unicode());
    return out;
}

// Text with its length in characters in one byte (B_VARCHAR) or two (US_VARCHAR).
std::string bVarChar(const QString& s) {
    return char(s.size()) + ucs2(s);
}

std::string usVarChar(const QString& s) {
    return u16(quint16(s.size())) + ucs2(s);
}

// A DONE token: its type byte, then the status, the command and the 64-bit row count, all
// little-endian.
std::string done(quint16 status, quint16 command, quint64 rows) {
    return '\xFD' + u16(status) + u16(command) + u64(rows);
}

// A token whose length (two bytes) follows its type.
std::string sized(char type, const std::string& body) {
    return type + u16(quint16(body.size())) + body;
}

// The body is the number, a state byte of 1, the severity, the message with a two-byte length,
// then two one-byte-length names and a four-byte 1; sized prefixes the body's byte length.
std::string errorToken(quint32 number, quint8 severity, const QString& text) {
    return sized('\xAA', u32(number) + char(1) + char(severity) + usVarChar(text) + bVarChar("ACS-SRV") +
                             bVarChar(QString()) + u32(1));
}

using TReader = std::function<std::string(size_t)>;

struct TdsPacket {
    int type = 0;
    bool last = false;
    std::string payload;
};

// The header's bytes 2 and 3 hold the whole packet length big-endian, header included: 0x00 0x20
// means 32, so 24 payload bytes are read. A short read or a length under 8 gives nullopt.
std::optional<TdsPacket> readPacket(const TReader& read) {
    const std::string head = read(8);
    if (head.size() < 8)
        return std::nullopt;
    const size_t length = size_t(quint8(head[2])) << 8 | quint8(head[3]);
    if (length < 8)
        return std::nullopt;
    TdsPacket p{quint8(head[0]), (quint8(head[1]) & 1) != 0, read(length - 8)};
    if (p.payload.size() < length - 8)
        return std::nullopt;
    return p;
}

// One message: its packets up to the one marked last.
std::optional<std::string> readMessage(const TReader& read, int& type) {
    // Concatenates payloads until a packet has its last bit set; `type` ends as the last packet's
    // type, and one failed packet drops the whole message.
    std::string data;
    for (;;) {
        const auto p = readPacket(read);
        if (!p)
            return std::nullopt;
        type = p->type;
        data += p->payload;
        if (p->last)
            return data;
    }
}

// Always a single packet with status 1, the bit readPacket takes as last; a 10-byte payload gives
// length 18, written 0x00 0x12. Payloads over 65527 bytes would not fit the two length bytes.
std::string packet(int type, const std::string& payload) {
    const size_t length = 8 + payload.size();
    return std::string{char(type), '\x01', char(length >> 8), char(length & 0xFF), '\x00', '\x00', '\x01', '\x00'} +
           payload;
}

// A login's text field: offset and length in characters at `at`.
QString loginText(const std::string& login, size_t at, bool password = false) {
    // The pair at `at` gives a byte offset into the login and a length in UTF-16 units; a field
    // running past the end yields an empty string.
    const size_t offset = le16(login, at);
    const size_t chars = le16(login, at + 2);
    if (offset + chars * 2 > login.size())
        return {};
    std::string bytes = login.substr(offset, chars * 2);
    if (password)  // undo the login's nibble swap and XOR with 0xA5
        for (char& b : bytes) {
            // Reverses the encoding byte by byte: 0xB3 XOR 0xA5 is 0x16, and swapping its nibbles
            // gives 0x61.
            const quint8 x = quint8(b) ^ 0xA5;
            b = char(quint8(x >> 4 | x << 4));
        }
    return QString(reinterpret_cast<const QChar*>(bytes.data()), qsizetype(chars));
}

// A server context with a fresh self-signed certificate, as SQL Servers mostly
// have; TLS 1.2 at most, as SQL Server speaks it with TDS 7.4.
std::shared_ptr<SSL_CTX> ServerTls() {
    // The certificate is valid from an hour ago to a day ahead and self-signed, since issuer and
    // subject are the same name and its own key signs it; cert and key are freed afterwards
    // because the context holds its own references.
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("sql"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509_sign(cert, key, EVP_sha256());
    std::shared_ptr<SSL_CTX> ctx(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
    SSL_CTX_use_certificate(ctx.get(), cert);
    SSL_CTX_use_PrivateKey(ctx.get(), key);
    SSL_CTX_set_max_proto_version(ctx.get(), TLS1_2_VERSION);
    X509_free(cert);
    EVP_PKEY_free(key);
    return ctx;
}

// The server's end of TDS encryption: the TLS handshake travels inside
// pre-login packets, then TLS records go bare on the connection.
class TdsTls {
public:
    // Memory BIOs decouple OpenSSL from the socket: FIn is fed with bytes read here, FOut collects
    // bytes to send. SSL_set_bio hands both BIOs to the SSL object, so SSL_free releases them.
    TdsTls(SSL_CTX* ctx, TRawConnection& c) : FConn(c), FSsl(SSL_new(ctx), SSL_free) {
        FIn = BIO_new(BIO_s_mem());
        FOut = BIO_new(BIO_s_mem());
        SSL_set_bio(FSsl.get(), FIn, FOut);
        SSL_set_accept_state(FSsl.get());
    }

    // Each round flushes whatever the handshake produced as one pre-login packet, then, if OpenSSL
    // needs more, feeds it the payload of the next pre-login packet; any other packet type or
    // error fails the handshake.
    bool Handshake() {
        for (;;) {
            const int r = SSL_do_handshake(FSsl.get());
            if (const std::string out = Drain(); !out.empty() && !FConn.Send(packet(kPreLogin, out)))
                return false;
            if (r == 1)
                return true;
            if (SSL_get_error(FSsl.get(), r) != SSL_ERROR_WANT_READ)
                return false;
            const auto p = readPacket([this](size_t n) { return FConn.Read(n); });
            if (!p || p->type != kPreLogin)
                return false;
            BIO_write(FIn, p->payload.data(), int(p->payload.size()));
        }
    }

    // Exactly n decrypted bytes; fewer when the connection ends first.
    std::string Read(size_t n) {
        // Decrypted bytes beyond n stay in FPlain for the next call, so callers may ask for the
        // 8-byte header and then the payload separately.
        while (FPlain.size() < n) {
            char buffer[16384];
            const int k = SSL_read(FSsl.get(), buffer, sizeof buffer);
            if (k > 0) {
                FPlain.append(buffer, size_t(k));
                continue;
            }
            if (SSL_get_error(FSsl.get(), k) != SSL_ERROR_WANT_READ)
                break;
            // A TLS record header is 5 bytes with the body length big-endian in its last two; the
            // whole record goes into FIn before SSL_read tries again.
            const std::string head = FConn.Read(5);  // one record
            if (head.size() < 5)
                break;
            const std::string body = FConn.Read(size_t(quint8(head[3])) << 8 | quint8(head[4]));
            BIO_write(FIn, head.data(), int(head.size()));
            BIO_write(FIn, body.data(), int(body.size()));
        }
        std::string out = FPlain.substr(0, n);
        FPlain.erase(0, out.size());
        return out;
    }

    // Encrypts all of data in one SSL_write, then sends the records collected in FOut bare on the
    // connection.
    bool Send(const std::string& data) {
        if (SSL_write(FSsl.get(), data.data(), int(data.size())) != int(data.size()))
            return false;
        return FConn.Send(Drain());
    }

private:
    // Empties FOut; an empty result means nothing is pending.
    std::string Drain() {
        std::string out;
        char buffer[4096];
        for (int k; (k = BIO_read(FOut, buffer, sizeof buffer)) > 0;)
            out.append(buffer, size_t(k));
        return out;
    }

    TRawConnection& FConn;
    std::unique_ptr<SSL, decltype(&SSL_free)> FSsl;
    BIO* FIn = nullptr;
    BIO* FOut = nullptr;
    std::string FPlain;
};

// The answer to a login SQL Server accepts: the database, the collation and
// the packet size set, the acknowledgement with protocol 7.4, done.
std::string LoginAccepted(const QString& database) {
    // A login with no database is reported as being in master.
    const QString db = database.isEmpty() ? QStringLiteral("master") : database;
    std::string tokens;
    tokens += sized('\xE3', char(1) + bVarChar(db) + bVarChar("master"));
    tokens += sized('\xE3', char(7) + std::string("\x05\x09\x04\xD0\x00\x34", 6) + char(0));
    tokens += sized('\xE3', char(4) + bVarChar("4096") + bVarChar("4096"));
    tokens += sized('\xAD', char(1) + std::string("\x74\x00\x00\x04", 4) + bVarChar("Microsoft SQL Server") +
                                std::string("\x10\x00\x03\xE8", 4));
    tokens += done(0, 0, 0);
    return tokens;
}

// The answer to a batch: SET TEXTSIZE and SELECT of a whole number, or an error.
std::string BatchAnswer(const QString& text) {
    // Both patterns are anchored and case-insensitive and allow surrounding spaces and one
    // trailing semicolon, so "select 42;" matches but "SELECT 42, 1" does not.
    static const QRegularExpression textSize(QStringLiteral("^\\s*SET\\s+TEXTSIZE\\s+\\d+\\s*;?\\s*$"),
                                             QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression selectNumber(QStringLiteral("^\\s*SELECT\\s+(-?\\d+)\\s*;?\\s*$"),
                                                 QRegularExpression::CaseInsensitiveOption);
    if (textSize.match(text).hasMatch())
        return done(0, 0, 0);
    if (const auto m = selectNumber.match(text); m.hasMatch()) {
        bool ok = false;
        const qint32 n = m.captured(1).toInt(&ok);
        if (ok) {
            // Metadata for a single unnamed four-byte integer column, followed by one row holding
            // n.
            const std::string columns = '\x81' + u16(1) + u32(0) + u16(0x0001) + "\x26\x04" + bVarChar(QString());
            // A negative n travels as two's complement: -1 is sent as the bytes FF FF FF FF.
            const std::string row = '\xD1' + std::string("\x04") + u32(quint32(n));
            return columns + row + done(kDoneCount, 0xC1, 1);
        }
    }
    // Anything else, including a number toInt rejects such as "SELECT 99999999999", gets a syntax
    // error quoting at most the first 40 characters.
    return errorToken(102, 15, QStringLiteral("Incorrect syntax near '%1'.").arg(text.left(40))) +
           done(kDoneError, 0, 0);
}

// A prefix test only, so any batch starting with "SET TEXTSIZE" is exempt from silence and resets
// even when BatchAnswer would reject it.
bool IsSetUp(const QString& text) {
    return text.trimmed().startsWith(QLatin1String("SET TEXTSIZE"), Qt::CaseInsensitive);
}

}  // namespace

TMsSqlStandIn::TMsSqlStandIn() : TMsSqlStandIn(TOptions{}) {}

// The TLS context is built before the peer starts, so Serve on any accepting thread already sees
// FTls.
TMsSqlStandIn::TMsSqlStandIn(TOptions options) : FOptions(std::move(options)) {
    if (FOptions.encrypts)
        FTls = ServerTls();
    FPeer = std::make_unique<TRawTcpPeer>([this](TRawConnection& c) { Serve(c); }, FOptions.address, FOptions.port);
}

// The peer goes first so no Serve thread still touches the locks, vectors or TLS context being
// destroyed.
TMsSqlStandIn::~TMsSqlStandIn() {
    FPeer.reset();
}

QString TMsSqlStandIn::Server() const {
    return QStringLiteral("%1,%2").arg(QString::fromStdString(FPeer->Address())).arg(FPeer->Port());
}

const std::string& TMsSqlStandIn::Address() const {
    return FPeer->Address();
}

int TMsSqlStandIn::Port() const {
    return FPeer->Port();
}

int TMsSqlStandIn::Accepted() const {
    return FPeer->Accepted();
}

std::vector<TdsLogin> TMsSqlStandIn::Logins() {
    std::lock_guard lock(FLock);
    return FLogins;
}

std::vector<QString> TMsSqlStandIn::Statements() {
    std::lock_guard lock(FLock);
    return FStatements;
}

void TMsSqlStandIn::SetSilent(bool silent) {
    std::lock_guard lock(FLock);
    FSilent = silent;
}

void TMsSqlStandIn::SetResetting(bool resetting) {
    std::lock_guard lock(FLock);
    FResetting = resetting;
}

int TMsSqlStandIn::Unanswered() {
    std::lock_guard lock(FLock);
    return FUnanswered;
}

// The predicate is checked under FLock, so increments that happened before the wait count, and
// spurious wake-ups are absorbed.
bool TMsSqlStandIn::WaitForUnanswered(int count, std::chrono::milliseconds limit) {
    std::unique_lock lock(FLock);
    return FChanged.wait_for(lock, limit, [&] { return FUnanswered >= count; });
}

void TMsSqlStandIn::Serve(TRawConnection& c) {
    int type = 0;
    const TReader raw = [&c](size_t n) { return c.Read(n); };
    auto message = readMessage(raw, type);
    if (!message || type != kPreLogin)
        return;
    // VERSION (6 bytes at 11) and ENCRYPTION (1 byte at 17): on, or not supported.
    std::string options("\x00\x00\x0B\x00\x06\x01\x00\x11\x00\x01\xFF\x0B\x00\x00\x00\x00\x00\x02", 18);
    // Flips the ENCRYPTION option's value to the byte that announces encryption on.
    if (FTls)
        options.back() = '\x01';
    if (!c.Send(packet(kReply, options)))
        return;
    // Kept in an optional on this thread's stack; the read and send lambdas below capture it by
    // reference.
    std::optional<TdsTls> tls;
    if (FTls) {
        tls.emplace(FTls.get(), c);
        if (!tls->Handshake())
            return;
    }
    const TReader read = tls ? TReader([&tls](size_t n) { return tls->Read(n); }) : raw;
    const auto send = [&](int replyType, const std::string& payload) {
        return tls ? tls->Send(packet(replyType, payload)) : c.Send(packet(replyType, payload));
    };
    message = readMessage(read, type);
    if (!message)
        return;
    TdsLogin login;
    login.type = type;
    // Fields are parsed only from a TDS 7 login of at least 94 bytes; anything else is recorded
    // with just its type.
    if (type == kLogin7 && message->size() >= 94) {
        login.version = le32(*message, 4);
        login.user = loginText(*message, 40);
        login.password = loginText(*message, 44, true);
        login.database = loginText(*message, 68);
    }
    {
        std::lock_guard lock(FLock);
        FLogins.push_back(login);
    }
    // Without encryption SQL Server would go on in clear text; this one models only TLS sessions.
    if (!FOptions.acceptsLogin || type != kLogin7 || !tls)
        return;
    // Every configured error goes into one reply, closed by a DONE carrying the error status, and
    // the connection then ends.
    if (!FOptions.loginRefusal.empty()) {
        std::string refusal;
        for (const TdsError& e : FOptions.loginRefusal)
            refusal += errorToken(e.number, e.severity, e.text);
        send(kReply, refusal + done(kDoneError, 0, 0));
        return;
    }
    if (!send(kReply, LoginAccepted(login.database)))
        return;

    // Ends when the client disconnects or sends an unreadable message.
    while ((message = readMessage(read, type))) {
        QString text;
        if (type == kBatch && message->size() >= 4) {
            // The statement text follows the ALL_HEADERS block: with headers 22 and a 30-byte
            // message, the text is 4 UTF-16 units.
            const size_t headers = le32(*message, 0);  // ALL_HEADERS, its own length included
            if (headers <= message->size())
                text = QString(reinterpret_cast<const QChar*>(message->data() + headers),
                               qsizetype((message->size() - headers) / 2));
        }
        bool silent = false;
        bool reset = false;
        {
            std::lock_guard lock(FLock);
            if (type == kBatch)
                FStatements.push_back(text);
            // Only batches can be set-up, so attentions and remote calls are silenced or reset
            // like any other request.
            const bool setUp = type == kBatch && IsSetUp(text);
            silent = FSilent && !setUp;
            reset = FResetting && !setUp;
            // Counted under the same lock WaitForUnanswered waits on; the notify below comes after
            // the lock is released.
            if (silent)
                ++FUnanswered;
        }
        // Silence and reset are decided together; a reset wins, and the request is neither
        // answered nor counted.
        if (reset) {
            c.Reset();
            return;
        }
        if (silent) {
            FChanged.notify_all();
            continue;
        }
        std::string answer;
        if (type == kBatch)
            answer = BatchAnswer(text);
        else if (type == kAttention)
            answer = done(kDoneAttention, 0, 0);
        else if (type == kRpc)
            answer = errorToken(2812, 16, QStringLiteral("Could not find stored procedure.")) + done(kDoneError, 0, 0);
        else
            return;  // a message SQL Server does not take here ends the connection
        // A failed send ends this connection's session.
        if (!send(kReply, answer))
            return;
    }
}

}  // namespace zv::test
