// The Secret Service store on a bus of our own: first with nobody owning the service's name, then
// with an owner that never answers. Both must end as "unavailable", the second within the bound.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/crypto.h"
#include "platform/linux/secret_service_store.h"
#include "support/private_bus.h"

namespace tovek::platform {
namespace {

using test_support::PrivateBus;

// Owns org.freedesktop.secrets and drops every call addressed to it.
class SilentOwner {
 public:
  explicit SilentOwner(const std::string& address) {
    GError* error = nullptr;
    connection_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!connection_) {
      ADD_FAILURE() << (error ? error->message : "no connection");
      if (error) g_error_free(error);
      return;
    }
    g_dbus_connection_add_filter(connection_, &drop_calls, nullptr, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", "org.freedesktop.secrets", 4u),
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!reply) {
      ADD_FAILURE() << (error ? error->message : "RequestName failed");
      if (error) g_error_free(error);
      return;
    }
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    EXPECT_EQ(result, 1u) << "primary owner";
  }
  ~SilentOwner() {
    if (connection_) g_object_unref(connection_);
  }

 private:
  static GDBusMessage* drop_calls(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
    if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
      g_object_unref(message);
      return nullptr;
    }
    return message;
  }
  GDBusConnection* connection_ = nullptr;
};

TEST(SecretServiceOnABareBus, NoServiceThenASilentOneAreBothUnavailable) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty());
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);

  auto store = linux_os::make_secret_service_store(std::chrono::milliseconds(500));
  const std::string service = "com.tovek.test.device";

  // Nobody owns the name and nothing can be activated.
  auto stored = store->store(service, "acct", core::as_bytes("secret"));
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().kind, SecretStoreFailure::unavailable);

  // An owner that never answers: every call gives up at the bound.
  SilentOwner owner(bus.address());
  stored = store->store(service, "acct", core::as_bytes("secret"));
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().kind, SecretStoreFailure::unavailable);
  auto read = store->read(service, "acct");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, SecretStoreFailure::unavailable);
  auto removed = store->remove(service, "acct");
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().kind, SecretStoreFailure::unavailable);
}

}  // namespace
}  // namespace tovek::platform
