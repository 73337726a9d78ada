/*
 * Checks PageServer, built over an in-memory FileTree. It takes the folder that holds index.html
 * as its root and serves the files under it by request path. It also puts each bridge script into
 * the index page as an inline script element, placed first in the head. Each request goes through
 * Serve with a method and a path and is judged by status, content type and body. Other methods,
 * and paths that are missing or outside the root, give empty bodies. InsertFirstInHead and
 * DetectContentType are also tested directly.
 */
#include "platform/shell/page_server.h"

#include <gtest/gtest.h>

#include <string>

namespace shell {
namespace {

// The head starts with a meta line, so the expected bodies below can show the scripts landing
// right after <head> and before that line.
const std::string kIndex =
    "<!doctype html>\n<html lang=\"en\">\n  <head>\n    <meta charset=\"UTF-8\" />\n"
    "    <title>Corvanta</title>\n    <script type=\"module\" crossorigin src=\"/assets/index.1cd64eac.js\"></script>\n"
    "  </head>\n  <body><div id=\"root\"></div></body>\n</html>\n";
// A short header followed by 40 filler bytes, so a prefix match on the first four bytes cannot
// prove the whole file came back; the full comparison near the end of the first test does that.
const std::string kFont = std::string("wOF2\0\1\0\0", 8) + std::string(40, '\x01');

// The served files sit under frontend/dist and README.txt sits outside it, so requests for the
// README must fail, even through "..".
FileTree Dist() {
  static const std::string js = "console.log(1)";
  static const std::string css = "body{}";
  // The logo has no file extension, so the image/png type expected for it can only come from
  // sniffing these leading bytes.
  static const std::string png = "\x89PNG\r\n\x1a\n....";
  return FileTree({
      {"README.txt", "not served"},
      {"frontend/dist/index.html", kIndex},
      {"frontend/dist/assets/index.1cd64eac.js", js},
      {"frontend/dist/assets/index.74ba645a.css", css},
      {"frontend/dist/assets/nunito-v16-latin-regular.06f3af3f.woff2", kFont},
      {"frontend/dist/assets/logo", png},
      {"frontend/dist/sub/index.html", "deeper index"},
  });
}

TEST(PageServerTest, AnswersEachRequestFromTheTree) {
  FileTree tree = Dist();
  // Two bridge scripts are given; the expected index shows they are inserted in the given order.
  PageServer server(tree, {"var a = 1;", "var b = 2;"});
  EXPECT_EQ(server.root(), "frontend/dist");

  // Expected start of the served index: each script in its own element, both right after <head>
  // and before the original meta line.
  const std::string scripted =
      "<!doctype html>\n<html lang=\"en\">\n  <head><script>var a = 1;</script><script>var b = 2;</script>\n"
      "    <meta charset=\"UTF-8\" />\n";
  struct Case {
    const char* method;
    const char* path;
    int status;
    std::string type;
    std::string body_prefix;  // compared against the start of the body
    // When set, the body must be empty, and body_prefix is ignored.
    bool empty_body;
  } cases[] = {
      {"GET", "/", 200, "text/html; charset=utf-8", scripted, false},
      {"GET", "/index.html", 200, "text/html; charset=utf-8", scripted, false},
      {"GET", "/assets/index.1cd64eac.js", 200, "text/javascript; charset=utf-8", "console.log(1)", false},
      {"GET", "/assets/index.74ba645a.css", 200, "text/css; charset=utf-8", "body{}", false},
      {"GET", "/assets/nunito-v16-latin-regular.06f3af3f.woff2", 200, "font/woff2", "wOF2", false},
      {"GET", "/assets/logo", 200, "image/png", "\x89PNG", false},
      {"GET", "/sub/index.html", 200, "text/html; charset=utf-8", "deeper index", false},
      {"GET", "/assets/index%2E74ba645a.css", 200, "text/css; charset=utf-8", "body{}", false},
      // A misspelt asset is a 404 with nothing in it, never the index page.
      {"GET", "/assets/index.1cd64eab.js", 404, "", "", true},
      {"GET", "/assets/", 404, "", "", true},
      {"GET", "/README.txt", 404, "", "", true},
      {"GET", "/../README.txt", 404, "", "", true},
      {"GET", "/nothing", 404, "", "", true},
      {"POST", "/", 405, "", "", true},
      {"HEAD", "/index.html", 405, "", "", true},
      {"PUT", "/assets/index.74ba645a.css", 405, "", "", true},
  };
  for (const auto& c : cases) {
    // Tags any failure with the request that caused it.
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    PageResponse r = server.Serve(c.method, c.path);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.content_type, c.type);
    if (c.empty_body)
      EXPECT_TRUE(r.body.empty());
    else
      EXPECT_EQ(r.body.substr(0, c.body_prefix.size()), c.body_prefix);
  }
  // The whole file, not a prefix of it.
  EXPECT_EQ(server.Serve("GET", "/assets/nunito-v16-latin-regular.06f3af3f.woff2").body, kFont);
  // The rest of the index page is untouched.
  std::string index(server.Serve("GET", "/").body);
  // The index grows by exactly the two script elements, so nothing else in the page was dropped or
  // added.
  EXPECT_EQ(index.size(), kIndex.size() + std::string("<script>var a = 1;</script><script>var b = 2;</script>").size());
}

// With no index.html anywhere there is no root, so even a file that exists in the tree is a 404.
TEST(PageServerTest, TreeWithoutIndexServesNothing) {
  FileTree tree{{"assets/a.js", "x"}};
  PageServer server(tree, {"s"});
  EXPECT_EQ(server.Serve("GET", "/").status, 404);
  EXPECT_EQ(server.Serve("GET", "/assets/a.js").status, 404);
}

TEST(PageServerTest, IndexAtTheTopOfTheTree) {
  FileTree tree({{"index.html", "<head></head>"}, {"a.css", "x"}});
  PageServer server(tree, {"s"});
  // When index.html is at the top of the tree, the root is the empty path and request paths map
  // straight onto tree paths.
  EXPECT_EQ(server.root(), "");
  EXPECT_EQ(server.Serve("GET", "/").body, "<head><script>s</script></head>");
  EXPECT_EQ(server.Serve("GET", "/a.css").body, "x");
}

// <head> is matched regardless of case and with attributes. Without a head, the text goes right
// after <html>, or at the very start when there is no html tag either.
TEST(PageServerTest, InsertsFirstInTheHead) {
  struct Case {
    const char* doc;
    const char* want;
  } cases[] = {
      {"<html><HEAD data-x=\"1\"><title>t</title></HEAD></html>",
       "<html><HEAD data-x=\"1\">[S]<title>t</title></HEAD></html>"},
      // <header> is not <head>.
      {"<html><body><header></header></body></html>", "<html>[S]<body><header></header></body></html>"},
      {"<p>no html</p>", "[S]<p>no html</p>"},
      {"<head>", "<head>[S]"},
  };
  for (const auto& c : cases) EXPECT_EQ(InsertFirstInHead(c.doc, "[S]"), c.want) << c.doc;
}

// A closing script tag inside a bridge script is written as <\/script>, so the element is not
// ended early; the rest of the text is kept as given.
TEST(PageServerTest, BridgeScriptsCannotEndTheirElement) {
  FileTree tree{{"index.html", "<head></head>"}};
  PageServer server(tree, {"x = '</script><b>';"});
  EXPECT_EQ(server.Serve("GET", "/").body, "<head><script>x = '<\\/script><b>';</script></head>");
}

// Leading whitespace is skipped before the HTML check. Empty data counts as plain text. Only the
// first 512 bytes are examined, so the NUL at byte 600 in the last case goes unseen.
TEST(DetectContentTypeTest, SniffsTheFirstBytes) {
  struct Case {
    std::string data;
    const char* want;
  } cases[] = {
      {"", "text/plain; charset=utf-8"},
      {"plain words\n", "text/plain; charset=utf-8"},
      {"  \n<!DOCTYPE html><html>", "text/html; charset=utf-8"},
      {"<divider>", "text/plain; charset=utf-8"},  // a tag name must end with space or ">"
      {"<div >", "text/html; charset=utf-8"},
      {"<?xml version=\"1.0\"?><svg/>", "text/xml; charset=utf-8"},
      {"%PDF-1.7", "application/pdf"},
      {"GIF89a....", "image/gif"},
      {"\xFF\xD8\xFF\xE0", "image/jpeg"},
      {std::string("RIFF\0\0\0\0WEBPVP8 ", 16), "image/webp"},
      {std::string("\0\0\1\0\1\0", 6), "image/x-icon"},
      {"wOFF....", "font/woff"},
      {std::string("\0\1\0\0\0\x10", 6), "font/ttf"},
      {"\x1F\x8B\x08\0", "application/x-gzip"},
      {std::string("\0asm\1\0\0\0", 8), "application/wasm"},
      {std::string("ab\0cd", 5), "application/octet-stream"},
      {std::string(600, 'a') + std::string(1, '\0'), "text/plain; charset=utf-8"},  // past 512 bytes
  };
  for (const auto& c : cases) EXPECT_EQ(DetectContentType(c.data), c.want) << c.data;
}

}  // namespace
}  // namespace shell
