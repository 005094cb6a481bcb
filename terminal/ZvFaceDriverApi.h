// Terminal JSON classes: answers, persons, records and callback bodies.
#pragma once

#include "JsonDTO.h"

namespace zv {

// Envelope of every terminal answer; "data" is taken from the parsed answer.
class TAnsw_root : public TJsonDTO {
public:
    QString Code;
    QString Msg;
    int Result = 0;
    bool Success = false;

protected:
    void DescribeFields(JsonFields& f) override;
};

}  // namespace zv
