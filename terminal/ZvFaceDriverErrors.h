// The terminal client's error codes and their messages: the client's own codes
// ("-1", "-2", "-3") and the codes a terminal answers with in "code".
#pragma once

#include <QString>

#include <span>

namespace zv {

struct TZvFaceErrorRow {
    const char* code;
    const char16_t* message;
};

// Every row in table order (394 rows).
std::span<const TZvFaceErrorRow> ZvFaceErrorTable();

// Message of a code: "No errors" for an empty code, "Unknown" for a code that is
// not in the table. Codes compare exactly, letter case included.
QString ZvFaceErrorText(const QString& code);

}  // namespace zv
