/*
 * Builds FTP URLs and local file names for recognition photos and downloads them with libcurl on a
 * bounded QThreadPool. Start counts each job in pending_ from the moment it is queued until its
 * task ends, and refuses new jobs past maxWaiting_. Each task calls Download, which picks the
 * target folder by temperature state, writes through a QSaveFile and commits only after
 * curl_easy_perform succeeds. The destructor raises stopping_, which the progress callback of
 * every running transfer reads, so those transfers end before the pool is waited for.
 */
#include "PhotoDownloader.h"

#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QSaveFile>
#include <QUrl>

#include <curl/curl.h>

#include <memory>

namespace zv {

namespace {

// The temperature text is cut to this many characters before its characters are replaced.
constexpr int kMaxTemperatureChars = 32;

// Only the code points 0 to 31 and 127 count here.
bool IsControl(QChar c) {
    return c.unicode() < 32 || c.unicode() == 127;
}

// libcurl write callback: one chunk is size*count bytes. The cap is checked against what the file
// already holds plus this chunk, so with 100 bytes short of the cap already written, a chunk of
// 101 bytes is refused and the transfer ends.
size_t WriteToFile(char* data, size_t size, size_t count, void* target) {
    const qint64 bytes = static_cast<qint64>(size * count);
    auto* file = static_cast<QSaveFile*>(target);
    // A short write makes curl abort the transfer with CURLE_WRITE_ERROR.
    if (file->pos() + bytes > TPhotoDownloader::kMaxPhotoBytes)
        return 0;
    return file->write(data, bytes) == bytes ? size * count : 0;
}

// Progress callback: a non-zero answer makes curl abort the transfer.
int AbortWhenStopping(void* stopping, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const std::atomic<bool>*>(stopping)->load() ? 1 : 0;
}

}  // namespace

QString RemotePhotoPath(const QString& Path) {
    // Example: "/data/IdentifyRecords/x/a.jpg" gives "IdentifyRecords/x/a.jpg"; a path without
    // that text is returned unchanged.
    const qsizetype at = Path.indexOf(QStringLiteral("IdentifyRecords/"));
    return at < 0 ? Path : Path.mid(at);
}

QString PhotoFileName(const QDateTime& when, const QString& temperature) {
    static const QString forbidden = QStringLiteral("/\\:*?\"<>|");
    // Cutting comes first, so the length limit counts the original characters; replacement keeps
    // the length, e.g. "3/7" becomes "3_7".
    QString t = temperature.left(kMaxTemperatureChars);
    for (QChar& c : t)
        if (IsControl(c) || forbidden.contains(c))
            c = u'_';
    // The time part uses "-" instead of ":", so the name holds none of the characters in
    // forbidden.
    return when.toString(QStringLiteral("yyyy-MM-dd hh-mm-ss")) + QStringLiteral(" _ ") + t +
           QStringLiteral(".jpg");
}

QString FtpPhotoUrl(const QString& host, quint16 port, const QString& fpath) {
    // QHostAddress only parses a literal address; a host name gives a null address and so an empty
    // URL.
    const QHostAddress address(host);
    if (address.isNull() || fpath.isEmpty())
        return {};
    QStringList encoded;
    // split keeps empty segments, so a leading "/" gives an empty first segment and "//" right
    // after the port.
    for (const QString& segment : fpath.split(u'/')) {
        if (segment == QStringLiteral(".."))
            return {};
        for (QChar c : segment)
            if (IsControl(c))
                return {};
        // Each segment is encoded on its own, so characters such as space, "#" or "?" become %20,
        // %23 and %3F and cannot end the path early.
        encoded << QString::fromLatin1(QUrl::toPercentEncoding(segment));
    }
    // An IPv6 address is put in brackets so that its colons are not read as the port separator.
    const QString hostPart = address.protocol() == QAbstractSocket::IPv6Protocol
                                 ? u'[' + address.toString() + u']'
                                 : address.toString();
    return QStringLiteral("ftp://") + hostPart + u':' + QString::number(port) + u'/' + encoded.join(u'/');
}

TPhotoDownloader::TPhotoDownloader(QString normDir, QString warnDir, quint16 port, int threads, int maxWaiting)
    : normDir_(std::move(normDir)), warnDir_(std::move(warnDir)), port_(port), maxWaiting_(maxWaiting) {
    pool_.setMaxThreadCount(threads);
}

// Order matters: stopping_ first so that running transfers abort on their next progress call, then
// queued tasks are dropped, then the running ones are waited for.
TPhotoDownloader::~TPhotoDownloader() {
    // Queued jobs could each wait out their time-outs one after another.
    stopping_ = true;
    pool_.clear();
    pool_.waitForDone();
}

void TPhotoDownloader::WaitForDone() {
    pool_.waitForDone();
}

bool TPhotoDownloader::Start(TPhotoJob job) {
    // fetch_add returns the count before this job; with maxWaiting_ 64, a 65th job sees 64 and
    // undoes its own increment. The count covers queued and running jobs alike.
    if (pending_.fetch_add(1) >= maxWaiting_) {
        pending_.fetch_sub(1);
        return false;
    }
    pool_.start([this, job = std::move(job)] {
        try {
            Download(job);
        } catch (...) {
            // A download that fails for any reason just leaves no photo.
        }
        // Reached after a throw as well, because the catch swallows it, so the count cannot stay
        // raised.
        pending_.fetch_sub(1);
    });
    return true;
}

QString TPhotoDownloader::TargetFile(const TPhotoJob& job) const {
    switch (job.temperatureState) {
    case 1:
        return normDir_ + u'/' + job.npath;
    case 2:
        return warnDir_ + u'/' + job.npath;
    default:
        return {};
    }
}

bool TPhotoDownloader::Download(const TPhotoJob& job) const {
    // A refused URL stops the job before any folder or file is created.
    const QByteArray url = FtpPhotoUrl(job.ip, port_, job.fpath).toUtf8();
    if (url.isEmpty())
        return false;
    const QString target = TargetFile(job);
    std::unique_ptr<QSaveFile> out;
    if (!target.isEmpty()) {
        // If the folder cannot be made, the open below fails and the job ends.
        QDir().mkpath(QFileInfo(target).absolutePath());
        out = std::make_unique<QSaveFile>(target);
        if (!out->open(QIODevice::WriteOnly))
            return false;
    }

    // curl_easy_cleanup runs on every return path through the unique_ptr.
    std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl)
        return false;
    CURL* h = curl.get();
    const QByteArray user = QByteArray(kFtpUser);
    const QByteArray pass = job.password.toUtf8();
    curl_easy_setopt(h, CURLOPT_URL, url.constData());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(h, CURLOPT_USERNAME, user.constData());
    curl_easy_setopt(h, CURLOPT_PASSWORD, pass.constData());
    // Without this, libcurl may use signals for its time-outs, which is unsuitable in a program
    // with several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, long(kTimeoutSec));
    curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, long(kTimeoutSec));
    curl_easy_setopt(h, CURLOPT_ACCEPTTIMEOUT_MS, long(kTimeoutSec) * 1000);
    // A transfer that stalls for the time-out is given up.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, long(kTimeoutSec));
    // Refuses a file whose announced size is above the cap; WriteToFile covers a size the server
    // does not announce.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(kMaxPhotoBytes));
    // The transfer-info callback is only called while progress reporting is on.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, AbortWhenStopping);
    // Download is const, so the member is const here; the callback only loads it.
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(&stopping_));
    if (out) {
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, WriteToFile);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, out.get());
    } else {
        // Other states store nothing: log in and leave.
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    }
    const CURLcode rc = curl_easy_perform(h);
    // Without a target only the login was wanted, so the result is false whatever rc is.
    if (!out)
        return false;
    if (rc != CURLE_OK) {
        // Drops the temporary file; an earlier file at the target stays as it was.
        out->cancelWriting();
        return false;
    }
    return out->commit();
}

}  // namespace zv
