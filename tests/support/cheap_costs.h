// Key derivation at the lowest costs a vault accepts, for tests whose subject
// is not the costs: each unlock and save takes a millisecond, not a second.
#pragma once

#include "core/vault.h"

namespace lockwren::testing {

inline const core::KdfParams CHEAP{8, 1, 1};

}  // namespace lockwren::testing
