// zv-terminal-sim: a face-terminal stand-in to run the application against by hand.
//
//   zv-terminal-sim --ip 127.0.0.2 --port 8090 --pass 90817263 [--ftp-port 8010]
//                   [--no-ftp] [--fault NAME] [--slow MS] [--person ID:NAME]...
//
// Commands on standard input: heartbeat | recognize ID TEMP [STATE] |
// fault NAME [PATH] | slow MS | persons | quit. Heartbeats are also posted by
// themselves at the interval the application registered.

#include "TerminalSim.h"

#include <csignal>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

using namespace zv::sim;

namespace {

void usage() {
    std::cerr << "usage: zv-terminal-sim [--ip 127.0.0.2] [--port 8090] [--pass 90817263] [--ftp-port 8010]\n"
                 "                       [--no-ftp] [--fault none|refuse|never|500|html|array|null|string|number|true|slow]\n"
                 "                       [--slow MS] [--device-key KEY] [--person ID:NAME]...\n";
}

// Joins each name=value pair with blanks. A value longer than 60 characters is cut to its first 60
// and tagged with its size, so a 100-byte photo shows as 60 characters, then "...(100 bytes)". The
// markers for malformed, ignored-query and ignored-body requests follow the pairs.
std::string paramsText(const SimRequest& r) {
    std::string out;
    for (const auto& [n, v] : r.params) {
        if (!out.empty())
            out += ' ';
        out += n + "=" + (v.size() > 60 ? v.substr(0, 60) + "...(" + std::to_string(v.size()) + " bytes)" : v);
    }
    // What a terminal does not read, shown so that a client's mistake is seen.
    if (r.malformed)
        out += " [malformed parameters: refused]";
    if (!r.ignoredQuery.empty())
        out += " [query ignored: " + r.ignoredQuery.substr(0, 60) + "]";
    if (r.ignoredBody)
        out += " [body ignored]";
    return out;
}

// Shared between the reader thread, which appends each line of standard input and sets eof when
// input ends, and the main loop, which takes the lines. Every access holds mutex.
struct Commands {
    std::mutex mutex;
    std::deque<std::string> lines;
    bool eof = false;
};

// Returns false when the program should end.
bool runCommand(TerminalSim& sim, const std::string& line) {
    // Reads the first word as the command; a blank or all-space line yields an empty word and does
    // nothing.
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    if (cmd.empty())
        return true;
    if (cmd == "quit" || cmd == "exit")
        return false;
    if (cmd == "heartbeat") {
        std::cout << (sim.PostHeartbeat() ? "heartbeat posted" : "heartbeat not posted (no address registered?)")
                  << std::endl;
    } else if (cmd == "recognize") {
        // A missing TEMP or STATE leaves the defaults 36.6 and 1, because extraction at the end of
        // the line stops before it touches them.
        std::string id, temp = "36.6";
        int state = 1;
        in >> id >> temp >> state;
        std::string path;
        // path is filled with the photo's device path whether or not the post succeeds, so it is
        // printed in both cases.
        const bool ok = sim.PostRecognition(id, temp, state, &path);
        std::cout << (ok ? "recognition posted, photo " : "recognition not posted, photo ") << path << std::endl;
    } else if (cmd == "fault") {
        std::string name, path;
        in >> name >> path;
        // An empty optional means the name is not a known fault.
        const auto f = SimFaultFromName(name);
        if (!f) {
            std::cout << "unknown fault " << name << std::endl;
        } else {
            sim.SetFault(*f, path);
            std::cout << "fault " << name << (path.empty() ? "" : " on " + path) << std::endl;
        }
    } else if (cmd == "slow") {
        // A bare "slow" leaves ms at 0.
        int ms = 0;
        in >> ms;
        sim.SetSlowMs(ms);
    } else if (cmd == "persons") {
        std::cout << sim.PersonCount() << " persons, " << sim.FaceCount() << " faces" << std::endl;
    } else {
        // Any unknown word prints this list.
        std::cout << "commands: heartbeat | recognize ID TEMP [STATE] | fault NAME [PATH] | slow MS | persons | quit"
                  << std::endl;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Defaults are set before parsing so that the flags below override them.
    SimOptions opt;
    opt.ip = "127.0.0.2";
    opt.port = 8090;
    opt.ftp = true;
    opt.ftpPort = 8010;
    std::optional<SimFault> fault;
    int slowMs = 0;
    std::vector<std::pair<std::string, std::string>> persons;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Consumes the next argument as the current flag's value. A flag given last with no value
        // prints the usage and exits with status 2.
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                usage();
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--ip")
            opt.ip = next();
        else if (a == "--port")
            opt.port = std::atoi(next().c_str());
        else if (a == "--pass")
            opt.pass = next();
        else if (a == "--ftp-port")
            opt.ftpPort = std::atoi(next().c_str());
        else if (a == "--no-ftp")
            opt.ftp = false;
        else if (a == "--device-key")
            opt.deviceKey = next();
        else if (a == "--slow")
            slowMs = std::atoi(next().c_str());
        else if (a == "--fault") {
            // An unknown fault name stops the program with status 2 before anything is started.
            fault = SimFaultFromName(next());
            if (!fault) {
                usage();
                return 2;
            }
        } else if (a == "--person") {
            const std::string p = next();
            // The text is split at its first colon: "1:Иванов" gives id "1" and name "Иванов".
            // Without a colon the whole text serves as both, so "7" gives id "7" and name "7".
            const size_t colon = p.find(':');
            persons.emplace_back(p.substr(0, colon), colon == std::string::npos ? p : p.substr(colon + 1));
        } else {
            usage();
            // --help and -h are the only unknown arguments that exit with status 0.
            return a == "--help" || a == "-h" ? 0 : 2;
        }
    }
    std::mutex outMutex;
    // The lock keeps each request's line whole when several calls print at once.
    opt.onRequest = [&outMutex](const SimRequest& r) {
        std::lock_guard lock(outMutex);
        std::cout << r.remoteAddr << " " << r.method << " " << r.path << " " << paramsText(r) << std::endl;
    };

    // Signals are taken by sigtimedwait below, not by handlers.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Blocked before the simulator starts, so threads created afterwards inherit the mask. SIGINT
    // and SIGTERM then stay pending for sigtimedwait instead of ending the process.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    TerminalSim sim(opt);
    for (const auto& [id, name] : persons)
        sim.AddPerson(id, name);
    if (!sim.Start()) {
        std::cerr << "cannot listen on " << opt.ip << ":" << opt.port
                  << (opt.ftp ? " or start the FTP server (python3-pyftpdlib)" : "") << std::endl;
        return 1;
    }
    sim.SetSlowMs(slowMs);
    if (fault)
        sim.SetFault(*fault);
    std::cout << "terminal at http://" << sim.Address() << " password " << opt.pass;
    if (opt.ftp)
        std::cout << ", FTP " << opt.ip << ":" << sim.FtpPort() << " user admin";
    std::cout << std::endl;

    Commands commands;
    std::thread reader([&commands] {
        std::string line;
        while (std::getline(std::cin, line)) {
            std::lock_guard lock(commands.mutex);
            commands.lines.push_back(line);
        }
        std::lock_guard lock(commands.mutex);
        commands.eof = true;
    });
    reader.detach();  // a blocked read of standard input cannot be interrupted; the process ends it

    auto lastBeat = std::chrono::steady_clock::now();
    // A 200 ms wait bounds how long a typed command or a signal waits. It is also the resolution
    // of the automatic heartbeat.
    timespec tick{0, 200 * 1000 * 1000};
    for (;;) {
        // A positive result is the signal number. A timeout returns -1 and the loop goes on.
        if (sigtimedwait(&signals, nullptr, &tick) > 0)
            break;
        std::deque<std::string> lines;
        {
            std::lock_guard lock(commands.mutex);
            // Takes all queued lines at once, so the lock is held only for the swap and not while
            // commands run.
            lines.swap(commands.lines);
        }
        bool quit = false;
        for (const auto& l : lines)
            quit = quit || !runCommand(sim, l);
        if (quit)
            break;
        const int interval = sim.Callbacks().heartbeatInterval;
        const auto now = std::chrono::steady_clock::now();
        // A non-positive interval means nothing is registered, so no heartbeat is sent. With 60, a
        // heartbeat goes out on the first tick at least 60 s after the previous automatic one.
        if (interval > 0 && now - lastBeat >= std::chrono::seconds(interval)) {
            lastBeat = now;
            sim.PostHeartbeat();
        }
    }
    sim.Stop();
    return 0;
}
