// Carries the callback server's posts to the UI thread. At most a bounded
// number of posts (and of their bytes) wait there at once: when the window
// falls behind, further posts are dropped, and each run of drops is reported
// once, so that a flood of posts cannot grow the program's memory.
#pragma once

#include "ZfFaceIntegrationDriverType.h"

#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>

namespace zv {

class TCallbackQueue : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype kMaxPending = 1000;
    // Bytes of Data, Body and the sender's address over all waiting posts.
    static constexpr qsizetype kMaxPendingBytes = 64 * 1024 * 1024;

    // onDrop: called on the pushing thread with the sender of the first post
    // dropped after one was taken; it must be safe to call from any thread.
    explicit TCallbackQueue(std::function<void(const QString& ip)> onDrop, qsizetype maxPending = kMaxPending,
                            qsizetype maxBytes = kMaxPendingBytes, QObject* parent = nullptr);

    // Any thread; never waits for the UI thread. False when the post was dropped.
    bool Push(TFdCallBackType CallBack, const QString& ip, const TFdCallBackData& Data, const QStringList& Body);
    qsizetype Pending() const;

signals:
    // One post, in the order they were pushed, on the thread this object lives in.
    void Received(zv::TFdCallBackType CallBack, const QString& ip, const zv::TFdCallBackData& Data,
                  const QStringList& Body);

private:
    struct Post {
        TFdCallBackType kind;
        QString ip;
        TFdCallBackData data;
        QStringList body;
        qsizetype bytes;
    };

    void Deliver();

    const std::function<void(const QString&)> onDrop_;
    const qsizetype maxPending_;
    const qsizetype maxBytes_;
    mutable QMutex mutex_;
    std::deque<Post> posts_;
    qsizetype bytes_ = 0;
    bool scheduled_ = false;
    bool dropping_ = false;
};

}  // namespace zv
