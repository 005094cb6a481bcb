/*
 * Keeps reset mapped buffers for reuse and grows body buffers against a shared byte budget. Give
 * keeps a small buffer if the pool has room, Take hands back the best-fitting kept buffer, and
 * ReleaseIfQuiet empties the pool once it has gone unused for a while. BodyStore::Grow tries a
 * kept buffer first, once a buffer would need a mapping, and otherwise reserves in place. Held
 * records the current bytes held and their peak.
 */
#include "CallbackBodyStore.h"

namespace zv::callback {

void BodyPool::Give(TMappedBuffer&& b) {
    // gone is declared before the lock, so a buffer that is not kept is destroyed only after the
    // mutex has been released.
    TMappedBuffer gone = std::move(b);
    if (!gone.mapped() || gone.capacity() > kLargestKept)
        return;
    std::lock_guard lock(m_);
    if (keptBytes_ + gone.capacity() > kMostKept)
        return;
    gone.Reset();
    keptBytes_ += gone.capacity();
    kept_.push_back(std::move(gone));
    lastUse_ = Clock::now();
}

void BodyPool::ReleaseIfQuiet(Clock::time_point now) {
    std::vector<TMappedBuffer> gone;
    std::lock_guard lock(m_);
    if (kept_.empty() || now - lastUse_ < kQuiet)
        return;
    gone.swap(kept_);
    keptBytes_ = 0;
}

TMappedBuffer BodyPool::Take(std::size_t room) {
    std::lock_guard lock(m_);
    lastUse_ = Clock::now();
    if (kept_.empty())
        return {};
    // With room 100 and capacities 64, 128 and 256, both 128 and 256 fit and 128 is the smaller,
    // so it wins. With room 300 none fits, so 256, the largest, is chosen.
    const auto better = [room](const TMappedBuffer& a, const TMappedBuffer& b) {
        const bool aFits = a.capacity() >= room;
        if (aFits != (b.capacity() >= room))
            return aFits;
        return aFits ? a.capacity() < b.capacity() : a.capacity() > b.capacity();
    };
    auto best = kept_.begin();
    for (auto it = kept_.begin(); it != kept_.end(); ++it)
        if (better(*it, *best))
            best = it;
    TMappedBuffer b = std::move(*best);
    *best = std::move(kept_.back());
    kept_.pop_back();
    keptBytes_ -= b.capacity();
    return b;
}

bool BodyStore::Grow(TMappedBuffer& b, BodyHold& hold, std::size_t room) {
    if (room <= b.capacity())
        return true;
    const std::size_t before = b.capacity();
    if (!b.mapped() && room >= TMappedBuffer::kMapFrom) {
        TMappedBuffer kept = pool_.Take(room);
        if (kept.capacity() > 0) {
            if (hold.GrowTo(budget_, kept.CapacityFor(room))) {
                if (!kept.Reserve(room) || !kept.Append(b.data(), b.size())) {
                    pool_.Give(std::move(kept));
                    return false;
                }
                b = std::move(kept);
                Held(before, b.capacity());
                return true;
            }
            // More than the budget has left: a buffer of just the room may still fit.
            pool_.Give(std::move(kept));
        }
    }
    if (!hold.GrowTo(budget_, b.CapacityFor(room)) || !b.Reserve(room))
        return false;
    Held(before, b.capacity());
    return true;
}

void BodyStore::Give(TMappedBuffer&& b) {
    Held(b.capacity(), 0);
    pool_.Give(std::move(b));
}

void BodyStore::Held(std::size_t before, std::size_t after) {
    if (after < before) {
        held_ -= before - after;
        return;
    }
    // The loop raises the peak only while this total exceeds it. A failed exchange reloads peak
    // and the test runs again.
    const std::size_t now = held_ += after - before;
    std::size_t peak = peakHeld_.load();
    while (now > peak && !peakHeld_.compare_exchange_weak(peak, now)) {
    }
}

}  // namespace zv::callback
