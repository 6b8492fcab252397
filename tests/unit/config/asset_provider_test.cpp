// The embedded front end: exact-match lookup, decompression, and which file a request
// path is served from.
#include <gtest/gtest.h>

#include "config/asset_provider.h"
#include "unit/config/asset_fixture.h"

namespace kova::config {
namespace {

using testing::brotli;
using testing::FixtureTable;
using testing::sound_rows;

TEST(AssetTable, EveryKeyIsFoundAndNothingElse) {
  std::vector<std::string> keys;
  for (int i = 0; i < 40; ++i) keys.push_back("/file-" + std::to_string(i) + (i % 3 ? ".js" : ".css"));
  keys.push_back("/assets/app-icon.png");
  FixtureTable fixture(sound_rows(keys));
  const AssetProvider provider(fixture.table());
  for (const std::string& key : keys) EXPECT_EQ(provider.get(key), key + " body") << key;
  for (std::string_view miss : {"/FILE-1.js", "/file-1.JS", "file-1.js", "/file-1.js/", "/file-1", "/file-1.jsx",
                                "/assets/App-icon.png", "/", ""}) {
    EXPECT_EQ(provider.get(miss), std::nullopt) << miss;
  }
  EXPECT_EQ(AssetProvider(AssetTable{}).get("/index.html"), std::nullopt);
}

TEST(AssetTable, TheBuiltTableFindsEachOfItsRows) {
  // The build tool and the lookup share one hash: a drift between them loses files.
  const AssetProvider provider(embedded_asset_table());
  std::size_t rows = 0;
  provider.walk([&](const AssetRow& row) {
    ++rows;
    EXPECT_EQ(find_asset_row(provider.table(), row.key), &row) << row.key;
    EXPECT_TRUE(provider.get(row.key).has_value()) << row.key;
  });
  EXPECT_GT(rows, 0u);
  const auto index = provider.get("/index.html");
  ASSERT_TRUE(index);
  EXPECT_NE(index->find("<title>Kova</title>"), std::string::npos);
}

TEST(AssetTable, ADamagedStreamReadsAsMissing) {
  const std::string plain(20000, 'k');
  const std::string sound = brotli(plain + "tail");
  struct Case {
    const char* name;
    std::string stored;
  } cases[] = {
      {"empty", ""},
      {"cut in half", sound.substr(0, sound.size() / 2)},
      {"last byte missing", sound.substr(0, sound.size() - 1)},
      {"stray bytes after the end", sound + "xyz"},
      {"not brotli at all", std::string(64, '\xff')},
  };
  for (const Case& c : cases) {
    FixtureTable fixture({{"/a.js", c.stored}});
    EXPECT_EQ(AssetProvider(fixture.table()).get("/a.js"), std::nullopt) << c.name;
  }
  FixtureTable fixture({{"/a.js", sound}});
  const AssetProvider provider(fixture.table());
  // Larger than one 4 KiB window, and read twice: each lookup decodes the whole stream anew.
  EXPECT_EQ(provider.get("/a.js"), plain + "tail");
  EXPECT_EQ(provider.get("/a.js"), plain + "tail");
}

TEST(AssetServing, ARequestPathFallsBackToThePageThenTheEntry) {
  auto rows = sound_rows({"/index.html", "/main.js", "/assets/app-icon.png", "/guide.html", "/docs/index.html",
                          "/docs.js"});
  rows["/broken.js"] = "garbage";
  FixtureTable fixture(std::move(rows));
  const AssetProvider provider(fixture.table());
  struct Case {
    std::string_view request;
    std::string_view served;
    std::string_view mime;
  } cases[] = {
      {"/", "/index.html", "text/html; charset=utf-8"},
      {"", "/index.html", "text/html; charset=utf-8"},
      {"/main.js", "/main.js", "text/javascript; charset=utf-8"},
      {"/main.js/", "/main.js", "text/javascript; charset=utf-8"},
      {"/assets/app%2Dicon.png", "/assets/app-icon.png", "image/png"},
      {"/guide", "/guide.html", "text/html; charset=utf-8"},
      {"/docs", "/docs/index.html", "text/html; charset=utf-8"},
      {"/power-plan", "/index.html", "text/html; charset=utf-8"},
      {"/Main.js", "/index.html", "text/html; charset=utf-8"},
      {"/broken.js", "/index.html", "text/html; charset=utf-8"},
      {"/assets/", "/index.html", "text/html; charset=utf-8"},
  };
  for (const Case& c : cases) {
    const auto asset = provider.serve(asset_request_path(c.request));
    ASSERT_TRUE(asset) << c.request;
    EXPECT_EQ(asset->bytes, std::string(c.served) + " body") << c.request;
    EXPECT_EQ(asset->mime_type, c.mime) << c.request;
  }

  FixtureTable no_entry(sound_rows({"/main.js"}));
  EXPECT_EQ(AssetProvider(no_entry.table()).serve("power-plan"), std::nullopt);
  EXPECT_EQ(AssetProvider(AssetTable{}).serve(""), std::nullopt);
}

TEST(AssetServing, RequestPathsAreDecodedOnce) {
  EXPECT_EQ(asset_request_path("/a%20b.js"), "a b.js");
  EXPECT_EQ(asset_request_path("/a%2541.js"), "a%41.js");
  EXPECT_EQ(asset_request_path("/bad%zz.js"), "bad%zz.js");
  EXPECT_EQ(asset_request_path("/end%2"), "end%2");
  EXPECT_EQ(asset_request_path("/dir//"), "dir/");
}

}  // namespace
}  // namespace kova::config
