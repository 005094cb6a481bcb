#include "RunOffUi.h"

#include <QEventLoop>
#include <QThread>

#include <exception>
#include <memory>

namespace zv {

void RunOffUi(const std::function<void()>& work) {
    std::exception_ptr failure;
    std::unique_ptr<QThread> thread(QThread::create([&work, &failure] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
    }));
    QEventLoop loop;
    QObject::connect(thread.get(), &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    thread->start();
    // Returns early only when the application is told to quit; the work is
    // waited for all the same, since it uses what the caller owns.
    loop.exec();
    thread->wait();
    if (failure)
        std::rethrow_exception(failure);
}

}  // namespace zv
