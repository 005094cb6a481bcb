/*
 * Tokenizes a JSON text in one pass over a borrowed string_view. Next dispatches on FExpect, the
 * grammar state the previous token left, and the Lex helpers each check one token, move FPos past
 * it and set the next expectation through AfterValue, Open or Close. FStack holds 'o' or 'a' per
 * open container, so commas and closers are matched without recursion. FStart and FPos bound the
 * current token for Raw, Decode and Value. Every fault goes through Fail, which latches it; Decode
 * and Value re-read a span the lexer already passed, without checking it again.
 */
#include "JsonReader.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace zv {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Maps one hex digit in either letter case to its value, so 'b' and 'B' both give 11; any other
// byte gives -1.
int hexDigit(unsigned char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The four hexadecimal digits at s[i..i+3] as a number; false when they are not.
bool hex4(std::string_view s, std::size_t i, unsigned& out) {
    if (i + 4 > s.size())
        return false;
    out = 0;
    for (std::size_t k = i; k < i + 4; ++k) {
        const int d = hexDigit(static_cast<unsigned char>(s[k]));
        if (d < 0)
            return false;
        // Accumulates most significant digit first: "00e9" gives ((0*16+0)*16+14)*16+9 = 233.
        out = out * 16 + static_cast<unsigned>(d);
    }
    return true;
}

// Length of the well-formed UTF-8 sequence of more than one byte at s[i], 0 when
// it is not one (overlong forms, surrogates and code points past U+10FFFF are not).
std::size_t utf8Length(std::string_view s, std::size_t i) {
    // A byte past the end reads as 0, which no tail range accepts, so a truncated sequence yields
    // 0 instead of reading out of range.
    const auto at = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
    // Checks a continuation byte against 0x80..0xBF by default; the narrower ranges given for the
    // second byte are what refuse overlong, surrogate and too-large forms.
    const auto tail = [&](std::size_t k, unsigned lo = 0x80, unsigned hi = 0xBF) { return at(k) >= lo && at(k) <= hi; };
    const unsigned c = at(0);
    // 0xC0 and 0xC1 are left out because any two-byte form starting with them encodes a value
    // below 0x80.
    if (c >= 0xC2 && c <= 0xDF)
        return tail(1) ? 2 : 0;
    // After 0xE0 the second byte must be at least 0xA0; otherwise the three bytes would encode a
    // value below U+0800.
    if (c == 0xE0)
        return tail(1, 0xA0) && tail(2) ? 3 : 0;
    if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF)
        return tail(1) && tail(2) ? 3 : 0;
    // After 0xED the second byte is capped at 0x9F, which keeps out U+D800..U+DFFF.
    if (c == 0xED)
        return tail(1, 0x80, 0x9F) && tail(2) ? 3 : 0;
    // After 0xF0 the second byte starts at 0x90, which keeps out four-byte forms of values below
    // U+10000.
    if (c == 0xF0)
        return tail(1, 0x90) && tail(2) && tail(3) ? 4 : 0;
    if (c >= 0xF1 && c <= 0xF3)
        return tail(1) && tail(2) && tail(3) ? 4 : 0;
    // After 0xF4 the second byte is capped at 0x8F, so nothing above U+10FFFF passes.
    if (c == 0xF4)
        return tail(1, 0x80, 0x8F) && tail(2) && tail(3) ? 4 : 0;
    // Continuation bytes and lead bytes from 0xF5 up land here and are refused.
    return 0;
}

// Chooses 1 to 4 bytes by the code point's range. For example, 0x436 is below 0x800 and gives
// 0xC0|0x10 = 0xD0, then 0x80|0x36 = 0xB6. Decode, the only caller, passes either a four-digit
// escape value or a joined surrogate pair, so cp stays within U+10FFFF.
void appendUtf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Whether a number too far from zero for a double is so because it is too
// large rather than too small: where its first significant digit stands,
// shifted by its exponent.
bool beyondDouble(std::string_view raw) {
    // Locates the first significant digit relative to the decimal point. Magnitude ends as the
    // count of integer digits from the first nonzero one, or as minus the number of zeros between
    // the point and the first nonzero digit. The grammar has already ensured that raw is not
    // empty.
    std::size_t i = raw[0] == '-' ? 1 : 0;
    long long magnitude = 0;
    bool significant = false;
    for (; i < raw.size() && isDigit(raw[i]); ++i)
        if (significant || raw[i] != '0') {
            significant = true;
            ++magnitude;
        }
    if (i < raw.size() && raw[i] == '.')
        for (++i; i < raw.size() && isDigit(raw[i]); ++i)
            if (!significant) {
                if (raw[i] == '0')
                    --magnitude;
                else
                    significant = true;
            }
    long long exponent = 0;
    if (i < raw.size() && (raw[i] == 'e' || raw[i] == 'E')) {
        ++i;
        const bool negative = i < raw.size() && raw[i] == '-';
        if (i < raw.size() && (raw[i] == '+' || raw[i] == '-'))
            ++i;
        for (; i < raw.size(); ++i)
            exponent = std::min(exponent * 10 + (raw[i] - '0'), 1LL << 40);
        if (negative)
            exponent = -exponent;
    }
    // For "1e400": magnitude 1 + exponent 400 = 401 > 0, so too large. For "0.001e-400": -2 - 400
    // < 0, so too small. In "-0.0e+0" no digit is significant, which gives false.
    return significant && magnitude + exponent > 0;
}

