#pragma once

namespace host::x11 {

// How much slower than on an idle machine another process runs now: the
// number of tasks wanting a CPU per CPU, at least 1 (capped at 8). Timing
// estimates about other clients (how far behind a receiver reads its events)
// are scaled by it, since on a loaded machine they get only a share of a CPU.
double cpuContention();

}  // namespace host::x11
