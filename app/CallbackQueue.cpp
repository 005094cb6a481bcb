/*
 * Hands the callback server's posts to this object's thread through a mutex-guarded deque. Push
 * runs on a server thread: it counts a post's bytes, waits while the queue is full, appends the
 * post and queues Deliver once per burst. Deliver runs on the object's thread, takes up to 50
 * posts per turn and emits Received for each. Taking a post wakes the waiting pushers, and Close
 * wakes them for good, after which they drop their posts.
 */
#include "CallbackQueue.h"

#include <QMetaObject>

namespace zv {

namespace {

// Posts handed on per turn of the event loop, so that the window repaints
// and answers the user between them.
constexpr int kPostsPerTurn = 50;

// Counts each line as UTF-16 bytes with one extra character per line: lines of 2 and 1 characters
// give 2*3 + 2*2 = 10.
qsizetype Bytes(const QStringList& lines) {
    qsizetype n = 0;
    for (const QString& l : lines)
        n += 2 * (l.size() + 1);
    return n;
}

}  // namespace

TCallbackQueue::TCallbackQueue(std::function<void(const QString&)> onBehind, qsizetype maxPending,
                               qsizetype maxBytes, QObject* parent)
    : QObject(parent), onBehind_(std::move(onBehind)), maxPending_(maxPending), maxBytes_(maxBytes) {}

bool TCallbackQueue::Push(TFdCallBackType CallBack, const QString& ip, const TFdCallBackData& Data,
                          const QStringList& Body) {
    const qsizetype bytes = Data.Size() + Bytes(Body) + 2 * ip.size();
    bool schedule = false;
    {
        QMutexLocker lock(&mutex_);
        // One post larger than the whole bound goes on once nothing else waits.
        const auto full = [&] {
            return !posts_.empty() && (qsizetype(posts_.size()) >= maxPending_ || bytes_ + bytes > maxBytes_);
        };
        if (full() && !closed_) {
            // behind_ keeps the report to once per run of waits; the next push that finds room
            // clears it. The lock is released around onBehind_, so the callback never runs under
            // the queue's mutex.
            if (!behind_) {
                behind_ = true;
                lock.unlock();
                if (onBehind_)
                    onBehind_(ip);
                lock.relock();
            }
            ++waiting_;
            // Loops because a wait can end spuriously, or another pusher may take the freed room
            // first.
            while (full() && !closed_)
                taken_.wait(&mutex_);
            --waiting_;
        } else {
            behind_ = false;
        }
        // Checked whether or not this push waited, so every push after Close drops its post.
        if (closed_)
            return false;
        posts_.push_back({CallBack, ip, Data, Body, bytes});
        bytes_ += bytes;
        // Only a push that finds no Deliver pending queues one. Deliver clears scheduled_ under
        // the lock when it finds the deque empty, so the next push queues a fresh one.
        schedule = !scheduled_;
        scheduled_ = true;
    }
    if (schedule)
        QMetaObject::invokeMethod(this, &TCallbackQueue::Deliver, Qt::QueuedConnection);
    return true;
}

int TCallbackQueue::Waiting() const {
    QMutexLocker lock(&mutex_);
    return waiting_;
}

void TCallbackQueue::Close() {
    QMutexLocker lock(&mutex_);
    closed_ = true;
    taken_.wakeAll();
}

qsizetype TCallbackQueue::Pending() const {
    QMutexLocker lock(&mutex_);
    return qsizetype(posts_.size());
}

void TCallbackQueue::Deliver() {
    // Whatever a receiver throws, the posts behind it are still handed on.
    struct Again {
        TCallbackQueue* queue;
        bool armed = true;
        // Requeues Deliver whenever the loop leaves without finding the deque empty: after 50
        // posts, or when a receiver of Received throws.
        ~Again() {
            if (armed)
                QMetaObject::invokeMethod(queue, &TCallbackQueue::Deliver, Qt::QueuedConnection);
        }
    } again{this};
    for (int i = 0; i < kPostsPerTurn; ++i) {
        Post p;
        {
            QMutexLocker lock(&mutex_);
            if (posts_.empty()) {
                scheduled_ = false;
                again.armed = false;
                return;
            }
            p = std::move(posts_.front());
            posts_.pop_front();
            bytes_ -= p.bytes;
            // Wakes every pusher, since each one rechecks its own size against the new totals.
            taken_.wakeAll();
        }
        // Emitted with the lock released, so a receiver may call Pending or Waiting without
        // deadlocking on the mutex.
        emit Received(p.kind, p.ip, p.data, p.body);
    }
}

}  // namespace zv
