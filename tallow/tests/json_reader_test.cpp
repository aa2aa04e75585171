// The decode-error texts and positions users see, through both sources.
#include <gtest/gtest.h>

#include <string>

#include "tallow/json/record.hpp"

namespace {

using nlohmann::ordered_json;
namespace json = tallow::json;

// Two strings decoded through the Descriptor below, which makes "first" required and lets "second"
// be missing or null; the list and syntax cases use it for required-field and array-form errors.
struct Pair {
  std::string first;
  std::string second;
};
// Holds one field of each kind the decoder handles: string, bool, unsigned 32-bit, signed 64-bit,
// list of records, optional integer and a raw tree. Setting a single key is therefore enough to
// reach each type-error text.
struct Holder {
  std::string name;
  bool flag = false;
  std::uint32_t count = 0;
  std::int64_t when = 0;
  std::vector<Pair> pairs;
  std::optional<std::int64_t> maybe;
  ordered_json raw;
};

}  // namespace

// expecting is the name quoted in errors such as "expected struct Pair". The tuple order is also
// the order of the array form and of written keys. Because "first" is required, an object without
// it fails with "missing field `first`". A one-element array ["a"] still decodes, while [] fails
// with "invalid length 0 ... with 2 elements".
template <>
struct tallow::json::Descriptor<Pair> {
  static constexpr std::string_view expecting = "struct Pair";
  static constexpr auto fields = std::tuple{
      field<&Pair::first>("first", required, always),
      field<&Pair::second>("second", defaulted | null_tolerant, always),
  };
};

// Only "name" and "count" are null_tolerant, so {"count":null} decodes while {"flag":null} and
// {"when":null} are type errors. omit_when_empty and omit_when_absent leave "pairs" and "maybe"
// out of written output until they hold something, while "raw" is written even when null.
template <>
struct tallow::json::Descriptor<Holder> {
  static constexpr std::string_view expecting = "struct Holder";
  static constexpr auto fields = std::tuple{
      field<&Holder::name>("name", defaulted | null_tolerant, always),
      field<&Holder::flag>("flag", defaulted, always),
      field<&Holder::count>("count", defaulted | null_tolerant, always),
      field<&Holder::when>("when", defaulted, always),
      field<&Holder::pairs>("pairs", defaulted, omit_when_empty),
      field<&Holder::maybe>("maybe", optional, omit_when_absent),
      field<&Holder::raw>("raw", defaulted, always),
  };
};

