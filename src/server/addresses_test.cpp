#include "server/addresses.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>

#include <cstdlib>
#include <thread>

#include "status_matchers.h"

namespace server {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testsupport::IsOk;

TEST(RootUrl, BracketsIpv6) {
  EXPECT_EQ(RootUrl("192.0.2.7", 8080), "http://192.0.2.7:8080/");
  EXPECT_EQ(RootUrl("2001:db8::7", 8080), "http://[2001:db8::7]:8080/");
}

// The addresses of a network namespace of its own, set up by `commands`
// (run by the shell inside it). Namespaces belong to a thread, so the
// listing runs on a thread that left the test's namespace. False when this
// machine does not let the test make one (not root, no `ip`).
bool AddressesInNamespace(const std::string& commands, std::vector<std::string>* addresses,
                          base::Status* listed) {
  bool made = false;
  std::thread inside([&] {
    if (unshare(CLONE_NEWNET) != 0) return;
    const std::string script = "exec >/dev/null 2>&1; ip link set lo up && " + commands;
    if (std::system(script.c_str()) != 0) return;
    made = true;
    *listed = ReachableAddresses(addresses);
  });
  inside.join();
  return made;
}

TEST(ReachableAddresses, EveryAddressOfAnInterfaceThatIsUpButLoopbackAndLinkLocal) {
  std::vector<std::string> addresses{"left over"};
  base::Status listed;
  if (!AddressesInNamespace("true", &addresses, &listed)) {
    GTEST_SKIP() << "needs root and ip to make a network namespace";
  }
  EXPECT_THAT(listed, IsOk());
  EXPECT_THAT(addresses, IsEmpty()) << "loopback only";

  // v0 has two addresses and an IPv6 link-local one; its peer v1 only a
  // link-local one; v2 is down.
  ASSERT_TRUE(AddressesInNamespace(
      "ip link add v0 type veth peer name v1 && ip link add v2 type veth peer name v3 && "
      "ip addr add 192.0.2.7/24 dev v0 && ip -6 addr add 2001:db8::7/64 dev v0 nodad && "
      "ip addr add 198.51.100.9/24 dev v2 && ip addr add 127.0.0.2/8 dev lo && "
      "ip link set v0 up && ip link set v1 up",
      &addresses, &listed));
  EXPECT_THAT(listed, IsOk());
  EXPECT_THAT(addresses, ElementsAre("192.0.2.7", "2001:db8::7"));
}

}  // namespace
}  // namespace server
