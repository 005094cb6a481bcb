// The answer watch: a cut runs under no lock that other requests need, and a
// watch's end waits for its cut under way, after which the cut runs no more.
#include "AnswerWatch.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

using namespace zv;

namespace {

// A latch the test opens; waits are bounded so that a fault fails the test
// instead of hanging it.
class TGate {
public:
    void Open() {
        {
            std::lock_guard l(FLock);
            FOpen = true;
        }
        FChanged.notify_all();
    }
    bool Wait(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        std::unique_lock l(FLock);
        return FChanged.wait_for(l, limit, [this] { return FOpen; });
    }
    bool IsOpen() {
        std::lock_guard l(FLock);
        return FOpen;
    }

private:
    std::mutex FLock;
    std::condition_variable FChanged;
    bool FOpen = false;
};

TEST(AnswerWatch, ACutThatBlocksHoldsNoOtherRequestAndTheWatchEndsOnlyAfterIt) {
    TGate cutStarted, release, cutEnded;
    auto blocked = std::make_unique<TAnswerWatch>(std::chrono::milliseconds(0), [&] {
        cutStarted.Open();
        release.Wait();
        cutEnded.Open();
    });
    ASSERT_TRUE(cutStarted.Wait());

    // Meanwhile another session's requests come and go, and the close cuts another one at once.
    TGate otherCut;
    auto others = std::async(std::launch::async, [&] {
        { TAnswerWatch answered(std::chrono::minutes(1), [] {}); }
        TAnswerWatch stuck(std::chrono::minutes(1), [&] { otherCut.Open(); });
        SqlAbandonRequests();
        return stuck.Cut() && otherCut.IsOpen();
    });
    const bool othersGoOn = others.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    EXPECT_TRUE(othersGoOn) << "another request waited for a cut that blocks";

    // The blocked watch's end waits for its cut.
    auto ended = std::async(std::launch::async, [&] {
        blocked.reset();
        return cutEnded.IsOpen();
    });
    release.Open();
    EXPECT_TRUE(ended.get()) << "the watch ended while its cut was under way";
    EXPECT_TRUE(others.get());
}

}  // namespace
