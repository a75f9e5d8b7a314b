#pragma once
#include <exception>
#include <string>
#include <string_view>
#include <type_traits>

#include "support/background_task.hpp"
#include "support/expected.hpp"

namespace corvel::host {

/// Calls whose name starts with "host_" are answered by the host, not by the core.
bool is_host_service(std::string_view name);

/// The error a page receives for a host service its host does not grant.
std::string host_service_refusal(std::string_view name);

/// The one boundary between a host's own work for a page call and the page: whatever the work
/// throws becomes its failure, so that every call is answered and no exception reaches the
/// host's event loop.
template <class Work>
auto caught(Work&& work) noexcept -> std::invoke_result_t<Work> {
  try {
    return std::forward<Work>(work)();
  } catch (...) {
    return fail(failure_text(std::current_exception()));
  }
}

}  // namespace corvel::host
