/*
 * Lexical path cleaning and joining, folder creation with every missing parent, and symbolic link
 * resolution. Failures are reported as "op path: reason" texts built from ErrnoText. JoinPath,
 * DirName and EvalSymlinks all finish through CleanPath. MkdirAll recurses on its parent before it
 * creates the folder itself.
 */
#include "app/path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

namespace app {

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  const size_t n = path.size();
  std::string out;
  out.reserve(n);
  size_t r = 0;
  size_t dotdot = 0;  // out[:dotdot] cannot be backtracked over
  if (rooted) {
    out.push_back('/');
    r = dotdot = 1;
  }
  while (r < n) {
    if (path[r] == '/') {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || path[r + 1] == '/')) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || path[r + 2] == '/')) {
      r += 2;
      // This step backs up to the previous slash. For example, out "a/b" with dotdot 0 has w stop
      // at the slash at 1, giving "a". Out "a" has w stop at dotdot 0, giving "". Out "/a" with
      // dotdot 1 gives "/".
      if (out.size() > dotdot) {
        size_t w = out.size() - 1;
        while (w > dotdot && out[w] != '/') --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out.push_back('/');
        out += "..";
        dotdot = out.size();
      }
    } else {
      // Every element but the first gets a separator before it. The root's "/" already serves as
      // one.
      if (out.size() != (rooted ? 1u : 0u)) out.push_back('/');
      while (r < n && path[r] != '/') out.push_back(path[r++]);
    }
  }
  return out.empty() ? "." : out;
}

std::string JoinPath(std::initializer_list<std::string_view> elements) {
  std::string joined;
  for (std::string_view e : elements) {
    if (e.empty()) continue;
    if (!joined.empty()) joined.push_back('/');
    joined += e;
  }
  // Only a non-empty join is cleaned, so all-empty elements give "" rather than CleanPath's ".".
  return joined.empty() ? std::string() : CleanPath(joined);
}

std::string DirName(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // Keeping the final slash makes "/x" give "/" rather than an empty string. For example, "a/b"
  // becomes "a/", which cleans to "a".
  return CleanPath(path.substr(0, slash + 1));
}

std::string ErrnoText(int errnum) {
  char buf[256];
  std::string text = strerror_r(errnum, buf, sizeof buf);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

utils::Error PathError(std::string_view op, std::string_view path, int errnum) {
  std::string text(op);
  text += ' ';
  text += path;
  text += ": ";
  text += ErrnoText(errnum);
  return utils::Error(std::move(text));
}

utils::Status MkdirAll(const std::string& path, unsigned mode) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return utils::Ok();
    return utils::Unexpected(PathError("mkdir", path, ENOTDIR));
  }
  // Make sure the parent exists first, so that the error names the element
  // that is in the way rather than the folder asked for.
  size_t i = path.size();
  while (i > 0 && path[i - 1] == '/') --i;
  size_t j = i;
  while (j > 0 && path[j - 1] != '/') --j;
  // A j of 0 means there is no parent part, and a j of 1 means the parent is the root. For
  // example, "/a/b" gives j 3 and parent "/a".
  if (j > 1) {
    std::string parent = path.substr(0, j - 1);
    if (auto st_parent = MkdirAll(parent, mode); !st_parent) return st_parent;
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    int err = errno;
    // Another process may have created it in between.
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return utils::Ok();
    return utils::Unexpected(PathError("mkdir", path, err));
  }
  return utils::Ok();
}

utils::Result<std::string> EvalSymlinks(const std::string& input) {
  std::string path = input;
  size_t root_len = (!path.empty() && path[0] == '/') ? 1 : 0;
  std::string dest = path.substr(0, root_len);
  int links_walked = 0;
  size_t end = root_len;
  // Whenever a link is met, path is rewritten as the link's text plus the unread rest. The scan
  // then resumes at the reset end, inside the new text.
  for (size_t start = root_len; start < path.size(); start = end) {
    while (start < path.size() && path[start] == '/') ++start;
    end = start;
    while (end < path.size() && path[end] != '/') ++end;
    if (end == start) break;
    std::string_view elem = std::string_view(path).substr(start, end - start);
    if (elem == ".") continue;
    if (elem == "..") {
      // Back up over the last element unless there is none or it is a
      // ".." that had to be kept.
      long r = static_cast<long>(dest.size()) - 1;
      while (r >= static_cast<long>(root_len) && dest[static_cast<size_t>(r)] != '/') --r;
      if (r < static_cast<long>(root_len) || std::string_view(dest).substr(static_cast<size_t>(r) + 1) == "..") {
        if (dest.size() > root_len) dest.push_back('/');
        dest += "..";
      } else {
        dest.resize(static_cast<size_t>(r));
      }
      continue;
    }
    if (!dest.empty() && dest.back() != '/') dest.push_back('/');
    dest += elem;

    struct stat st;
    // Each growing prefix is looked up without following links, so a missing element fails here
    // and names that prefix.
    if (::lstat(dest.c_str(), &st) != 0) return utils::Unexpected(PathError("lstat", dest, errno));
    if (!S_ISLNK(st.st_mode)) {
      // A non-folder is accepted only as the last element of the path.
      if (!S_ISDIR(st.st_mode) && end < path.size())
        return utils::Unexpected(utils::Error(ErrnoText(ENOTDIR)));
      continue;
    }
    // The 255-link bound stops link cycles from looping forever.
    if (++links_walked > 255) return utils::Unexpected(utils::Error("EvalSymlinks: too many links"));
    // A link can report a size of 0, hence the 255 floor. A read that fills the buffer may be cut
    // short, so the buffer doubles and the read repeats.
    std::vector<char> buf(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
    ssize_t len;
    for (;;) {
      len = ::readlink(dest.c_str(), buf.data(), buf.size());
      if (len < 0) return utils::Unexpected(PathError("readlink", dest, errno));
      if (static_cast<size_t>(len) < buf.size()) break;
      buf.resize(buf.size() * 2);
    }
    std::string rest = path.substr(end);
    path.assign(buf.data(), static_cast<size_t>(len));
    bool absolute = !path.empty() && path[0] == '/';
    path += rest;
    // An absolute link restarts resolution from the root. An end of 1 places the scan just past
    // the new path's leading slash.
    if (absolute) {
      dest.assign(1, '/');  // not = "/": g++ 12 warns falsely (-Wrestrict) at -O3
      root_len = 1;
      end = 1;
    } else {
      // A relative link replaces the last element of dest.
      size_t r = dest.size();
      while (r > root_len && dest[r - 1] != '/') --r;
      dest.resize(r > root_len ? r - 1 : root_len);
      // An end of 0 rescans the link text from its start. Since dest has lost the link element,
      // that text resolves against the link's folder.
      end = 0;
    }
  }
  return CleanPath(dest);
}

}  // namespace app
