// What the terminal mode sets up before anything else runs, for a process
// that monitors start from cron, timers and checkers with whatever
// descriptors and signal dispositions they leave.
#pragma once

namespace pendrake {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, before
// anything else (Qt's eventfd, a socket, the metrics file) can be given one
// of those numbers and receive the lines meant for the terminal. Ignores
// SIGPIPE, so that a reader that went away is a write error the program
// reports (status 5) rather than a death by signal.
void PrepareStandardStreams();

}  // namespace pendrake