// The value of a number token the grammar has passed; false when a double
// cannot hold it, which the JSON parser refuses.
bool parseNumber(std::string_view raw, JsonReader::NumberValue& v) {
    const char* first = raw.data();
    const char* last = first + raw.size();
    // Only tokens with neither fraction nor exponent try the integer paths: a negative one goes to
    // int64, any other to uint64.
    if (raw.find_first_of(".eE") == std::string_view::npos) {
        if (raw[0] == '-') {
            std::int64_t x = 0;
            const auto r = std::from_chars(first, last, x);
            // Success needs no error and the whole token consumed. "18446744073709551616"
            // overflows uint64 here and falls through to the double path.
            if (r.ec == std::errc() && r.ptr == last) {
                v.kind = JsonReader::NumberValue::Signed;
                v.i = x;
                return true;
            }
        } else {
            std::uint64_t x = 0;
            const auto r = std::from_chars(first, last, x);
            if (r.ec == std::errc() && r.ptr == last) {
                v.kind = JsonReader::NumberValue::Unsigned;
                v.u = x;
                return true;
            }
        }
    }
    double d = 0;
    const auto r = std::from_chars(first, last, d);
    // An out-of-range result may be an overflow or an underflow. beyondDouble tells them apart,
    // and an underflow such as "-1e-400" keeps its sign as -0.0.
    if (r.ec == std::errc::result_out_of_range) {
        if (beyondDouble(raw))
            return false;
        d = raw[0] == '-' ? -0.0 : 0.0;
    }
    v.kind = JsonReader::NumberValue::Float;
    v.d = d;
    return true;
}

}  // namespace

// A byte-order mark is skipped only at the very start, so FStart also begins after it. A text
// holding only the mark then has nothing for ExpectValue and fails.
JsonReader::JsonReader(std::string_view utf8, int maxDepth, std::size_t maxChars) :
    FText(utf8), FMaxDepth(maxDepth), FMaxChars(maxChars) {
    if (FText.substr(0, 3) == "\xEF\xBB\xBF")
        FPos = 3;
    FStart = FPos;
}

// Next checks FDone before anything else, so after this every call returns the same t.
JsonReader::Token JsonReader::Fail(Token t) {
    FDone = true;
    FStopped = t;
    return t;
}

// Only the four JSON blank bytes are skipped; any other byte, NUL included, stops the skip.
void JsonReader::SkipBlanks() {
    while (FPos < FText.size()) {
        const char c = FText[FPos];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
            return;
        ++FPos;
    }
}

// At top level nothing may follow a value; inside a container a comma or the matching closer must.
void JsonReader::AfterValue() { FExpect = FStack.empty() ? ExpectNothing : ExpectCommaOrEnd; }

// Depth is checked before the push. With maxDepth 3, the fourth '[' fails TooDeep while FStack
// still holds three entries and FPos stays on that bracket.
JsonReader::Token JsonReader::Open(char kind, Expect next, Token token) {
    if (static_cast<int>(FStack.size()) >= FMaxDepth)
        return Fail(TooDeep);
    FStack += kind;
    ++FPos;
    FExpect = next;
    return token;
}

// The stack is never empty here: the states that lead to Close are entered only through Open, or
// through AfterValue while a container is open.
JsonReader::Token JsonReader::Close(Token token) {
    FStack.pop_back();
    ++FPos;
    AfterValue();
    return token;
}

