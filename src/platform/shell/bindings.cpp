/*
 * Runs the bound operations by name. BindRaw stores a handler under its method name, and Invoke
 * looks it up, checks that the arguments form a list and runs the handler on the caller's thread.
 * Invoke turns the handler's value into JSON text, and turns its error, or any exception it
 * throws, into the text the call rejects with.
 */
#include "platform/shell/bindings.h"

#include <exception>

#include "codec/json_writer.h"

namespace shell {
namespace detail {

utils::Error ArgsError(std::string reason) {
  return utils::Error(std::string(kArgsErrorPrefix) + reason);
}

utils::Status CheckArgCount(const Args& args, size_t want) {
  // Anything that is not an array counts as zero arguments, so a one-argument method given an
  // object reports "expected 1 argument, got 0".
  size_t got = args.is_array() ? args.size() : 0;
  if (got == want) return utils::Ok();
  return utils::Unexpected(ArgsError("expected " + std::to_string(want) + " argument" +
                                     (want == 1 ? "" : "s") + ", got " + std::to_string(got)));
}

}  // namespace detail

void Bindings::BindRaw(std::string method, Handler handler) {
  // Binding a name again replaces the earlier handler.
  methods_[std::move(method)] = std::move(handler);
}

std::vector<std::string> Bindings::Methods() const {
  std::vector<std::string> out;
  for (const auto& [name, handler] : methods_) out.push_back(name);
  return out;
}

utils::Result<std::string> Bindings::Invoke(std::string_view method, const Args& args) const {
  auto it = methods_.find(method);
  // An unknown method's rejection names the bound object, and it is not prefixed as an argument
  // error.
  if (it == methods_.end())
    return utils::Unexpected(object_ + " has no method " + std::string(method));
  if (!args.is_array()) return utils::Unexpected(detail::ArgsError("arguments are not a list"));
  try {
    auto result = it->second(args);
    if (!result) return utils::Unexpected(result.error());
    return codec::Marshal(*result);
  } catch (const std::exception& e) {
    return utils::Unexpected(std::string(method) + " failed: " + e.what());
  } catch (...) {
    return utils::Unexpected(std::string(method) + " failed");
  }
}

}  // namespace shell
