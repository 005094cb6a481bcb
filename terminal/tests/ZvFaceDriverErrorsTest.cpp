// The error-code table and its lookup.
#include "ZvFaceDriver.h"
#include "ZvFaceDriverErrors.h"

#include <gtest/gtest.h>

#include <set>

using namespace zv;

namespace {

// The table must have 394 rows. set::insert returns false for a repeated code, which fails the
// check and prints that code.
TEST(ErrorTable, HoldsEveryCodeOnceInTableOrder) {
    const auto table = ZvFaceErrorTable();
    ASSERT_EQ(table.size(), 394u);
    std::set<std::string> codes;
    for (const auto& row : table)
        EXPECT_TRUE(codes.insert(row.code).second) << row.code;

    // Ends of every range and the few rows out of numeric order.
    const std::pair<size_t, const char*> positions[] = {
        {0, "-1"},           {1, "-2"},           {2, "-3"},           {3, "LAN_SUS-0"},
        {4, "LAN_EXP-1000"}, {10, "LAN_EXP-1006"}, {11, "LAN_EXP-2001"}, {19, "LAN_EXP-2009"},
        {20, "LAN_EXP-2013"}, {104, "LAN_EXP-2097"}, {105, "LAN_EXP_2098"}, {106, "LAN_EXP_2099"},
        {107, "LAN_EXP-2101"}, {295, "LAN_EXP-2303"}, {296, "LAN_EXP-3001"}, {322, "LAN_EXP-3027"},
        {323, "LAN_EXP-3029"}, {337, "LAN_EXP-3043"}, {338, "LAN_EXP-4002"}, {373, "LAN_EXP-4043"},
        {374, "LAN_EXP-5007"}, {381, "LAN_EXP-8006"}, {384, "LAN_EXP-8013"}, {385, "LAN_EXP-8011"},
        {387, "LAN_EXP-8014"}, {393, "LAN_EXP-9000"},
    };
    // The pinned positions fix each range's ends and the rows out of numeric order. Rows 105 and
    // 106 use an underscore after LAN_EXP, and row 384 holds 8013 ahead of 8011 at row 385, so
    // sorting or normalising the table breaks this test.
    for (const auto& [i, code] : positions)
        EXPECT_STREQ(table[i].code, code) << "row " << i;
}

// Every message goes into a multiset. Any message counted more than once goes into repeated, which
// must equal exactly the three listed texts.
TEST(ErrorTable, OnlyTheKnownMessagesRepeat) {
    std::multiset<QString> messages;
    for (const auto& row : ZvFaceErrorTable())
        messages.insert(QString::fromUtf16(row.message));
    std::set<QString> repeated;
    for (const auto& m : messages)
        if (messages.count(m) > 1)
            repeated.insert(m);
    EXPECT_EQ(repeated, (std::set<QString>{"Illegal type parameter", "Illegal password parameter",
                                           "timezone parameter anomaly"}));
}

// Lookup compares the whole code text exactly. Empty text gives "No errors". Another letter case
// or a leading or trailing space gives "Unknown". The hyphen form of 2098 is unknown because only
// the underscore form is listed. Gaps in a range, such as 2100, 4001 and 4040, are unknown too.
TEST(ErrorTable, LookupIsExact) {
    const std::pair<QString, QString> cases[] = {
        {"", "No errors"},
        {"-1", "Connect error"},
        {"-2", "Device not supported"},
        {"LAN_SUS-0", "Interface called successfully, msg will change according to different Interfaces"},
        {"LAN_EXP-1001", "Password error, please check its validity"},
        {"LAN_EXP-3005", "Person ID already exists, please call the Interface of deleting or updating personnel"},
        {"lan_exp-3005", "Unknown"},
        {" LAN_EXP-3005", "Unknown"},
        {"LAN_EXP-3005 ", "Unknown"},
        {"LAN_EXP_2098", "Written-in data is too large"},
        {"LAN_EXP-2098", "Unknown"},
        {"LAN_EXP_2099", "Please input the callbackUrl address in correct format"},
        {"LAN_EXP-2065", "Illegal type parameter"},
        {"LAN_EXP-2213", "Illegal type parameter"},
        {"LAN_EXP-3041", "Illegal password parameter"},
        {"LAN_EXP-2201", "timezone parameter anomaly"},
        {"LAN_EXP-2100", "Unknown"},
        {"LAN_EXP-4001", "Unknown"},
        {"LAN_EXP-4040", "Unknown"},
        {"LAN_EXP-4039", "Size of registration photo cannot exceed 2M"},
        {"LAN_EXP-8013", "Face is too large or is not complete"},
        {"LAN_EXP-9000", "When in WO mode, this Interface is not allowed to call"},
    };
    for (const auto& [code, message] : cases)
        EXPECT_EQ(TZvFaceDriver::GetErrStr(code), message) << code.toStdString();
}

// The message for "-3" starts with code unit 0x0421 followed by ASCII text. The test checks the
// code unit itself, so a Latin C in that place fails.
TEST(ErrorTable, CommandNotDescribedStartsWithCyrillicEs) {
    const QString m = TZvFaceDriver::GetErrStr("-3");
    ASSERT_FALSE(m.isEmpty());
    EXPECT_EQ(m.at(0).unicode(), 0x0421);
    EXPECT_EQ(m.mid(1), "ommand not described");
}

}  // namespace
