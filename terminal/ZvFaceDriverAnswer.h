// What came back from a terminal, as the request engine judges it.
//
// Only an answer with HTTP status 200 whose body is a JSON object carrying
// "success" is the terminal's own verdict. Anything else that arrives in its
// place (the page of a web server in front of the terminal, an empty 503 while
// it restarts, a JSON value of another shape) says nothing about the request:
// the engine reports it like a terminal that could not be reached, with a
// summary of what arrived, so that no caller takes it for a refusal.
#pragma once

#include <QByteArray>
#include <QString>

#include <string>
#include <string_view>

namespace zv {

struct TZvAnswer {
    enum Kind {
        Verdict,     // the terminal's JSON verdict
        NotVerdict,  // something else came back
        TooDeep,     // JSON nested deeper than the bound: reading stopped there, no verdict
    };
    Kind kind = NotVerdict;
    bool success = false;  // a verdict's "success"
    QString code;          // "code" of a JSON object answer, verdict or not
    bool hasData = false;  // a successful verdict carried "data"
    QString data;          // that "data" as JSON text, numbers exactly as the terminal wrote them
};

// Reads one answer; `maxDepth` bounds the nesting of its objects and arrays.
// Memory stays within a small multiple of the body's size, however it nests.
TZvAnswer ReadZvAnswer(int status, const QByteArray& body, int maxDepth);

// One line on what came back instead of a verdict: "HTTP 503 (empty answer)" or
// "HTTP 200: " followed by the first bytes of the body, control characters as blanks.
QString ZvAnswerSummary(int status, const QByteArray& body);

// The value of the top-level member `name` of the JSON object text `json`, as
// written there, without the blanks between its tokens (strings untouched). The
// last of several members of that name counts. False when `json` is no object
// or holds no such member; the text is expected to be valid JSON.
bool JsonMemberText(std::string_view json, std::string_view name, std::string& text);

}  // namespace zv
