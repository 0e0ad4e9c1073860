#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/status.h"

namespace server {

// The addresses another device on the network can reach this machine at:
// every IPv4 and IPv6 address of an interface that is up, in the system's
// order, without loopback ones and without IPv6 link-local ones (fe80::/10),
// which a URL can only use with the interface's name attached and which no
// app would take as typed.
base::Status ReachableAddresses(std::vector<std::string>* addresses);

// The URL of the server's root at `address` ("192.0.2.7", "2001:db8::7").
std::string RootUrl(const std::string& address, uint16_t port);

}  // namespace server
