// Photo bytes as they come from an ACS database: the kind judged from the first
// bytes, the decoding by that kind's decoder, and the preparation for upload.
#include "ImgFunctionLib.h"
#include "PhotoPrep.h"

#include <QBuffer>
#include <QImageReader>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Pictures claiming huge sizes are refused by the decoders' limit; a lower one keeps runs fast.
    QImageReader::setAllocationLimit(64);
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    (void)zv::GetGraphicClassFromStream(buffer);
    if (buffer.pos() != 0)
        std::abort();  // the kind test never moves the position
    QImage picture;
    QString err;
    if (!zv::LoadImageFromStream(buffer, picture, err) && err.isEmpty())
        std::abort();  // a failure always says why

    QByteArray photo = bytes;
    if (!zv::NormalizePhoto(photo, err) && photo != bytes)
        std::abort();  // a refused photo is left as it came
    (void)zv::PhotoToBase64Lines(photo);
    return 0;
}
