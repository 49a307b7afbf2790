// A network of a test's own, for what the machine's loopback cannot show: a
// link-local address on a link, and names that /etc/hosts gives. The test
// runs itself again in new user, network and mount namespaces
// (`unshare -rnm`, which an ordinary user may where the kernel allows
// unprivileged user namespaces), where lo is up and holds fe80::1/64 and
// /etc/hosts is the test's own text. Nothing there reaches the machine's
// network, and the machine's files stay as they are.
#pragma once

#include <QTemporaryDir>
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

// Inside a private network: /etc/resolv.conf names a DNS port on loopback
// that this object holds and never answers, so a name's lookup hangs for
// the resolver's own 30 s, as behind a dead network.
class SilentResolver {
 public:
  SilentResolver();
  ~SilentResolver();
  SilentResolver(const SilentResolver&) = delete;
  SilentResolver& operator=(const SilentResolver&) = delete;

  // Why it could not be set up; empty when it is.
  const std::string& error() const { return error_; }
  // The resolver has sent a query since the last Forget.
  bool asked() const;
  // Drops the queries sent so far.
  void Forget();

 private:
  QTemporaryDir folder_;
  int dns_ = -1;
  std::string error_;
};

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
