#include "IPFunctionLib.h"

#include <array>

namespace zv {

namespace {

// A group of the address; `first` forbids 0 and any leading zero, the others
// allow 0 written as any number of zeros.
bool GroupBad(const QString& g, bool first) {
    bool ok = false;
    const int value = g.toInt(&ok);  // a last group of many digits may not fit
    if (!ok || value > 255)
        return true;
    if (first)
        return g.startsWith(u'0');
    const bool allZero = g.count(u'0') == g.size();
    return !allZero && g.startsWith(u'0');
}

}  // namespace

bool CheckIpFormat(const QString& ip) {
    if (ip.isEmpty())
        return false;
    std::array<int, 3> dot{};  // 1-based positions of the dots
    int dots = 0;
    for (int i = 0; i < ip.size(); ++i) {
        const QChar c = ip[i];
        if (c == u'.') {
            if (dots == 3)
                return true;
            dot[dots++] = i + 1;
        } else if (c < u'0' || c > u'9') {
            return true;
        }
    }
    const int len = static_cast<int>(ip.size());
    if (dots != 3 || dot[0] < 2 || dot[2] == len || dot[1] - dot[0] < 2 || dot[2] - dot[1] < 2 || dot[0] > 4 ||
        dot[1] - dot[0] > 4 || dot[2] - dot[1] > 4)
        return true;
    const QString groups[4] = {ip.left(dot[0] - 1), ip.mid(dot[0], dot[1] - dot[0] - 1),
                               ip.mid(dot[1], dot[2] - dot[1] - 1), ip.mid(dot[2])};
    if (GroupBad(groups[0], true))
        return true;
    for (int g = 1; g < 4; ++g)
        if (GroupBad(groups[g], false))
            return true;
    return false;
}

}  // namespace zv
