/*
 * Serves the embedded front end to the web view. The constructor picks the shallowest folder
 * holding an index.html as the site root and builds that page once, with the head scripts inlined
 * first in its head. Serve answers GET for "/" or "/index.html" with that page. Other files are
 * resolved under the root and typed by extension or by DetectContentType, which sniffs their first
 * bytes. Other methods get 405, and unknown paths get 404.
 */
#include "platform/shell/page_server.h"

#include <algorithm>
#include <cctype>

namespace shell {
namespace {

constexpr std::string_view kIndex = "index.html";

bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes %XX escapes of either hex case; a '%' without two hex digits after it is kept, so
// "a%2Fb" gives "a/b" and "100%" stays as it is.
std::string PercentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = HexDigit(s[i + 1]), lo = HexDigit(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

// Case-insensitive search for an opening tag such as "<head" followed by
// white space, '>' or '/'; returns the offset just past its '>'.
size_t FindOpeningTagEnd(std::string_view doc, std::string_view name) {
  // Only the document side is lowercased, so name is passed in lower case; "<HEAD >" matches
  // "head".
  for (size_t i = 0; i + 1 + name.size() <= doc.size(); ++i) {
    if (doc[i] != '<') continue;
    bool match = true;
    for (size_t k = 0; k < name.size() && match; ++k)
      match = std::tolower(static_cast<unsigned char>(doc[i + 1 + k])) == name[k];
    if (!match) continue;
    size_t after = i + 1 + name.size();
    // A match at the very end of the document has no '>' after it, so there is no place to insert.
    if (after >= doc.size()) return std::string_view::npos;
    char c = doc[after];
    // This test keeps "<header" from matching "head".
    if (c != '>' && c != '/' && !std::isspace(static_cast<unsigned char>(c))) continue;
    size_t close = doc.find('>', after);
    // A tag with no '>' after its name is unfinished, and the search stops there rather than
    // trying later tags.
    return close == std::string_view::npos ? close : close + 1;
  }
  return std::string_view::npos;
}

std::string EscapeScript(std::string_view js) {
  // An inline script ends at the first "</script"; the bridge sources are
  // ours and never contain it, but keep the element whole regardless.
  std::string out(js);
  // Every "</" becomes "<\/", so the HTML parser never finds a closing tag inside the script; pos
  // moves past the three written characters.
  for (size_t pos = 0; (pos = out.find("</", pos)) != std::string::npos; pos += 3)
    out.replace(pos, 2, "<\\/");
  return out;
}

}  // namespace

std::string InsertFirstInHead(std::string_view document, std::string_view html_elements) {
  size_t at = FindOpeningTagEnd(document, "head");
  // Falls back to just after the html tag and then to the very start, so the elements are always
  // inserted somewhere.
  if (at == std::string_view::npos) at = FindOpeningTagEnd(document, "html");
  if (at == std::string_view::npos) at = 0;
  std::string out;
  out.reserve(document.size() + html_elements.size());
  out.append(document.substr(0, at));
  out.append(html_elements);
  out.append(document.substr(at));
  return out;
}

PageServer::PageServer(const FileTree& tree, const std::vector<std::string>& head_scripts)
    : tree_(tree) {
  // The shallowest folder holding an index page; Paths() is in byte order,
  // so the first one found at the least depth wins a tie.
  size_t best_depth = std::string::npos;
  for (std::string_view path : tree_.Paths()) {
    // Both a top-level index.html and one in any folder qualify; depth counts slashes, so
    // "frontend/dist/index.html" has 2.
    if (!(path == kIndex || EndsWith(path, "/index.html"))) continue;
    size_t depth = static_cast<size_t>(std::count(path.begin(), path.end(), '/'));
    if (depth < best_depth) {
      best_depth = depth;
      // Dropping "index.html" and the slash before it turns "frontend/dist/index.html" into
      // "frontend/dist"; a top-level index gives an empty root.
      root_ = std::string(path.substr(0, path.size() - kIndex.size()));
      if (!root_.empty()) root_.pop_back();  // the trailing '/'
      has_index_ = true;
    }
  }
  // With no index page, Serve answers 404 to every GET.
  if (!has_index_) return;
  std::string scripts;
  for (const auto& js : head_scripts) scripts += "<script>" + EscapeScript(js) + "</script>";
  const std::string_view* index = tree_.Find(root_.empty() ? std::string(kIndex) : root_ + "/index.html");
  // The path is rebuilt from root_ exactly as it was found in Paths, so Find returns that same
  // file here.
  index_ = InsertFirstInHead(*index, scripts);
}

PageResponse PageServer::Serve(std::string_view method, std::string_view path) const {
  PageResponse r;
  if (method != "GET") {
    r.status = 405;
    return r;
  }
  std::string clean = PercentDecode(path);
  if (has_index_ && (clean == "/" || clean == "/index.html")) {
    r.content_type = "text/html; charset=utf-8";
    r.owned = index_;
    r.body = r.owned;
    return r;
  }
  const std::string_view* file = nullptr;
  // For example, root "frontend/dist" and request "/app.js" look up "frontend/dist/app.js"; with
  // an empty root only the leading slash is dropped.
  if (has_index_ && clean.size() > 1 && clean[0] == '/')
    file = tree_.Find(root_.empty() ? clean.substr(1) : root_ + clean);
  if (file == nullptr) {
    r.status = 404;
    return r;
  }
  // Known text extensions are typed by name; everything else is typed by its bytes.
  if (EndsWith(clean, ".html"))
    r.content_type = "text/html; charset=utf-8";
  else if (EndsWith(clean, ".js"))
    r.content_type = "text/javascript; charset=utf-8";
  else if (EndsWith(clean, ".css"))
    r.content_type = "text/css; charset=utf-8";
  else
    r.content_type = DetectContentType(*file);
  r.body = *file;
  return r;
}

std::string DetectContentType(std::string_view data) {
  // Only the first 512 bytes are examined.
  data = data.substr(0, std::min<size_t>(data.size(), 512));
  auto starts = [&](std::string_view sig) { return data.substr(0, sig.size()) == sig; };
  auto at = [&](size_t off, std::string_view sig) {
    return data.size() >= off + sig.size() && data.substr(off, sig.size()) == sig;
  };

  // Markup signatures may follow leading white space and match any case.
  size_t ws = 0;
  while (ws < data.size() && (data[ws] == '\t' || data[ws] == '\n' || data[ws] == '\x0c' ||
                              data[ws] == '\r' || data[ws] == ' '))
    ++ws;
  std::string_view text = data.substr(ws);
  static constexpr std::string_view kHtmlTags[] = {
      "<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT",
      "<TABLE", "<A", "<STYLE", "<TITLE", "<B", "<BODY", "<BR", "<P", "<!--"};
  for (std::string_view tag : kHtmlTags) {
    // A tag needs one more byte, a space or '>', after it, so "<b>" matches "<B" but "<body>"
    // waits for "<BODY".
    if (text.size() < tag.size() + 1) continue;
    bool match = true;
    for (size_t k = 0; k < tag.size() && match; ++k)
      match = std::toupper(static_cast<unsigned char>(text[k])) == tag[k];
    char end = text[tag.size()];
    if (match && (end == ' ' || end == '>')) return "text/html; charset=utf-8";
  }
  // The XML check, by contrast, is case-sensitive.
  if (text.substr(0, 5) == "<?xml") return "text/xml; charset=utf-8";

  struct Signature {
    std::string_view prefix;
    const char* type;
  };
  static constexpr Signature kSignatures[] = {
      {"%PDF-", "application/pdf"},
      {"%!PS-Adobe-", "application/postscript"},
      {"\xFE\xFF", "text/plain; charset=utf-16be"},
      {"\xFF\xFE", "text/plain; charset=utf-16le"},
      {"\xEF\xBB\xBF", "text/plain; charset=utf-8"},
      {std::string_view("\x00\x00\x01\x00", 4), "image/x-icon"},
      {std::string_view("\x00\x00\x02\x00", 4), "image/x-icon"},
      {"BM", "image/bmp"},
      {"GIF87a", "image/gif"},
      {"GIF89a", "image/gif"},
      {"\x89PNG\x0D\x0A\x1A\x0A", "image/png"},
      {"\xFF\xD8\xFF", "image/jpeg"},
      {"wOFF", "font/woff"},
      {"wOF2", "font/woff2"},
      {"OTTO", "font/otf"},
      {"ttcf", "font/collection"},
      {std::string_view("\x00\x01\x00\x00", 4), "font/ttf"},
      {"\x1F\x8B\x08", "application/x-gzip"},
      {"PK\x03\x04", "application/zip"},
      {std::string_view("Rar!\x1A\x07\x00", 7), "application/x-rar-compressed"},
      {"Rar!\x1A\x07\x01", "application/x-rar-compressed"},
      {std::string_view("\x00\x61\x73\x6D", 4), "application/wasm"},
      {std::string_view("OggS\x00", 5), "application/ogg"},
      {"ID3", "audio/mpeg"},
      {"\x1A\x45\xDF\xA3", "video/webm"},
  };
  // Signatures are tried in table order at the very start of the data, without the white-space
  // skip used for markup.
  for (const auto& sig : kSignatures)
    if (starts(sig.prefix)) return sig.type;
  // RIFF containers are told apart by the form type at offset 8, and mp4 by "ftyp" at offset 4.
  if (starts("RIFF") && at(8, "WEBPVP")) return "image/webp";
  if (starts("RIFF") && at(8, "WAVE")) return "audio/wave";
  if (starts("RIFF") && at(8, "AVI ")) return "video/avi";
  if (at(4, "ftyp")) return "video/mp4";

  // Any byte in these control ranges, which leave out tab, newline, form feed, carriage return and
  // escape, marks the data as binary; otherwise it is plain text.
  for (unsigned char c : data)
    if (c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F))
      return "application/octet-stream";
  return "text/plain; charset=utf-8";
}

}  // namespace shell
