// The page's files as the binary holds them: each path finds its file, byte
// for byte as in the source tree, with its content type and a strong ETag;
// other paths find nothing.
#include "web/assets.h"

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace {

std::string ReadSourceFile(const std::string& name) {
  std::ifstream in(std::string(WEB_PAGE_DIR) + "/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(FindAssetTest, ServesEachFileOfThePageAsWritten) {
  const struct Case {
    const char* path;
    const char* file;
    const char* contentType;
  } cases[] = {
      {"/", "index.html", "text/html; charset=utf-8"},
      {"/app.js", "app.js", "text/javascript; charset=utf-8"},
      {"/style.css", "style.css", "text/css; charset=utf-8"},
  };
  std::set<std::string_view> etags;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const web::Asset* asset = web::FindAsset(c.path);
    ASSERT_NE(asset, nullptr);
    EXPECT_EQ(asset->path, c.path);
    EXPECT_EQ(asset->contentType, c.contentType);
    const std::string source = ReadSourceFile(c.file);
    ASSERT_FALSE(source.empty());
    EXPECT_EQ(asset->body, source);
    // A strong validator: quoted, no W/ prefix, and its own per file.
    ASSERT_GE(asset->etag.size(), 18u);
    EXPECT_EQ(asset->etag.front(), '"');
    EXPECT_EQ(asset->etag.back(), '"');
    EXPECT_TRUE(etags.insert(asset->etag).second) << asset->etag;
  }
}

TEST(FindAssetTest, FindsNothingAtOtherPaths) {
  const char* const paths[] = {
      "",         "/index.html", "app.js",           "/app.js?v=1", "/APP.JS",        "/style.css/",
      "//app.js", "/./app.js",   "/web/page/app.js", "/app",        "/v1/properties",
  };
  for (const char* path : paths) {
    SCOPED_TRACE(path);
    EXPECT_EQ(web::FindAsset(path), nullptr);
  }
}

TEST(FindAssetTest, PageLoadsOnlyItsOwnAssets) {
  // The page must work without any external resource: every script and
  // style sheet it names is one that FindAsset serves.
  const web::Asset* page = web::FindAsset("/");
  ASSERT_NE(page, nullptr);
  for (const std::string_view reference : {"src=\"app.js\"", "href=\"style.css\""}) {
    SCOPED_TRACE(std::string(reference));
    EXPECT_NE(page->body.find(reference), std::string_view::npos);
  }
  for (const std::string_view external : {"http://", "https://", "//cdn"}) {
    SCOPED_TRACE(std::string(external));
    EXPECT_EQ(page->body.find(external), std::string_view::npos);
  }
}

}  // namespace
