// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands/settings_readers.h"

#include <gtest/gtest.h>

#include "../deep_nesting.h"

namespace quarvel {
namespace {

using nlohmann::json;

// Parsed as requests are, so that integers beyond 64 bits keep their digits.
template <class T>
std::string failure_of(const std::string& text) {
  // Checks `json_read::read<T>` for the settings records and enumerations. A record reads from an
  // object by field name or from an array by position, unknown object members are skipped, and a
  // failure comes back as one error string. `failure_of` parses with `parse_json` and returns
  // "<read>" on success, so a case that unexpectedly reads still fails its string comparison. The
  // tests cover integer range checks, float saturation, which fault is reported first, quoting of
  // refused text up to 64 characters, deep nesting, and the forms enumerations accept.
  auto r = json_read::read<T>(json_read::parse_json(text));
  return r ? std::string("<read>") : r.error();
}

TEST(SettingsReaders, ObjectAndArrayFormsGiveTheSameRecord) {
  // An object and a one-element array give the same MergeSettings, and the integer 3 is accepted
  // where an f32 is expected.
  EXPECT_EQ(*json_read::read<MergeSettings>(json::parse(R"({"threshold": 3})")), MergeSettings{3.0f});
  EXPECT_EQ(*json_read::read<MergeSettings>(json::parse("[3]")), MergeSettings{3.0f});
  // The extra member `note` is ignored together with everything nested inside it.
  EXPECT_EQ(*json_read::read<MergeSettings>(json::parse(R"({"threshold": 2.5, "note": [1, {"x": null}]})")),
            MergeSettings{2.5f});
  // The reader checks only each u8's own range, so `high_max` 10 below `high_min` 250 still reads.
  EXPECT_EQ(*json_read::read<AlphaSettings>(json::parse(R"({"low_cutoff": 200, "high_min": 250, "high_max": 10})")),
            (AlphaSettings{200, 250, 10}));

  // Omitted optional targets read as empty, and so does an explicit null.
  auto p = json_read::read<PreviewDownscaleSettings>(json::parse(R"({"enabled": true, "auto_trim": true})"));
  ASSERT_TRUE(p);
  EXPECT_FALSE(p->target_width);
  EXPECT_FALSE(p->target_height);
  p = json_read::read<PreviewDownscaleSettings>(
      json::parse(R"({"enabled": false, "auto_trim": true, "target_width": null, "target_height": 48})"));
  ASSERT_TRUE(p);
  EXPECT_FALSE(p->target_width);
  EXPECT_EQ(p->target_height, 48u);
  // In the array form all four positions must be present, with null standing for an empty target.
  p = json_read::read<PreviewDownscaleSettings>(json::parse("[true, true, null, null]"));
  ASSERT_TRUE(p);
  EXPECT_FALSE(p->target_width);

  // The array form of the outline gives the color as a 4-tuple, the connectivity as a one-key
  // object, then thickness and cutoff, in the same order as the object fields.
  auto o = json_read::read<OutlineSettings>(json::parse(R"([[17, 6, 2, 255], {"eight": null}, 2, 0])"));
  ASSERT_TRUE(o);
  EXPECT_EQ(*o, (OutlineSettings{{17, 6, 2, 255}, Connectivity::Eight, 2, 0}));

  // `sort_order` matches by its lowercase name; "Height" is refused in the failure cases.
  auto k = json_read::read<PackerSettings>(json::parse(
      R"({"max_width": 512, "item_padding": 1, "row_padding": 2, "border_padding": 3,
          "background_color": [0, 0, 0, 0], "sort_order": "name", "export_metadata": true})"));
  ASSERT_TRUE(k);
  EXPECT_EQ(k->sort_order, SortOrder::Name);
}

TEST(SettingsReaders, IntegersBuiltInCodeReadLikeParsedOnes) {
  // Values built in C++ carry the same integer kinds as parsed ones, so -1 is refused with the
  // same text.
  EXPECT_EQ(*json_read::read<AlphaSettings>(json{{"low_cutoff", 6}, {"high_min", 7}, {"high_max", 255}}),
            (AlphaSettings{6, 7, 255}));
  EXPECT_EQ(json_read::read<AlphaSettings>(json{{"low_cutoff", -1}, {"high_min", 7}, {"high_max", 255}}).error(),
            "invalid value: integer `-1`, expected u8");
}

TEST(SettingsReaders, FloatsComeFromAnyNumberAndSaturateToInfinity) {
  // Values beyond the f32 range become plus or minus infinity instead of failing.
  EXPECT_EQ(json_read::read<MergeSettings>(json::parse("[1e300]"))->threshold, INFINITY);
  EXPECT_EQ(json_read::read<MergeSettings>(json::parse("[-1e300]"))->threshold, -INFINITY);
  // The largest u64 and 2^64 itself both round to the f32 value 2^64; 2^64 reads only through
  // `parse_json`, which keeps integers past 64 bits. One below the i64 minimum rounds to -2^63.
  EXPECT_EQ(json_read::read<MergeSettings>(json::parse("[18446744073709551615]"))->threshold, 18446744073709551615.0f);
  EXPECT_EQ(json_read::read<MergeSettings>(json_read::parse_json("[18446744073709551616]"))->threshold,
            18446744073709551616.0f);
  EXPECT_EQ(json_read::read<MergeSettings>(json_read::parse_json("[-9223372036854775809]"))->threshold,
            -9223372036854775808.0f);
  // 0.1 is compared with `0.1f`, the nearest f32, not with the double.
  EXPECT_EQ(json_read::read<MergeSettings>(json::parse("[0.1]"))->threshold, 0.1f);
}

TEST(SettingsReaders, FailuresNameTheFirstFaultInReadingOrder) {
  struct Case {
    std::string (*read)(const std::string&);
    std::string input;
    const char* failure;
  };
  // Messages quote the offending value and name the expected type as u8, u32 or f32. An array that
  // is too short names the expected count, and one that is too long asks for fewer elements. 200.0
  // and 2e2 both report as floating point `200.0`: a number written with a point or an exponent is
  // a float even when whole, and is refused for an integer field.
  const Case cases[] = {
      {failure_of<MergeSettings>, R"({"threshold": "3"})", "invalid type: string \"3\", expected f32"},
      {failure_of<MergeSettings>, "{}", "missing field `threshold`"},
      {failure_of<MergeSettings>, "[]", "invalid length 0, expected struct MergeSettings with 1 element"},
      {failure_of<MergeSettings>, "[3, 4]", "invalid length 2, expected fewer elements in array"},
      {failure_of<MergeSettings>, "null", "invalid type: null, expected struct MergeSettings"},
      {failure_of<MergeSettings>, "7", "invalid type: integer `7`, expected struct MergeSettings"},
      {failure_of<AlphaSettings>, R"({"low_cutoff": 256, "high_min": 1, "high_max": 2})",
       "invalid value: integer `256`, expected u8"},
      {failure_of<AlphaSettings>, R"({"low_cutoff": -1, "high_min": 1, "high_max": 2})",
       "invalid value: integer `-1`, expected u8"},
      {failure_of<AlphaSettings>, R"({"low_cutoff": 18446744073709551616, "high_min": 1, "high_max": 2})",
       "invalid value: integer `18446744073709551616`, expected u8"},
      {failure_of<AlphaSettings>, R"({"low_cutoff": -9223372036854775809, "high_min": 1, "high_max": 2})",
       "invalid value: integer `-9223372036854775809`, expected u8"},
      {failure_of<AlphaSettings>, R"({"low_cutoff": 200.0, "high_min": 1, "high_max": 2})",
       "invalid type: floating point `200.0`, expected u8"},
      {failure_of<AlphaSettings>, R"({"low_cutoff": 2e2, "high_min": 1, "high_max": 2})",
       "invalid type: floating point `200.0`, expected u8"},
      {failure_of<AlphaSettings>, R"({"low_cutoff": true, "high_min": 1, "high_max": 2})",
       "invalid type: boolean `true`, expected u8"},
      {failure_of<AlphaSettings>, "[1, 2]", "invalid length 2, expected struct AlphaSettings with 3 elements"},
      {failure_of<PreviewDownscaleSettings>, "[true, true]",
       "invalid length 2, expected struct PreviewDownscaleSettings with 4 elements"},
      {failure_of<PreviewDownscaleSettings>, R"({"auto_trim": true})", "missing field `enabled`"},
      {failure_of<PreviewDownscaleSettings>, R"({"enabled": 1, "auto_trim": true})",
       "invalid type: integer `1`, expected a boolean"},
      {failure_of<PreviewDownscaleSettings>, R"({"enabled": true, "auto_trim": true, "target_width": 4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {failure_of<OutlineSettings>,
       R"({"color": [17, 6, 2], "connectivity": "four", "thickness": 1, "edge_transparent_cutoff": 0})",
       "invalid length 3, expected a tuple of size 4"},
      {failure_of<OutlineSettings>,
       R"({"color": [17, 6, 2, 255, 0], "connectivity": "four", "thickness": 1, "edge_transparent_cutoff": 0})",
       "invalid length 5, expected fewer elements in array"},
      {failure_of<OutlineSettings>,
       R"({"color": [17, 6, 2, 256], "connectivity": "four", "thickness": 1, "edge_transparent_cutoff": 0})",
       "invalid value: integer `256`, expected u8"},
      {failure_of<OutlineSettings>,
       R"({"color": {"r": 1, "g": 2, "b": 3, "a": 4}, "connectivity": "four", "thickness": 1, "edge_transparent_cutoff": 0})",
       "invalid type: map, expected a tuple of size 4"},
      {failure_of<Connectivity>, R"("Four")", "unknown variant `Four`, expected `four` or `eight`"},
      {failure_of<Connectivity>, R"("4")", "unknown variant `4`, expected `four` or `eight`"},
      {failure_of<Connectivity>, R"({"four": true})", "invalid type: boolean `true`, expected unit variant"},
      {failure_of<Connectivity>, "{}", "invalid value: map, expected map with a single key"},
      {failure_of<Connectivity>, R"({"four": null, "eight": null})",
       "invalid value: map, expected map with a single key"},
      {failure_of<Connectivity>, "4", "invalid type: integer `4`, expected string or map"},
      {failure_of<SortOrder>, R"("Height")",
       "unknown variant `Height`, expected one of `height`, `width`, `name`, `none`"},
      // Keys are visited in byte order: the faulty key that sorts first is reported,
      // and a missing field only when every present key read cleanly.
      {failure_of<ProcessorSettings>,
       R"({"alpha_low_cutoff": 1, "alpha_high_min": "x", "alpha_high_max": 3, "enable_color_simplify": true,
           "lab_merge_threshold": 1, "enable_outline": true, "outline_color": [1,2,3,4],
           "edge_transparent_cutoff": 0, "outline_connectivity": "four"})",
       "invalid type: string \"x\", expected u8"},
      {failure_of<ProcessorSettings>,
       R"({"alpha_low_cutoff": 300, "alpha_high_min": 1, "alpha_high_max": 3, "enable_color_simplify": true,
           "lab_merge_threshold": 1, "enable_outline": true, "outline_color": [1,2,3,4],
           "edge_transparent_cutoff": -1, "outline_connectivity": "four", "outline_thickness": 1})",
       "invalid value: integer `300`, expected u8"},
  };
  // In the first ProcessorSettings case `outline_thickness` is also missing, yet the bad string at
  // `alpha_high_min` is reported. In the second, `alpha_low_cutoff` (300) sorts before
  // `edge_transparent_cutoff` (-1), so 300 is the one named.
  for (const auto& c : cases) EXPECT_EQ(c.read(c.input), c.failure) << c.input;
}

