// Preparing a face photo for upload to a terminal: shrinking large pictures and the
// Base64 text of the upload form.
#pragma once

#include <QByteArray>
#include <QSize>
#include <QString>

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

}  // namespace zv
