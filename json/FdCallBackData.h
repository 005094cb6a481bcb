// The body of a post to the callback server, as its handler receives it: the
// bytes as they came, shared by every copy of this object and never turned into
// UTF-16 on the way, read as UTF-8 JSON text by whoever handles the post.
#pragma once

#include <QByteArray>

#include <memory>
#include <string_view>

namespace zv {

class TFdCallBackData {
public:
    TFdCallBackData() = default;
    // A copy of `bytes` (shared, not duplicated).
    explicit TFdCallBackData(QByteArray bytes);
    // `bytes` inside memory that `owner` keeps; the owner goes with the last copy.
    TFdCallBackData(std::shared_ptr<const void> owner, std::string_view bytes);

    std::string_view Bytes() const { return bytes_; }
    qsizetype Size() const { return static_cast<qsizetype>(bytes_.size()); }
    bool IsEmpty() const { return bytes_.empty(); }

    // The body's text as UTF-8: a byte-order mark chooses its encoding; without
    // one the bytes are taken as UTF-8 when they are valid UTF-8 (what terminals
    // send), else in the local code page. Valid UTF-8 is not copied: the result
    // then refers to this object's bytes and must not outlive it.
    QByteArray Utf8() const;

private:
    std::shared_ptr<const void> owner_;
    std::string_view bytes_;
};

}  // namespace zv