TEST(SettingsReaders, ARefusedTextIsQuotedByItsFirst64Characters) {
  // `x64` is exactly 64 characters and is quoted whole. `e64` holds 64 two-byte characters, so the
  // limit counts characters, not bytes, and a 65th character becomes an ellipsis.
  const std::string x64(64, 'x');
  std::string e64;  // 64 characters of two bytes each
  for (int i = 0; i < 64; ++i) e64 += "é";
  // A string of 1048576 characters is cut to its first 64 plus an ellipsis in the message.
  const std::pair<std::string, std::string> cases[] = {
      {failure_of<Connectivity>("\"" + x64 + "\""), "unknown variant `" + x64 + "`, expected `four` or `eight`"},
      {failure_of<Connectivity>("\"" + e64 + "é\""), "unknown variant `" + e64 + "…`, expected `four` or `eight`"},
      {failure_of<SortOrder>("\"" + std::string(1 << 20, 'a') + "\""),
       "unknown variant `" + std::string(64, 'a') + "…`, expected one of `height`, `width`, `name`, `none`"},
      {failure_of<MergeSettings>(R"({"threshold": ")" + x64 + "\"}"),
       "invalid type: string \"" + x64 + "\", expected f32"},
      {failure_of<MergeSettings>(R"({"threshold": ")" + e64 + "x\"}"),
       "invalid type: string \"" + e64 + "…\", expected f32"},
  };
  for (const auto& [failure, expected] : cases) EXPECT_EQ(failure, expected);
}

