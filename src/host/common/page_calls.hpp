#pragma once
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>

#include "host/common/host_services.hpp"
#include "lib/core_calls.hpp"
#include "support/json.hpp"

namespace corvel::host {

/// The reply of a host whose answers may be sent from any thread.
struct FnReply {
  ReplyFn fn;
  void send(bool ok, std::string text) const { fn(CommandReply{ok, std::move(text)}); }
  static ReplyFn for_core(FnReply reply) { return std::move(reply.fn); }
};

/// A host's own services by name. Each answers through its reply exactly once and throws
/// nothing (see `caught`). `Reply` is the host's way to answer one call: `send(ok, text)`.
template <class Reply>
using HostServices = std::unordered_map<std::string, std::function<void(Json args, Reply reply)>>;

/// Where a page call goes, the same in every host: a name in the host's own services goes
/// there; any other "host_" name is refused; everything else goes to the core, whose answer
/// `core_reply(reply)` (a ReplyFn, called from a pool thread) carries back to the page.
/// Arguments that are missing or null are an empty object.
template <class Reply, class CoreReply>
void route_page_call(const CoreCalls& core, const HostServices<Reply>& services, std::string name, Json args,
                     Reply reply, CoreReply&& core_reply) {
  if (args.is_null()) args = Json::object();
  if (const auto it = services.find(name); it != services.end()) {
    it->second(std::move(args), std::move(reply));
    return;
  }
  if (is_host_service(name)) {
    reply.send(false, host_service_refusal(name));
    return;
  }
  core.dispatch(name, std::move(args), std::forward<CoreReply>(core_reply)(std::move(reply)));
}

}  // namespace corvel::host
