// The generic fuzz target of a parser that hands over a counted block: the
// values it checks the message against, then the payload; it holds the
// parser to the invariants any such parser keeps
// (kelm_fuzz::expect_block_only_if_valid).  The target is the one of
// generic_targets.inc (written from messages/kelm.toml) whose
// KELM_FUZZ_GENERIC_<target> is defined.  A parser with a rule of its own
// has a hand-written oracle beside it, fuzz/<target>.cpp.
#include "support/fuzz_support.h"

#include "generic_targets.inc"
