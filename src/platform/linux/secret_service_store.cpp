#include "platform/linux/secret_service_store.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include <libsecret/secret.h>

namespace tovek::platform::linux_os {
namespace {

// Entries are found by their two attributes; the schema name keeps other programs' entries with the
// same attribute names out of the search.
const SecretSchema* device_key_schema() {
  static const SecretSchema schema = {"com.tovek.desktop.DeviceKey",
                                      SECRET_SCHEMA_NONE,
                                      {
                                          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      },
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

struct Attributes {
  std::string service;
  std::string account;
  GHashTable* table() const {
    GHashTable* t = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(t, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
    g_hash_table_insert(t, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
    return t;
  }
};

std::string take_error_text(GError* error, std::string_view fallback) {
  if (error == nullptr) return std::string(fallback);
  std::string text = error->message != nullptr ? error->message : std::string(fallback);
  g_error_free(error);
  return text;
}

// One call on its own thread, so that the caller waits at most `bound` even when libsecret does not
// return. On timeout the call is cancelled and left to finish by itself; it owns copies of all it uses.
template <typename Result>
std::expected<Result, SecretStoreError> run_bounded(
    std::chrono::milliseconds bound, std::function<std::expected<Result, SecretStoreError>(GCancellable*)> call) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<std::expected<Result, SecretStoreError>> result;
    GCancellable* cancellable = g_cancellable_new();
    ~Shared() { g_object_unref(cancellable); }
  };
  auto shared = std::make_shared<Shared>();
  std::thread([shared, call = std::move(call)] {
    auto result = call(shared->cancellable);
    std::lock_guard lock(shared->mutex);
    shared->result.emplace(std::move(result));
    shared->done.notify_all();
  }).detach();

  std::unique_lock lock(shared->mutex);
  if (!shared->done.wait_for(lock, bound, [&] { return shared->result.has_value(); })) {
    g_cancellable_cancel(shared->cancellable);
    return std::unexpected(
        SecretStoreError{SecretStoreFailure::unavailable, "the secret service did not answer in time"});
  }
  return std::move(*shared->result);
}

std::expected<void, SecretStoreError> to_void(std::expected<std::monostate, SecretStoreError> result) {
  if (!result) return std::unexpected(std::move(result.error()));
  return {};
}

class SecretServiceStore final : public SecretStore {
 public:
  explicit SecretServiceStore(std::chrono::milliseconds bound) : bound_(bound) {}

  std::expected<void, SecretStoreError> store(std::string_view service, std::string_view account,
                                              core::ByteView secret) override {
    Attributes attrs{std::string(service), std::string(account)};
    // libsecret takes the secret as a NUL-terminated text; the copy is wiped when the call ends.
    auto text = std::make_shared<core::SecretBytes>(secret.size() + 1);
    std::copy(secret.begin(), secret.end(), text->data());
    return to_void(run_bounded<std::monostate>(
        bound_, [attrs, text](GCancellable* cancel) -> std::expected<std::monostate, SecretStoreError> {
          GHashTable* table = attrs.table();
          GError* error = nullptr;
          const std::string label = "Tovek device key (" + attrs.account + ")";
          const gboolean ok =
              secret_password_storev_sync(device_key_schema(), table, SECRET_COLLECTION_DEFAULT, label.c_str(),
                                          reinterpret_cast<const char*>(text->data()), cancel, &error);
          g_hash_table_unref(table);
          if (!ok) {
            return std::unexpected(SecretStoreError{SecretStoreFailure::unavailable,
                                                    take_error_text(error, "the secret service refused the entry")});
          }
          if (error != nullptr) g_error_free(error);
          return std::monostate{};
        }));
  }

  std::expected<core::SecretBytes, SecretStoreError> read(std::string_view service, std::string_view account) override {
    Attributes attrs{std::string(service), std::string(account)};
    return run_bounded<core::SecretBytes>(
        bound_, [attrs](GCancellable* cancel) -> std::expected<core::SecretBytes, SecretStoreError> {
          GHashTable* table = attrs.table();
          GError* error = nullptr;
          gchar* found = secret_password_lookupv_sync(device_key_schema(), table, cancel, &error);
          g_hash_table_unref(table);
          if (error != nullptr) {
            if (found != nullptr) secret_password_free(found);
            return std::unexpected(SecretStoreError{SecretStoreFailure::unavailable, take_error_text(error, "")});
          }
          if (found == nullptr)
            return std::unexpected(SecretStoreError{SecretStoreFailure::not_found, "no such entry"});
          core::SecretBytes out(core::as_bytes(std::string_view(found)));
          secret_password_free(found);  // wipes before freeing
          return out;
        });
  }

  std::expected<void, SecretStoreError> remove(std::string_view service, std::string_view account) override {
    Attributes attrs{std::string(service), std::string(account)};
    return to_void(run_bounded<std::monostate>(
        bound_, [attrs](GCancellable* cancel) -> std::expected<std::monostate, SecretStoreError> {
          GHashTable* table = attrs.table();
          GError* error = nullptr;
          const gboolean removed = secret_password_clearv_sync(device_key_schema(), table, cancel, &error);
          g_hash_table_unref(table);
          if (error != nullptr) {
            return std::unexpected(SecretStoreError{SecretStoreFailure::unavailable, take_error_text(error, "")});
          }
          if (!removed) return std::unexpected(SecretStoreError{SecretStoreFailure::not_found, "no such entry"});
          return std::monostate{};
        }));
  }

 private:
  std::chrono::milliseconds bound_;
};

}  // namespace

std::shared_ptr<SecretStore> make_secret_service_store(std::chrono::milliseconds bound) {
  return std::make_shared<SecretServiceStore>(bound);
}

}  // namespace tovek::platform::linux_os

namespace tovek::platform {

std::shared_ptr<SecretStore> make_os_secret_store() { return linux_os::make_secret_service_store(); }

}  // namespace tovek::platform
