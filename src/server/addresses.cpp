/*
 * Collects this machine's addresses from getifaddrs and builds the server's URL from one of them.
 * The listing filters first on address family and interface flags, then on the address itself, and
 * turns what remains into text.
 */
#include "server/addresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace server {

namespace {

// Frees the whole list from its head, so the owner must hold the head and never an entry reached
// while walking.
struct FreeIfAddrs {
  void operator()(ifaddrs* list) const { freeifaddrs(list); }
};

// Expects AF_INET or AF_INET6: whatever is not AF_INET is read as a sockaddr_in6.
bool Reachable(const sockaddr* address) {
  if (address->sa_family == AF_INET) {
    const in_addr& ip = reinterpret_cast<const sockaddr_in*>(address)->sin_addr;
    return (ntohl(ip.s_addr) >> 24) != 127;
  }
  const in6_addr& ip = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
  return !IN6_IS_ADDR_LOOPBACK(&ip) && !IN6_IS_ADDR_LINKLOCAL(&ip) && !IN6_IS_ADDR_V4MAPPED(&ip);
}

std::string Text(const sockaddr* address) {
  char text[INET6_ADDRSTRLEN] = {};
  const void* ip =
      address->sa_family == AF_INET
          ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(address)->sin_addr)
          : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr);
  if (inet_ntop(address->sa_family, ip, text, sizeof text) == nullptr) return {};
  return text;
}

}  // namespace

base::Status ReachableAddresses(std::vector<std::string>* addresses) {
  ifaddrs* raw = nullptr;
  if (getifaddrs(&raw) != 0) {
    // Saved first, as building the message may change errno.
    const int error = errno;
    return base::Status::Error(
        std::string("listing the network addresses: ") + std::strerror(error), error);
  }
  const std::unique_ptr<ifaddrs, FreeIfAddrs> list(raw);
  // Cleared only after success; a failure leaves the caller's list as it was.
  addresses->clear();
  for (const ifaddrs* entry = list.get(); entry != nullptr; entry = entry->ifa_next) {
    const sockaddr* address = entry->ifa_addr;
    if (address == nullptr || (address->sa_family != AF_INET && address->sa_family != AF_INET6)) {
      continue;
    }
    if ((entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0) continue;
    if (!Reachable(address)) continue;
    if (std::string text = Text(address); !text.empty()) addresses->push_back(std::move(text));
  }
  return base::OkStatus();
}

std::string RootUrl(const std::string& address, uint16_t port) {
  // Brackets keep an IPv6 address's colons apart from the port's.
  const bool ipv6 = address.find(':') != std::string::npos;
  return "http://" + (ipv6 ? "[" + address + "]" : address) + ":" + std::to_string(port) + "/";
}

}  // namespace server
