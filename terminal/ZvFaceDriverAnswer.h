// What came back from a terminal, as the request engine judges it.
//
// Only an answer with HTTP status 200 whose body is a JSON object carrying
// "success" is the terminal's own verdict. Anything else that arrives in its
// place (the page of a web server in front of the terminal, an empty 503 while
// it restarts, a JSON value of another shape) says nothing about the request:
// the engine reports it like a terminal that could not be reached, with a
// summary of what arrived, so that no caller takes it for a refusal.
//
// The answer is read once, keeping only the members of the envelope; its
// "data" stays where it is in the body, for the operation that reads it into
// its own object (or hands it on as text).
#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <string_view>

namespace zv {

struct TZvAnswer {
    enum Kind {
        Verdict,     // the terminal's JSON verdict
        NotVerdict,  // something else came back
        TooDeep,     // JSON nested deeper than kJsonMaxDepth: reading stopped there, no verdict
    };
    Kind kind = NotVerdict;
    bool success = false;  // a verdict's "success"
    QString code;          // "code" of a JSON object answer, verdict or not (cut as the envelope cuts it)
    bool hasData = false;  // a successful verdict carried "data"
    std::string_view data;  // that "data" as written: a view into the body read
};

// Reads one answer. Memory stays within a small bound besides the body,
// however the answer nests or whatever its members hold.
TZvAnswer ReadZvAnswer(int status, const QByteArray& body);

// One line on what came back instead of a verdict: "HTTP 503 (empty answer)" or
// "HTTP 200: " followed by the first bytes of the body, control characters as blanks.
QString ZvAnswerSummary(int status, const QByteArray& body);

// The first `maxChars` characters of an answer as text, "..." after them when
// there are more.
QString ZvAnswerHead(const QByteArray& body, qsizetype maxChars);

// The "data" of an answer as the engine hands it on as text: a string with its
// quotes, a backslash before a quote, backslash and slash and \b \t \n \f \r
// for those controls, every other character as it is; any other value as the
// terminal wrote it, without the blanks between its tokens. False when it holds
// a string (a member name included) longer than `maxChars` characters, at any depth.
bool ZvAnswerDataText(std::string_view data, std::size_t maxChars, QString& text);

// A "data" that is a string, number or truth value as a text field holds it
// (a string without its quotes); empty for an object, array or null. False
// when it is a string longer than `maxChars` characters.
bool ZvAnswerScalarText(std::string_view data, std::size_t maxChars, QString& text);

}  // namespace zv
