// SPDX-License-Identifier: GPL-3.0-or-later
#include "workspace/state_document.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <regex>

#include "../deep_nesting.h"

namespace quarvel {
namespace {

// A small valid document; `sources`, `globalSettings` and `exportSettings` can be swapped.
std::string document(std::string sources = "{}",
                     std::string global = R"({"merge_threshold":3,"outline_color":[17,6,2,255],"outline_thickness":1})",
                     std::string exported = "{}") {
  // The members always come in the order version, workspace, sources, globalSettings,
  // exportSettings, so the byte columns in later expected messages are counted from this fixed
  // prefix; changing it shifts every column that follows.
  return R"({"version":1,"workspace":"/w","sources":)" + sources + R"(,"globalSettings":)" + global +
         R"(,"exportSettings":)" + exported + "}";
}

// One source "a.png" whose single version carries `version_extra` and whose own
// record carries `source_extra` (both spliced in as further members).
std::string one_source(std::string source_extra = "", std::string version_extra = "") {
  // Each extra is spliced in just before "versions" or just before "created", so it must end with
  // a comma, as every caller's text does.
  return R"({"a.png":{"hash":"h","detected_type":"unknown",)" + source_extra +
         R"("versions":[{"id":"v1","version_type":"original",)" + version_extra +
         R"("created":"t"}],"current_version":"v1"}})";
}

// One accepted input: a name for SCOPED_TRACE, the text to parse, and a check that runs on the
// parsed state only once parsing has succeeded.
struct Accepted {
  const char* name;
  std::string text;
  std::function<void(const WorkspaceState&)> check;
};

// globalSettings may be an object or a positional array [merge_threshold, outline_color,
// outline_thickness]. exportSettings may be an object or an array that starts with destination.
// naming may be the string "same", the unit object {"same":null} or {"suffix":text}.
TEST(StateDocumentReader, AcceptsTheDocumentsItShould) {
  const Accepted cases[] = {
      {"whitespace after the document", document() + "\n  \t\r\n", [](auto& s) { EXPECT_EQ(s.version, 1u); }},
      {"empty exportSettings takes the defaults", document(),
       [](auto& s) {
         EXPECT_FALSE(s.export_settings.destination);
         EXPECT_TRUE(s.export_settings.naming.is_same());
       }},
      {"whole merge_threshold reads as f32", document(),
       [](auto& s) { EXPECT_EQ(s.global_settings.merge_threshold, 3.0f); }},
      {"destination null is absent", document("{}", R"([0.5,[1,2,3,4],2])", R"({"destination":null,"naming":"same"})"),
       [](auto& s) {
         EXPECT_FALSE(s.export_settings.destination);
         // The array form of globalSettings is read by position: 0.5 is merge_threshold and
         // [1,2,3,4] is outline_color.
         EXPECT_EQ(s.global_settings.merge_threshold, 0.5f);
         EXPECT_EQ(s.global_settings.outline_color, (Rgba{1, 2, 3, 4}));
       }},
      {"exportSettings array with one element", document("{}", R"([3,[1,2,3,4],2])", R"(["/out"])"),
       [](auto& s) {
         // A one-element exportSettings array sets only the destination, so naming falls back to
         // same.
         EXPECT_EQ(s.export_settings.destination, "/out");
         EXPECT_TRUE(s.export_settings.naming.is_same());
       }},
      {"exportSettings [null]", document("{}", R"([3,[1,2,3,4],2])", "[null]"),
       [](auto& s) { EXPECT_FALSE(s.export_settings.destination); }},
      {"naming as a unit object", document("{}", R"([3,[1,2,3,4],2])", R"({"naming":{"same":null}})"),
       [](auto& s) { EXPECT_TRUE(s.export_settings.naming.is_same()); }},
      {"naming with a suffix", document("{}", R"([3,[1,2,3,4],2])", R"({"naming":{"suffix":"_px"}})"),
       [](auto& s) { EXPECT_EQ(s.export_settings.naming, ExportNaming::with_suffix("_px")); }},
      {"unknown members at any depth are skipped, repeated or not",
       document(one_source(R"("x":{"deep":[{"a":{"a":1,"a":2}}]},"x":[],)", R"("extra":[[[]]],)")),
       [](auto& s) { EXPECT_EQ(s.sources.at("a.png").versions.size(), 1u); }},
      {"an integer beyond 64 bits reads as a float", document("{}", "[18446744073709551616,[1,2,3,4],2]"),
       [](auto& s) { EXPECT_EQ(s.global_settings.merge_threshold, 18446744073709551616.0f); }},
      {"a repeated key in sources keeps the later entry",
       document(R"({"k":{"hash":"first","detected_type":"unknown","versions":[],"current_version":"v1"},)"
                R"("k":{"hash":"second","detected_type":"ai_upscaled","versions":[],"current_version":"v9"}})"),
       [](auto& s) {
         // A repeated key inside the sources map is not an error: the later entry replaces the
         // earlier one. A repeated field inside a record is refused instead, as the Refused cases
         // show.
         ASSERT_EQ(s.sources.size(), 1u);
         EXPECT_EQ(s.sources.at("k").hash, "second");
         EXPECT_EQ(s.sources.at("k").detected_type, SourceType::AiUpscaled);
       }},
      {"the whole document as an array", R"([7,"/w",{},[3,[17,6,2,255],1],[null,{"suffix":"-a"}]])",
       [](auto& s) {
         // The whole document as an array is read by position: version, workspace, sources,
         // globalSettings, exportSettings. Here exportSettings is itself the array [null, naming].
         EXPECT_EQ(s.version, 7u);
         EXPECT_EQ(s.export_settings.naming, ExportNaming::with_suffix("-a"));
       }},
      {"post-processing as an eight-element array; missing cache_path is absent",
       document(one_source("", R"("post_process_settings":[true,200,200,true,3.0,true,[17,6,2,255],1],)")),
       [](auto& s) {
         // The eight-element array fills PostProcessSettings by position, in the same order as the
         // constructor's arguments below.
         const auto& v = s.sources.at("a.png").versions[0];
         ASSERT_TRUE(v.post_process_settings);
         EXPECT_EQ(*v.post_process_settings,
                   (PostProcessSettings{true, 200, 200, true, 3.0f, true, Rgba{17, 6, 2, 255}, 1}));
         // A missing cache_path reads as absent, and so does a downscale_settings that never
         // appears.
         EXPECT_FALSE(v.cache_path);
         EXPECT_FALSE(v.downscale_settings);
       }},
      {"null post_process_settings is absent; detected_scale as an integer",
       document(
           one_source(R"("detected_scale":4,)",
                      R"("post_process_settings":null,"downscale_settings":{"detected_scale":2,"auto_trim":false},)")),
       [](auto& s) {
         const auto& source = s.sources.at("a.png");
         EXPECT_EQ(source.detected_scale, 4u);
         EXPECT_FALSE(source.versions[0].post_process_settings);
         // pad_canvas is missing from the object and reads as std::nullopt.
         EXPECT_EQ(source.versions[0].downscale_settings, (DownscaleSettings{2, false, std::nullopt}));
       }},
  };
  // ASSERT_TRUE inside the loop returns from the whole test body, so one failed parse stops every
  // case after it; SCOPED_TRACE names the case that failed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto state = parse_workspace_state(c.text);
    ASSERT_TRUE(state) << state.error().message;
    c.check(*state);
  }
}

// message_part only has to appear somewhere in the error message, because each full message also
// carries the place where reading stopped.
struct Refused {
  const char* name;
  std::string text;
  std::string message_part;
};

// Every refusal must be ErrorKind::Json, must name its cause, and must end with " at line N column
// M", wherever in the text it happened.
TEST(StateDocumentReader, RefusesWithAJsonErrorNamingTheCause) {
  // outline_color is put last and left open, so each case appends the colour array and the closing
  // brace, and the bad colour is the last thing read before the error.
  const std::string colour_global = R"({"merge_threshold":3,"outline_thickness":1,"outline_color":)";
  const Refused cases[] = {
      {"byte-order mark", "\xEF\xBB\xBF" + document(), "byte-order mark"},
      {"empty text", "", "unexpected end of input"},
      {"whitespace only", " \n\t", "unexpected end of input"},
      {"trailing character", document() + " x", "expected end of input"},
      {"second document", document() + document(), "expected end of input"},
      {"trailing comma", R"({"version":1,})", "syntax error"},
      {"comment", "/* c */" + document(), "syntax error"},
      {"{} names the first missing field", "{}", "missing field `version`"},
      {"not a record", "3", "expected struct WorkspaceState"},
      {"repeated top-level field", R"({"version":1,"version":1})", "duplicate field `version` at line 1"},
      {"repeated optional field whose first value was null",
       document(one_source(R"("detected_scale":null,"detected_scale":2,)")), "duplicate field `detected_scale`"},
      {"repeated field deep inside a version",
       document(
           one_source("", R"("parent":"v0","post_process_settings":{"alpha_enabled":true,"alpha_enabled":true},)")),
       "duplicate field `alpha_enabled`"},
      {"missing exportSettings", R"({"version":1,"workspace":"/w","sources":{},"globalSettings":[3,[1,2,3,4],1]})",
       "missing field `exportSettings`"},
      {"snake-case top-level keys",
       R"({"version":1,"workspace":"/w","sources":{},"global_settings":[3,[1,2,3,4],1],"export_settings":{}})",
       "missing field `globalSettings`"},
      {"naming null", document("{}", R"([3,[1,2,3,4],1])", R"({"naming":null})"), "invalid type: null"},
      {"naming \"suffix\" without its text", document("{}", R"([3,[1,2,3,4],1])", R"({"naming":"suffix"})"),
       "expected newtype variant"},
      {"naming object with a second member",
       document("{}", R"([3,[1,2,3,4],1])", R"({"naming":{"same":null,"suffix":"x"}})"), "single key"},
      {"naming object with a repeated member",
       document("{}", R"([3,[1,2,3,4],1])", R"({"naming":{"same":null,"same":null}})"), "single key"},
      {"naming in other letter case", document("{}", R"([3,[1,2,3,4],1])", R"({"naming":"Same"})"),
       "unknown variant `Same`, expected `same` or `suffix`"},
      {"repeated enumeration field", document(one_source(R"("detected_type":"pixel",)")),
       "duplicate field `detected_type`"},
      {"null detected_type",
       document(R"({"a":{"hash":"h","detected_type":null,"versions":[],"current_version":"v1"}})"),
       "invalid type: null"},
      {"null versions",
       document(R"({"a":{"hash":"h","detected_type":"unknown","versions":null,"current_version":"v1"}})"),
       "invalid type: null"},
      {"detected_scale with a fraction", document(one_source(R"("detected_scale":3.0,)")), "expected u32"},
      {"detected_scale with an exponent", document(one_source(R"("detected_scale":1e3,)")), "expected u32"},
      {"negative detected_scale", document(one_source(R"("detected_scale":-1,)")), "expected u32"},
      {"colour with three numbers", document("{}", colour_global + "[1,2,3]}"), "invalid length 3"},
      {"colour with five numbers", document("{}", colour_global + "[1,2,3,4,5]}"), "invalid length 5"},
      {"colour number above 255", document("{}", colour_global + "[1,2,3,256]}"), "expected u8"},
      {"one-element post-processing array", document(one_source("", R"("post_process_settings":[true],)")),
       "invalid length 1"},
      {"empty exportSettings array", document("{}", R"([3,[1,2,3,4],1])", "[]"), "invalid length 0"},
      {"merge threshold beyond f32", document("{}", R"([1e39,[1,2,3,4],1])"), "finite f32"},
      {"merge threshold beyond f64", document("{}", R"([1e400,[1,2,3,4],1])"), "number overflow"},
      {"lone surrogate", R"({"version":1,"workspace":"\ud800")", "surrogate"},
      {"raw control character in a string", "{\"version\":1,\"workspace\":\"a\x01\"}", "control character"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto state = parse_workspace_state(c.text);
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error().kind, ErrorKind::Json);
    EXPECT_NE(state.error().message.find(c.message_part), std::string::npos) << state.error().message;
    // The regex is anchored with $, so the location must be the very end of the message, not just
    // appear somewhere in it.
    EXPECT_TRUE(std::regex_search(state.error().message, std::regex(" at line [0-9]+ column [0-9]+$")))
        << state.error().message;
  }
}

// A pretty document whose source "a.png" has `detected_scale` on line 8.
std::string pretty_with_scale(const std::string& scale) {
  return "{\n"
         "  \"version\": 1,\n"
         "  \"workspace\": \"/w\",\n"
         "  \"sources\": {\n"
         "    \"a.png\": {\n"
         "      \"hash\": \"h\",\n"
         "      \"detected_type\": \"unknown\",\n"
         "      \"detected_scale\": " +
         scale +
         ",\n"
         "      \"versions\": [],\n"
         "      \"current_version\": \"v1\"\n"
         "    }\n"
         "  },\n"
         "  \"globalSettings\": [3, [17, 6, 2, 255], 1],\n"
         "  \"exportSettings\": {}\n"
         "}";
}

TEST(StateDocumentReader, FailuresSayWhereReadingStopped) {
  // The place is the last byte read (the value, key or bracket at fault), or the
  // end of the text; lines and columns count from 1.
  const std::pair<std::string, std::string> cases[] = {
      {pretty_with_scale("3.0"), "invalid type: floating point `3.0`, expected u32 at line 8 column 27"},
      {pretty_with_scale("18446744073709551616"),
       "invalid value: integer `18446744073709551616`, expected u32 at line 8 column 44"},
      {pretty_with_scale("-9223372036854775809"),
       "invalid value: integer `-9223372036854775809`, expected u32 at line 8 column 44"},
      {pretty_with_scale("[]"), "invalid type: sequence, expected u32 at line 8 column 25"},
      {pretty_with_scale("3,\n      \"hash\": \"again\""), "duplicate field `hash` at line 9 column 12"},
      {pretty_with_scale("3 4"), "syntax error: expected `,` or `}`, found `4` at line 8 column 27"},
      {"", "syntax error: unexpected end of input, expected a value at line 1 column 1"},
      {"\n\n  ", "syntax error: unexpected end of input, expected a value at line 3 column 3"},
      {"\xEF\xBB\xBF{}", "syntax error: expected a value, found a byte-order mark at line 1 column 1"},
      {"{\n}", "missing field `version` at line 2 column 1"},
      {R"({"version":1,})", "syntax error: expected a string key, found `}` at line 1 column 14"},
      {document() + "\n x", "syntax error: expected end of input, found `x` at line 2 column 2"},
      {R"({"version":1,"workspace":"/w)", "syntax error: unexpected end of input in a string at line 1 column 29"},
      {R"({"version":1e400})", "number overflow: `1e400` is beyond the range of a 64-bit float at line 1 column 16"},
      {R"({"version":1,"workspace":"\udc00"})", "syntax error: lone surrogate U+DC00 in a string at line 1 column 27"},
      {"{\"version\":1,\"workspace\":\"\xC3\"}", "syntax error: invalid UTF-8 in a string at line 1 column 27"},
      {R"([1,"/w",{},[3,[1,2,3],1],{}])", "invalid length 3, expected a tuple of size 4 at line 1 column 21"},
      {R"([1,"/w",{},[3,[1,2,3,4,5,6],1],{}])",
       "invalid length 6, expected fewer elements in array at line 1 column 27"},
      {R"([1,"/w",{},[3,[1,2,3,4]],{}])",
       "invalid length 2, expected struct GlobalSettings with 3 elements at line 1 column 24"},
      {document("{}", "[1e39,[1,2,3,4],1]"),
       "invalid value: number beyond the f32 range, expected a finite f32 for `merge_threshold` at line 1 column 65"},
      {document("{}", "[3,[1,2,3,4],1]", R"({"naming":"Same"})"),
       "unknown variant `Same`, expected `same` or `suffix` at line 1 column 109"},
  };
  // Unlike the previous test, the whole message is compared here, location included.
  for (const auto& [text, message] : cases) {
    auto state = parse_workspace_state(text);
    ASSERT_FALSE(state) << text;
    EXPECT_EQ(state.error().kind, ErrorKind::Json);
    EXPECT_EQ(state.error().message, message) << text;
  }
}

// Nesting depth must not crash the reader: values it skips may nest to any depth, and a value of
// the wrong type or text left unclosed gives an ordinary Json error.
TEST(StateDocumentReader, AnyDepthOfNestingReadsOrFailsWithoutCrashing) {
  const std::string arrays = testing::deep_arrays();
  const std::string objects = testing::deep_objects(testing::kDeepNesting, /*with_arrays=*/true);

  // Unknown members are skipped whatever their depth, at the top and deep inside.
  for (const std::string* deep : {&arrays, static_cast<const std::string*>(&objects)}) {
    // The deep value appears three times: as an unknown member of the source record, as an unknown
    // member of its version, and as a top-level member after exportSettings (the third argument
    // closes exportSettings with "{}" and then adds "deep").
    auto state = parse_workspace_state(document(one_source(R"("deep":)" + *deep + ",", R"("deep":)" + *deep + ","),
                                                "[3,[1,2,3,4],1]", R"({},"deep":)" + *deep));
    // Only the first 200 characters of a failure message are printed, so the test output stays
    // short.
    ASSERT_TRUE(state) << state.error().message.substr(0, 200);
    EXPECT_EQ(state->sources.at("a.png").versions.size(), 1u);
  }
  // Where a field stands, deep nesting is a value of the wrong type; left open, it
  // fails where the text stops making sense.
  const std::pair<std::string, std::string> refused[] = {
      {document(arrays), "invalid type: sequence, expected a map at line 1 column 41"},
      {document(one_source(R"("detected_scale":)" + objects + ",")),
       "invalid type: map, expected u32 at line 1 column 105"},
      {arrays, "invalid type: sequence, expected u32 at line 1 column 2"},
      {document("{}", "[3,[1,2,3,4],1]", R"({},"deep":)" + std::string(testing::kDeepNesting, '[')),
       "syntax error: expected a value, found `}` at line 1 column 200104"},
      {document("{}", "[3,[1,2,3,4],1]", R"({},"deep":)" + objects.substr(0, objects.size() - 1)),
       "syntax error: unexpected end of input, expected `,` or `}` at line 1 column 1600108"},
  };
  // Worked example for the first refused case: the prefix {"version":1,"workspace":"/w","sources":
  // is 40 bytes long, so the array given in place of the sources map is refused at its first
  // bracket, column 41. A bare nested array is read as the array form of the whole document; its
  // first element should be version, a u32, and the inner array that begins at column 2 is
  // refused.
  for (const auto& [text, message] : refused) {
    auto state = parse_workspace_state(text);
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error().kind, ErrorKind::Json);
    EXPECT_EQ(state.error().message, message);
  }
}