namespace {

// Decodes a Holder straight from text, so every message ends in " at line L column C". "ok" stands
// for success so that a table can hold both outcomes as strings.
std::string text_error(std::string_view input) {
  auto r = json::decode<Holder>(input);
  return r ? "ok" : r.error().message;
}

// Same as text_error but for Pair, whose required field and two-element array form drive the
// syntax cases below.
std::string pair_error(std::string_view input) {
  auto r = json::decode<Pair>(input);
  return r ? "ok" : r.error().message;
}

// text is the error from decoding text, with a position. value is the error from decode_value over
// an already parsed tree, without one. An empty value marks input that json::parse itself rejects,
// such as 1e999, and the second path is then skipped.
struct Case {
  std::string input;
  std::string text;   // error from JSON text, with position
  std::string value;  // error from the parsed value ("" where not applicable)
};

// Columns count from 1. They point at the last character of a scalar but at the opening bracket of
// a container: in {"name":5} the 5 is column 9, and in {"name":[1]} the '[' is column 8. Number
// classes decide the wording. 4294967295 fits u32, while 4294967296 is an invalid value. 1e2 stays
// the floating point `100.0` for i64. 18446744073709551616, being past u64, becomes a double.
TEST(DecodeErrors, TextsAndPositionsThroughBothSources) {
  const std::vector<Case> cases = {
      {R"({})", "ok", "ok"},
      {R"({"name":5})", "invalid type: integer `5`, expected a string at line 1 column 9",
       "invalid type: integer `5`, expected a string"},
      {R"({"name":-5})", "invalid type: integer `-5`, expected a string at line 1 column 10",
       "invalid type: integer `-5`, expected a string"},
      {R"({"name":[1]})", "invalid type: sequence, expected a string at line 1 column 8",
       "invalid type: sequence, expected a string"},
      {R"({"name":{}})", "invalid type: map, expected a string at line 1 column 8",
       "invalid type: map, expected a string"},
      {R"({"name":true})", "invalid type: boolean `true`, expected a string at line 1 column 12",
       "invalid type: boolean `true`, expected a string"},
      {R"({"flag":null})", "invalid type: null, expected a boolean at line 1 column 12",
       "invalid type: null, expected a boolean"},
      {R"({"flag":"true"})", "invalid type: string \"true\", expected a boolean at line 1 column 14",
       "invalid type: string \"true\", expected a boolean"},
      {R"({"flag":"x\"\\\u001b\u0007"})",
       R"(invalid type: string "x\"\\\u{1b}\u{7}", expected a boolean at line 1 column 27)",
       R"(invalid type: string "x\"\\\u{1b}\u{7}", expected a boolean)"},
      {R"({"count":null})", "ok", "ok"},
      {R"({"count":4294967295})", "ok", "ok"},
      {R"({"count":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 19",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"count":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 11",
       "invalid value: integer `-1`, expected u32"},
      {R"({"count":3.5})", "invalid type: floating point `3.5`, expected u32 at line 1 column 12",
       "invalid type: floating point `3.5`, expected u32"},
      {R"({"when":9223372036854775807})", "ok", "ok"},
      {R"({"when":-9223372036854775808})", "ok", "ok"},
      {R"({"when":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 27",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"when":1e2})", "invalid type: floating point `100.0`, expected i64 at line 1 column 11",
       "invalid type: floating point `100.0`, expected i64"},
      {R"({"when":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e19`, expected i64 at line 1 column 28",
       "invalid type: floating point `1.8446744073709552e19`, expected i64"},
      {R"({"when":0.0001})", "invalid type: floating point `0.0001`, expected i64 at line 1 column 14",
       "invalid type: floating point `0.0001`, expected i64"},
      {R"({"when":null})", "invalid type: null, expected i64 at line 1 column 12",
       "invalid type: null, expected i64"},
      {R"({"maybe":null})", "ok", "ok"},
      {R"({"raw":1e999})", "number out of range at line 1 column 12", ""},
      {R"({"x":1e999})", "ok", ""},
      {R"({"pairs":null})", "invalid type: null, expected a sequence at line 1 column 13",
       "invalid type: null, expected a sequence"},
      {R"({"pairs":{}})", "invalid type: map, expected a sequence at line 1 column 9",
       "invalid type: map, expected a sequence"},
      {R"({"pairs":[null]})", "invalid type: null, expected struct Pair at line 1 column 14",
       "invalid type: null, expected struct Pair"},
      {R"({"pairs":[{"second":"x"}]})", "missing field `first` at line 1 column 24", "missing field `first`"},
      {R"({"pairs":[[]]})", "invalid length 0, expected struct Pair with 2 elements at line 1 column 12",
       "invalid length 0, expected struct Pair with 2 elements"},
      {R"({"pairs":[["a","b","c"]]})", "trailing characters at line 1 column 20",
       "invalid length 3, expected fewer elements in array"},
      {R"({"pairs":[["a"]]})", "ok", "ok"},
      {R"(null)", "invalid type: null, expected struct Holder at line 1 column 4",
       "invalid type: null, expected struct Holder"},
      {R"("x")", "invalid type: string \"x\", expected struct Holder at line 1 column 3",
       "invalid type: string \"x\", expected struct Holder"},
      {R"({"Name":5,"$type":"User","x":{"a":[1,{"b":null}]}})", "ok", "ok"},
      {R"({"\u006eame":"a"})", "ok", "ok"},
      {"{\n  \"name\": 5\n}", "invalid type: integer `5`, expected a string at line 2 column 11",
       "invalid type: integer `5`, expected a string"},
      // Only text can repeat a key; a parsed value kept the last one.
      {R"({"name":"a","name":"b"})", "duplicate field `name` at line 1 column 18", "ok"},
      {R"({"name":null,"name":"b"})", "duplicate field `name` at line 1 column 19", "ok"},
      {R"({"x":1,"x":2})", "ok", "ok"},
  };
  // Every input goes through both sources, and SCOPED_TRACE labels any failure with that input.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(text_error(c.input), c.text);
    // An empty expectation means json::parse would refuse the text, so only the text path is
    // checked.
    if (c.value.empty()) continue;
    auto parsed = json::parse(c.input);
    // ASSERT ends the test here if parsing fails, before *parsed is read.
    ASSERT_TRUE(parsed) << parsed.error().message;
    // The value path gives the same wording as the text path minus the position suffix.
    auto r = json::decode_value<Holder>(*parsed);
    EXPECT_EQ(r ? "ok" : r.error().message, c.value);
  }
}

