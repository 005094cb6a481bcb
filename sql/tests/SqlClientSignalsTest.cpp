// SIGTERM and SIGINT that the program handles leave its Firebird sessions
// whole. The client library catches both signals once a database is attached
// and, unless a shutdown callback declines, shuts every attachment down while
// the process goes on.
#include "SqlClientSignals.h"
#include "TestServers.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <atomic>
#include <csignal>

#include <ibase.h>
#include <unistd.h>

using namespace zv;
using namespace zv::testing;

namespace {

std::atomic<int> gCaught{0};
std::atomic<int> gAsked{0};

void onSignal(int) { ++gCaught; }

// Only watches: the library asks every callback before a shutdown.
int recordAsked(const int reason, const int, void*) {
    if (reason == fb_shutrsn_signal)
        ++gAsked;
    return 0;
}

bool WaitFor(const std::function<bool()>& done) {
    QDeadlineTimer deadline(10000);
    while (!done() && !deadline.hasExpired())
        QThread::msleep(10);
    return done();
}

TEST(SqlClientSignals, ASignalTheProgramHandlesLeavesTheSessionsWhole) {
    std::unique_ptr<TestDatabase> db;
    ZV_TEST_DATABASE(db, TestEngine::Firebird);
    // The program's own handling, in place before anything is attached.
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGTERM, SIGINT})
        ASSERT_EQ(::sigaction(signal, &action, nullptr), 0);
    SqlLeaveSignalsToTheProgram();
    ISC_STATUS_ARRAY status{};
    ASSERT_EQ(fb_shutdown_callback(status, recordAsked, fb_shut_confirmation, nullptr), 0);

    const std::unique_ptr<SqlSession> session = db->open();
    ASSERT_TRUE(session->ping());
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        const int caught = gCaught;
        const int asked = gAsked;
        ASSERT_EQ(::kill(::getpid(), signal), 0);
        ASSERT_TRUE(WaitFor([&] { return gCaught > caught && gAsked > asked; }))
            << "the program's handler ran: " << (gCaught > caught) << ", the library asked: " << (gAsked > asked);
        // Declined or not, the library acts on the answer at once.
        QThread::msleep(500);
        EXPECT_TRUE(session->ping());
        const std::unique_ptr<SqlSession> another = db->open();
        EXPECT_TRUE(another->ping());
    }
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
