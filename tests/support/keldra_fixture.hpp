#pragma once
// Tests write Keldra's side of the data folder with the Keldra stand-in's own code.
#include "keldra_side.hpp"

namespace test_support {
namespace keldra = ::keldra_side;
}  // namespace test_support
