// The request for a delegated scope, against a stand-in org.freedesktop.systemd1 on a bus of the test's
// own: what is asked (unit, mode, properties), the answer when nobody owns the name or the manager
// refuses, and, where the test can make control groups (CI runs as root), the whole way to a subtree
// with the supervisor in a group of its own, as the real manager would leave it.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "device/ops/linux/control_group.h"
#include "support/private_bus.h"

extern char** environ;

namespace tovek::device::ops::control_group {
namespace {

namespace fs = std::filesystem;

using test_support::PrivateBus;

constexpr char kManagerXml[] =
    "<node><interface name='org.freedesktop.systemd1.Manager'>"
    "<method name='StartTransientUnit'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='a(sv)' direction='in'/><arg type='a(sa(sv))' direction='in'/><arg type='o' direction='out'/>"
    "</method></interface></node>";

// Owns org.freedesktop.systemd1 and answers StartTransientUnit: with a refusal, or by doing what the
// manager does with a scope (a group named after the unit, under `groups`, holding the process), or,
// without `groups`, by answering and doing nothing.
class StandInManager {
 public:
  StandInManager(const std::string& address, bool refuse, std::string groups)
      : refuse_(refuse), groups_(std::move(groups)) {
    std::mutex m;
    std::unique_lock lock(m);
    std::condition_variable up;
    bool ready = false;
    thread_ = std::thread([&, address] {
      g_main_context_push_thread_default(context_);
      g_autoptr(GError) error = nullptr;
      connection_ = g_dbus_connection_new_for_address_sync(
          address.c_str(),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error);
      if (connection_) {
        g_autoptr(GDBusNodeInfo) node = g_dbus_node_info_new_for_xml(kManagerXml, nullptr);
        static const GDBusInterfaceVTable vtable = {&StandInManager::on_call, nullptr, nullptr, {}};
        g_dbus_connection_register_object(connection_, "/org/freedesktop/systemd1", node->interfaces[0], &vtable, this,
                                          nullptr, nullptr);
        g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
            connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "org.freedesktop.systemd1", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000,
            nullptr, nullptr);
        owned_ = reply != nullptr;
      }
      {
        std::lock_guard done(m);
        ready = true;
      }
      up.notify_all();
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
    up.wait(lock, [&] { return ready; });
  }
  ~StandInManager() {
    g_main_loop_quit(loop_);
    thread_.join();
    if (connection_) g_object_unref(connection_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  bool owned() const { return owned_; }

  struct Call {
    std::string unit;
    std::string mode;
    std::string properties;  // GVariant text of the a(sv)
  };
  std::optional<Call> call() {
    std::lock_guard lock(mutex_);
    return call_;
  }

 private:
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                      GDBusMethodInvocation* invocation, gpointer self_pointer) {
    auto* self = static_cast<StandInManager*>(self_pointer);
    const gchar* unit = nullptr;
    const gchar* mode = nullptr;
    g_autoptr(GVariant) properties = nullptr;
    g_autoptr(GVariant) auxiliary = nullptr;
    g_variant_get(parameters, "(&s&s@a(sv)@a(sa(sv)))", &unit, &mode, &properties, &auxiliary);
    g_autofree gchar* text = g_variant_print(properties, FALSE);
    {
      std::lock_guard lock(self->mutex_);
      self->call_ = Call{unit, mode, text};
    }
    if (self->refuse_) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.systemd1.UnitExists", "exists");
      return;
    }
    if (!self->groups_.empty()) {
      guint32 pid = 0;
      for (gsize i = 0; i < g_variant_n_children(properties); ++i) {
        const gchar* name = nullptr;
        g_autoptr(GVariant) value = nullptr;
        g_variant_get_child(properties, i, "(&sv)", &name, &value);
        if (std::string_view(name) == "PIDs" && g_variant_n_children(value) > 0) {
          g_variant_get_child(value, 0, "u", &pid);
        }
      }
      const fs::path scope = fs::path(self->groups_) / unit;
      ::mkdir(scope.c_str(), 0755);
      std::ofstream(scope / "cgroup.procs") << pid;
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", "/org/freedesktop/systemd1/job/7"));
  }

  const bool refuse_;
  const std::string groups_;
  GMainContext* context_ = g_main_context_new();
  GMainLoop* loop_ = g_main_loop_new(context_, FALSE);
  GDBusConnection* connection_ = nullptr;
  bool owned_ = false;
  std::thread thread_;
  std::mutex mutex_;
  std::optional<Call> call_;
};

// A process to put in the scope, in place of the exec supervisor.
class Sleeper {
 public:
  Sleeper() {
    char* argv[] = {const_cast<char*>("sleep"), const_cast<char*>("60"), nullptr};
    if (::posix_spawn(&pid_, "/bin/sleep", nullptr, nullptr, argv, environ) != 0) pid_ = -1;
  }
  ~Sleeper() { end(); }
  void end() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

TEST(DelegatedScope, NoManagerOnTheBus) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty());
  Sleeper sleeper;
  EXPECT_EQ(delegated_by_systemd(sleeper.pid(), bus.address()).error(), "no systemd user manager on the session bus");
}

TEST(DelegatedScope, AManagerThatRefuses) {
  PrivateBus bus;
  StandInManager manager(bus.address(), true, {});
  ASSERT_TRUE(manager.owned());
  Sleeper sleeper;
  EXPECT_EQ(delegated_by_systemd(sleeper.pid(), bus.address()).error(), "the systemd user manager refused the scope");
}

TEST(DelegatedScope, AsksForADelegatedScopeHoldingTheSupervisor) {
  // Where the test may make groups, the stand-in makes the scope's group as the manager would.
  std::string groups;
  if (auto own = own_group_folder()) {
    const std::string candidate = *own + "/tovek-scope-test-" + std::to_string(::getpid());
    if (::mkdir(candidate.c_str(), 0755) == 0) groups = candidate;
  }
  // Removed however the test ends, once the process in them is gone (the sleeper goes first).
  struct RemoveGroups {
    const std::string& root;
    ~RemoveGroups() {
      if (root.empty()) return;
      std::error_code ec;
      for (int i = 0; i < 200; ++i) {
        std::vector<fs::path> folders;
        for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
          if (it->is_directory()) folders.push_back(it->path());
        }
        for (auto f = folders.rbegin(); f != folders.rend(); ++f) ::rmdir(f->c_str());
        if (::rmdir(root.c_str()) == 0) return;
        ::usleep(5000);
      }
    }
  } remove_groups{groups};
  PrivateBus bus;
  StandInManager manager(bus.address(), false, groups);
  ASSERT_TRUE(manager.owned());
  Sleeper sleeper;
  const auto folder = delegated_by_systemd(sleeper.pid(), bus.address());

  const auto call = manager.call();
  ASSERT_TRUE(call);
  const std::string unit = "tovek-exec-" + std::to_string(::getpid()) + ".scope";
  EXPECT_EQ(call->unit, unit);
  EXPECT_EQ(call->mode, "fail");
  EXPECT_EQ(call->properties, "[('Description', <'Tovek device commands'>), ('PIDs', <[uint32 " +
                                  std::to_string(sleeper.pid()) +
                                  "]>), ('Delegate', <true>), ('CollectMode', <'inactive-or-failed'>)]");
  if (groups.empty()) {
    std::printf("no control groups here: the scope itself is not checked\n");
    EXPECT_EQ(folder.error(), "the systemd user manager did not start the scope");
    return;
  }
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(*folder, groups + "/" + unit);
  std::ifstream procs(*folder + "/supervisor/cgroup.procs");
  pid_t in_group = 0;
  procs >> in_group;
  EXPECT_EQ(in_group, sleeper.pid());
  sleeper.end();
}

}  // namespace
}  // namespace tovek::device::ops::control_group
