#include "logger/stacktrace.h"

#include <cxxabi.h>
#include <dwarf.h>
#include <elfutils/libdw.h>
#include <elfutils/libdwfl.h>
#include <execinfo.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace logger::internal {
namespace {

constexpr int kMaxFrames = 64;

// The installed program is stripped: its debug information sits in a file
// named by its build-id, <prefix>/lib/debug/.build-id/xx/yyyy.debug, where
// <prefix> is the folder above the executable's bin/ (/usr for the package,
// also an unpacked or DESTDIR copy of it), or under /usr/lib/debug where
// Debian puts the libraries' debug files. Only these files on the machine
// are looked at: the standard lookup would also ask the debuginfod servers
// that DEBUGINFOD_URLS names, and an error record must never wait on the
// network. A program built with its debug information inline never gets
// here: libdwfl reads the executable's own sections first.
std::string BuildIdPath(Dwfl_Module* module) {
  const unsigned char* bits = nullptr;
  GElf_Addr vaddr = 0;
  int len = dwfl_module_build_id(module, &bits, &vaddr);
  if (len < 2) return "";
  static constexpr char kHex[] = "0123456789abcdef";
  std::string path = ".build-id/";
  for (int i = 0; i < len; ++i) {
    if (i == 1) path += '/';
    path += kHex[bits[i] >> 4];
    path += kHex[bits[i] & 0xf];
  }
  return path + ".debug";
}

int FindDetachedDebuginfo(Dwfl_Module* module, void**, const char* module_name, Dwarf_Addr,
                          const char* file_name, const char*, GElf_Word, char** debuginfo_file_name) {
  std::string relative = BuildIdPath(module);
  if (relative.empty()) return -1;
  std::vector<std::filesystem::path> roots;
  const char* executable = file_name != nullptr ? file_name : module_name;
  if (executable != nullptr && executable[0] == '/')
    roots.push_back(std::filesystem::path(executable).parent_path().parent_path() / "lib/debug");
  roots.emplace_back("/usr/lib/debug");
  for (const auto& root : roots) {
    std::string candidate = (root / relative).string();
    int fd = ::open(candidate.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      *debuginfo_file_name = ::strdup(candidate.c_str());
      return fd;
    }
  }
  return -1;
}

char* g_debuginfo_path = nullptr;
const Dwfl_Callbacks kCallbacks = {
    .find_elf = dwfl_linux_proc_find_elf,
    .find_debuginfo = FindDetachedDebuginfo,
    .section_address = nullptr,
    .debuginfo_path = &g_debuginfo_path,
};

// One session at a time (libdwfl is not thread-safe, hence the lock); it is
// reported again when an address falls outside every known module, as after a
// library was loaded. The session holds the debug information it has read,
// tens of MB for the program alone, so it is let go once no trace has been
// made for g_idle_after; error records come rarely or in bursts, and a burst
// keeps it.
// Never destroyed: the thread that lets it go may outlive static destruction.
std::mutex& g_mu = *new std::mutex;
std::condition_variable& g_idle = *new std::condition_variable;
Dwfl* g_dwfl = nullptr;
std::chrono::steady_clock::duration g_idle_after = std::chrono::seconds(10);
std::chrono::steady_clock::time_point g_last_trace;
bool g_releaser_running = false;

// The C library keeps freed pages of its arenas resident for the next
// allocation; what the session read would stay part of the program's memory
// for its whole life. Only called with the session just ended.
void EndSession() {
  dwfl_end(g_dwfl);
  g_dwfl = nullptr;
  malloc_trim(0);
}

void ReleaseWhenIdle() {
  std::unique_lock lock(g_mu);
  while (g_dwfl != nullptr) {
    auto deadline = g_last_trace + g_idle_after;
    if (std::chrono::steady_clock::now() >= deadline) {
      EndSession();
      break;
    }
    g_idle.wait_until(lock, deadline);
  }
  g_releaser_running = false;
}

// Called with g_mu held, after a trace.
void ReleaseLater() {
  g_last_trace = std::chrono::steady_clock::now();
  if (g_releaser_running || g_dwfl == nullptr) return;
  try {
    std::thread(ReleaseWhenIdle).detach();
    g_releaser_running = true;
  } catch (const std::system_error&) {
    EndSession();
  }
}

bool ReportModules() {
  if (g_dwfl == nullptr) g_dwfl = dwfl_begin(&kCallbacks);
  if (g_dwfl == nullptr) return false;
  dwfl_report_begin(g_dwfl);
  int rc = dwfl_linux_proc_report(g_dwfl, ::getpid());
  dwfl_report_end(g_dwfl, nullptr, nullptr);
  return rc == 0;
}

struct Frame {
  std::string function;
  std::string location;
};

std::string Demangle(const char* name) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  if (status != 0 || demangled == nullptr) return name;
  std::string out = demangled;
  std::free(demangled);
  return out;
}

