// The terminal mode's entry: `pendrake --query SERVER ...` measures without a
// window and never sets the clock.
#pragma once

namespace pendrake {

// Runs the terminal mode for the whole command line and gives the exit
// status: 0 every request answered by a server that knows the time, 1 a
// request unanswered, 2 a usage error or a name that does not resolve, 3 a
// reply that said its server does not know the time, 130 Ctrl+C.
int RunQuery(int& argc, char** argv);

}  // namespace pendrake
