#include "ZvFaceDriverAnswer.h"

#include "JsonDTO.h"
#include "JsonReader.h"
#include "ZvFaceDriverApi.h"

#include <QStringDecoder>

#include <cstring>

namespace zv {

namespace {

constexpr qsizetype kSummaryBytes = 80;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The envelope, and the two members the engine takes as they were written:
// "success" (matched as the envelope matches its members) and "data" (only so named).
class TAnswerEnvelope : public TAnsw_root {
public:
    std::string_view SuccessText;
    std::string_view DataText;

protected:
    void DescribeFields(JsonFields& f) override {
        TAnsw_root::DescribeFields(f);
        f.span(QStringLiteral("success"), SuccessText);
        f.span(QStringLiteral("data"), DataText, JsonName);
    }
};

}  // namespace

TZvAnswer ReadZvAnswer(int status, const QByteArray& body) {
    TZvAnswer answer;
    TAnswerEnvelope envelope;
    const TJsonRead read = envelope.ReadJsonText(std::string_view(body.constData(), static_cast<size_t>(body.size())));
    if (read == TJsonRead::TooDeep) {
        answer.kind = TZvAnswer::TooDeep;
        return answer;
    }
    if (read != TJsonRead::Object)
        return answer;
    answer.code = envelope.Code;
    // A value read is never empty: an empty view is a member that was not there.
    if (status != 200 || envelope.SuccessText.empty())
        return answer;
    answer.kind = TZvAnswer::Verdict;
    answer.success = envelope.Success;
    if (answer.success && !envelope.DataText.empty()) {
        answer.hasData = true;
        answer.data = envelope.DataText;
    }
    return answer;
}

QString ZvAnswerSummary(int status, const QByteArray& body) {
    const QString head = QStringLiteral("HTTP %1").arg(status);
    if (body.isEmpty())
        return head + QStringLiteral(" (empty answer)");
    QString shown = QString::fromUtf8(body.left(kSummaryBytes));
    for (QChar& c : shown)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = QLatin1Char(' ');
    if (body.size() > kSummaryBytes)
        shown += QStringLiteral("...");
    return head + QStringLiteral(": ") + shown;
}

QString ZvAnswerHead(const QByteArray& body, qsizetype maxChars) {
    // Whole characters only: the cut falls before a lead byte.
    qsizetype end = 0;
    for (qsizetype chars = 0; end < body.size() && chars < maxChars; ++chars)
        do
            ++end;
        while (end < body.size() && (static_cast<unsigned char>(body[end]) & 0xC0) == 0x80);
    QString text = QString::fromUtf8(body.left(end));
    if (end < body.size())
        text += QStringLiteral("...");
    return text;
}

bool ZvAnswerDataText(std::string_view data, std::size_t maxChars, QString& text) {
    JsonReader reader(data, kJsonMaxDepth, maxChars);
    const JsonReader::Token token = reader.Next();
    if (token == JsonReader::TooLong)
        return false;
    if (token == JsonReader::String) {
        std::string decoded;
        reader.Decode(decoded);
        // The named escapes are all ASCII: applied to the UTF-8 bytes as they are.
        std::string quoted;
        quoted.reserve(decoded.size() + 2);
        quoted += '"';
        for (const char c : decoded) {
            static const char kNamed[] = "\"\\/\b\t\n\f\r";
            static const char kLetter[] = "\"\\/btnfr";
            const char* named = c ? std::strchr(kNamed, c) : nullptr;
            if (named) {
                quoted += '\\';
                quoted += kLetter[named - kNamed];
            } else {
                quoted += c;
            }
        }
        quoted += '"';
        text = JsonUtf8ToText(quoted);
        return true;
    }
    // Any text inside, at any depth, is held to the same bound as a string
    // "data": the object operations refuse the same answer.
    JsonReader::Token t = token;
    while (t < JsonReader::End)
        t = reader.Next();
    if (t == JsonReader::TooLong)
        return false;
    // Decoded run by run, between the blanks outside strings, straight into
    // the text: no copy of the whole besides the text itself.
    QString out(static_cast<qsizetype>(data.size()), Qt::Uninitialized);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    QChar* end = out.data();
    size_t run = 0;
    bool inString = false;
    for (size_t i = 0; i < data.size(); ++i) {
        const char c = data[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (isBlank(c)) {
            end = decoder.appendToBuffer(end, QByteArrayView(data.data() + run, static_cast<qsizetype>(i - run)));
            run = i + 1;
        }
    }
    end = decoder.appendToBuffer(end, QByteArrayView(data.data() + run, static_cast<qsizetype>(data.size() - run)));
    out.truncate(end - out.constData());
    text = out;
    return true;
}

bool ZvAnswerScalarText(std::string_view data, std::size_t maxChars, QString& text) {
    JsonReader reader(data, kJsonMaxDepth, maxChars);
    switch (reader.Next()) {
    case JsonReader::TooLong: return false;
    case JsonReader::String: {
        std::string decoded;
        reader.Decode(decoded);
        text = JsonUtf8ToText(decoded);
        return true;
    }
    case JsonReader::Number: text = JsonValueToText(JsonNumber(reader.Value())); return true;
    case JsonReader::True: text = QStringLiteral("true"); return true;
    case JsonReader::False: text = QStringLiteral("false"); return true;
    default: text.clear(); return true;
    }
}

}  // namespace zv