// Whether the debug information describes a function at `addr`. The line
// table alone is not enough: for an address in code compiled without debug
// information (the start-up code's _start) it still answers with the
// nearest line of some other unit.
bool HasDebugFunctionAt(Dwfl_Module* module, Dwarf_Addr addr) {
  Dwarf_Addr bias = 0;
  Dwarf_Die* cu = dwfl_module_addrdie(module, addr, &bias);
  if (cu == nullptr) return false;
  Dwarf_Die* scopes = nullptr;
  int n = dwarf_getscopes(cu, addr - bias, &scopes);
  bool found = false;
  for (int i = 0; i < n && !found; ++i) {
    int tag = dwarf_tag(&scopes[i]);
    found = tag == DW_TAG_subprogram || tag == DW_TAG_inlined_subroutine;
  }
  std::free(scopes);
  return found;
}

Frame Symbolize(Dwarf_Addr addr, bool& reported) {
  Frame frame{"??", ""};
  Dwfl_Module* module = g_dwfl ? dwfl_addrmodule(g_dwfl, addr) : nullptr;
  if (module == nullptr && !reported) {
    reported = true;
    if (ReportModules()) module = dwfl_addrmodule(g_dwfl, addr);
  }
  if (module == nullptr) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(addr));
    frame.location = buf;
    return frame;
  }
  if (const char* name = dwfl_module_addrname(module, addr)) frame.function = Demangle(name);
  int line = 0;
  const char* file = nullptr;
  const char* comp_dir = nullptr;
  if (HasDebugFunctionAt(module, addr)) {
    if (Dwfl_Line* info = dwfl_module_getsrc(module, addr)) {
      file = dwfl_lineinfo(info, nullptr, &line, nullptr, nullptr, nullptr);
      comp_dir = dwfl_line_comp_dir(info);
    }
  }
  if (file != nullptr) {
    // A unit compiled from a relative path (as through a compiler cache)
    // records the path relative to the folder it was compiled in.
    if (file[0] != '/' && comp_dir != nullptr && comp_dir[0] == '/')
      frame.location = (std::filesystem::path(comp_dir) / file).lexically_normal().string();
    else
      frame.location = file;
    frame.location += ':';
    frame.location += std::to_string(line);
  } else {
    Dwarf_Addr start = 0;
    const char* module_name = dwfl_module_info(module, nullptr, &start, nullptr, nullptr, nullptr,
                                               nullptr, nullptr);
    char buf[32];
    std::snprintf(buf, sizeof buf, "+0x%llx", static_cast<unsigned long long>(addr - start));
    frame.location = module_name ? module_name : "??";
    frame.location += buf;
  }
  return frame;
}

bool IsLoggerFrame(std::string_view function) {
  for (std::string_view prefix : {"logger::internal::", "logger::JsonLogger::", "logger::Logger::"})
    if (function.starts_with(prefix)) return true;
  return false;
}

}  // namespace

std::string Stacktrace() {
  std::array<void*, kMaxFrames> pcs;
  int n = ::backtrace(pcs.data(), kMaxFrames);

  std::lock_guard lock(g_mu);
  bool reported = false;
  if (g_dwfl == nullptr) {
    reported = true;
    ReportModules();
  }
  std::vector<Frame> frames;
  frames.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    // A return address points after the call; look up the call itself.
    auto addr = reinterpret_cast<Dwarf_Addr>(pcs[i]);
    if (i > 0 && addr > 0) --addr;
    frames.push_back(Symbolize(addr, reported));
  }
  // The trace starts at the logging call: drop the logger's own frames and
  // whatever stands before them (a sanitizer's backtrace interceptor).
  size_t first = 0;
  while (first < frames.size() && !IsLoggerFrame(frames[first].function)) ++first;
  if (first == frames.size()) first = 0;
  while (first < frames.size() && IsLoggerFrame(frames[first].function)) ++first;

  std::string out;
  for (size_t i = first; i < frames.size(); ++i) {
    if (!out.empty()) out += '\n';
    out += frames[i].function;
    out += "\n\t";
    out += frames[i].location;
  }
  ReleaseLater();
  return out;
}

void SetStacktraceIdle(std::chrono::milliseconds idle) {
  std::lock_guard lock(g_mu);
  g_idle_after = idle;
}

bool StacktraceSessionOpen() {
  std::lock_guard lock(g_mu);
  return g_dwfl != nullptr;
}

}  // namespace logger::internal
