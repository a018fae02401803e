#include "features/booster/dns_optimizer/models.hpp"

#include <algorithm>

namespace pelmor::booster::dns {

bool DnsServer::has_protocol(DnsProtocol protocol) const {
  return std::ranges::find(protocols, protocol) != protocols.end();
}

std::string DnsOptimizerError::display() const {
  switch (kind_) {
    case Kind::kNoNetworkAdapters:
      return "No network adapters found";
    case Kind::kSystemConfiguration:
      return "System configuration error: " + text_;
    case Kind::kWindowsApi:
      return "Windows API error: " + text_;
    case Kind::kHttp:
      return "HTTP error: " + text_;
    case Kind::kTimeout:
      return "Timeout error: " + text_;
    case Kind::kInvalidConfiguration:
      return "Invalid DNS configuration: " + text_;
    case Kind::kOperationFailed:
      return "Operation failed: " + text_;
  }
  return text_;
}

}  // namespace pelmor::booster::dns
