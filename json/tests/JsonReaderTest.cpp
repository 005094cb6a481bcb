// The one-pass reader judges a text as the JSON parser does: the same texts
// are JSON, numbers get the same values, strings the same characters.
#include "JsonDTO.h"
#include "JsonReader.h"

#include <gtest/gtest.h>

using namespace zv;

namespace {

// Texts at the grammar's edges: numbers beyond a double, underflow to zero, lone or unpaired
// surrogates, malformed or overlong UTF-8, the byte-order mark at the start only, raw control
// bytes and trailing text. The parser supplies each verdict, so the list carries no expected
// flags.
const char* const kTexts[] = {
    // JSON
    "{}", "[]", "0", "-0", "-0.0e+0", "1e-400", "  {\"a\" : [ 1 , {\"b\":null} ] }\r\n\t", "\"\\u0000\"",
    "\"\\uD83D\\uDE00\"", "\xEF\xBB\xBF{}", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"", "\"\x7F\"",
    "123456789012345678901234567890", "18446744073709551615", "18446744073709551616", "-9223372036854775808",
    "-9223372036854775809", "1.7976931348623157e308", "[true,false,null]", "\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"",
    // not JSON
    "", " ", "{", "[1,]", "{\"a\":1,}", "01", "1.", ".5", "+1", "-", "1e", "1e+", "\"\\uD800\"", "\"\\uDC00\"",
    "\"\\uD800\\u0041\"", "\"\x01\"", "\"\xC0\x80\"", "\"\xED\xA0\x80\"", "\"\xF4\x90\x80\x80\"", "\"\xFF\"",
    "\"\xE2\x82\"", "tru", "nul", "truex", "{} {}", "{\"a\" 1}", "[1 2]", "\"abc", "\"\\x\"", "\"\\u12G4\"",
    "1e400", "-1e400", "1.7976931348623159e308", "\xEF\xBB\xBF", "\xEF\xBB{}", " \xEF\xBB\xBF{}", "NaN",
    "Infinity", "{1:2}", "{\"a\"}", "[", "]", "{\"a\":}", "\"\t\"",
};

TEST(JsonReader, AcceptsExactlyWhatTheParserAccepts) {
    for (const char* text : kTexts) {
        SCOPED_TRACE(text);
        const bool parsed = Json::accept(text);
        // JsonCheckText's result is reduced to JSON or not, and it must agree with the parser.
        EXPECT_EQ(JsonCheckText(text) != TJsonRead::NotJson, parsed);
    }
    // A NUL byte ends the text after a value, and nowhere else.
    using namespace std::string_literals;
    // std::string literals keep embedded NUL bytes that a const char* would cut at the first one.
    for (const std::string& text : {"{}\0"s, "{} \0 x"s, "7\0{\"a\":1"s, "\0"s, "[\0]"s, "{\"a\0\":1}"s, "tr\0ue"s}) {
        SCOPED_TRACE(testing::PrintToString(text));
        EXPECT_EQ(JsonCheckText(text) != TJsonRead::NotJson, Json::accept(text));
    }
}

TEST(JsonReader, NumbersAndStringsHaveTheParsersValues) {
    const char* const values[] = {
        "0", "-0", "-0.0", "12", "-12", "0.85", "1E+5", "2.50", "18446744073709551615", "18446744073709551616",
        "-9223372036854775808", "-9223372036854775809", "123456789012345678901234", "1e-400", "4.9e-324",
        "\"Ёж \\u0436\\uD83D\\uDE00\"", "\"\\uFEFFx\"", "\"a\\\"b\\\\c\\/d\\ne\"", "\"\\u0000\"",
    };
    for (const char* text : values) {
        SCOPED_TRACE(text);
        const Json expected = Json::parse(text);
        // Depth bound 1 is enough, since no value here opens a container.
        JsonReader reader(text, 1);
        const JsonReader::Token t = reader.Next();
        if (expected.is_string()) {
            ASSERT_EQ(t, JsonReader::String);
            std::string decoded;
            EXPECT_TRUE(reader.Decode(decoded));
            EXPECT_EQ(decoded, expected.get<std::string>());
        } else {
            ASSERT_EQ(t, JsonReader::Number);
            const Json got = JsonNumber(reader.Value());
            // Type is compared as well as value, so the integer kinds and -0.0 must match the
            // parser's.
            EXPECT_EQ(got.type(), expected.type());
            EXPECT_EQ(got, expected);
        }
        // End after one token shows the whole value was consumed.
        EXPECT_EQ(reader.Next(), JsonReader::End);
    }
}

TEST(JsonReader, StopsAtTheBoundsWhereTheyAreCrossed) {
    struct Case {
        std::string text;
        int maxDepth;
        std::size_t maxChars;
        TJsonRead found;
    } cases[] = {
        {"[[[]]]", 3, 10, TJsonRead::Array},
        {"[[[[]]]]", 3, 10, TJsonRead::TooDeep},
        {"[[[[", 3, 10, TJsonRead::TooDeep},          // deeper before it is known to be broken
        {"[1,}[[[[]]]]", 3, 10, TJsonRead::NotJson},  // broken before it is too deep
        {"[\"0123456789\"]", 3, 10, TJsonRead::Array},
        {"[\"0123456789a\"]", 3, 10, TJsonRead::TooLong},
        {"{\"0123456789a\":1}", 3, 10, TJsonRead::TooLong},  // names too
        {"[\"\\u0436\\u0436\xD0\xB6\"]", 3, 3, TJsonRead::Array},  // characters, not bytes
        {"[\"\\uD83D\\uDE00\\uD83D\\uDE00\"]", 3, 2, TJsonRead::Array},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        JsonReader reader(c.text, c.maxDepth, c.maxChars);
        JsonReader::Token t;
        // Every token except End and the faults is below End, so the loop stops at the first of
        // these.
        while ((t = reader.Next()) < JsonReader::End) {
        }
        // End maps to Array here only as the marker for a complete text.
        const TJsonRead found = t == JsonReader::End       ? TJsonRead::Array
                                : t == JsonReader::TooDeep ? TJsonRead::TooDeep
                                : t == JsonReader::TooLong ? TJsonRead::TooLong
                                                           : TJsonRead::NotJson;
        EXPECT_EQ(found, c.found);
    }
}

TEST(JsonReader, DecodesAtMostTheCharactersAsked) {
    JsonReader reader("\"\xD0\x96\\u0436\\uD83D\\uDE00z\"", 1);
    ASSERT_EQ(reader.Next(), JsonReader::String);
    std::string out;
    // With 3, three characters are written before the fourth is refused. With 4 all fit; Decode
    // clears out before writing again.
    EXPECT_FALSE(reader.Decode(out, 3));
    EXPECT_EQ(out, "\xD0\x96\xD0\xB6\xF0\x9F\x98\x80");
    EXPECT_TRUE(reader.Decode(out, 4));
    EXPECT_EQ(out, "\xD0\x96\xD0\xB6\xF0\x9F\x98\x80z");
}

}  // namespace
