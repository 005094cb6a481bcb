// Preparing a face photo for upload to a terminal: shrinking large pictures, the
// Base64 text of the upload form, and a cache of prepared photos.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QSize>
#include <QString>

#include <atomic>
#include <future>
#include <list>
#include <mutex>

namespace zv {

// Longest side a photo keeps; larger ones are shrunk before upload.
inline constexpr int kMaxPhotoSide = 1400;
// JPEG quality of a shrunk photo.
inline constexpr int kPhotoJpegQuality = 90;

// Size a picture of the given size is shrunk to: unchanged when its longer side (the height
// for a square) is at most 1400, else that side becomes 1400 and the other is scaled alike,
// rounded half to even and never below 1 pixel.
QSize NormalizedPhotoSize(QSize original);

// Shrinks a photo whose longer side exceeds 1400 pixels to a colour baseline JPEG of
// NormalizedPhotoSize at quality 90. Photos that need no shrinking, PNG photos and pictures
// whose size cannot be read are left byte for byte as they are (the terminal judges them).
// Returns false with the reason in err, photo unchanged, when a picture that must be shrunk
// cannot be decoded completely or the JPEG cannot be written.
bool NormalizePhoto(QByteArray& photo, QString& err);

// Standard Base64 with "=" padding and CR LF after every 76 characters (none after the
// last line), as the terminal's photo form fields take it.
QString PhotoToBase64Lines(const QByteArray& photo);

// A photo made ready for the upload form: NormalizePhoto, then the Base64 lines.
struct TPreparedPhoto {
    bool ok = false;
    QString text;  // the Base64 lines
    QString err;   // why the photo could not be prepared
};
TPreparedPhoto PreparePhotoText(const QByteArray& photo);

// Prepared photos shared by the clients that upload them, on any threads: a photo
// is prepared once however many terminals get it, and a photo that another thread
// is preparing is waited for, not prepared again. Entries are keyed by the photo's
// bytes and hold at most about maxBytes of photos and texts together; the least
// recently used go first.
class TPhotoTextCache {
public:
    static constexpr qsizetype kDefaultMaxBytes = 32 * 1024 * 1024;

    explicit TPhotoTextCache(qsizetype maxBytes = kDefaultMaxBytes) : maxBytes_(maxBytes) {}
    TPhotoTextCache(const TPhotoTextCache&) = delete;
    TPhotoTextCache& operator=(const TPhotoTextCache&) = delete;

    TPreparedPhoto Get(const QByteArray& photo);
    // How many preparations were made.
    quint64 Prepared() const { return prepared_.load(); }

private:
    struct Entry {
        quint64 id = 0;
        QByteArray photo;
        std::shared_future<TPreparedPhoto> result;
        qsizetype bytes = 0;
    };
    using Lru = std::list<Entry>;  // most recently used first

    void Trim();  // under lock_

    const qsizetype maxBytes_;
    std::mutex lock_;
    Lru lru_;
    QHash<QByteArray, Lru::iterator> index_;
    qsizetype used_ = 0;
    quint64 nextId_ = 0;
    std::atomic<quint64> prepared_{0};
};

}  // namespace zv
