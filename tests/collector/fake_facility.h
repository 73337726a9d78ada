// A system-statistics facility whose every answer the test sets, and a
// logger that keeps the records written to it.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "codec/json_writer.h"
#include "logger/logger.h"
#include "platform/sysstat/sysstat.h"

namespace fake {

using utils::Result;
using utils::Unexpected;

// An answer of type T, or the error the test wants.
template <class T>
struct Answer {
  // Default-constructed, so an Answer with no value set yields T{}, such as an empty string, zero
  // or an empty vector, rather than an error.
  T value{};
  // When set, Get returns this text as the error and ignores value.
  std::optional<std::string> error;

  Answer() = default;
  Answer(T v) : value(std::move(v)) {}
  // Builds a failing answer; its value stays default-constructed and is never returned.
  static Answer Fail(std::string e) {
    Answer a;
    a.error = std::move(e);
    return a;
  }
  Result<T> Get() const {
    if (error) return Unexpected(*error);
    return value;
  }
};

// One process as the fake reports it; every per-process query on Facility looks up the entry whose
// pid matches the handle's pid and answers from it.
struct Proc {
  int32_t pid = 0;
  Answer<std::string> name;
  Answer<double> cpu;
  Answer<float> mem;
  // Answers ProcessMemoryPercent on every call after the first for the same handle, so a test can
  // give the two passes different figures.
  Answer<float> mem_again;  // the second-pass read
  Answer<std::vector<std::string>> status{std::vector<std::string>{"sleep"}};
  Answer<int32_t> threads{1};
  Answer<sysstat::ProcessTimes> times;
  Answer<std::string> user{std::string("root")};
  Answer<sysstat::ProcessMemory> memory;
  // When true, ProcessStatus throws instead of answering, to check how callers survive an
  // exception escaping a query.
  bool throw_in_status = false;  // an unexpected failure inside a query
};

class Facility : public sysstat::Facility {
 public:
  Answer<std::vector<sysstat::CpuTimes>> total_times, per_cpu_times;
  Answer<std::vector<double>> cpu_percent{std::vector<double>{12.5}};
  Answer<std::vector<sysstat::CpuInfo>> cpu_infos;
  Answer<sysstat::VirtualMemory> memory;
  Answer<std::vector<sysstat::Partition>> partitions;
  // Keyed by mountpoint; DiskUsage fails for any mountpoint with no entry, so a test must add one
  // for each partition it expects to be measured.
  std::map<std::string, Answer<sysstat::Usage>> usage;  // absent: fails
  Answer<std::map<std::string, sysstat::DiskIOCounters>> disk_io;
  Answer<std::vector<sysstat::NetIOCounters>> net_io;
  Answer<std::string> host_name;
  Answer<std::vector<sysstat::NetInterface>> interfaces;
  // Only its error is read: when set, Processes fails, and otherwise the list is built from procs.
  Answer<bool> process_list{true};
  std::vector<Proc> procs;

  Result<std::vector<sysstat::CpuTimes>> TotalCpuTimes() override { return total_times.Get(); }
  Result<std::vector<sysstat::CpuTimes>> PerCpuTimes() override { return per_cpu_times.Get(); }
  Result<std::vector<double>> CpuPercent() override { return cpu_percent.Get(); }
  Result<std::vector<sysstat::CpuInfo>> CpuInfos() override { return cpu_infos.Get(); }
  Result<sysstat::VirtualMemory> Memory() override { return memory.Get(); }
  Result<std::vector<sysstat::Partition>> Partitions() override { return partitions.Get(); }
  Result<sysstat::Usage> DiskUsage(const std::string& mountpoint) override {
    auto it = usage.find(mountpoint);
    if (it == usage.end()) return Unexpected("statvfs " + mountpoint + ": no such file");
    return it->second.Get();
  }
  Result<std::map<std::string, sysstat::DiskIOCounters>> DiskIO() override { return disk_io.Get(); }
  Result<std::vector<sysstat::NetIOCounters>> NetIO() override { return net_io.Get(); }
  Result<std::string> HostName() override { return host_name.Get(); }
  Result<std::vector<sysstat::NetInterface>> NetInterfaces() override { return interfaces.Get(); }

