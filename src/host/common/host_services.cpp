/*
 * Recognises host calls by a case-sensitive name prefix and words the refusal for one.
 */
#include "host/common/host_services.hpp"

namespace corvel::host {

bool is_host_service(std::string_view name) { return name.starts_with("host_"); }

std::string host_service_refusal(std::string_view name) {
  return "host service " + std::string(name) + " is not available here";
}

}  // namespace corvel::host