TEST(SettingsReaders, AnyDepthOfNestingReadsOrFailsWithoutCrashing) {
  // One deeply nested text of arrays and one of objects, reused below; neither may crash the
  // reader, whether it skips or refuses them.
  const std::string arrays = testing::deep_arrays();
  const std::string objects = testing::deep_objects();

  // An unknown member is never looked at, whatever its depth.
  EXPECT_EQ(*json_read::read<MergeSettings>(json_read::parse_json(R"({"threshold": 2, "note": )" + arrays + "}")),
            MergeSettings{2.0f});
  // The same holds for a deeply nested object under an unknown member of BackgroundSettings.
  EXPECT_EQ(*json_read::read<BackgroundSettings>(json_read::parse_json(R"({"tolerance": 9, "note": )" + objects + "}")),
            BackgroundSettings{9});
  // Where a field stands, a deep value is of the wrong type.
  const std::pair<std::string, std::string> cases[] = {
      {failure_of<MergeSettings>(arrays), "invalid type: sequence, expected f32"},
      {failure_of<MergeSettings>(objects), "missing field `threshold`"},
      {failure_of<OutlineSettings>(R"({"color": )" + arrays + "}"), "invalid type: sequence, expected u8"},
      {failure_of<Connectivity>(objects), "unknown variant `a`, expected `four` or `eight`"},
      {failure_of<PackerSettings>("[" + arrays + "]"), "invalid type: sequence, expected u32"},
      {failure_of<std::vector<std::string>>(arrays), "invalid type: sequence, expected a string"},
  };
  // Each failure is reported at the outermost value. A deep array read as MergeSettings puts a
  // sequence where the f32 stands. A deep object has no `threshold` key. For Connectivity, the
  // object's single key `a` is taken as a variant name. Inside PackerSettings' array, a sequence
  // sits where `max_width` expects a u32.
  for (const auto& [failure, expected] : cases) EXPECT_EQ(failure, expected);
}

TEST(SettingsReaders, EnumerationsAcceptANameOrAOneKeyObject) {
  // Names are lowercase strings. The one-key object form takes its key as the variant and needs a
  // null value, as the `{"four": true}` failure shows.
  EXPECT_EQ(*json_read::read<Connectivity>(json::parse(R"("four")")), Connectivity::Four);
  EXPECT_EQ(*json_read::read<Connectivity>(json::parse(R"("eight")")), Connectivity::Eight);
  EXPECT_EQ(*json_read::read<Connectivity>(json::parse(R"({"eight": null})")), Connectivity::Eight);
  EXPECT_EQ(*json_read::read<SortOrder>(json::parse(R"("none")")), SortOrder::None);
}

}  // namespace
}  // namespace quarvel
