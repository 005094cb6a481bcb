// Checks of IPv4 address texts typed by the user.
#pragma once

#include <QString>

namespace zv {

// True when `ip` is NOT an acceptable dotted IPv4 address: four groups of one
// to three digits, each at most 255, no leading zero (0 itself is allowed in the
// last three groups, however many zeros it is written with; the first group may
// not be 0). An empty text is acceptable.
bool CheckIpFormat(const QString& ip);

}  // namespace zv
