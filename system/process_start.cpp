#include "system/process_start.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace pendrake {

void PrepareStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1)
      continue;
    // open() takes the lowest free number, which is `fd` itself.
    const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd)
      ::close(opened);
  }
  ::signal(SIGPIPE, SIG_IGN);
}

}  // namespace pendrake