TEST(DecodeErrors, SyntaxAndEnd) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  ", "EOF while parsing a value at line 1 column 2"},
      {R"({"first":"a"} x)", "trailing characters at line 1 column 15"},
      {R"({"first":"a"}{})", "trailing characters at line 1 column 14"},
      {R"(["a","b","c"])", "trailing characters at line 1 column 10"},
      {R"([])", "invalid length 0, expected struct Pair with 2 elements at line 1 column 2"},
      {R"({"first":"a")", "EOF while parsing an object at line 1 column 12"},
      {R"({"first" "a"})", "expected `:` at line 1 column 10"},
      {R"({"first":"a",})", "trailing comma at line 1 column 14"},
      {R"({"first":nul})", "expected ident at line 1 column 13"},
      {R"({"first":"a)", "EOF while parsing a string at line 1 column 11"},
      {R"({"first":"a\q"})", "invalid escape at line 1 column 13"},
      {R"({"first":"a","x":01})", "invalid number at line 1 column 19"},
      {"{\"first\":\"\xff\"}", "invalid unicode code point at line 1 column 11"},
      {"{\"first\":\"\xed\xa0\x80\"}", "invalid unicode code point at line 1 column 11"},
      {R"({"first":"\ud800"})", "unexpected end of hex escape at line 1 column 17"},
      {R"({1:2})", "key must be a string at line 1 column 2"},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(input);
    EXPECT_EQ(pair_error(input), expected);
  }
}

TEST(DecodeErrors, DepthLimitCountsObjectsAndArraysAlsoWhenSkipping) {
  // Builds depth '[' characters followed by depth ']' characters.
  auto nested = [](int depth) { return std::string(std::size_t(depth), '[') + std::string(std::size_t(depth), ']'); };
  // 127 nested arrays parse, and 128 fail with the error placed on the 128th '['.
  EXPECT_TRUE(json::parse(nested(127)));
  EXPECT_EQ(json::parse(nested(128)).error().message, "recursion limit exceeded at line 1 column 128");
  // The record's own object is the first level.
  EXPECT_EQ(text_error("{\"x\":" + nested(126) + "}"), "ok");
  // Even though "x" is only skipped, its nesting still counts. The prefix {"x": is 5 characters,
  // so the 128th level opens at 5+127 = 132. With "raw" the prefix is 7 characters, giving 134.
  EXPECT_EQ(text_error("{\"x\":" + nested(127) + "}"), "recursion limit exceeded at line 1 column 132");
  EXPECT_EQ(text_error("{\"raw\":" + nested(127) + "}"), "recursion limit exceeded at line 1 column 134");
  std::string objects;
  // Each {"a": is five characters, so the 128th object opens at column 5*127+1 = 636; objects
  // count toward the same limit as arrays.
  for (int i = 0; i < 128; ++i) objects += "{\"a\":";
  objects += "1" + std::string(128, '}');
  EXPECT_EQ(json::parse(objects).error().message, "recursion limit exceeded at line 1 column 636");
}

