// A real FTP server for the terminal stand-in: Debian's pyftpdlib, started as a
// child process on its own port, serving one folder read-only to one user.
#pragma once

#include <string>
#include <sys/types.h>

namespace zv::sim {

class SimFtpServer {
public:
    SimFtpServer() = default;
    ~SimFtpServer();
    SimFtpServer(const SimFtpServer&) = delete;
    SimFtpServer& operator=(const SimFtpServer&) = delete;

    // Starts serving `root` on ip:port (0: a free port) and waits until it accepts
    // connections; false when it does not come up.
    bool Start(const std::string& ip, int port, const std::string& user, const std::string& pass,
               const std::string& root);
    void Stop();
    int Port() const { return port_; }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

// A TCP port on ip that nothing listens on at the moment of asking (0 on failure).
int FreeTcpPort(const std::string& ip);

}  // namespace zv::sim
