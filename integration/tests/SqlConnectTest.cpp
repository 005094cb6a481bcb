#include "SqlEngines.h"

#include <gtest/gtest.h>

namespace zv {
namespace {

TEST(FirebirdAttachName, ABareFileGoesThroughTheLocalServer)
{
    const struct {
        const char* database;
        const char* attach;
    } cases[] = {
        {"/var/db/acs.fdb", "localhost:/var/db/acs.fdb"},
        {"acs.fdb", "localhost:acs.fdb"},
        {"C:\\ACS\\acs.fdb", "localhost:C:\\ACS\\acs.fdb"},
        {"10.0.0.5:/var/db/acs.fdb", "10.0.0.5:/var/db/acs.fdb"},
        {"acs-server/3051:D:\\db\\acs.fdb", "acs-server/3051:D:\\db\\acs.fdb"},
        {"[::1]:/var/db/acs.fdb", "[::1]:/var/db/acs.fdb"},
        {"inet://acs-server//var/db/acs.fdb", "inet://acs-server//var/db/acs.fdb"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FirebirdAttachName(QString::fromLatin1(c.database)).toStdString(), c.attach) << c.database;
}

}  // namespace
}  // namespace zv
