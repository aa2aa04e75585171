// The process-wide run flags, set once before dispatch and read by the
// handlers that honour them.
#pragma once

namespace vorn::runtime {

void install(bool quiet, bool dry_run);
bool is_quiet();
bool is_dry_run();

}  // namespace vorn::runtime
