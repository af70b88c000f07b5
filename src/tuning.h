// The constants that tune speed alone: step budgets, tile and panel sizes,
// census thresholds, band sizes.  None of them changes a result.  Each
// says which benchmark chose it and what it measured.
#ifndef DORVIK_TUNING_H
#define DORVIK_TUNING_H

namespace dvk {

// ---- The point index and the point job --------------------------------



// ---- The grid job and its tiles ---------------------------------------



}  // namespace dvk

#endif