// A skipped member may hold any number; a value cannot hold one beyond the
// double range, so the same text decodes as a record and does not parse.
TEST(Values, NumbersOutOfRangeSkippedInRecordsRefusedAsValues) {
  // Each input is a one-element list, read once as records, where a member under an unknown key is
  // skipped, and once as a tree by json::parse, which has to hold every number.
  struct RangeCase {
    std::string input;
    std::string record;  // as a list of Holder, from text
    std::string value;   // json::parse
  };
  // 1e-400 is below the double range rather than above it, and both paths accept it. Known keys
  // such as "when" and "name" fail on both paths at the same column, because their values are read
  // rather than skipped.
  const std::vector<RangeCase> cases = {
      {R"([{"":1e400}])", "ok", "number out of range at line 1 column 10"},
      {R"([{"":9e995}])", "ok", "number out of range at line 1 column 10"},
      {R"([{"x":{"y":[-1.5e309]}}])", "ok", "number out of range at line 1 column 20"},
      {R"([{"":1e-400}])", "ok", "ok"},
      {R"([{"raw":1e400}])", "number out of range at line 1 column 13", "number out of range at line 1 column 13"},
      {R"([{"when":1e400}])", "number out of range at line 1 column 14", "number out of range at line 1 column 14"},
      {R"([{"name":1e400}])", "number out of range at line 1 column 14", "number out of range at line 1 column 14"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto r = json::decode<std::vector<Holder>>(c.input);
    EXPECT_EQ(r ? "ok" : r.error().message, c.record);
    auto v = json::parse(c.input);
    EXPECT_EQ(v ? "ok" : v.error().message, c.value);
  }
  // A lone skipped member leaves every field at its default, so the record encodes exactly as
  // Holder{} does. The bare object reports column 9, one less than inside the list.
  auto one = json::decode<Holder>(R"({"":1e400})");
  ASSERT_TRUE(one) << one.error().message;
  EXPECT_EQ(json::to_value(*one), json::to_value(Holder{}));
  EXPECT_EQ(json::parse(R"({"":1e400})").error().message, "number out of range at line 1 column 9");
}

TEST(Values, ParseKeepsOrderLastDuplicateAndNumberClasses) {
  auto v = json::parse(R"({"b":1,"a":-2,"b":3,"c":1.5,"d":-0,"e":18446744073709551615,"f":"\u00e9\ud83d\ude00"})");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->dump(), R"({"b":3,"a":-2,"c":1.5,"d":-0.0,"e":18446744073709551615,"f":"é😀"})");
  EXPECT_TRUE((*v)["a"].is_number_integer());
  EXPECT_TRUE((*v)["e"].is_number_unsigned());
  EXPECT_TRUE((*v)["d"].is_number_float());
  // Large objects stay correct past the point where an index takes over.
  std::string big = "{";
  // 40 members over 30 distinct keys. k0 through k9 appear twice, so k5 ends up holding 35 and the
  // object has 30 members.
  for (int i = 0; i < 40; ++i) big += "\"k" + std::to_string(i % 30) + "\":" + std::to_string(i) + ",";
  big.back() = '}';
  auto b = json::parse(big);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->size(), 30u);
  EXPECT_EQ((*b)["k5"], 35);
  // The first key is still k0 even though the 31st member rewrote it.
  EXPECT_EQ(b->begin().key(), "k0");
}

TEST(Encoding, RulesAndOrderThroughTheValueEncoder) {
  // In a default Holder, "pairs" is empty and "maybe" is unset, so both are left out, while "raw"
  // is indented as part of the record at two spaces per level. Once filled, they appear in
  // descriptor order. An empty "second" is still written, and a null raw is written as null.
  Holder h;
  h.raw = json::parse(R"({"z":1,"a":[true,null]})").value();
  EXPECT_EQ(json::to_pretty(h),
            "{\n  \"name\": \"\",\n  \"flag\": false,\n  \"count\": 0,\n  \"when\": 0,\n  \"raw\": {\n"
            "    \"z\": 1,\n    \"a\": [\n      true,\n      null\n    ]\n  }\n}");
  h.pairs.push_back({"a", ""});
  h.maybe = -7;
  h.raw = nullptr;
  EXPECT_EQ(json::to_value(h).dump(),
            R"({"name":"","flag":false,"count":0,"when":0,"pairs":[{"first":"a","second":""}],"maybe":-7,"raw":null})");
  EXPECT_EQ(json::to_pretty(std::vector<Pair>{}), "[]");
}

TEST(Decoding, ArrayFormAndListsFromText) {
  // The array form fills fields in descriptor order: "n" to name, true to flag, null to the
  // null-tolerant count and -3 to when. raw, left unfilled, stays null.
  auto h = json::decode<Holder>(R"(["n", true, null, -3])");
  ASSERT_TRUE(h) << h.error().message;
  EXPECT_EQ(h->name, "n");
  EXPECT_TRUE(h->flag);
  EXPECT_EQ(h->when, -3);
  EXPECT_TRUE(h->raw.is_null());
  // Each list element may use either the object form or the array form.
  auto list = json::decode<std::vector<Pair>>(R"([{"first":"a"},["b","c"]])");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[1].second, "c");
  // Column 31 is the closing brace of the third element {}, where the missing required field is
  // noticed.
  EXPECT_EQ(json::decode<std::vector<Pair>>(R"([{"first":"a"},{"first":"b"},{}])").error().message,
            "missing field `first` at line 1 column 31");
}

}  // namespace

