// A SQL Server on loopback for the SQL Server client stack (unixODBC + FreeTDS),
// as strict as the real server for what it models:
// - the pre-login, answered with encryption on (and the TLS handshake inside
//   pre-login packets, then TLS on the whole connection) or not supported;
// - the login, recorded; then either a hang-up (a recorder of logins) or the
//   server's acknowledgement, as a server that accepts it;
// - the session's set-up ("SET TEXTSIZE n") and "SELECT n" for a whole n,
//   answered; any other statement or a remote procedure call gets SQL Server's
//   error, and an attention is acknowledged;
// - silent: once asked to, every further request (set-up aside) is read and
//   never answered, attentions too, until the client goes;
// - resetting: once asked to, every further request (set-up aside) ends its
//   connection with a reset;
// - a login refused with the errors a server gives (login failed, a database
//   that cannot be opened, an account locked out), then the connection closed.
#pragma once

#include "RawTcpPeer.h"

#include <QString>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;

namespace zv::test {

// What a login carried.
struct TdsLogin {
    int type = 0;          // the message type: 0x10 for a TDS 7 login
    quint32 version = 0;   // the protocol version asked for
    QString user;
    QString password;
    QString database;
};

// An error the server sends (its ERROR token).
struct TdsError {
    quint32 number = 0;
    quint8 severity = 14;
    QString text;
};

class TMsSqlStandIn {
public:
    struct TOptions {
        bool encrypts = true;      // false: the pre-login says encryption is not supported
        bool acceptsLogin = true;  // false: hangs up after recording the login
        std::string address = "127.0.0.1";
        int port = 0;              // 0: any free port
        std::vector<TdsError> loginRefusal;  // the login answered with these errors, when any
    };

    TMsSqlStandIn();
    explicit TMsSqlStandIn(TOptions options);
    ~TMsSqlStandIn();
    TMsSqlStandIn(const TMsSqlStandIn&) = delete;
    TMsSqlStandIn& operator=(const TMsSqlStandIn&) = delete;

    // "host,port", as the kinds name a server.
    QString Server() const;
    const std::string& Address() const;
    int Port() const;
    int Accepted() const;

    // Every login received (inside TLS when it encrypts).
    std::vector<TdsLogin> Logins();
    // The text of every statement received after a login, in order.
    std::vector<QString> Statements();

    // From now on requests other than the set-up get no answer (true), or are
    // answered again (false; a request already left unanswered stays so).
    void SetSilent(bool silent);
    // From now on requests other than the set-up end their connection with a reset.
    void SetResetting(bool resetting);
    // Requests read and left unanswered so far (attentions included).
    int Unanswered();
    // Waits until at least `count` requests have been left unanswered; false
    // when `limit` passes first.
    bool WaitForUnanswered(int count, std::chrono::milliseconds limit);

private:
    void Serve(TRawConnection& c);

    TOptions FOptions;
    std::shared_ptr<SSL_CTX> FTls;
    std::mutex FLock;
    std::condition_variable FChanged;
    bool FSilent = false;
    bool FResetting = false;
    int FUnanswered = 0;
    std::vector<TdsLogin> FLogins;
    std::vector<QString> FStatements;
    std::unique_ptr<TRawTcpPeer> FPeer;  // last: its threads stop before the rest goes
};

}  // namespace zv::test
