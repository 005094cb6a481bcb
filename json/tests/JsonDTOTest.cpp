/*
 * Tests JSON formatting of doubles, integer fields that keep their preset when a value does not
 * fit, replacement of nested objects, exact-case explicit names, pretty printing at any depth or
 * width, strings cut by character, and refusal of texts beyond read limits. Each case builds fresh
 * objects and drives them only through SetAsJson, SetAsJsonUtf8, AsJson and PrettyPrintJSON,
 * comparing against literal expectations.
 */
#include "JsonDTO.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "JsonTestData.h"
#include "QtPrinters.h"

using namespace zv;
using namespace zv::test;

// One formatting case: the double and the exact text JsonFormatDouble must return for it.
struct DoubleCase {
    double value;
    std::string json;
};

class JsonDouble : public ::testing::TestWithParam<DoubleCase> {};

TEST_P(JsonDouble, GeneralFormatWithFifteenDigits) {
    EXPECT_EQ(JsonFormatDouble(GetParam().value), GetParam().json);
}

// Fifteen significant digits, no point or trailing zeros on whole values, and an uppercase E. So
// 0.1 + 0.2 prints as "0.3" and 1.0/3 keeps fifteen threes.
INSTANTIATE_TEST_SUITE_P(Cases, JsonDouble,
                         ::testing::Values(DoubleCase{37.5, "37.5"}, DoubleCase{38.0, "38"}, DoubleCase{0.0, "0"},
                                           DoubleCase{-0.25, "-0.25"}, DoubleCase{36.6, "36.6"},
                                           DoubleCase{0.1 + 0.2, "0.3"}, DoubleCase{1.0 / 3, "0.333333333333333"},
                                           DoubleCase{123456789012345678.0, "1.23456789012346E17"},
                                           DoubleCase{1e-7, "1E-7"}));

// A 32-bit and a 64-bit field, both preset to 7.
class TCounts : public TJsonDTO {
public:
    int I = 7;
    qint64 L = 7;

protected:
    // Registers both fields by name; their presets show whether SetAsJson wrote them.
    void DescribeFields(JsonFields& f) override {
        f.add("i", I);
        f.add("l", L);
    }
};

