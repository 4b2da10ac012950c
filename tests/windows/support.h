// Helpers of the Windows test programs: a fresh folder per test, whole-file reads and writes.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include "support/temp_folder.h"

namespace tovek::windows_test {

using TempDir = test_support::TempFolder;
using test_support::read_text;
using test_support::write_text;

}  // namespace tovek::windows_test
