#include "host/core/json.h"

#include <gtest/gtest.h>

namespace zel {
namespace {

TEST(Json, StringLookups) {
    struct Case {
        const char* text;
        const char* key;
        const char* expected;
    } cases[] = {
        {R"({"state":"ready","message":"x"})", "state", "ready"},
        {R"({"fps": 60, "x": 1})", "fps", "60"},
        {R"({"outer":{"inner":"deep"},"inner":"flat"})", "inner", "deep"},
        {R"({"a" :	"spaced"})", "a", "spaced"},
        {"{\"a\":\r\n  7}", "a", "7"},
        {R"({"a":5 ,"b":1})", "a", "5"},
        {"{\"a\": true \r\n}", "a", "true"},  // pretty-printed
        {R"({"a":true})", "a", "true"},
        {R"({"a":"say \"hi\" \\ \t\n"})", "a", "say \"hi\" \\ t\n"},
        {R"({"a":"unterminated)", "a", "unterminated"},
        {R"({"a":"x"})", "b", ""},
        {R"({"a" "x"})", "a", ""},
        {R"({"a":   )", "a", ""},
        {R"({"name":"Kamar · TV"})", "name", "Kamar · TV"},
        {R"({"n":"K\u00e4mmerchen \u263A"})", "n", "Kämmerchen ☺"},
        {R"({"n":"\ud83d\ude00!"})", "n", "\xF0\x9F\x98\x80!"},          // a surrogate pair
        {R"({"n":"\ud83d-\ude00"})", "n", "\xEF\xBF\xBD-\xEF\xBF\xBD"},  // lone halves
        {R"({"n":"a\u000ab\u0009c"})", "n", "a\nb\tc"},
        {R"({"n":"\u12G4\u"})", "n", "u12G4u"},  // not four hex digits: as before
        // Only a key counts: the first "hevc" here is the codec's value.
        {R"({"codec":"hevc","hevc" : "yes"})", "hevc", "yes"},
        {R"({"a":"b","b":"c"})", "b", "c"},
        {R"({"a":"b"})", "b", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(jsonString(c.text, c.key), c.expected) << c.text;
}

TEST(Json, ObjectLookups) {
    struct Case {
        const char* text;
        const char* key;
        const char* expected;
    } cases[] = {
        {R"({"a":{"t":"}{"}})", "a", R"({"t":"}{"})"},
        {R"({"h264":{"p1080_60":true,"x":{"y":1}},"z":2})", "h264",
         R"({"p1080_60":true,"x":{"y":1}})"},
        {R"({"a":{"t":"q\"}"}})", "a", R"({"t":"q\"}"})"},
        {R"({"a":{"t":1)", "a", ""},
        {R"({"a":1})", "b", ""},
        {R"({"a":1})", "a", ""},
        // A receiver that lists its stream settings first and asks for HEVC.
        {R"({"streamSettings":{"codec":"hevc"},"h264":{"p1080_60":true},"hevc":{"p1080_60":false}})",
         "hevc", R"({"p1080_60":false})"},
    };
    for (const auto& c : cases) EXPECT_EQ(jsonObject(c.text, c.key), c.expected) << c.text;
}

TEST(Json, NumbersAreTheLeadingNumberOfTheValue) {
    struct Case {
        const char* text;
        int asInt;
        double asDouble;
    } cases[] = {
        {R"({"v":1920})", 1920, 1920},
        {R"({"v":-5})", -5, -5},
        {R"({"v":59.9})", 59, 59.9},  // the engine's fractional frame rates
        {R"({"v":59.94 })", 59, 59.94},
        {R"({"v":"12abc"})", 12, 12},
        {R"({"v":" 12abc"})", 12, 12},  // blanks inside a quoted value are skipped too
        {R"({"v":-0.5})", 0, -0.5},
        {R"({"v":1.23457e+06})", 1, 1234570},
        {R"({"v":"x"})", 7, 1},
        {R"({"v":"+3"})", 7, 1},
        {R"({"v":"-"})", 7, 1},
        {R"({"v":".5"})", 7, 0.5},
        {R"({"v":""})", 7, 1},
        {R"({"v":null})", 7, 1},
        {R"({"v":99999999999})", 7, 99999999999.0},
        {R"({"v":1e999})", 1, 1},
        {R"({"v":"inf"})", 7, 1},
        {R"({"v":"nan"})", 7, 1},
        {R"({})", 7, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(jsonInt(c.text, "v", 7), c.asInt) << c.text;
        EXPECT_DOUBLE_EQ(jsonDouble(c.text, "v", 1), c.asDouble) << c.text;
    }
    uint32_t u = 42;
    EXPECT_TRUE(leading_number("4000000000 ", u));
    EXPECT_EQ(u, 4000000000u);
    EXPECT_FALSE(leading_number("-3", u)) << "no sign for unsigned numbers";
    EXPECT_FALSE(leading_number("4294967296", u));
    EXPECT_EQ(u, 4000000000u) << "a failed parse leaves the number alone";
}

// The escaping rules themselves are tested with json_escape in base/.
TEST(Json, EscapedTextReadsBack) {
    // What jsonString reads back from an escaped text (tab excepted: it reads "t").
    EXPECT_EQ(jsonString("{\"k\":\"" + jsonEscape("x \"q\" \\ y\n") + "\"}", "k"),
              "x \"q\" \\ y\n");
}

}  // namespace
}  // namespace zel
