// The bound object: the operations the page calls as
//     window.corvanta.App.<Method>(...args)  -> Promise
//
// Each operation is bound by name with the types of its arguments; the
// bridge decodes the page's JSON arguments into them and encodes the result:
//
//   shell::Bindings app("App");
//   app.Bind("GetConfig", [] { return utils::Result<codec::Value>(listing); });
//   app.Bind<config::Setting>("SaveConfig",
//       [](const config::Setting& s) -> utils::Status { return config::SaveConfig(s); });
//   app.Bind<std::vector<alert::AlertRule>, std::vector<std::string>>("SaveAlert", ...);
//
// Rules the bridge keeps for every call:
//  - the argument count must match exactly, and every argument must decode
//    through codec::Decode (records: keys without regard to case, unknown
//    keys ignored, absent or null members left at zero; a null argument
//    leaves the whole argument at zero); otherwise the call rejects with
//    "error parsing arguments: <reason>" and the operation does not run;
//  - a handler returns utils::Result<codec::Value> (the result, encoded with
//    codec::Marshal, map keys sorted) or utils::Status (null on success);
//  - an error value rejects the page's promise with its text unchanged; so
//    does a result that cannot be encoded (a NaN), which never ends the
//    process;
//  - each call runs on a thread of its own (see Bridge); handlers must be
//    safe to run concurrently.
#pragma once

#include <cxxabi.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <typeinfo>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "codec/json_reader.h"
#include "codec/value.h"
#include "utils/result.h"

namespace shell {

// A call's arguments as the page sent them: always a JSON array.
using Args = nlohmann::json;
using Handler = std::function<utils::Result<codec::Value>(const Args& args)>;

// The prefix of every argument-decoding rejection.
inline constexpr std::string_view kArgsErrorPrefix = "error parsing arguments: ";

namespace detail {

template <class T>
concept Record = requires(codec::ObjectReader& in, T& out) {
  { DecodeRecord(in, out) } -> std::same_as<utils::Status>;
};

// "config::Setting" -> "Setting", for the decoder's error texts.
template <class T>
std::string RecordName() {
  int status = 0;
  char* demangled = abi::__cxa_demangle(typeid(T).name(), nullptr, nullptr, &status);
  std::string name = status == 0 && demangled ? demangled : typeid(T).name();
  std::free(demangled);
  auto sep = name.rfind("::");
  return sep == std::string::npos ? name : name.substr(sep + 2);
}

template <class T>
utils::Status DecodeArg(const nlohmann::json& arg, T& out) {
  if (arg.is_null()) return utils::Ok();  // null leaves the argument at zero
  if constexpr (Record<T>)
    return codec::Decode(arg, out, RecordName<T>());
  else
    return codec::Decode(arg, out, "");
}

inline utils::Result<codec::Value> ToResult(utils::Result<codec::Value> r) { return r; }
inline utils::Result<codec::Value> ToResult(utils::Status s) {
  if (!s) return utils::Unexpected(s.error());
  return codec::Value();
}

utils::Error ArgsError(std::string reason);
utils::Status CheckArgCount(const Args& args, size_t want);

}  // namespace detail

class Bindings {
 public:
  explicit Bindings(std::string object = "App") : object_(std::move(object)) {}

  // Binds `method` with declared argument types A...; `fn(const A&...)`
  // returns utils::Result<codec::Value> or utils::Status.
  template <class... A, class F>
  void Bind(std::string method, F fn) {
    BindRaw(std::move(method), [fn = std::move(fn)](const Args& args) -> utils::Result<codec::Value> {
      if (auto s = detail::CheckArgCount(args, sizeof...(A)); !s) return utils::Unexpected(s.error());
      std::tuple<std::decay_t<A>...> decoded{};
      utils::Status status;
      [[maybe_unused]] size_t i = 0;
      std::apply(
          [&](auto&... out) {
            ((status ? (status = detail::DecodeArg(args[i++], out), 0) : 0), ...);
          },
          decoded);
      if (!status) return utils::Unexpected(detail::ArgsError(status.error().text));
      return detail::ToResult(std::apply(fn, decoded));
    });
  }

  // Binds a handler that decodes its arguments itself.
  void BindRaw(std::string method, Handler handler);

  const std::string& object() const { return object_; }
  std::vector<std::string> Methods() const;  // in byte order

  // Runs one call on the calling thread: the result's JSON text, or the
  // text the promise rejects with. Never throws.
  utils::Result<std::string> Invoke(std::string_view method, const Args& args) const;

 private:
  std::string object_;
  std::map<std::string, Handler, std::less<>> methods_;
};

}  // namespace shell