  // Handles carry only the pid and come back in the order of procs, so per-process answers depend
  // entirely on find matching that pid later.
  Result<std::vector<sysstat::Process>> Processes() override {
    if (process_list.error) return Unexpected(*process_list.error);
    std::vector<sysstat::Process> out;
    for (const auto& p : procs) {
      sysstat::Process handle;
      handle.pid = p.pid;
      out.push_back(handle);
    }
    return out;
  }
  Result<std::string> ProcessName(sysstat::Process& p) override { return find(p).name.Get(); }
  Result<double> ProcessCpuPercent(sysstat::Process& p) override { return find(p).cpu.Get(); }
  // The stat_loaded flag lives on the caller's handle, so a fresh handle from a new Processes call
  // starts on the first pass again.
  Result<float> ProcessMemoryPercent(sysstat::Process& p) override {
    // The first read is the first pass; later ones are the second pass.
    if (!p.stat_loaded) {
      p.stat_loaded = true;
      return find(p).mem.Get();
    }
    return find(p).mem_again.Get();
  }
  Result<std::vector<std::string>> ProcessStatus(sysstat::Process& p) override {
    if (find(p).throw_in_status) throw std::runtime_error("index out of range [3] with length 3");
    return find(p).status.Get();
  }
  Result<int32_t> ProcessNumThreads(sysstat::Process& p) override { return find(p).threads.Get(); }
  Result<sysstat::ProcessTimes> ProcessCpuTimes(sysstat::Process& p) override {
    return find(p).times.Get();
  }
  Result<std::string> ProcessUsername(sysstat::Process& p) override { return find(p).user.Get(); }
  Result<sysstat::ProcessMemory> ProcessMemoryInfo(sysstat::Process& p) override {
    return find(p).memory.Get();
  }

 private:
  // Throws logic_error for a pid not in procs, so a test that removes a Proc between listing and
  // querying fails loudly instead of getting a default answer.
  const Proc& find(const sysstat::Process& p) const {
    for (const auto& q : procs)
      if (q.pid == p.pid) return q;
    throw std::logic_error("unknown pid");
  }
};

// Keeps every record; swapped in for a logger for the life of the object.
class CaptureLogger : public logger::Logger {
 public:
  struct Record {
    logger::Level level;
    std::string msg;
    std::vector<logger::Field> fields;
  };

  // Installs itself in slot and remembers the previous occupant; the slot must outlive this
  // object, and nested captures must end in reverse order or a stale pointer is restored.
  explicit CaptureLogger(logger::Logger*& slot) : slot_(slot), saved_(slot) { slot_ = this; }
  ~CaptureLogger() override { slot_ = saved_; }

  // The lock lets collectors that log from several threads append without racing; fields are
  // copied out of the initializer list, which does not outlive the call.
  void Write(logger::Level level, std::string_view msg, std::initializer_list<logger::Field> fields,
             const std::source_location&) override {
    std::lock_guard lock(mu_);
    records_.push_back({level, std::string(msg), std::vector<logger::Field>(fields)});
  }
  // Returns a copy taken under the lock, so a test can inspect it while writers continue.
  std::vector<Record> records() const {
    std::lock_guard lock(mu_);
    return records_;
  }

 private:
  logger::Logger*& slot_;
  logger::Logger* saved_;
  mutable std::mutex mu_;
  std::vector<Record> records_;
};

// The JSON form of a value, for comparing whole shapes at once.
inline std::string Json(const codec::Value& v) {
  // On a marshal failure the error text comes back in angle brackets, so an equality check fails
  // and shows why instead of crashing.
  auto text = codec::Marshal(v);
  return text ? *text : "<" + text.error().text + ">";
}

}  // namespace fake
