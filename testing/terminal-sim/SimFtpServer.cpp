/*
 * Runs pyftpdlib as a child process for one object at a time: Start stops any earlier child,
 * forks, points the child's standard streams at /dev/null and execs the interpreter with the
 * module, then probes the port until it accepts. Stop sends SIGTERM, waits up to 2 s and falls
 * back to SIGKILL, reaping the child either way; pid_ is -1 whenever no child is running.
 * FreeTcpPort finds a port by binding to port 0.
 */
#include "SimFtpServer.h"

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

namespace zv::sim {

namespace {

// Debian's interpreter: the module comes with its package, not with other Pythons on the PATH.
const char* pythonPath() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

sockaddr_in loopbackAddress(const std::string& ip, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
    return a;
}

// A plain connect probe; the socket is closed right away.
bool accepts(const std::string& ip, int port) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0)
        return false;
    const sockaddr_in a = loopbackAddress(ip, port);
    const bool ok = connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

}  // namespace

// Binding to port 0 makes the kernel choose; the socket closes before the port is returned, so
// nothing holds it afterwards. Gives 0 on failure.
int FreeTcpPort(const std::string& ip) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0)
        return 0;
    sockaddr_in a = loopbackAddress(ip, 0);
    socklen_t len = sizeof a;
    int port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(s);
    return port;
}

SimFtpServer::~SimFtpServer() { Stop(); }

bool SimFtpServer::Start(const std::string& ip, int port, const std::string& user, const std::string& pass,
                         const std::string& root) {
    Stop();
    port_ = port > 0 ? port : FreeTcpPort(ip);
    if (port_ <= 0)
        return false;
    const std::string portText = std::to_string(port_);
    // pyftpdlib's command line: -i interface, -p port, -d folder, -u user, -P password.
    std::vector<std::string> args = {pythonPath(), "-m", "pyftpdlib", "-i", ip,   "-p", portText,
                                     "-d",         root, "-u",        user, "-P", pass};
    // The pointers point into args, which lives until execvp replaces the child.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    // Taken before fork so the child can tell whether its parent died before the death signal was
    // set.
    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        // The server must not outlive the simulator, even when that one crashes.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The parent already exited before prctl took effect, so nothing would send the signal.
        if (getppid() != parent)
            _exit(1);
        // The server's output never mixes with the tests'.
        const int devnull = open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            dup2(devnull, STDIN_FILENO);
            dup2(devnull, STDOUT_FILENO);
            dup2(devnull, STDERR_FILENO);
        }
        // A bare "python3" is looked up on the PATH; 127 marks a failed exec.
        execvp(argv[0], argv.data());
        _exit(127);
    }
    pid_ = pid;
    // 200 probes 50 ms apart. A child that exits meanwhile is reaped and reported as failure; one
    // still silent at the end is stopped.
    for (int i = 0; i < 200; ++i) {  // up to 10 s for the interpreter to start
        if (accepts(ip, port_))
            return true;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    Stop();
    return false;
}

// No-op without a child. Waits up to 100 × 20 ms after SIGTERM, then kills and reaps with a
// blocking wait.
void SimFtpServer::Stop() {
    if (pid_ <= 0)
        return;
    kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

}  // namespace zv::sim
