#pragma once

namespace corvel {

/// Lowers the calling thread's priority by `niceness` (Linux keeps a niceness per thread),
/// relative to where it runs now, 19 at most. Lowering needs no right; a failure leaves the
/// thread as it was.
void lower_this_thread(int niceness);

}  // namespace corvel