// The message lists every SourceType variant in its written spelling.
TEST(StateDocumentReader, UnknownSourceTypeListsTheVariants) {
  auto state = parse_workspace_state(
      document(R"({"a":{"hash":"h","detected_type":"pixel","versions":[],"current_version":"v1"}})"));
  ASSERT_FALSE(state);
  EXPECT_NE(state.error().message.find(
                "unknown variant `pixel`, expected one of `ai_upscaled`, `native_pixel_art`, `unknown`"),
            std::string::npos)
      << state.error().message;
}

// The workspace text mixes a backslash, a raw control byte, quotes, a slash and a two-byte UTF-8
// character, to exercise string escaping. Every field not set here keeps its default.
WorkspaceState sample_state() {
  WorkspaceState state;
  state.workspace = "C:\\art\x01\"q\"/\xC3\xA9";
  SourceState source;
  source.hash = "0123";
  source.current_version = "v1";
  // Fields go in the order id, version_type, cache_path, parent, post_process_settings,
  // downscale_settings, created, the order in which the writer emits them.
  source.versions.push_back({"v1", VersionType::Original, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                             "2026-03-01T10:20:30.250+00:00"});
  source.versions.push_back({"v2", VersionType::PostProcessed, std::nullopt, "v1",
                             PostProcessSettings{true, 10, 200, false, 0.85f, true, Rgba{17, 6, 2, 255}, std::nullopt},
                             DownscaleSettings{4, true, std::nullopt}, "t2"});
  state.sources.emplace("sub/a.png", std::move(source));
  // A suffix naming is written as the object {"suffix":"_px"}; the default same naming is written
  // as the bare string "same".
  state.export_settings.naming = ExportNaming::with_suffix("_px");
  return state;
}