TEST(TJsonDTO, ANumberOutsideAFieldsRangeKeepsThePreset) {
    constexpr qint64 kMin = std::numeric_limits<qint64>::min();
    constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    struct Case {
        const char* number;
        int i;
        qint64 l;
    };
    // Each number goes into both fields at once, and a value that fits neither the int nor the
    // qint64 leaves 7. "80.5" is cut to 80, "3e9" is taken when the result fits, and quoted
    // numbers follow the same range rule.
    const Case cases[] = {
        {"2147483647", 2147483647, 2147483647},
        {"-2147483648", -2147483647 - 1, -2147483648LL},
        {"2147483648", 7, 2147483648LL},
        {"-2147483649", 7, -2147483649LL},
        {"9223372036854775807", 7, kMax},
        {"-9223372036854775808", 7, kMin},
        {"9223372036854775808", 7, 7},
        {"18446744073709551615", 7, 7},
        {"18446744073709551616", 7, 7},
        {"-9223372036854775809", 7, 7},
        {"1e300", 7, 7},
        {"-1", -1, -1},
        {"80.5", 80, 80},
        {"3e9", 7, 3000000000LL},
        {R"("18446744073709551615")", 7, 7},
        {R"("3000000000")", 7, 3000000000LL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        TCounts n;
        // arg replaces both %1 markers, so one template yields {"i":N,"l":N}.
        n.SetAsJson(QStringLiteral(R"({"i":%1,"l":%1})").arg(QLatin1String(c.number)));
        EXPECT_EQ(n.I, c.i);
        EXPECT_EQ(n.L, c.l);
    }
}

TEST(TJsonDTO, ArrayFillsItemsAndObjectsReplaceOwnedMembers) {
    TShape s;
    s.SetAsJson(R"([{"x":1,"tag":"a"},{"X":2}])");
    ASSERT_EQ(s.Items.size(), 2u);
    EXPECT_EQ(s.Items[0]->X, 1);
    EXPECT_EQ(s.Items[0]->Tag, "a");
    EXPECT_EQ(s.Items[1]->X, 2);

    // The old pointer and a changed Tag let the test tell a replacement from a merge.
    TPoint* old = s.Center.get();
    s.Center->Tag = "kept?";
    s.SetAsJson(R"({"center":{"x":7}})");
    EXPECT_NE(s.Center.get(), old);
    EXPECT_EQ(s.Center->X, 7);
    EXPECT_EQ(s.Center->Tag, "");  // a fresh object, not a merge
    EXPECT_EQ(s.Items.size(), 2u);  // not in the text: untouched
    // ID comes first, unset strings appear as "", and the second item, read from "X", is written
    // back as "x".
    EXPECT_EQ(s.AsJson().toStdString(),
              R"({"ID":"preset","center":{"x":7,"tag":""},"items":[{"x":1,"tag":"a"},{"x":2,"tag":""}],"note":""})");
}

TEST(TJsonDTO, ExplicitNameMatchesOnlyWithItsLetterCase) {
    TShape s;
    // The explicit name "ID" is matched case-sensitively, so "id" leaves the preset.
    s.SetAsJson(R"({"id":"lower"})");
    EXPECT_EQ(s.Id, "preset");
    s.SetAsJson(R"({"ID":"upper"})");
    EXPECT_EQ(s.Id, "upper");
}

TEST(TJsonDTO, PrettyPrintPutsOneMemberPerLine) {
    EXPECT_EQ(TJsonDTO::PrettyPrintJSON(R"({"a":1,"b":{"c":[1,"x"],"d":{}},"e":37.5})").toStdString(),
              "{\n"
              "  \"a\": 1,\n"
              "  \"b\": {\n"
              "    \"c\": [\n"
              "      1,\n"
              "      \"x\"\n"
              "    ],\n"
              "    \"d\": {}\n"
              "  },\n"
              "  \"e\": 37.5\n"
              "}");
    EXPECT_EQ(TJsonDTO::PrettyPrintJSON(QString::fromUtf8(R"( [ [], {"e":{}, "s":"\u00e9\n", "s":-0} ] )"))
                  .toStdString(),
              "[\n"
              "  [],\n"
              "  {\n"
              "    \"e\": {},\n"
              "    \"s\": \"\xC3\xA9\\n\",\n"
              "    \"s\": 0\n"
              "  }\n"
              "]");
    // Texts that are not JSON, including a value followed by junk, come back unchanged.
    EXPECT_EQ(TJsonDTO::PrettyPrintJSON("not json"), "not json");
    EXPECT_EQ(TJsonDTO::PrettyPrintJSON("{\"a\":1} x"), "{\"a\":1} x");
}

TEST(TJsonDTO, PrettyPrintHandlesAnyDepth) {
    const std::string deep = Nested(200000, "[", "]", "1");
    const QString pretty = TJsonDTO::PrettyPrintJSON(QString::fromStdString(deep));
    const QStringList lines = pretty.split('\n');
    // 200000 nested arrays around 1 give one line per bracket plus the core line: 2 * 200000 + 1.
    ASSERT_EQ(lines.size(), 2 * 200000 + 1);
    EXPECT_EQ(lines[1], "  [");
    // Indentation grows to the bound and then stays there.
    EXPECT_EQ(lines[200000], QString(2 * kJsonMaxDepth, ' ') + "1");
    EXPECT_EQ(lines.last(), "]");
    EXPECT_EQ(pretty.count('['), 200000);
    EXPECT_EQ(pretty.count(']'), 200000);

    const std::string objects = Nested(100000, "{\"k\":", "}", "null");
    // Every "k": is counted once, so no member is lost past the indentation bound.
    EXPECT_EQ(TJsonDTO::PrettyPrintJSON(QString::fromStdString(objects)).count("\"k\": "), 100000);

    // So does any width: one member per line.
    const QString wide = QString::fromStdString(Wide(200000));
    const QString widePretty = TJsonDTO::PrettyPrintJSON(wide);
    // One newline after '{', one between each pair of members and one before '}' gives 200001.
    EXPECT_EQ(widePretty.count('\n'), 200000 + 1);
    EXPECT_TRUE(widePretty.endsWith("  \"k199999\": 1\n}"));
}

TEST(TJsonDTO, TextsAreKeptWholeOrCutAsTheFieldSays) {
    TShape s;
    s.SetAsJson(QString::fromUtf8(R"({"note":"Привет","items":[{"tag":"\uFEFFx"}]})"));
    // Note is cut to three characters: "При" of "Привет".
    EXPECT_EQ(s.Note, QString::fromUtf8("При"));
    ASSERT_EQ(s.Items.size(), 1u);
    EXPECT_EQ(s.Items[0]->Tag, QString(QChar(0xFEFF)) + "x") << "a leading byte-order mark is a character";
    s.SetAsJson(QString::fromUtf8("{\"note\":\"\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\"}"));
    // Three of four four-byte characters are kept, so the cut counts code points, not bytes or
    // UTF-16 units.
    EXPECT_EQ(s.Note, QString::fromUtf8("\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80"));
}

// Beyond its limits a text is refused whole: the object keeps what it had
// (the memory limit, found only while reading, on a fresh object).
TEST(TJsonDTO, TextBeyondTheLimitsIsRefused) {
    // The 8 is the string bound that the refusal message names; maxBytes is the budget of 40
    // TPoint-sized items plus 64 bytes each.
    const TJsonReadLimits limits{8, 40 * (sizeof(TPoint) + 64)};
    const std::string tooLong = "The input value holds a text longer than 8 characters";
    // A string that is too long is refused wherever it sits: a known field, inside an unknown
    // member, or a member name. A 60-item array exceeds the byte budget, while 31 top-level items
    // do not.
    struct Case {
        std::string text;
        std::string refusal;  // empty: read
    } cases[] = {
        {R"({"ID":"12345678","items":[{},{}]})", ""},
        {R"({"ID":"123456789"})", tooLong},
        {R"({"unknown":["123456789"],"ID":"x"})", tooLong},
        {R"({"ID":"x","123456789":1})", tooLong},
        {"[" + Nested(30, "{},", "") + "{}]", ""},
        {"{\"items\":[" + Nested(60, "{},", "") + "{}]}", "The input value takes more than " +
                                                          std::to_string(limits.maxBytes) + " bytes to read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 60));
        TShape s;
        try {
            s.SetAsJsonUtf8(c.text, limits);
            EXPECT_EQ(c.refusal, "");
        } catch (const EJsonDTOError& e) {
            EXPECT_EQ(e.what(), c.refusal);
            // The refusal comes before anything is assigned, so Id keeps "preset" even when
            // "ID":"x" precedes the long name.
            if (c.refusal == tooLong)
                EXPECT_EQ(s.Id, "preset");
        }
    }
}
