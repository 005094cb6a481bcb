// Carries the callback server's posts to the UI thread. At most a bounded
// number of posts (and of their bytes) wait there at once. When the window
// falls behind, the server's thread that pushes waits until the window has
// taken some: the server's own queue then fills, and it refuses new posts with
// 503 before answering them. A post the server has answered "200" is never
// dropped here; each run of waits is reported once.
#pragma once

#include "ZfFaceIntegrationDriverType.h"

#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QWaitCondition>

#include <deque>
#include <functional>

namespace zv {

class TCallbackQueue : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype kMaxPending = 1000;
    // Bytes of Data, Body and the sender's address over all waiting posts.
    static constexpr qsizetype kMaxPendingBytes = 64 * 1024 * 1024;

    // onBehind: called on the pushing thread with the sender of the first post
    // that had to wait after one was taken at once; it must be safe to call
    // from any thread.
    explicit TCallbackQueue(std::function<void(const QString& ip)> onBehind, qsizetype maxPending = kMaxPending,
                            qsizetype maxBytes = kMaxPendingBytes, QObject* parent = nullptr);

    // Any thread but this object's own. While the queue is full, waits until
    // the window has taken a post or the queue is closed. False only when the
    // queue is closed: the post is then dropped.
    bool Push(TFdCallBackType CallBack, const QString& ip, const TFdCallBackData& Data, const QStringList& Body);
    qsizetype Pending() const;
    // Pushes waiting for room now.
    int Waiting() const;
    // The window is going: a push waiting now returns, and later ones do not
    // wait. Any thread; called before the server is stopped, whose last posts
    // would otherwise wait for a window that no longer takes them.
    void Close();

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

    const std::function<void(const QString&)> onBehind_;
    const qsizetype maxPending_;
    const qsizetype maxBytes_;
    mutable QMutex mutex_;
    QWaitCondition taken_;
    std::deque<Post> posts_;
    qsizetype bytes_ = 0;
    bool scheduled_ = false;
    bool behind_ = false;
    bool closed_ = false;
    int waiting_ = 0;
};

}  // namespace zv
