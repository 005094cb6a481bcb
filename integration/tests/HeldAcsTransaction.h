// One of the program's steps on the ACS database (the queue's one-time upgrade,
// a renewal of the triggers, the clear) run while an ACS transaction that
// touched the step's tables stays open, and another ACS session keeps writing:
// every one of those writes succeeds, and none waits long behind the step.
// The held transaction ends only after the step has, so a step that needs its
// lock gives way after its tries; the next run, with nothing held, completes.
#pragma once

#include "SqlSession.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <iostream>
#include <string>
#include <thread>

namespace zv::testing {

struct THeldStepRun {
    bool firstResult = false;  // the step's result while the transaction was held
    int writes = 0;            // the other session's writes meanwhile
    double longestWriteMs = 0;
    std::string failure;  // the first write that failed, or the held transaction's commit
};

// `hold` writes in the held transaction (begun here), `write` is one write of
// the other session (its n-th, committing on its own), `step` the step.
inline THeldStepRun RunWhileAnAcsTransactionIsHeld(SqlSession& held, const std::function<void(SqlSession&)>& hold,
                                                   SqlSession& other, const std::function<void(SqlSession&, int)>& write,
                                                   const std::function<bool()>& step) {
    using Clock = std::chrono::steady_clock;
    THeldStepRun run;
    held.begin();
    hold(held);
    std::atomic<bool> done{false};
    std::thread stepper([&] {
        run.firstResult = step();
        done = true;
    });
    // At least a few writes, whenever the step ends.
    while (!done || run.writes < 3) {
        const auto start = Clock::now();
        try {
            write(other, run.writes);
        } catch (const SqlError& e) {
            if (run.failure.empty())
                run.failure = "an ACS write failed: " + e.text().toStdString();
        }
        ++run.writes;
        run.longestWriteMs =
            std::max(run.longestWriteMs, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    stepper.join();
    try {
        held.commit();
    } catch (const SqlError& e) {
        if (run.failure.empty())
            run.failure = "the held ACS transaction failed: " + e.text().toStdString();
    }
    return run;
}

// What every run must show: no ACS write failed, none waited long (a second
// is the design; five leaves room for a loaded machine).
inline void ExpectTheAcsYieldedTo(const THeldStepRun& run, const std::string& step) {
    std::cout << step << ": " << run.writes << " ACS writes, the longest " << run.longestWriteMs << " ms; the step "
              << (run.firstResult ? "completed" : "gave way") << " while the ACS transaction was held\n";
    EXPECT_EQ(run.failure, "") << step;
    EXPECT_LT(run.longestWriteMs, 5000.0) << step;
}

}  // namespace zv::testing
