// Handling of what the terminals post to the callback server: a recognition
// flips the log indicator, fetches its photo (while photo logging is on) and,
// for the local ACS kind, raises the temperature alarm; a heartbeat refreshes
// the terminal's grid row.
//
// The server calls Receiver() on its connection threads; it only copies the
// post and queues it to this object's (the UI) thread, where FdCallBack runs.
#pragma once

#include "PhotoDownloader.h"
#include "ZfFaceIntegrationDriverType.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <mutex>

namespace zv {

class TForm3;
class TShellHost;

class TCallbackHandler : public QObject {
    Q_OBJECT
public:
    // ftpPort: the terminals' FTP port (another one in tests).
    explicit TCallbackHandler(TShellHost& host, quint16 ftpPort = TPhotoDownloader::kFtpPort,
                              QObject* parent = nullptr);
    // Posts still arriving afterwards are dropped; downloads in progress are
    // waited for.
    ~TCallbackHandler() override;

    // The callback server's OnCallBack: safe on any thread, also after this
    // object is gone.
    TFdOnCallBack Receiver();

    // Handles one post (UI thread).
    void FdCallBack(TFdCallBackType CallBack, const QString& ip, const QStringList& Data, const QStringList& Body);

    TForm3& AlarmWindow() { return *form3_; }
    TPhotoDownloader& Downloader() { return downloader_; }

    // Clock of the photo file names and heartbeat texts.
    std::function<QDateTime()> Now = [] { return QDateTime::currentDateTime(); };

signals:
    // One post has been handled (tests wait for it).
    void Handled(TFdCallBackType CallBack, const QString& ip);

private:
    void Identify(const QString& ip, const QString& body);
    void HeartBeat(const QString& body);

    // Shared with the receivers: lets a post arriving after destruction go nowhere.
    struct TTarget {
        std::mutex lock;
        TCallbackHandler* handler = nullptr;
    };

    TShellHost& host_;
    std::shared_ptr<TTarget> target_;
    TPhotoDownloader downloader_;
    QPointer<TForm3> form3_;  // a child of the window, which may go first
};

}  // namespace zv