namespace {

// Strings are scanned eight bytes at a time; every character that ends a
// plain run must be found at every offset from such a boundary.
TEST(Strings, SpecialCharactersAtEveryOffset) {
  // The empty special checks a string of plain bytes only. é and ✓ test multibyte UTF-8, and 0x7f
  // is passed through as it is. Offsets 0 to 17 place each special at every position within and
  // across two eight-byte blocks, and the offset%5 trailing 'b's vary how the run ends.
  const struct {
    std::string raw;      // as written in the JSON text
    std::string decoded;  // what the string holds
  } specials[] = {{R"(\")", "\""}, {R"(\\)", "\\"}, {R"(\n)", "\n"}, {R"(\u00e9)", "é"}, {"é", "é"}, {"✓", "✓"},
                  {"\x7f", "\x7f"}, {"", ""}};
  for (std::size_t offset = 0; offset < 18; ++offset) {
    const std::string before(offset, 'a');
    for (const auto& s : specials) {
      const std::string after = std::string(offset % 5, 'b');
      auto r = json::decode<Holder>("{\"name\":\"" + before + s.raw + after + "\"}");
      ASSERT_TRUE(r) << offset << " " << s.raw << ": " << r.error().message;
      EXPECT_EQ(r->name, before + s.decoded + after) << offset << " " << s.raw;
    }
    // Faults are reported where they are, whatever the alignment.
    const std::string column = std::to_string(10 + offset);
    EXPECT_EQ(text_error("{\"name\":\"" + before + "\x01xxxxxxxx\"}"),
              "control character (\\u0000-\\u001F) found while parsing a string at line 1 column " + column);
    EXPECT_EQ(text_error("{\"name\":\"" + before + "\xffxxxxxxxx\"}"),
              "invalid unicode code point at line 1 column " + column);
    EXPECT_EQ(text_error("{\"name\":\"" + before), "EOF while parsing a string at line 1 column " +
                                                       std::to_string(9 + offset));
  }
}

}  // namespace

namespace {

// Kept holds its value as json::Raw text and Tree holds it as a parsed ordered_json. Apart from
// that the two records and their descriptors match, so any difference in output or errors comes
// from how the value is held.
struct Kept {
  std::string name;
  json::Raw value;
};
struct Tree {
  std::string name;
  ordered_json value;
};

}  // namespace

template <>
struct tallow::json::Descriptor<Kept> {
  static constexpr std::string_view expecting = "struct Kept";
  static constexpr auto fields = std::tuple{
      field<&Kept::name>("name", defaulted, always),
      field<&Kept::value>("value", defaulted, always),
  };
};

template <>
struct tallow::json::Descriptor<Tree> {
  static constexpr std::string_view expecting = "struct Tree";
  static constexpr auto fields = std::tuple{
      field<&Tree::name>("name", defaulted, always),
      field<&Tree::value>("value", defaulted, always),
  };
};

