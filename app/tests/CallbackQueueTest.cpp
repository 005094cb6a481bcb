#include "CallbackQueue.h"
#include "ZvApplication.h"

#include <gtest/gtest.h>

#include <QMutex>
#include <QThread>

#include <stdexcept>
#include <thread>
#include <vector>

using namespace zv;

namespace {

// Records what reaches the UI thread and what was reported dropped.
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
    // Pushes from another thread, as the callback server does.
    std::vector<bool> PushFromServer(int from, int to, qsizetype size = 1) {
        std::vector<bool> taken;
        std::thread t([&] {
            for (int i = from; i < to; ++i)
                taken.push_back(queue->Push(TFdCallBackType::IdentifyCallBack, QString("10.0.0.%1").arg(i),
                                            TFdCallBackData(QString::number(i).leftJustified(size, '.').toUtf8()),
                                            {}));
        });
        t.join();
        return taken;
    }
    QStringList Drops() {
        QMutexLocker lock(&m);
        return drops;
    }

    std::unique_ptr<TCallbackQueue> queue;
    QMutex m;
    QStringList drops;
    QStringList received;
};

}  // namespace

TEST_F(QueueTest, KeepsTheOrderAndDropsBeyondItsBoundWithOneReportPerRun) {
    Make(3, 1000);
    EXPECT_EQ(PushFromServer(0, 6), std::vector<bool>({true, true, true, false, false, false}));
    EXPECT_EQ(queue->Pending(), 3);
    EXPECT_EQ(Drops(), QStringList{"10.0.0.3"});
    QCoreApplication::processEvents();
    EXPECT_EQ(received, QStringList({"0", "1", "2"}));

    // Taken again once the window has caught up; the next run is reported anew.
    EXPECT_EQ(PushFromServer(6, 10), std::vector<bool>({true, true, true, false}));
    EXPECT_EQ(Drops(), QStringList({"10.0.0.3", "10.0.0.9"}));
    QCoreApplication::processEvents();
    EXPECT_EQ(received, QStringList({"0", "1", "2", "6", "7", "8"}));
    EXPECT_EQ(queue->Pending(), 0);
}

TEST_F(QueueTest, TheBytesOfWaitingPostsAreBoundedToo) {
    // A post of 40 bytes from a sender of 8 characters counts 56 bytes.
    Make(1000, 130);
    EXPECT_EQ(PushFromServer(0, 3, 40), std::vector<bool>({true, true, false}));
    QCoreApplication::processEvents();
    EXPECT_EQ(received.size(), 2);
    EXPECT_EQ(PushFromServer(3, 4, 90), std::vector<bool>({true}));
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
