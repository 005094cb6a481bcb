/*
 * Pins TConf's JSON for a default-constructed object as one exact compact string: 38 keys in
 * declaration order, with numbers 0, flags false and strings empty. Any added, renamed, reordered
 * or retyped member therefore fails.
 */
#include "ZfFaceIntegrationDriverType.h"

#include <gtest/gtest.h>

using namespace zv;

TEST(TConf, NewObjectWritesAll38MembersInFieldOrder) {
    TConf c;
    EXPECT_EQ(c.AsJson().toStdString(),
              R"({"driverType":0,"identDist":0,"identScore":0,"wType":0,"recRank":false,"enTemp":false,)"
              R"("enMask":false,"unicImg":false,"reIdent":false,"releOnEr":false,"releOnSuc":false,)"
              R"("percoGuestGr":false,"bolidCodeAdd":false,"logPhoto":false,"reIdentInt":0,"displFormat":0,)"
              R"("scrtime":0,"releTime":0,"tempAbn":0,"serverName":"","baseName":"","baseName2":"","login":"",)"
              R"("pass":"","termPass":"","locAdr":"","path":"","relaySwitchOnTempFail":false,)"
              R"("wgSwitchOnTempFail":false,"serialSwitchOnTempFail":false,"hideInfo":false,"codForAny":false,)"
              R"("codForAnyVal":"","volum":0,"brightness":0,"voiceOnTempEr":false,"hideOnStart":false,"uncFace":""})");
}