namespace {

// Repeats item, separated by commas, until the text is at least bytes characters long, then closes
// the array. Items are added whole, so the result can overshoot. For example, many("{}", 6) stops
// at "[{},{}" (6 characters) and returns "[{},{}]".
std::string many(std::string_view item, std::size_t bytes) {
  std::string out = "[";
  while (out.size() < bytes) {
    if (out.size() > 1) out += ',';
    out += item;
  }
  return out + "]";
}

// A kept value is held as text, and prints as the tree it replaces did:
// texts re-escaped, numbers as the tree prints them, repeated keys merged,
// nested values re-indented.
TEST(KeptValues, WriteAsTheParsedTreeWrites) {
  // Builds 40 members over 30 keys, as in the Values test, so that the merging of repeated keys is
  // also checked on a large object.
  std::string wide = "{";
  for (int i = 0; i < 40; ++i) wide += "\"k" + std::to_string(i % 30) + "\":" + std::to_string(i) + ",";
  wide.back() = '}';
  // The values cover surrounding whitespace, escapes including \/ and a surrogate pair, several
  // spellings of integers and floats, and repeated keys at two levels of nesting.
  const std::string values[] = {
      "null",
      "3.5",
      R"({"$type":"StateBundleElement","name":"Open","id":"1"})",
      R"([{},[],{"a":[]},[[{}]],""])",
      R"(  { "z" : 1 , "a" : [ true , null , false ] }  )",
      R"({"s":"\u00e9\/\n\t\u0001\"\\\ud83d\ude00 { [ , : } ]","\u0041k\n":"v"})",
      R"([-0,1e2,0.1e1,-12,18446744073709551615,18446744073709551616,1.5e-7,1E+3])",
      R"({"a":1,"b":{"x":[1,{"x":2,"x":3}]},"a":{"c":[]}})",
      wide,
  };
  for (const auto& value : values) {
    const std::string text = R"({"name":"F","value":)" + value + "}";
    auto kept = json::decode<Kept>(text);
    auto tree = json::decode<Tree>(text);
    ASSERT_TRUE(kept) << kept.error().message;
    ASSERT_TRUE(tree) << tree.error().message;
    // Each value is compared several ways: pretty text against the tree's own pretty text and
    // against the pretty form of its encoded value, the encoded values, the tree() view, Raw
    // equality against a Raw built from the tree, and a two-record list.
    EXPECT_EQ(json::to_pretty(*kept), json::to_pretty(*tree)) << value;
    EXPECT_EQ(json::to_pretty(*kept), json::pretty(json::to_value(*tree))) << value;
    EXPECT_EQ(json::to_value(*kept), json::to_value(*tree)) << value;
    EXPECT_EQ(kept->value.tree(), tree->value) << value;
    EXPECT_EQ(kept->value, json::Raw(tree->value)) << value;
    EXPECT_EQ(json::to_pretty(std::vector<Kept>{*kept, *kept}), json::to_pretty(std::vector<Tree>{*tree, *tree}));
  }
  // Faults are found with the tree's texts and positions, a repeated key too.
  for (std::string_view bad : {R"({"value":[1,}]})", R"({"value":{"a":1,"a":}})", R"({"value":{"a" 1}})",
                               R"({"value":"\ud800"})", R"({"value":[1e999]})", R"({"value":tru})"}) {
    auto kept = json::decode<Kept>(bad);
    ASSERT_FALSE(kept) << bad;
    // These fail when the Kept is decoded, and with the same message and position the Tree decoder
    // reports.
    EXPECT_EQ(kept.error().message, json::decode<Tree>(bad).error().message) << bad;
  }
  // A missing kept value reads as null.
  EXPECT_TRUE(json::decode<Kept>(R"({"name":"x"})")->value.is_null());
}

