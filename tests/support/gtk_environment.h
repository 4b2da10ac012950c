// GTK, started once for the whole test program before its first test; a program without a display
// fails there, with the reason, instead of in every test.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>

namespace tovek::test_support {

class GtkEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display"; }
};

// Including this header registers it, once per program.
inline const auto* const kGtkEnvironment = ::testing::AddGlobalTestEnvironment(new GtkEnvironment);

}  // namespace tovek::test_support
