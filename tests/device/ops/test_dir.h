// The operations tests' names for the shared temporary folder and its file helpers.
#pragma once

#include "support/temp_folder.h"

namespace tovek::device::ops::testing {

using TempDir = test_support::TempFolder;
using test_support::read_text;
using test_support::write_text;

}  // namespace tovek::device::ops::testing
