#include "das/das_name_lookup.h"
#include "das/das_socket.h"

namespace quillmere::das {

std::optional<DasSocket> _das_connect(const std::string& host, int port, double timeout_s, DasNameLookup& names) {
  // The system's calls stop at a NUL; a host text holding one names no host at all.
  if (host.empty() || host.find('\0') != std::string::npos) return std::nullopt;
  std::optional<DasAddresses> addresses = _das_numeric_address(host, port);
  if (!addresses) addresses = names.lookup(host, port, timeout_s).addresses;
  if (!addresses || addresses->empty()) return std::nullopt;
  return _das_connect_to(*addresses, timeout_s);
}

std::optional<DasSocket> _das_connect(const std::string& host, int port, double timeout_s) {
  DasNameLookup names(_das_resolve_name);
  return _das_connect(host, port, timeout_s, names);
}

}  // namespace quillmere::das
