// Picture-kind detection and decoding of face photos as they come from the ACS
// database (Windows bitmap, JPEG, PNG, placeable Windows metafile).
#pragma once

#include <QImage>
#include <QSize>
#include <QString>

class QIODevice;

namespace zv {

// The decoder a photo is handed to; Bitmap is the fallback for anything unrecognised.
enum class TGraphicKind { Bitmap, Jpeg, Metafile, Png };

// Drawing surface of an empty picture holder; a PNG is drawn onto it instead of being loaded.
inline constexpr QSize kEmptyHolderSize{105, 105};

// Kind of the picture starting at the device's current position, judged from its first
// bytes only. The position is left where it was; a short device simply matches less.
TGraphicKind GetGraphicClassFromStream(QIODevice& stream);

// Decodes the picture from the device's current position with the decoder of its kind.
// A PNG yields the 105 x 105 holder surface with the PNG drawn at its top-left corner.
// On failure returns false with the reason in err and leaves picture untouched.
bool LoadImageFromStream(QIODevice& stream, QImage& picture, QString& err);

}  // namespace zv
