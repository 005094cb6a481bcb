// The callback server's body storage on its own: the budget pays for all that
// a body's buffer holds in memory, a buffer kept for the next posts included.
#include "CallbackBodyStore.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace zv;
using namespace zv::callback;

namespace {

constexpr std::size_t kKiB = 1024;
constexpr std::size_t kMiB = 1024 * kKiB;

// A body of `store`, grown to `size` bytes the way the reader grows it (room
// first, then the bytes), filled with `fill`; false when the room was refused.
bool GrowBody(PostBody::value_type& body, std::size_t size, char fill) {
    while (body.bytes.size() < size) {
        const std::size_t n = std::min<std::size_t>(16 * kKiB, size - body.bytes.size());
        if (!body.Grow(body.bytes.size() + n))
            return false;
        const std::string piece(n, fill);
        body.bytes.Append(piece.data(), n);
    }
    return true;
}

std::unique_ptr<PostBody::value_type> NewBody(const std::shared_ptr<BodyStore>& store) {
    auto body = std::make_unique<PostBody::value_type>();
    body->store = store;
    return body;
}

// A store whose pool keeps one buffer of nearly 1 MiB from an earlier post.
std::shared_ptr<BodyStore> StoreWithAKeptBuffer(std::size_t budget) {
    auto store = std::make_shared<BodyStore>(budget);
    auto earlier = NewBody(store);
    EXPECT_TRUE(GrowBody(*earlier, 1000 * kKiB, 'e'));
    EXPECT_TRUE(earlier->bytes.mapped());
    return store;
}

}  // namespace

TEST(CallbackBodyStore, AKeptBufferIsPaidForWholeSoTheBudgetStillBounds) {
    auto store = StoreWithAKeptBuffer(1536 * kKiB);
    // A body grown in small steps past the size that needs a mapping takes
    // the kept buffer over; the reader may fill all of it, so all of it is paid.
    auto first = NewBody(store);
    ASSERT_TRUE(GrowBody(*first, 80 * kKiB, 'a'));
    ASSERT_GE(first->bytes.capacity(), 1000 * kKiB);
    // What is left of the budget is what is left: a second body of 600 KB is refused.
    auto second = NewBody(store);
    EXPECT_FALSE(GrowBody(*second, 600 * kKiB, 'b'));
    EXPECT_TRUE(GrowBody(*second, 300 * kKiB, 'b'));
    EXPECT_LE(store->PeakHeld(), 1536 * kKiB);
    EXPECT_EQ(first->bytes.view(), std::string(80 * kKiB, 'a'));
}

TEST(CallbackBodyStore, AKeptBufferLargerThanTheBudgetLeftGivesWayToOneOfJustTheRoom) {
    auto store = StoreWithAKeptBuffer(1536 * kKiB);
    // Small bodies in the heap take 900 KiB of the budget: the kept buffer no longer fits.
    std::vector<std::unique_ptr<PostBody::value_type>> small;
    for (int i = 0; i < 15; ++i) {
        small.push_back(NewBody(store));
        small.back()->declared = 60 * kKiB;
        ASSERT_TRUE(GrowBody(*small.back(), 60 * kKiB, 's'));
        ASSERT_FALSE(small.back()->bytes.mapped());
    }
    auto body = NewBody(store);
    ASSERT_TRUE(GrowBody(*body, 200 * kKiB, 'x'));
    EXPECT_LT(body->bytes.capacity(), 1000 * kKiB);
    EXPECT_EQ(body->bytes.view(), std::string(200 * kKiB, 'x'));
    EXPECT_LE(store->PeakHeld(), 1536 * kKiB);
    // Once the small bodies are gone, the kept buffer serves again.
    small.clear();
    auto next = NewBody(store);
    ASSERT_TRUE(GrowBody(*next, 100 * kKiB, 'n'));
    EXPECT_GE(next->bytes.capacity(), 1000 * kKiB);
}

TEST(CallbackBodyStore, WhatABodyHoldsGoesBackToTheBudgetWithTheLastHolder) {
    auto store = std::make_shared<BodyStore>(2 * kMiB);
    auto held = std::make_shared<PostBody::value_type>();
    held->store = store;
    ASSERT_TRUE(GrowBody(*held, 1500 * kKiB, 'h'));
    // A handler keeps the body past the server's store reference.
    std::weak_ptr<BodyStore> weak = store;
    auto other = NewBody(store);
    store.reset();
    EXPECT_FALSE(GrowBody(*other, 1 * kMiB, 'o'));
    held.reset();
    other = NewBody(weak.lock());
    EXPECT_TRUE(GrowBody(*other, 1 * kMiB, 'o'));
}