// What a text may build is a small multiple of its bytes: records from "{}"
// and trees from "{}" are refused once past it, where kept text is not.
TEST(DecodeBudget, RefusesWhatWouldOutgrowItsText) {
  // empties is about 2 MiB of "{}" items. Decoding it as records, as a Tree value or through
  // json::parse is refused each time, with the position where the budget ran out.
  const std::string empties = many("{}", 2u << 20);
  const std::string kept = R"({"name":"F","value":)" + empties + "}";
  const auto is_over = [](const std::string& message) {
    return message.starts_with("memory limit exceeded at line 1 column ");
  };
  auto records = json::decode<std::vector<Holder>>(empties);
  ASSERT_FALSE(records);
  EXPECT_TRUE(is_over(records.error().message)) << records.error().message;
  auto tree = json::decode<Tree>(kept);
  ASSERT_FALSE(tree);
  EXPECT_TRUE(is_over(tree.error().message)) << tree.error().message;
  auto parsed = json::parse(empties);
  ASSERT_FALSE(parsed);
  EXPECT_TRUE(is_over(parsed.error().message)) << parsed.error().message;
  // Kept as text, the same value costs its bytes.
  auto raw = json::decode<Kept>(kept);
  ASSERT_TRUE(raw) << raw.error().message;
  // text() gives back exactly the value's input bytes.
  EXPECT_EQ(raw->value.text(), empties);
  // Looked into, it is built under the same budget.
  try {
    (void)raw->value.tree();
    ADD_FAILURE() << "a kept value past the budget became a tree";
  } catch (const json::KeptValueRefused& e) {
    EXPECT_TRUE(is_over(e.error().message)) << e.what();
    EXPECT_EQ(std::string(e.what()), "decode kept value: " + e.error().message);
  }
  // Each text of a tree is a string object of its own, however short.
  for (std::string_view item : {R"("")", R"({"a":""})"}) {
    // Items of "" or {"a":""} are refused as well, because each of their strings is charged as its
    // own object.
    auto looked_into = json::decode<Kept>(R"({"value":)" + many(item, 2u << 20) + "}");
    ASSERT_TRUE(looked_into) << item;
    try {
      (void)looked_into->value.tree();
      ADD_FAILURE() << "a kept value of many " << item << " became a tree";
    } catch (const json::KeptValueRefused& e) {
      EXPECT_TRUE(is_over(e.error().message)) << e.what();
    }
  }
  // Answers as YouTrack writes them pass whatever their size.
  const std::string fields =
      many(R"({"name":"Assignee","$type":"MultiUserIssueCustomField","value":[{"login":"ann","fullName":"Ann Lee",)"
           R"("$type":"User"},{"login":"bo","fullName":"Bo","$type":"User"}]})",
           4u << 20);
  // Lists of about 4 MiB of field objects, each carrying much text per member, stay within the
  // budget whether decoded as Kept, as Tree or by json::parse.
  EXPECT_TRUE(json::decode<std::vector<Kept>>(fields));
  EXPECT_TRUE(json::decode<std::vector<Tree>>(fields));
  EXPECT_TRUE(json::parse(fields));
  // A 4 MiB list of Pair records with short strings also decodes.
  EXPECT_TRUE(json::decode<std::vector<Pair>>(many(R"({"first":"abc","second":"defgh"})", 4u << 20)));
}

// A list is charged as its vector holds it: doubling needs the old block
// and one twice its size at once, so a list that crosses a doubling the
// budget cannot hold is refused there, where one record fewer fits. A tree's
// texts are charged their own objects too.
TEST(DecodeBudget, ChargesWhatVectorsAndTextsReallyTake) {
  const auto is_over = [](const std::string& message) {
    return message.starts_with("memory limit exceeded at line 1 column ");
  };
  const auto pairs = [](std::size_t count) {
    std::string text = "[";
    for (std::size_t i = 0; i < count; ++i) text += i == 0 ? R"({"first":""})" : R"(,{"first":""})";
    return text + "]";
  };
  // pairs(doubled) is 131072 records of the 12-byte {"first":""}, about 1.7 MB of text with its
  // commas. It decodes, while pairs(doubled + 1) is refused.
  constexpr std::size_t doubled = std::size_t{1} << 17;
  EXPECT_TRUE(json::decode<std::vector<Pair>>(pairs(doubled)));
  auto crossing = json::decode<std::vector<Pair>>(pairs(doubled + 1));
  ASSERT_FALSE(crossing);
  EXPECT_TRUE(is_over(crossing.error().message)) << crossing.error().message;
  for (const auto& item : {"1", "\"a\""}) {
    // About 3 MiB of bare numbers or empty strings is refused by json::parse.
    auto tree = json::parse(many(item, 3u << 20));
    ASSERT_FALSE(tree) << item;
    EXPECT_TRUE(is_over(tree.error().message)) << tree.error().message;
  }
}

// A tree finds a key by a linear search: an object of more members than any
// real one is refused before it costs quadratic time, as a tree or looked
// into as a kept value; kept as text it passes.
TEST(DecodeBudget, RefusesObjectsOfTooManyMembers) {
  // The largest member count one object may have.
  constexpr std::size_t max_members = 4096;
  const auto object_of = [](std::size_t members) {
    std::string text = "{";
    // Writes the keys k0, k1, and so on, each with the value 0.
    for (std::size_t i = 0; i < members; ++i) text += (i == 0 ? "\"k" : ",\"k") + std::to_string(i) + "\":0";
    return text + "}";
  };
  const std::string widest = object_of(max_members);
  const std::string wider = object_of(max_members + 1);
  EXPECT_TRUE(json::parse(widest));
  EXPECT_TRUE(json::decode<Kept>(R"({"value":)" + widest + "}")->value.tree().is_object());
  const std::string refused = "more than " + std::to_string(max_members) + " members in one object";
  // Nested inside an array, the refusal still comes with a position.
  auto parsed = json::parse("[" + wider + "]");
  ASSERT_FALSE(parsed);
  EXPECT_TRUE(parsed.error().message.starts_with(refused + " at line 1 column ")) << parsed.error().message;
  auto tree = json::decode<Tree>(R"({"value":)" + wider + "}");
  ASSERT_FALSE(tree);
  EXPECT_TRUE(tree.error().message.starts_with(refused)) << tree.error().message;
  // Kept does not build the object, so 4097 members pass at decode; the count is applied only when
  // tree() builds it.
  auto kept = json::decode<Kept>(R"({"value":)" + wider + "}");
  ASSERT_TRUE(kept) << kept.error().message;
  try {
    (void)kept->value.tree();
    ADD_FAILURE() << "a kept object of too many members became a tree";
  } catch (const json::KeptValueRefused& e) {
    EXPECT_TRUE(e.error().message.starts_with(refused)) << e.what();
  }
}

