// The terminal's HTTP operations, numbered 0 to 40: method, path and the names
// of the parameters sent after "pass", in their order. The request engine and the
// batch runner both select operations by these numbers.
#pragma once

#include <array>

namespace zv {

enum class THttpMethod { Get, Post, Put };

struct TZvFaceOperation {
    enum Flags : unsigned {
        Fixed = 0,
        FreeForm = 1u << 0,   // names come with the values (one field per configuration member)
        OmitEmpty = 1u << 1,  // a parameter whose value is empty is not sent
    };

    int number;
    THttpMethod method;
    const char* path;
    std::array<const char*, 5> params;  // unused slots are nullptr
    unsigned flags = Fixed;
    int connectTimeoutMs = 0;  // 0: the client's own

    int paramCount() const;
};

// The operation with this number; nullptr for a number that is not in the table
// (18, 21 and anything outside 0..40).
const TZvFaceOperation* FindZvFaceOperation(int number);

const char* HttpMethodName(THttpMethod m);

}  // namespace zv
