// A JSON text read token by token, in one pass, building nothing.
//
// The grammar, the encoding of strings and the range of numbers are checked as
// the tokens come, so that a reader that keeps only some values still judges
// the whole text: it accepts exactly the texts the JSON parser used elsewhere
// in the program accepts (one value, UTF-8, a leading byte-order mark allowed,
// no number beyond the range of a double, a NUL byte after the value ending
// the text). Nesting deeper than a bound and a
// string longer than a bound stop the reading where they are found, before
// anything of them is kept. Nothing recurses; memory does not grow with the text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zv {

class JsonReader {
public:
    static constexpr std::size_t kNoLimit = static_cast<std::size_t>(-1);

    enum Token {
        BeginObject,
        EndObject,
        BeginArray,
        EndArray,
        Name,  // a member's name; its value comes next
        String,
        Number,
        True,
        False,
        Null,
        End,      // the whole value was read and nothing but blanks follows (up to a NUL byte)
        Invalid,  // the text is no JSON from here on
        TooDeep,  // an object or array opens deeper than the bound
        TooLong,  // a string holds more characters than the bound
    };

    // A number as the JSON parser holds it: whole numbers that fit 64 bits as
    // integers (negative ones signed), every other one as a double.
    struct NumberValue {
        enum Kind { Signed, Unsigned, Float } kind = Signed;
        std::int64_t i = 0;
        std::uint64_t u = 0;
        double d = 0;
    };

    // `maxDepth`: most objects and arrays open at once; `maxChars`: most
    // characters (code points) of one string, member names included.
    explicit JsonReader(std::string_view utf8, int maxDepth, std::size_t maxChars = kNoLimit);

    // The next token. After End or a fault the same token comes again.
    Token Next();
    // Reads on to the end of the object or array whose Begin token was the
    // last one: EndObject or EndArray, or the fault that stopped it.
    Token SkipRest();

    // The current token as written: a string with its quotes, a number as spelled.
    std::string_view Raw() const { return FText.substr(FStart, FPos - FStart); }
    // Where the current token begins and ends in the text.
    std::size_t Start() const { return FStart; }
    std::size_t Position() const { return FPos; }
    // Objects and arrays open after the current token.
    int Depth() const { return static_cast<int>(FStack.size()); }

    // For a Name or String token: its text in UTF-8, escapes resolved, at
    // most `maxChars` characters of it; false when it holds more (`out` then
    // has the first `maxChars`).
    bool Decode(std::string& out, std::size_t maxChars = kNoLimit) const;
    // For a Number token: its value.
    NumberValue Value() const;

private:
    enum Expect { ExpectValue, ExpectValueOrEnd, ExpectNameOrEnd, ExpectColon, ExpectCommaOrEnd, ExpectNothing };

    Token Fail(Token t);
    Token LexValue();
    Token LexString(Token kind);
    Token LexNumber();
    Token LexLiteral(std::string_view word, Token kind);
    Token Open(char kind, Expect next, Token token);
    Token Close(Token token);
    void AfterValue();
    void SkipBlanks();

    std::string_view FText;
    const int FMaxDepth;
    const std::size_t FMaxChars;
    std::size_t FPos = 0;
    std::size_t FStart = 0;
    Expect FExpect = ExpectValue;
    Token FStopped = End;
    bool FDone = false;
    std::string FStack;  // 'o' or 'a' per open object or array
};

}  // namespace zv