TEST(Encoding, WritersStopAtTheirLimit) {
  // Raw::adopt makes a kept value from the given text.
  Kept kept{"F", json::Raw::adopt(many("{}", 1u << 16))};
  const std::string whole = json::to_pretty(kept);
  // The limit is inclusive: whole.size() returns the full text, and one byte less returns nullopt
  // rather than a cut text.
  EXPECT_EQ(json::to_pretty_within(kept, whole.size()), whole);
  EXPECT_EQ(json::to_pretty_within(kept, whole.size() - 1), std::nullopt);
  EXPECT_EQ(json::to_pretty_within(kept, 100), std::nullopt);
  const ordered_json tree = kept.value.tree();
  const std::string text = tallow::json_text(tree, 2);
  EXPECT_EQ(tallow::json_text_within(tree, 2, text.size()), text);
  EXPECT_EQ(tallow::json_text_within(tree, 2, text.size() - 1), std::nullopt);
  // A single long string is refused once it alone exceeds the limit.
  EXPECT_EQ(tallow::json_text_within(ordered_json(std::string(1u << 20, 'x')), 2, 1000), std::nullopt);
}

// Handed to a sink, the text comes a piece at a time, each near the chunk
// size, and the pieces join to what to_pretty writes, whatever the chunk.
TEST(Encoding, ASinkTakesTheSameTextInBoundedPieces) {
  // Wraps a 4096-byte list of mixed objects in 60 array levels, so the deepest lines carry long
  // indentation.
  const std::string nested = std::string(60, '[') + many(R"({"a":[1,{"b":[]},"s\n"],"c":{}})", 4096) +
                             std::string(60, ']');
  // The kept text comes from a tree encoded through Raw, so kept and tree carry the same value.
  const Kept kept{"F", json::Raw::adopt(json::Raw(ordered_json::parse(nested)).text())};
  const Tree tree{"F", ordered_json::parse(nested)};
  // Aggregate order follows Holder's members: a name with quotes to escape, flag, count 7, when
  // -3, two pairs, maybe 5 and the nested tree as raw.
  const std::vector<Holder> holders(50, Holder{"h\"x\"", true, 7, -3, {{"a", "b"}, {"c", ""}}, 5, tree.value});
  const auto check = [](const auto& value) {
    const std::string whole = json::to_pretty(value);
    for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{500}, std::size_t{64} << 10}) {
      std::vector<std::string> pieces;
      tallow::JsonWriter writer(2, [&](std::string_view piece) { pieces.emplace_back(piece); }, chunk);
      json::detail::write_text(writer, value);
      // flush is called before the pieces are joined, so no text is left in the writer.
      writer.flush();
      std::string joined;
      for (const auto& piece : pieces) {
        // Past the chunk by at most one line of the deepest value.
        EXPECT_LE(piece.size(), chunk + 200) << chunk;
        EXPECT_FALSE(piece.empty());
        joined += piece;
      }
      EXPECT_TRUE(joined == whole) << chunk;
    }
    std::string streamed;
    // write_pretty with a sink has to produce the same text without an explicit writer.
    json::write_pretty(value, [&](std::string_view piece) { streamed += piece; });
    EXPECT_TRUE(streamed == whole);
  };
  check(kept);
  check(tree);
  check(holders);
  // An empty list checks the smallest output, "[]".
  check(std::vector<Kept>{});
}

}  // namespace
