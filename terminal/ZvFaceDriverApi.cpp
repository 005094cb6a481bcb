#include "ZvFaceDriverApi.h"

namespace zv {

void TAnsw_root::DescribeFields(JsonFields& f) {
    f.add("code", Code);
    f.add("msg", Msg);
    f.add("result", Result);
    f.add("success", Success);
}

}  // namespace zv
