// `pendrake --query SERVER SERVER...`: every server asked side by side, each
// one's rows and verdict, and the difference combined from a majority that
// agrees. The exit status is a QueryEnd: 0 only when a majority agrees on a
// difference that may set a clock, 8 (kNoMajority) when none does.
#pragma once

#include "query/query_options.h"
#include "system/console_loop.h"

namespace pendrake {

int RunSeveralServers(const QueryOptions& options, ConsoleLoop& loop);

}  // namespace pendrake
