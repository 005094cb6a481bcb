// Handling of what the terminals post to the callback server: a recognition
// flips the log indicator, fetches its photo (while photo logging is on) and,
// for the local ACS kind, raises the temperature alarm; a heartbeat refreshes
// the terminal's grid row.
//
// FdCallBack runs on the UI thread: the callback server hands each post to a
// bounded queue towards it (TCallbackQueue, filled by the main window's FdCallBack).
#pragma once

#include "PhotoDownloader.h"
#include "ZfFaceIntegrationDriverType.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>

#include <functional>

namespace zv {

class TForm3;
class TShellHost;

class TCallbackHandler : public QObject {
    Q_OBJECT
public:
    // ftpPort: the terminals' FTP port (another one in tests).
    explicit TCallbackHandler(TShellHost& host, quint16 ftpPort = TPhotoDownloader::kFtpPort,
                              QObject* parent = nullptr);
    // Drops the queued downloads and waits for those in progress to break off.
    ~TCallbackHandler() override;

    // Handles one post (UI thread).
    void FdCallBack(TFdCallBackType CallBack, const QString& ip, const TFdCallBackData& Data, const QStringList& Body);

    TForm3& AlarmWindow();
    TPhotoDownloader& Downloader() { return downloader_; }

    // Clock of the photo file names and heartbeat texts.
    std::function<QDateTime()> Now = [] { return QDateTime::currentDateTime(); };

signals:
    // One post has been handled (tests wait for it).
    void Handled(TFdCallBackType CallBack, const QString& ip);

private:
    void Identify(const QString& ip, const TFdCallBackData& body);
    void HeartBeat(const TFdCallBackData& body);

    TShellHost& host_;
    TPhotoDownloader downloader_;
    QPointer<TForm3> form3_;  // a child of the window, which may go first
};

}  // namespace zv
