// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "shell/page_assets.h"

namespace quarvel::shell {
namespace {

// Brotli streams made with `brotli -q 11` from the texts in the comments.
const std::uint8_t kIndex[] = {161, 208, 0,  192, 47,  201, 227, 3,  151, 130,
                               108, 34,  76, 98,  144, 9,   51,  39, 87,  30};  // <!doctype html><p>entry</p>
const std::uint8_t kAbout[] = {33, 44, 0, 4, 60, 112, 62, 97, 98, 111, 117, 116, 60, 47, 112, 62, 3};    // <p>about</p>
const std::uint8_t kGuide[] = {33, 44, 0, 4, 60, 112, 62, 103, 117, 105, 100, 101, 60, 47, 112, 62, 3};  // <p>guide</p>
const std::uint8_t kScript[] = {33,  52, 0,   4,   99,  111, 110, 115, 111, 108,
                                101, 46, 108, 111, 103, 40,  49,  41,  3};  // console.log(1)
const std::uint8_t kCorrupt[] = {33,  44,  0,   4,  60, 112, 62, 97,  98,
                                 111, 117, 116, 60, 47, 112, 62, 0x7f};  // bad final block
const std::uint8_t kTruncated[] = {33, 44, 0, 4, 60, 112, 62, 97, 98};   // ends mid-stream

// Copies the bytes one for one into a std::string so that EXPECT_EQ compares whole contents and
// prints them readably when a check fails.
std::string text(const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); }

// Sorted by key, as the build writes them.
const EmbeddedAsset kAssets[] = {
    {"/about.html", kAbout},       {"/assets/app.js", kScript}, {"/corrupt.html", kCorrupt},
    {"/guide/index.html", kGuide}, {"/index.html", kIndex},     {"/truncated.html", kTruncated},
};

// One lookup expectation: the request text as the page would send it, and the key whose decoded
// bytes resolve_asset must return for it.
struct LookupCase {
  const char* request;
  const char* key;  // the asset that answers
};

class AssetLookup : public ::testing::TestWithParam<LookupCase> {};

// The test checks the key that resolve_asset reports and also its bytes against set.get of that
// key, so the resolver must hand back the same decoded content that a direct get returns.
TEST_P(AssetLookup, TriesPathThenHtmlThenIndexThenEntry) {
  PageAssetSet set(kAssets);
  auto got = resolve_asset(set, GetParam().request);
  ASSERT_TRUE(got) << GetParam().request;
  EXPECT_EQ(got->key, GetParam().key);
  EXPECT_EQ(text(got->bytes), text(*set.get(GetParam().key)));
}

// Traced cases: "" and "/" reach the entry, "/about" gains ".html", "/guide" and "/guide/" reach
// "/guide/index.html", "/%61bout.html" is percent-decoded to "/about.html", a trailing slash after
// a file is dropped, and "settings", with no match, falls back to "/index.html".
INSTANTIATE_TEST_SUITE_P(
    Requests, AssetLookup,
    ::testing::Values(LookupCase{"", "/index.html"}, LookupCase{"/", "/index.html"}, LookupCase{"index", "/index.html"},
                      LookupCase{"/about", "/about.html"}, LookupCase{"/about.html", "/about.html"},
                      LookupCase{"/guide", "/guide/index.html"}, LookupCase{"/guide/", "/guide/index.html"},
                      LookupCase{"/assets/app.js", "/assets/app.js"}, LookupCase{"/%61bout.html", "/about.html"},
                      LookupCase{"settings", "/index.html"}, LookupCase{"/assets/app.js/", "/assets/app.js"},
                      // A damaged or cut-off stream is a missing asset: the entry document answers.
                      LookupCase{"/corrupt.html", "/index.html"}, LookupCase{"/corrupt", "/index.html"},
                      LookupCase{"/truncated.html", "/index.html"}));

// get matches a key exactly and answers empty both for a key that is absent and for a stream that
// does not decode.
TEST(PageAssets, DecodesExactlyAndRefusesDamagedStreams) {
  PageAssetSet set(kAssets);
  EXPECT_EQ(text(*set.get("/index.html")), "<!doctype html><p>entry</p>");
  EXPECT_EQ(text(*set.get("/assets/app.js")), "console.log(1)");
  EXPECT_FALSE(set.get("/corrupt.html"));
  EXPECT_FALSE(set.get("/truncated.html"));
  EXPECT_FALSE(set.get("index.html"));  // keys match exactly, leading '/' included
  EXPECT_FALSE(set.get("/about"));
}

// With "/index.html" undecodable, a request that matches nothing has no fallback left and resolves
// to nothing, while a request with its own asset still resolves.
TEST(PageAssets, FailsWhenTheEntryDocumentIsDamaged) {
  const EmbeddedAsset broken[] = {{"/about.html", kAbout}, {"/index.html", kTruncated}};
  PageAssetSet set(broken);
  EXPECT_FALSE(resolve_asset(set, "/settings"));
  EXPECT_EQ(resolve_asset(set, "/about")->key, "/about.html");
}

// The type follows the extension, and a name without a known extension gets
// "application/octet-stream".
TEST(PageAssets, ContentTypes) {
  EXPECT_EQ(content_type_for("/index.html"), "text/html");
  EXPECT_EQ(content_type_for("/assets/index-x.js"), "text/javascript");  // module scripts need a JS type
  EXPECT_EQ(content_type_for("/assets/index-x.css"), "text/css");
  EXPECT_EQ(content_type_for("/quarvel.svg"), "image/svg+xml");
  EXPECT_EQ(content_type_for("/blob"), "application/octet-stream");
}

// The program's own set serves every file of the page build byte for byte.
TEST(EmbeddedPage, ServesTheBuiltFilesUnchanged) {
  namespace fs = std::filesystem;
  const PageAssetSet& set = embedded_page_assets();
  // The build defines this path to its page output folder, so the test reads the same files that
  // were embedded.
  fs::path dist = QUARVEL_UI_DIST;
  std::size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(dist)) {
    if (!e.is_regular_file()) continue;
    ++files;
    // The key is "/" plus the path relative to the output folder, in generic form, so separators
    // are always '/' as in the embedded keys.
    std::string key = "/" + fs::relative(e.path(), dist).generic_string();
    std::ifstream in(e.path(), std::ios::binary);
    std::string want((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto got = set.get(key);
    ASSERT_TRUE(got) << key;
    EXPECT_EQ(text(*got), want) << key;
  }
  // Matching counts, together with every file found above, mean the set holds no asset beyond the
  // built files.
  EXPECT_EQ(files, set.assets().size());
  auto entry = resolve_asset(set, "/");
  ASSERT_TRUE(entry);
  EXPECT_NE(text(entry->bytes).find("<div id=\"root\"></div>"), std::string::npos);
  // Only the size of the icon buffer is checked here: 4096 bytes.
  EXPECT_EQ(default_window_icon_rgba().size(), 4096u);
}

}  // namespace
}  // namespace quarvel::shell
