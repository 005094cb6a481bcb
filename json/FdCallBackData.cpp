/*
 * Turns a callback body into UTF-8 text, and keeps its bytes alive through a shared owner so that
 * every copy views one buffer.
 */
#include "FdCallBackData.h"

#include <QByteArrayView>
#include <QString>
#include <QStringDecoder>

namespace zv {

TFdCallBackData::TFdCallBackData(QByteArray bytes) {
    // The view is taken from the shared array before the pointer moves into owner_. Moving a
    // shared_ptr leaves the array in place, so the view stays valid.
    auto held = std::make_shared<const QByteArray>(std::move(bytes));
    bytes_ = std::string_view(held->constData(), static_cast<std::size_t>(held->size()));
    owner_ = std::move(held);
}

TFdCallBackData::TFdCallBackData(std::shared_ptr<const void> owner, std::string_view bytes)
    : owner_(std::move(owner)), bytes_(bytes) {}

QByteArray TFdCallBackData::Utf8() const {
    const QByteArrayView all(bytes_.data(), static_cast<qsizetype>(bytes_.size()));
    const auto text = [](QStringConverter::Encoding from, QByteArrayView b) {
        const QString decoded = QStringDecoder(from)(b);
        return decoded.toUtf8();
    };
    const auto asIs = [](QByteArrayView b) { return QByteArray::fromRawData(b.data(), b.size()); };
    // The byte-order mark is dropped. Invalid UTF-8 after it is decoded, with bad sequences
    // replaced.
    if (all.startsWith("\xEF\xBB\xBF")) {
        const QByteArrayView rest = all.sliced(3);
        return rest.isValidUtf8() ? asIs(rest) : text(QStringConverter::Utf8, rest);
    }
    if (all.startsWith("\xFF\xFE"))
        return text(QStringConverter::Utf16LE, all.sliced(2));
    if (all.startsWith("\xFE\xFF"))
        return text(QStringConverter::Utf16BE, all.sliced(2));
    return all.isValidUtf8() ? asIs(all) : text(QStringConverter::System, all);
}

}  // namespace zv