// The writer uses two-space indentation and puts each array element on its own line. An absent
// cache_path, parent, detected_scale or destination is written as null, while an absent
// post_process_settings or downscale_settings is left out. merge_threshold keeps a decimal point
// (3.0), and the f32 0.85 is written as 0.85.
TEST(StateDocumentWriter, PrettyLayoutIsExact) {
  const std::string expected = R"({
  "version": 1,
  "workspace": "C:\\art\u0001\"q\"/é",
  "sources": {
    "sub/a.png": {
      "hash": "0123",
      "detected_type": "unknown",
      "detected_scale": null,
      "versions": [
        {
          "id": "v1",
          "version_type": "original",
          "cache_path": null,
          "parent": null,
          "created": "2026-03-01T10:20:30.250+00:00"
        },
        {
          "id": "v2",
          "version_type": "post_processed",
          "cache_path": null,
          "parent": "v1",
          "post_process_settings": {
            "alpha_enabled": true,
            "alpha_low_cutoff": 10,
            "alpha_high_min": 200,
            "merge_enabled": false,
            "merge_threshold": 0.85,
            "outline_enabled": true,
            "outline_color": [
              17,
              6,
              2,
              255
            ],
            "outline_thickness": null
          },
          "downscale_settings": {
            "detected_scale": 4,
            "auto_trim": true,
            "pad_canvas": null
          },
          "created": "t2"
        }
      ],
      "current_version": "v1"
    }
  },
  "globalSettings": {
    "merge_threshold": 3.0,
    "outline_color": [
      17,
      6,
      2,
      255
    ],
    "outline_thickness": 1
  },
  "exportSettings": {
    "destination": null,
    "naming": {
      "suffix": "_px"
    }
  }
})";
  const auto state = sample_state();
  EXPECT_EQ(workspace_state_to_pretty_json(state), expected);

  // The compact layout carries the same members with no whitespace at all.
  EXPECT_EQ(workspace_state_to_json(state), nlohmann::ordered_json::parse(expected).dump());
  // source_state_to_json alone must give the same compact text as that source's part of the whole
  // document.
  EXPECT_EQ(source_state_to_json(state.sources.at("sub/a.png")),
            nlohmann::ordered_json::parse(expected)["sources"]["sub/a.png"].dump());

  // Reading the pretty text back must give a state equal to the one that was written, so the
  // writer and the reader agree on every field.
  auto reread = parse_workspace_state(expected);
  ASSERT_TRUE(reread) << reread.error().message;
  EXPECT_EQ(*reread, state);
}

