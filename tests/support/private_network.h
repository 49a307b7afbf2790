// A network of a test's own, for what the machine's loopback cannot show: a
// link-local address on a link, and names that /etc/hosts gives. The test
// runs itself again in new user, network and mount namespaces
// (`unshare -rnm`, which an ordinary user may where the kernel allows
// unprivileged user namespaces), where lo is up and holds fe80::1/64 and
// /etc/hosts is the test's own text. Nothing there reaches the machine's
// network, and the machine's files stay as they are.
#pragma once

#include <string>

namespace pendrake {

struct PrivateNetworkRun {
  bool inside = false;   // this process is the copy in the private network: go on with the test
  bool skipped = false;  // no private network here, or the copy skipped; `output` says why
  int status = -1;       // outside: the copy's exit status, 0 when it passed
  std::string output;    // outside: what the copy wrote
};

// Outside: runs the current test again in a private network whose
// /etc/hosts reads `hosts`, and waits for it. Inside: says so.
PrivateNetworkRun RunInPrivateNetwork(const std::string& hosts);

// Begins a test that runs in a private network: outside, the copy's outcome
// becomes this test's, and the test body goes no further.
#define PENDRAKE_RUN_IN_PRIVATE_NETWORK(hosts)                                                   \
  do {                                                                                           \
    const PrivateNetworkRun pendrake_run_ = RunInPrivateNetwork(hosts);                          \
    if (pendrake_run_.skipped)                                                                   \
      GTEST_SKIP() << pendrake_run_.output;                                                      \
    if (!pendrake_run_.inside) {                                                                 \
      EXPECT_EQ(pendrake_run_.status, 0) << "in the private network:\n" << pendrake_run_.output; \
      return;                                                                                    \
    }                                                                                            \
  } while (false)

}  // namespace pendrake