// Past the end, c is '\0', which every state except ExpectNothing treats as a fault.
JsonReader::Token JsonReader::Next() {
    if (FDone)
        return FStopped;
    SkipBlanks();
    // Resetting FStart after the blanks keeps leading whitespace out of Raw.
    FStart = FPos;
    const bool more = FPos < FText.size();
    const char c = more ? FText[FPos] : '\0';
    switch (FExpect) {
    case ExpectValue: return LexValue();
    // A closing ']' is allowed right after '['. After a comma, LexValue runs directly, so "[1,]"
    // fails.
    case ExpectValueOrEnd: return c == ']' ? Close(EndArray) : LexValue();
    case ExpectNameOrEnd:
        if (c == '}')
            return Close(EndObject);
        return c == '"' ? LexString(Name) : Fail(Invalid);
    // The colon and the member's value are consumed in one call, so a Name token is always
    // followed by the value's own token, with FStart moved to it.
    case ExpectColon:
        if (c != ':')
            return Fail(Invalid);
        ++FPos;
        SkipBlanks();
        FStart = FPos;
        return LexValue();
    case ExpectCommaOrEnd: {
        // FStack has an element, since this state is set only while a container is open.
        const bool inObject = FStack.back() == 'o';
        if (c == (inObject ? '}' : ']'))
            return Close(inObject ? EndObject : EndArray);
        if (c != ',')
            return Fail(Invalid);
        ++FPos;
        SkipBlanks();
        FStart = FPos;
        if (!inObject)
            return LexValue();
        // Inside an object the comma must be followed by a name, so "{\"a\":1,}" fails here.
        return FPos < FText.size() && FText[FPos] == '"' ? LexString(Name) : Fail(Invalid);
    }
    case ExpectNothing:
        // As for the JSON parser, a NUL byte ends the text.
        return Fail(more && c != '\0' ? Invalid : End);
    }
    return Fail(Invalid);
}

JsonReader::Token JsonReader::SkipRest() {
    // Open counts the container just begun, so only its own closer brings the depth below it;
    // nested closers do not.
    const std::size_t open = FStack.size();
    for (;;) {
        const Token t = Next();
        // End and the three faults are the enum's last members, so one comparison stops on any of
        // them.
        if (t >= End)
            return t;
        if ((t == EndObject || t == EndArray) && FStack.size() < open)
            return t;
    }
}

JsonReader::Token JsonReader::LexValue() {
    if (FPos >= FText.size())
        return Fail(Invalid);
    const char c = FText[FPos];
    switch (c) {
    case '{': return Open('o', ExpectNameOrEnd, BeginObject);
    case '[': return Open('a', ExpectValueOrEnd, BeginArray);
    case '"': return LexString(String);
    case 't': return LexLiteral("true", True);
    case 'f': return LexLiteral("false", False);
    case 'n': return LexLiteral("null", Null);
    // A number must begin with '-' or a digit, so '+', '.' and words such as NaN fail here.
    default: return c == '-' || isDigit(c) ? LexNumber() : Fail(Invalid);
    }
}

// Compares the exact spelling only. "truex" yields True here and then fails on the next call,
// because 'x' is neither blank, comma nor closer.
JsonReader::Token JsonReader::LexLiteral(std::string_view word, Token kind) {
    if (FText.substr(FPos, word.size()) != word)
        return Fail(Invalid);
    FPos += word.size();
    AfterValue();
    return kind;
}

// Checks the string without decoding it. i walks the raw bytes while chars counts characters: one
// per escape, one per surrogate pair and one per UTF-8 sequence. maxChars therefore bounds code
// points, not bytes.
JsonReader::Token JsonReader::LexString(Token kind) {
    std::size_t i = FPos + 1;
    std::size_t chars = 0;
    for (;;) {
        if (i >= FText.size())
            return Fail(Invalid);
        const auto c = static_cast<unsigned char>(FText[i]);
        if (c == '"')
            break;
        // The count is taken before the character is examined, so with maxChars 10 the eleventh
        // character fails TooLong even when it is malformed.
        if (++chars > FMaxChars)
            return Fail(TooLong);
        if (c == '\\') {
            const char e = i + 1 < FText.size() ? FText[i + 1] : '\0';
            if (e == 'u') {
                unsigned cp = 0;
                if (!hex4(FText, i + 2, cp))
                    return Fail(Invalid);
                i += 6;
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    unsigned low = 0;
                    if (FText.substr(i, 2) != "\\u" || !hex4(FText, i + 2, low) || low < 0xDC00 || low > 0xDFFF)
                        return Fail(Invalid);
                    i += 6;
                } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                    return Fail(Invalid);
                }
            } else if (e && std::strchr("\"\\/bfnrt", e)) {
                i += 2;
            } else {
                return Fail(Invalid);
            }
        } else if (c < 0x20) {
            return Fail(Invalid);
        } else if (c < 0x80) {
            ++i;
        } else {
            const std::size_t length = utf8Length(FText, i);
            if (!length)
                return Fail(Invalid);
            i += length;
        }
    }
    // FPos lands after the closing quote, so Raw includes both quotes, which Decode relies on when
    // it strips them.
    FPos = i + 1;
    if (kind == Name)
        FExpect = ExpectColon;
    else
        AfterValue();
    return kind;
}

