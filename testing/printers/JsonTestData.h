// Data objects and large JSON texts for the tests of the JSON reader and of the
// settings that use it.
#pragma once

#include "JsonDTO.h"

#include <memory>
#include <string>
#include <vector>

namespace zv::test {

// A member object and a list of them, as the terminal's JSON classes hold.
class TPoint : public JsonObjectBase {
public:
    int X = 0;
    QString Tag;

protected:
    void DescribeFields(JsonFields& f) override {
        f.add("x", X);
        f.add("tag", Tag);
    }
};

class TShape : public TJsonDTO {
public:
    QString Id = "preset";
    std::unique_ptr<TPoint> Center = std::make_unique<TPoint>();
    std::vector<std::unique_ptr<TPoint>> Items;
    QString Note;  // keeps three characters

protected:
    void DescribeFields(JsonFields& f) override {
        f.add("ID", Id, JsonName);
        f.object("center", Center);
        f.list("items", Items);
        f.add("note", Note, JsonDefault, 3);
    }
};

// An object of `count` members "k0", "k1", ... after a "pass" member.
inline std::string Wide(int count) {
    std::string s = "{\"pass\":\"x\"";
    for (int i = 1; i < count; ++i)
        s += ",\"k" + std::to_string(i) + "\":1";
    return s + "}";
}

inline std::string Nested(int depth, const char* open, const char* close, const std::string& inner = "") {
    std::string s;
    for (int i = 0; i < depth; ++i)
        s += open;
    s += inner;
    for (int i = 0; i < depth; ++i)
        s += close;
    return s;
}

}  // namespace zv::test
