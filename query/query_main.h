// The terminal mode's entry: `pendrake --query SERVER ...` measures without a
// window, and with --set sets the clock from the summary.
#pragma once

#include "query/query_options.h"

namespace pendrake {

// Runs the terminal mode as `options` ask and gives the exit status, a
// QueryEnd (query/query_report.h): 0 only when every request was answered and
// the replies may set a clock (and, with --set, the clock was set).
int RunQuery(const QueryOptions& options, int& argc, char** argv);

}  // namespace pendrake