JsonReader::Token JsonReader::LexNumber() {
    std::size_t i = FPos;
    const auto digitAt = [&](std::size_t k) { return k < FText.size() && isDigit(FText[k]); };
    if (FText[i] == '-')
        ++i;
    if (!digitAt(i))
        return Fail(Invalid);
    // A leading '0' takes no further integer digits. "01" ends this token after the '0', and the
    // '1' fails on the next call.
    if (FText[i] == '0')
        ++i;
    else
        while (digitAt(i))
            ++i;
    bool whole = true;
    if (i < FText.size() && FText[i] == '.') {
        if (!digitAt(++i))
            return Fail(Invalid);
        while (digitAt(i))
            ++i;
        whole = false;
    }
    if (i < FText.size() && (FText[i] == 'e' || FText[i] == 'E')) {
        ++i;
        if (i < FText.size() && (FText[i] == '+' || FText[i] == '-'))
            ++i;
        if (!digitAt(i))
            return Fail(Invalid);
        while (digitAt(i))
            ++i;
        whole = false;
    }
    FPos = i;
    // Only a number a double cannot hold is refused; a whole number of up to
    // nineteen digits always fits.
    NumberValue v;
    // The length includes the '-', so "-9223372036854775809" (20 characters) is parsed here. The
    // value itself is built later, by Value.
    if ((!whole || FPos - FStart > 19) && !parseNumber(Raw(), v))
        return Fail(Invalid);
    AfterValue();
    return Number;
}

bool JsonReader::Decode(std::string& out, std::size_t maxChars) const {
    out.clear();
    // Requires the current token to be a Name or String; the two quotes are dropped.
    const std::string_view body = FText.substr(FStart + 1, FPos - FStart - 2);
    if (maxChars == kNoLimit)
        out.reserve(body.size());
    std::size_t chars = 0;
    // The check at the top of the loop means maxChars 3 stops before the fourth character, leaving
    // three in out and returning false.
    for (std::size_t i = 0; i < body.size(); ++chars) {
        if (chars == maxChars)
            return false;
        const auto c = static_cast<unsigned char>(body[i]);
        // Without a limit, whole unescaped runs are copied in one append; chars then counts runs,
        // but it is only compared with kNoLimit.
        if (maxChars == kNoLimit && c != '\\') {
            // Nothing to count: the run up to the next escape as it is.
            const std::size_t escape = std::min(body.find('\\', i), body.size());
            out.append(body.substr(i, escape - i));
            i = escape;
            continue;
        }
        if (c == '\\') {
            const char e = body[i + 1];
            if (e == 'u') {
                unsigned cp = 0;
                hex4(body, i + 2, cp);
                i += 6;
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    unsigned low = 0;
                    hex4(body, i + 2, low);
                    // Joins the surrogate pair. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
                    // 0x1F600.
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    i += 6;
                }
                appendUtf8(out, cp);
                continue;
            }
            static const char kFrom[] = "\"\\/bfnrt";
            static const char kTo[] = "\"\\/\b\f\n\r\t";
            // kFrom and kTo are parallel, and the escape letter's index picks the byte: 'n' at
            // index 5 gives '\n'.
            out += kTo[std::strchr(kFrom, e) - kFrom];
            i += 2;
            continue;
        }
        // The lead byte alone gives the sequence length, because LexString already checked the
        // whole sequence.
        const std::size_t length = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        out.append(body.substr(i, length));
        i += length;
    }
    return true;
}

// Re-parses Raw on every call and ignores the result flag, since LexNumber already refused what
// parseNumber refuses. Whole tokens of at most 19 characters, which LexNumber skipped, always fit
// int64 or uint64.
JsonReader::NumberValue JsonReader::Value() const {
    NumberValue v;
    parseNumber(Raw(), v);
    return v;
}

}  // namespace zv
