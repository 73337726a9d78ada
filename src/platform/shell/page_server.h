// Answers the web view's requests for corvanta://localhost/ from the carried
// page files. The rules (no GTK here, so they test without a display):
//  - the served root is the shallowest folder of the tree holding an
//    "index.html" (ties: byte order), such as "frontend/dist";
//  - "/" and "/index.html" give that index page with the bridge scripts
//    inserted as the first elements of its <head>;
//  - any other GET gives the file at that path below the root, whole;
//    ".html", ".js" and ".css" have fixed types, any other file is typed
//    from its first 512 bytes (DetectContentType);
//  - a path that names no file gives 404 with an empty body: nothing falls
//    back to the index page;
//  - any method but GET gives 405.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/file_tree.h"

namespace shell {

struct PageResponse {
  int status = 200;
  std::string content_type;  // empty for error replies
  // Either an owned body (the index page) or a view of carried bytes.
  std::string owned;
  std::string_view body;
};

class PageServer {
 public:
  // `head_scripts` are JavaScript sources, each inserted as its own inline
  // <script> element, in this order.
  PageServer(const FileTree& tree, const std::vector<std::string>& head_scripts);

  // `path` is the URL's path (percent escapes are decoded here).
  PageResponse Serve(std::string_view method, std::string_view path) const;

  // "" when the tree holds no index page at all (every request is then 404).
  const std::string& root() const { return root_; }

 private:
  const FileTree& tree_;
  std::string root_;
  std::string index_;  // with the bridge scripts
  bool has_index_ = false;
};

// The media type of data with no telling file name, from its first 512
// bytes, after the web's sniffing rules: HTML, XML, PDF, images, fonts,
// archives, audio and video signatures; otherwise "text/plain;
// charset=utf-8" for text and "application/octet-stream" for binary data.
std::string DetectContentType(std::string_view data);

// Inserts `html_elements` right after the opening <head> tag (or, with no
// head, after <html>, or at the start).
std::string InsertFirstInHead(std::string_view document, std::string_view html_elements);

}  // namespace shell
