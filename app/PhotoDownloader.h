// Fetches recognition photos from the terminals' FTP servers into the folders
// for normal and for raised temperature. Each download runs on a small bounded
// pool with its own curl handle; a failure of any kind ends that one download
// silently and never leaves a partial file behind (the photo is written to a
// temporary file and renamed once the transfer has completed).
//
// curl_global_init must have been called (main does it) before the first job.
#pragma once

#include <QDateTime>
#include <QString>
#include <QThreadPool>

#include <atomic>

namespace zv {

// One download, owned by its task.
struct TPhotoJob {
    QString ip;     // FTP host: the terminal that posted the recognition
    QString fpath;  // remote file, relative to the FTP root or absolute
    QString npath;  // local file name
    int temperatureState = 0;  // 1 normal, 2 raised; anything else stores nothing
    QString password;          // terminal API password, also its FTP password
};

// The remote file of a recognition photo: `Path` from the first
// "IdentifyRecords/" on, or the whole of `Path` when it has none.
QString RemotePhotoPath(const QString& Path);

// "yyyy-MM-dd hh-mm-ss _ <temperature>.jpg". The temperature is the terminal's
// own text: separators, control characters and characters no file system
// accepts are replaced by "_" and it is cut to a sane length, so the name
// always stays inside the photo folder.
QString PhotoFileName(const QDateTime& when, const QString& temperature);

// "ftp://host:port/<path>" with every path segment percent-encoded; empty when
// the path is empty, holds a ".." segment or a control character, or the host
// is not an IP address.
QString FtpPhotoUrl(const QString& host, quint16 port, const QString& fpath);

class TPhotoDownloader {
public:
    static constexpr quint16 kFtpPort = 8010;
    static constexpr const char* kFtpUser = "admin";
    static constexpr int kTimeoutSec = 5;
    // A recognition photo is well below this; more is not a photo.
    static constexpr long kMaxPhotoBytes = 16L * 1024 * 1024;

    TPhotoDownloader(QString normDir, QString warnDir, quint16 port = kFtpPort, int threads = 4,
                     int maxWaiting = 64);
    // Drops the downloads still queued and breaks off those in progress, so
    // that closing the program never waits behind an unreachable terminal.
    ~TPhotoDownloader();
    TPhotoDownloader(const TPhotoDownloader&) = delete;
    TPhotoDownloader& operator=(const TPhotoDownloader&) = delete;

    // Queues a download; false (and nothing queued) when too many are waiting.
    bool Start(TPhotoJob job);
    void WaitForDone();

    // One download on the calling thread: connects, logs in and, for the
    // states 1 and 2, stores the file in its folder. True when a file was stored.
    bool Download(const TPhotoJob& job) const;

    // The local file the job's download goes to; empty for other states.
    QString TargetFile(const TPhotoJob& job) const;

private:
    QString normDir_;
    QString warnDir_;
    quint16 port_;
    int maxWaiting_;
    std::atomic<int> pending_{0};
    std::atomic<bool> stopping_{false};
    QThreadPool pool_;
};

}  // namespace zv
