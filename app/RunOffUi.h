// Work that may wait long (a terminal that never answers, a slow database) run
// away from the user-interface thread while that thread goes on handling its
// events: the window keeps repainting, the clock ticks, rows update as their
// terminals answer and clicks get their answer.
#pragma once

#include <functional>

namespace zv {

// Runs `work` on a thread of its own and returns once it has ended; meanwhile
// the calling thread's events are handled. An exception thrown by `work` is
// thrown again here. `work` must not touch widgets, and the caller must keep
// the events handled meanwhile from starting a second user of what `work`
// uses (the window's commands refuse while one of them runs).
void RunOffUi(const std::function<void()>& work);

}  // namespace zv
