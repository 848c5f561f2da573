// The vault document's JSON reader and writer.
#include <gtest/gtest.h>

#include "core/json_value.h"

using namespace lockwren::core;

TEST(Json, WriterEscapesExactlyWhatJsonRequires) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain", R"("plain")"},
        {"q\"b\\s/", R"("q\"b\\s/")"},
        {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
        {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
        {"\x7f", "\"\x7f\""},
        {"\u2028 ü 𝄞", "\"\u2028 ü 𝄞\""},
    };
    for (const auto& c : cases) EXPECT_EQ(to_json(Value(c.in)), c.out);
}

TEST(Json, RoundTripKeepsOrderUnknownMembersAndNumberText) {
    const std::string text =
        R"({"z": 1, "a": [true, false, null, -5, 18446744073709551615, )"
        R"(123456789012345678901234567890, -99999999999999999999999, 0.1, -0.0, 1e-07, 2.5E+3], )"
        R"("entries": [{"id": "x", "nested": {"k": {}}}], "s": "\u00e9\ud834\udd1e"})";
    const Value v = parse_json(text);
    const std::string written = to_json(v);
    EXPECT_EQ(
        written,
        R"({"z": 1, "a": [true, false, null, -5, 18446744073709551615, )"
        R"(123456789012345678901234567890, -99999999999999999999999, 0.1, -0.0, 1e-07, 2.5E+3], )"
        R"("entries": [{"id": "x", "nested": {"k": {}}}], "s": "é𝄞"})");
    EXPECT_EQ(to_json(parse_json(written)), written);
}

TEST(Json, DuplicateKeyKeepsFirstPlaceAndLastValue) {
    EXPECT_EQ(to_json(parse_json(R"({"a": 1, "b": 2, "a": 3})")), R"({"a": 3, "b": 2})");
}

TEST(Json, DecimalPointIsJsonsWhateverTheLocale) {
    const char* old = setlocale(LC_NUMERIC, nullptr);
    std::string saved = old ? old : "C";
    if (!setlocale(LC_NUMERIC, "de_DE.UTF-8") && !setlocale(LC_NUMERIC, "fr_FR.UTF-8")) {
        GTEST_SKIP() << "no locale with a decimal comma installed";
    }
    const std::string out = to_json(parse_json("[0.5, 1.25e3]"));
    setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_EQ(out, "[0.5, 1.25e3]");
}

TEST(Json, SetKeepsPlacesAndAppendsMissingMembers) {
    Value v = parse_json(R"({"id": "1", "x": 0, "title": "old"})");
    v.set("title", Value("new"));
    v.set("notes", Value(""));
    EXPECT_EQ(to_json(v), R"({"id": "1", "x": 0, "title": "new", "notes": ""})");
    EXPECT_EQ(v.string_or_empty("x"), "");
    EXPECT_EQ(v.string_or_empty("missing"), "");
}

TEST(Json, RejectsWhatIsNotJson) {
    for (const char* bad : {"", "{", "{\"a\" 1}", "[1,]", "nan", "1e400", "\"\\ud800\"", "{} x"}) {
        EXPECT_THROW(parse_json(bad), JsonParseError) << bad;
    }
}

TEST(Json, DuplicateKeyInALargeObjectKeepsFirstPlaceAndLastValue) {
    std::string text = "{";
    std::string expected = "{";
    for (int i = 0; i < 40; ++i) {
        const std::string member = "\"k" + std::to_string(i) + "\": " + std::to_string(i);
        text += member + ", ";
        expected +=
            (i == 3 ? std::string("\"k3\": \"late\"") : (i == 30 ? "\"k30\": [1]" : member));
        expected += i == 39 ? "}" : ", ";
    }
    text += R"("k3": "late", "k30": [1]})";
    EXPECT_EQ(to_json(parse_json(text)), expected);
}

TEST(Json, SizedWriterMatchesTheStringWriter) {
    const Value v = parse_json(
        R"({"a": "x\"\\\n\r\t\b\f\u0001\u001f y", "b": [null, true, false, 1.5, {}], "c": {"d": ""}})");
    const std::string text = to_json(v);
    ASSERT_EQ(json_size(v), text.size());
    std::string buf(text.size() + 1, '#');
    EXPECT_EQ(write_json(v, buf.data()), buf.data() + text.size());
    EXPECT_EQ(buf, text + "#");
}

TEST(Json, MovedFromValueIsNull) {
    Value a("a string too long for the short buffer");
    Value b(std::move(a));
    EXPECT_TRUE(a.is_null());
    Value c("short");
    b = std::move(c);
    EXPECT_TRUE(c.is_null());
    EXPECT_EQ(b.as_string(), "short");
}
