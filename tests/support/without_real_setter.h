// How a test or the benchmark runs the real program with --set so that it
// cannot reach a real clock setter: without CAP_SYS_TIME, so the kernel
// refuses clock_adjtime from it and it takes the time service's way; and, as
// root, in a mount namespace of its own whose system-bus folder is an empty
// tmpfs, so that no real timedated can be asked even by a D-Bus library that
// ignored the bus address given (DBUS_SYSTEM_BUS_ADDRESS, a fake's). An
// ordinary user may not make that namespace and needs none: polkit would ask
// a password that no one can type.
#pragma once

#include <unistd.h>

#include <string>
#include <vector>

namespace pendrake {

// The arguments to put before the program's own.
inline std::vector<std::string> WithoutARealSetterWrapper() {
  if (::geteuid() != 0)
    return {"setpriv", "--inh-caps=-sys_time"};
  return {"unshare",
          "-m",
          "sh",
          "-c",
          "{ [ ! -d /run/dbus ] || mount -t tmpfs -o size=64k pendrake-test /run/dbus; } "
          "&& exec setpriv --inh-caps=-sys_time --bounding-set=-sys_time \"$@\"",
          "sh"};
}

}  // namespace pendrake
