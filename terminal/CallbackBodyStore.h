// Where the callback server keeps request bodies: a budget of body memory over
// the whole server, and a pool of mapped buffers kept for the next posts.
// A body is paid for from the budget before its memory is taken, and the two
// go together to whoever handles the post, until the last holder lets go.
#pragma once

#include "MappedBuffer.h"
#include "ZvFaceDriverHttpServer.h"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace zv::callback {

namespace beast = boost::beast;
namespace http = beast::http;

// Body bytes held over the whole server.
class BodyBudget {
public:
    explicit BodyBudget(std::size_t limit) : limit_(limit) {}
    bool Take(std::size_t n) {
        std::size_t cur = used_.load();
        do {
            if (n > limit_ - cur)
                return false;
        } while (!used_.compare_exchange_weak(cur, cur + n));
        return true;
    }
    void Give(std::size_t n) { used_ -= n; }

private:
    const std::size_t limit_;
    std::atomic<std::size_t> used_{0};
};

// A share of the budget that goes back when the body it pays for goes.
class BodyHold {
public:
    BodyHold() = default;
    BodyHold(BodyHold&& o) noexcept : budget_(o.budget_), bytes_(std::exchange(o.bytes_, 0)) {}
    BodyHold& operator=(BodyHold&& o) noexcept {
        if (this != &o) {
            Release();
            budget_ = o.budget_;
            bytes_ = std::exchange(o.bytes_, 0);
        }
        return *this;
    }
    ~BodyHold() { Release(); }

    // Pays for `total` bytes in all; false, and nothing more paid, when the budget has not the room.
    bool GrowTo(BodyBudget& budget, std::size_t total) {
        budget_ = &budget;
        if (total <= bytes_)
            return true;
        if (!budget.Take(total - bytes_))
            return false;
        bytes_ = total;
        return true;
    }

private:
    void Release() {
        if (budget_ && bytes_)
            budget_->Give(bytes_);
        bytes_ = 0;
    }
    BodyBudget* budget_ = nullptr;
    std::size_t bytes_ = 0;
};

// Mapped body buffers kept for the next posts while posts keep coming: a kept
// buffer costs no new pages, where a fresh mapping is filled page by page and
// unmapping it interrupts every core the program runs on. A quiet second after
// a burst they all go back to the system.
class BodyPool {
public:
    using Clock = std::chrono::steady_clock;
    // Larger buffers are not kept (a recognition with its photo is far below
    // this), nor more than kMostKept bytes in all.
    static constexpr std::size_t kLargestKept = 1024 * 1024;
    static constexpr std::size_t kMostKept = 32 * 1024 * 1024;
    static constexpr Clock::duration kQuiet = std::chrono::seconds(1);

    // The smallest kept buffer with `room`, else the largest; empty when none is kept.
    TMappedBuffer Take(std::size_t room);
    // A buffer whose bytes are no longer needed: kept for the next post, or freed
    // (after the lock: unmapping takes a while).
    void Give(TMappedBuffer&& b);
    // Frees every kept buffer once none was taken or given for kQuiet.
    void ReleaseIfQuiet(Clock::time_point now);

private:
    std::mutex m_;
    std::vector<TMappedBuffer> kept_;
    std::size_t keptBytes_ = 0;
    Clock::time_point lastUse_;
};

// What every body of the server draws on. Shared with the bodies themselves,
// which may outlive the server in the hands of whoever handles the posts.
class BodyStore {
public:
    explicit BodyStore(std::size_t budgetBytes) : budget_(budgetBytes) {}

    // Room for `room` bytes in all in `b`, paid by `hold` for all that `b`
    // then holds in memory: a mapping's whole pages, and the whole of a kept
    // buffer larger than the room, since the reader may fill every byte of it.
    // Once `b` needs a mapping, a kept buffer takes its bytes over when the
    // budget has room for all of it. False when the budget or the system has
    // not the room; `b` is then unchanged.
    bool Grow(TMappedBuffer& b, BodyHold& hold, std::size_t room);
    // A body's buffer that is no longer needed.
    void Give(TMappedBuffer&& b);
    void ReleaseIfQuiet(BodyPool::Clock::time_point now) { pool_.ReleaseIfQuiet(now); }

    // The most memory the bodies held at once, kept buffers they took included
    // (not those waiting in the pool), counted from the buffers' own capacities.
    std::size_t PeakHeld() const { return peakHeld_; }

private:
    void Held(std::size_t before, std::size_t after);

    BodyBudget budget_;
    BodyPool pool_;
    std::atomic<std::size_t> held_{0};
    std::atomic<std::size_t> peakHeld_{0};
};

// A request body as the parser fills it: memory is taken as the bytes arrive,
// paid from the server's budget before it is taken, never reserved from the
// length a sender declares. The bytes and their share of the budget go
// together, to the post's handler and beyond, until the last holder lets go.
struct PostBody {
    class value_type {
        static constexpr std::size_t kFirstRoom = 4 * 1024;

    public:
        value_type() = default;
        value_type(value_type&&) noexcept = default;
        value_type& operator=(value_type&& o) noexcept {
            if (this != &o) {
                GiveBack();
                bytes = std::move(o.bytes);
                hold = std::move(o.hold);
                store = std::move(o.store);
                declared = o.declared;
            }
            return *this;
        }
        ~value_type() { GiveBack(); }

        // Room for `need` bytes in all, paid from the budget first. Doubling
        // keeps the moves few; what the sender declared only caps it.
        bool Grow(std::size_t need) {
            if (need <= bytes.capacity())
                return true;
            std::size_t room = std::max({need, 2 * bytes.capacity(), kFirstRoom});
            room = std::max(need, std::min(room, declared));
            return store && store->Grow(bytes, hold, room);
        }

        std::shared_ptr<BodyStore> store;  // set before the body is read; first, so that it goes last
        TMappedBuffer bytes;
        BodyHold hold;
        std::size_t declared = TZvFaceDriverHttpServer::kMaxBodyBytes;  // capped by kMaxBodyBytes

    private:
        void GiveBack() {
            if (store)
                store->Give(std::move(bytes));
        }
    };

    class reader {
    public:
        template <bool isRequest, class Fields>
        reader(http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

        void init(const boost::optional<std::uint64_t>& length, beast::error_code& ec) {
            body_.declared = length ? static_cast<std::size_t>(
                                          std::min<std::uint64_t>(*length, TZvFaceDriverHttpServer::kMaxBodyBytes))
                                    : TZvFaceDriverHttpServer::kMaxBodyBytes;
            ec = {};
        }

        // Bytes read straight into the body's free room are already in place.
        template <class ConstBufferSequence>
        std::size_t put(const ConstBufferSequence& buffers, beast::error_code& ec) {
            const std::size_t n = beast::buffer_bytes(buffers);
            TMappedBuffer& bytes = body_.bytes;
            if (!body_.Grow(bytes.size() + n)) {
                ec = make_error_code(boost::system::errc::not_enough_memory);
                return 0;
            }
            for (const auto b : beast::buffers_range_ref(buffers))
                bytes.Append(b.data(), b.size());
            ec = {};
            return n;
        }

        void finish(beast::error_code& ec) { ec = {}; }

    private:
        value_type& body_;
    };
};

}  // namespace zv::callback
