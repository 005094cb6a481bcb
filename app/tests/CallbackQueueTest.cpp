#include "CallbackQueue.h"
#include "ZvApplication.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QMutex>
#include <QThread>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace zv;

namespace {

// Records what reaches the UI thread and each run of pushes that had to wait.
class QueueTest : public ::testing::Test {
protected:
    void Make(qsizetype maxPending, qsizetype maxBytes) {
        queue = std::make_unique<TCallbackQueue>(
            [this](const QString& ip) {
                QMutexLocker lock(&m);
                drops << ip;
            },
            maxPending, maxBytes);
        QObject::connect(queue.get(), &TCallbackQueue::Received,
                         [this](TFdCallBackType, const QString&, const TFdCallBackData& data, const QStringList&) {
                             EXPECT_EQ(QThread::currentThread(), qApp->thread());
                             received << QString::fromUtf8(data.Utf8());
                         });
    }
    // Pushes from another thread, as the callback server does, while the UI
    // thread runs its events: a push that has to wait goes on once the window
    // has taken posts.
    std::vector<bool> PushFromServer(int from, int to, qsizetype size = 1) {
        std::vector<bool> taken;
        std::atomic<bool> done{false};
        std::thread t([&] {
            for (int i = from; i < to; ++i)
                taken.push_back(queue->Push(TFdCallBackType::IdentifyCallBack, QString("10.0.0.%1").arg(i),
                                            TFdCallBackData(QString::number(i).leftJustified(size, '.').toUtf8()),
                                            {}));
            done = true;
        });
        // The pusher first meets the bound on its own, before the window takes anything.
        for (int i = 0; i < 500 && !done && Drops().size() == runs; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        while (!done)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        t.join();
        runs = Drops().size();
        return taken;
    }
    QStringList Drops() {
        QMutexLocker lock(&m);
        return drops;
    }

    std::unique_ptr<TCallbackQueue> queue;
    qsizetype runs = 0;
    QMutex m;
    QStringList drops;
    QStringList received;
};

}  // namespace

TEST_F(QueueTest, KeepsTheOrderAndHoldsThePusherBeyondItsBoundWithOneReportPerRun) {
    Make(3, 1000);
    EXPECT_EQ(PushFromServer(0, 6), std::vector<bool>(6, true));
    EXPECT_EQ(Drops(), QStringList{"10.0.0.3"});
    QCoreApplication::processEvents();
    EXPECT_EQ(received, QStringList({"0", "1", "2", "3", "4", "5"}));

    // Taken at once again after the window has caught up; the next run is reported anew.
    EXPECT_EQ(PushFromServer(6, 10), std::vector<bool>(4, true));
    EXPECT_EQ(Drops(), QStringList({"10.0.0.3", "10.0.0.9"}));
    QCoreApplication::processEvents();
    EXPECT_EQ(received, QStringList({"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}));
    EXPECT_EQ(queue->Pending(), 0);
}

TEST_F(QueueTest, TheBytesOfWaitingPostsAreBoundedToo) {
    // A post of 40 bytes from a sender of 8 characters counts 56 bytes.
    Make(1000, 130);
    EXPECT_EQ(PushFromServer(0, 3, 40), std::vector<bool>(3, true));
    EXPECT_EQ(Drops(), QStringList{"10.0.0.2"});
    QCoreApplication::processEvents();
    EXPECT_EQ(received.size(), 3);
    // One post larger than the whole bound still goes through.
    EXPECT_EQ(PushFromServer(3, 4, 200), std::vector<bool>({true}));
    QCoreApplication::processEvents();
    EXPECT_EQ(received.size(), 4);
}

// Closing the window must not wait for a push that waits for the window.
TEST_F(QueueTest, ClosingReleasesAWaitingPusherAndDropsWhatComesAfter) {
    Make(1, 1000);
    std::vector<bool> taken;
    std::thread server([&] {
        for (int i = 0; i < 3; ++i)
            taken.push_back(queue->Push(TFdCallBackType::IdentifyCallBack, "10.0.0.1",
                                        TFdCallBackData(QByteArray::number(i)), {}));
    });
    // The second push waits for room: the close must release it.
    const QDeadlineTimer limit(60000);
    while (queue->Waiting() == 0 && !limit.hasExpired())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const int waiting = queue->Waiting();
    queue->Close();
    server.join();
    ASSERT_EQ(waiting, 1) << "the second push never waited";
    EXPECT_EQ(taken, std::vector<bool>({true, false, false}));
    QCoreApplication::processEvents();
    EXPECT_EQ(received, QStringList{"0"});
}

TEST_F(QueueTest, AReceiverThatThrowsDoesNotHoldUpThePostsBehindIt) {
    Make(1000, 100000);
    QObject::connect(queue.get(), &TCallbackQueue::Received,
                     [](TFdCallBackType, const QString&, const TFdCallBackData& data, const QStringList&) {
                         if (data.Bytes() == "1")
                             throw std::runtime_error("handler broke");
                     });
    PushFromServer(0, 120);
    for (int i = 0; i < 10 && queue->Pending() > 0; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(queue->Pending(), 0);
    EXPECT_EQ(received.size(), 120);
}

int main(int argc, char** argv) {
    // The program's application object: it catches what event handlers throw.
    TZvApplication app(argc, argv);
    app.OnException = [](const QString&) {};
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
