#include "PhotoPrep.h"

#include "ImgFunctionLib.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>

#include <cmath>
#include <exception>

namespace zv {

namespace {

int RoundHalfEven(double v) {
    double whole = std::floor(v);
    const double fraction = v - whole;
    if (fraction > 0.5 || (fraction == 0.5 && std::fmod(whole, 2.0) != 0.0))
        whole += 1.0;
    return int(whole);
}

// A JPEG cut short still decodes (the decoder pads the missing rows with grey), so the end
// marker must follow the last scan for the picture to count as complete.
bool HasCompleteScan(const QByteArray& jpeg) {
    const qsizetype lastScan = jpeg.lastIndexOf(QByteArrayView("\xFF\xDA", 2));
    return lastScan >= 0 && jpeg.indexOf(QByteArrayView("\xFF\xD9", 2), lastScan + 2) >= 0;
}

// Reads a JPEG larger than the limit straight at the normalised size. The decoder first
// reduces by the smallest M/8 that keeps at least the target size, then smooths down to
// exactly the target, so the result has the same size as decoding everything and shrinking.
// Returns false only when the photo must shrink and cannot be decoded; image stays null when
// nothing is to be done.
bool ReadShrunkJpeg(const QByteArray& photo, QBuffer& source, QImage& image, QString& err) {
    QImageReader reader(&source, "jpeg");
    reader.setAutoDetectImageFormat(false);
    reader.setAutoTransform(false);
    const QSize original = reader.size();
    const QSize target = NormalizedPhotoSize(original);
    if (!original.isValid() || target == original)
        return true;
    if (!HasCompleteScan(photo)) {
        err = QStringLiteral("Фото повреждено: файл JPEG обрывается до конца изображения");
        return false;
    }
    reader.setScaledSize(target);
    if (!reader.read(&image)) {
        err = QStringLiteral("Не удалось декодировать фото JPEG: %1").arg(reader.errorString());
        return false;
    }
    return true;
}

// Bitmaps and metafiles are measured by decoding them; one that does not decode goes as it came.
QImage ShrunkPicture(QBuffer& source) {
    QImage picture;
    QString ignored;
    if (!LoadImageFromStream(source, picture, ignored))
        return {};
    const QSize target = NormalizedPhotoSize(picture.size());
    if (target == picture.size())
        return {};
    return picture.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

bool EncodeColourJpeg(QImage image, QByteArray& jpeg, QString& err) {
    // Three colour channels always: a grey or paletted picture would otherwise be written
    // as a one-channel JPEG.
    if (image.hasAlphaChannel()) {
        QImage flat(image.size(), QImage::Format_RGB32);
        flat.fill(Qt::white);
        QPainter(&flat).drawImage(0, 0, image);
        image = std::move(flat);
    } else if (image.format() != QImage::Format_RGB32) {
        image = image.convertToFormat(QImage::Format_RGB32);
    }
    QBuffer target(&jpeg);
    target.open(QIODevice::WriteOnly);
    QImageWriter writer(&target, "jpeg");
    writer.setQuality(kPhotoJpegQuality);
    if (image.isNull() || !writer.write(image)) {
        err = QStringLiteral("Не удалось записать фото в JPEG: %1").arg(writer.errorString());
        return false;
    }
    return true;
}

}  // namespace

QSize NormalizedPhotoSize(QSize original) {
    const int w = original.width();
    const int h = original.height();
    if (w <= 0 || h <= 0)
        return original;
    double scale = 1.0;
    if (h >= w && h > kMaxPhotoSide)
        scale = double(kMaxPhotoSide) / h;
    else if (h < w && w > kMaxPhotoSide)
        scale = double(kMaxPhotoSide) / w;
    if (scale == 1.0)
        return original;
    return {std::max(1, RoundHalfEven(w * scale)), std::max(1, RoundHalfEven(h * scale))};
}

bool NormalizePhoto(QByteArray& photo, QString& err) {
    try {
        QBuffer source;
        source.setData(photo);
        source.open(QIODevice::ReadOnly);
        QImage shrunk;
        switch (GetGraphicClassFromStream(source)) {
        case TGraphicKind::Png:
            // A PNG is measured on the empty holder's 105 x 105 surface, so it never shrinks.
            return true;
        case TGraphicKind::Jpeg:
            if (!ReadShrunkJpeg(photo, source, shrunk, err))
                return false;
            break;
        case TGraphicKind::Bitmap:
        case TGraphicKind::Metafile:
            shrunk = ShrunkPicture(source);
            break;
        }
        if (shrunk.isNull())
            return true;
        QByteArray jpeg;
        if (!EncodeColourJpeg(std::move(shrunk), jpeg, err))
            return false;
        photo = std::move(jpeg);
        return true;
    } catch (const std::exception& e) {
        err = QStringLiteral("Не удалось обработать фото: %1").arg(QString::fromLocal8Bit(e.what()));
        return false;
    }
}

QString PhotoToBase64Lines(const QByteArray& photo) {
    constexpr qsizetype kLineLength = 76;
    const QByteArray plain = photo.toBase64();
    QByteArray text;
    text.reserve(plain.size() + plain.size() / kLineLength * 2);
    for (qsizetype i = 0; i < plain.size(); i += kLineLength) {
        if (i > 0)
            text.append("\r\n");
        text.append(QByteArrayView(plain).sliced(i, std::min(kLineLength, plain.size() - i)));
    }
    return QString::fromLatin1(text);
}

TPreparedPhoto PreparePhotoText(const QByteArray& photo) {
    TPreparedPhoto prepared;
    QByteArray normalized = photo;
    if (!NormalizePhoto(normalized, prepared.err))
        return prepared;
    prepared.ok = true;
    prepared.text = PhotoToBase64Lines(normalized);
    return prepared;
}

TPreparedPhoto TPhotoTextCache::Get(const QByteArray& photo) {
    std::promise<TPreparedPhoto> promise;
    std::shared_future<TPreparedPhoto> result;
    quint64 id = 0;
    {
        std::unique_lock g(lock_);
        if (const auto found = index_.find(photo); found != index_.end()) {
            lru_.splice(lru_.begin(), lru_, found.value());
            result = found.value()->result;
            g.unlock();
            return result.get();  // ready, or being prepared by another thread
        }
        id = ++nextId_;
        result = promise.get_future().share();
        lru_.push_front(Entry{id, photo, result, photo.size()});
        index_.insert(photo, lru_.begin());
        used_ += photo.size();
        Trim();
    }
    // Prepared outside the lock: other photos are served meanwhile.
    TPreparedPhoto prepared;
    try {
        prepared = PreparePhotoText(photo);
    } catch (...) {
        // Those waiting get the failure; the next request tries again.
        promise.set_exception(std::current_exception());
        std::lock_guard g(lock_);
        if (const auto found = index_.find(photo); found != index_.end() && found.value()->id == id) {
            used_ -= found.value()->bytes;
            lru_.erase(found.value());
            index_.erase(found);
        }
        throw;
    }
    ++prepared_;
    promise.set_value(prepared);
    std::lock_guard g(lock_);
    if (const auto found = index_.find(photo); found != index_.end() && found.value()->id == id) {
        const qsizetype textBytes = prepared.text.size() * qsizetype(sizeof(QChar));
        found.value()->bytes += textBytes;
        used_ += textBytes;
        Trim();
    }
    return prepared;
}

void TPhotoTextCache::Trim() {
    while (used_ > maxBytes_ && lru_.size() > 1) {
        used_ -= lru_.back().bytes;
        index_.remove(lru_.back().photo);
        lru_.pop_back();
    }
}

}  // namespace zv