TEST(StateDocumentWriter, EmptySourcesAndSameNaming) {
  // A default WorkspaceState writes an empty sources map as {} on one line, and writes its default
  // naming as the string "same".
  const std::string text = workspace_state_to_pretty_json(WorkspaceState{});
  EXPECT_NE(text.find("\n  \"sources\": {},\n"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("    \"naming\": \"same\"\n  }\n}")) << text;
}

// These readers take an already parsed nlohmann::json value and return a plain string error with
// no line or column. An extra array element gives "expected fewer elements in array".
TEST(StateDocumentRequestReader, ReadsParsedValuesWithTheSameRules) {
  // Extra array elements are "fewer elements" here, where the file reader says trailing characters.
  const std::pair<std::string, std::string> refused[] = {
      {R"({"id":"v2","version_type":"original"})", "missing field `created`"},
      {R"({"id":"v2","version_type":"copied","created":"t"})", "unknown variant `copied`"},
      {R"(["v2","original",null,null,null,null,"t","extra"])", "invalid length 8, expected fewer elements in array"},
      {R"({"id":"v2","version_type":"original","created":"t","post_process_settings":[true,1,2,true,1e39,false,null,null]})",
       "finite f32"},
      {R"({"id":"v2","version_type":"original","created":"t","downscale_settings":{"detected_scale":2.5,"auto_trim":true}})",
       "expected u32"},
  };
  for (const auto& [text, part] : refused) {
    auto read = image_version_from_json(nlohmann::json::parse(text));
    ASSERT_FALSE(read) << text;
    EXPECT_NE(read.error().find(part), std::string::npos) << read.error();
  }

  // The unknown member "zzz" is skipped, and a null post_process_settings reads as absent.
  auto version = image_version_from_json(nlohmann::json::parse(
      R"({"id":"v2","version_type":"downscaled","created":"t","zzz":1,"post_process_settings":null})"));
  ASSERT_TRUE(version) << version.error();
  EXPECT_EQ(version->version_type, VersionType::Downscaled);
  EXPECT_FALSE(version->post_process_settings);

  auto colour = workspace_state_from_json(nlohmann::json::parse(document("{}", "[3,[1,2,3,4,5],1]")));
  ASSERT_FALSE(colour);
  // The error is compared whole, which shows that no location is appended for parsed input.
  EXPECT_EQ(colour.error(), "invalid length 5, expected fewer elements in array");
}

}  // namespace
}  // namespace quarvel
