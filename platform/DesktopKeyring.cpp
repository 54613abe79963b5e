#include "platform/DesktopKeyring.h"

#include <libsecret/secret.h>

#include <cstdlib>
#include <cstring>

namespace hw {
namespace {

constexpr char kServiceName[] = "org.freedesktop.secrets";
// After the limit the operation is cancelled; a cancelled operation that does not come
// back within this is left behind.
constexpr gint64 kCancelGraceUs = 500 * 1000;

const SecretSchema* Schema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "org.hostwarden.Secret";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"name", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

// The result slot of one asynchronous call. Allocated per call, so that a call left
// behind after its cancellation can never write into memory that was given back.
struct Pending {
  GAsyncResult* result = nullptr;
};

void OnReady(GObject*, GAsyncResult* result, gpointer data) {
  static_cast<Pending*>(data)->result = static_cast<GAsyncResult*>(g_object_ref(result));
}

gboolean OnLate(gpointer data) {
  *static_cast<bool*>(data) = true;
  return G_SOURCE_REMOVE;
}

// One keyring operation: a main context of its own, made the thread's default for its
// lifetime (so that nothing of the caller's event loop runs meanwhile), a deadline, and
// the connection and objects it opened.
class Operation {
 public:
  explicit Operation(int limitMs)
      : context_(g_main_context_new()),
        cancel_(g_cancellable_new()),
        limitMs_(limitMs),
        deadline_(g_get_monotonic_time() + static_cast<gint64>(limitMs) * 1000) {
    g_main_context_push_thread_default(context_);
  }
  ~Operation() {
    if (collection_ != nullptr) g_object_unref(collection_);
    if (service_ != nullptr) g_object_unref(service_);
    if (connection_ != nullptr) g_object_unref(connection_);
    g_object_unref(cancel_);
    // The objects leave the end of their subscriptions (and with it their last
    // references) to this context: it runs them before it goes.
    for (int i = 0; i < 1000 && g_main_context_iteration(context_, FALSE); ++i) {
    }
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;

  // Connects to the session bus, checks that the keyring runs and opens it.
  DesktopKeyring::Result Open(std::string* error) {
    GAsyncResult* r = Await([&](Pending* p) { g_bus_get(G_BUS_TYPE_SESSION, cancel_, OnReady, p); });
    if (r == nullptr) return Late(error);
    GError* e = nullptr;
    connection_ = g_bus_get_finish(r, &e);
    g_object_unref(r);
    if (connection_ == nullptr)
      return Failed(DesktopKeyring::kNotOffered, "the session bus cannot be reached", e, error);
    // GLib's session connection ends the process when the bus goes away; the program
    // outlives its session's bus (a headless runner started from a login).
    g_dbus_connection_set_exit_on_close(connection_, FALSE);

    // Asking the bus first keeps a call to the keyring from starting one by activation.
    r = Await([&](Pending* p) {
      g_dbus_connection_call(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                             "NameHasOwner", g_variant_new("(s)", kServiceName), G_VARIANT_TYPE("(b)"),
                             G_DBUS_CALL_FLAGS_NONE, RemainingMs(), cancel_, OnReady, p);
    });
    if (r == nullptr) return Late(error);
    GVariant* reply = g_dbus_connection_call_finish(connection_, r, &e);
    g_object_unref(r);
    if (reply == nullptr) return Failed(DesktopKeyring::kNotOffered, "the session bus does not answer", e, error);
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    if (!owned) return Failed(DesktopKeyring::kNotOffered, "no keyring runs in this session", nullptr, error);

    // The service object names the bus, path and interface itself (setting them here
    // too would leave the first copies unfreed).
    r = Await([&](Pending* p) {
      g_async_initable_new_async(SECRET_TYPE_SERVICE, G_PRIORITY_DEFAULT, cancel_, OnReady, p, "flags",
                                 SECRET_SERVICE_OPEN_SESSION, nullptr);
    });
    if (r == nullptr) return Late(error);
    GObject* source = g_async_result_get_source_object(r);
    GObject* made = g_async_initable_new_finish(G_ASYNC_INITABLE(source), r, &e);
    g_object_unref(source);
    g_object_unref(r);
    if (made == nullptr) return Failed(DesktopKeyring::kFailed, "the keyring cannot be opened", e, error);
    service_ = SECRET_SERVICE(made);
    return DesktopKeyring::kOk;
  }

  // The default collection, which must exist and be unlocked: making or unlocking one
  // would open a prompt.
  DesktopKeyring::Result OpenDefaultCollection(std::string* error) {
    GAsyncResult* r = Await([&](Pending* p) {
      secret_collection_for_alias(service_, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, cancel_, OnReady, p);
    });
    if (r == nullptr) return Late(error);
    GError* e = nullptr;
    collection_ = secret_collection_for_alias_finish(r, &e);
    g_object_unref(r);
    if (e != nullptr) return Failed(DesktopKeyring::kFailed, "the default keyring cannot be read", e, error);
    if (collection_ == nullptr) {
      return Failed(DesktopKeyring::kNotOffered, "the keyring has no default collection", nullptr, error);
    }
    if (secret_collection_get_locked(collection_)) {
      return Failed(DesktopKeyring::kLocked, "the default keyring is locked", nullptr, error);
    }
    return DesktopKeyring::kOk;
  }

  // Waits for the call that `start` began with OnReady and the Pending it is given.
  // Null when it did not come back within the limit; it is cancelled then.
  template <class Start>
  GAsyncResult* Await(Start start) {
    if (abandoned_) return nullptr;
    auto* pending = new Pending;
    start(pending);
    if (!RunUntil(*pending, deadline_)) {
      late_ = true;
      g_cancellable_cancel(cancel_);
      if (!RunUntil(*pending, g_get_monotonic_time() + kCancelGraceUs)) {
        // Its callback can only run in this context, which nobody runs any more: the
        // slot is left to it.
        abandoned_ = true;
        return nullptr;
      }
    }
    GAsyncResult* result = pending->result;
    delete pending;
    // A call that came back cancelled after the limit is reported as late.
    if (late_) {
      g_object_unref(result);
      return nullptr;
    }
    return result;
  }

  DesktopKeyring::Result Late(std::string* error) const {
    if (error != nullptr) *error = "the desktop's keyring did not answer within " + std::to_string(limitMs_) + " ms";
    return DesktopKeyring::kFailed;
  }

  static DesktopKeyring::Result Failed(DesktopKeyring::Result code, const char* what, GError* e, std::string* error) {
    if (error != nullptr) {
      *error = std::string("the desktop's keyring: ") + what;
      if (e != nullptr) *error += std::string(": ") + e->message;
    }
    if (e != nullptr) g_error_free(e);
    return code;
  }

  SecretService* service() const { return service_; }
  GCancellable* cancel() const { return cancel_; }

 private:
  bool RunUntil(Pending& pending, gint64 deadline) {
    bool late = false;
    gint64 left = deadline - g_get_monotonic_time();
    GSource* timer = g_timeout_source_new(left > 0 ? static_cast<guint>(left / 1000) : 0);
    g_source_set_callback(timer, OnLate, &late, nullptr);
    g_source_attach(timer, context_);
    while (pending.result == nullptr && !late) g_main_context_iteration(context_, TRUE);
    g_source_destroy(timer);
    g_source_unref(timer);
    return pending.result != nullptr;
  }

  int RemainingMs() const {
    gint64 left = (deadline_ - g_get_monotonic_time()) / 1000;
    return left > 0 ? static_cast<int>(left) : 1;
  }

  GMainContext* context_;
  GCancellable* cancel_;
  int limitMs_;
  gint64 deadline_;
  bool late_ = false;
  bool abandoned_ = false;
  GDBusConnection* connection_ = nullptr;
  SecretService* service_ = nullptr;
  SecretCollection* collection_ = nullptr;
};

// The attributes that name one secret; they point into `name`.
GHashTable* Attributes(const std::string& name) {
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("name"), const_cast<char*>(name.c_str()));
  return attributes;
}

}  // namespace

bool DesktopKeyring::SessionHasBus() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // An "autolaunch:" address would start a bus of its own.
  return address != nullptr && address[0] != '\0' && std::strncmp(address, "autolaunch:", 11) != 0;
}

DesktopKeyring::Result DesktopKeyring::Store(const std::string& name, const std::string& label, std::string_view secret,
                                             std::string* error) const {
  if (!SessionHasBus()) return Operation::Failed(kNotOffered, "the session has no bus", nullptr, error);
  Operation op(limitMs_);
  Result opened = op.Open(error);
  if (opened != kOk) return opened;
  Result collection = op.OpenDefaultCollection(error);
  if (collection != kOk) return collection;
  GHashTable* attributes = Attributes(name);
  SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
  GAsyncResult* r = op.Await([&](Pending* p) {
    secret_service_store(op.service(), Schema(), attributes, SECRET_COLLECTION_DEFAULT, label.c_str(), value,
                         op.cancel(), OnReady, p);
  });
  secret_value_unref(value);
  g_hash_table_unref(attributes);
  if (r == nullptr) return op.Late(error);
  GError* e = nullptr;
  gboolean stored = secret_service_store_finish(op.service(), r, &e);
  g_object_unref(r);
  if (!stored) return Operation::Failed(kFailed, "the secret cannot be stored", e, error);
  return kOk;
}

DesktopKeyring::Result DesktopKeyring::Lookup(const std::string& name, std::string* secret, std::string* error) const {
  secret->clear();
  if (!SessionHasBus()) return Operation::Failed(kNotOffered, "the session has no bus", nullptr, error);
  Operation op(limitMs_);
  Result opened = op.Open(error);
  if (opened != kOk) return opened;
  GHashTable* attributes = Attributes(name);
  // Locked items are listed too, so that a locked keyring is told from a missing
  // secret; they are never unlocked here (that would prompt).
  GAsyncResult* r = op.Await([&](Pending* p) {
    secret_service_search(op.service(), Schema(), attributes,
                          static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), op.cancel(),
                          OnReady, p);
  });
  g_hash_table_unref(attributes);
  if (r == nullptr) return op.Late(error);
  GError* e = nullptr;
  GList* items = secret_service_search_finish(op.service(), r, &e);
  g_object_unref(r);
  if (e != nullptr) return Operation::Failed(kFailed, "the secret cannot be looked up", e, error);
  Result result = items == nullptr ? kNotFound : kLocked;
  for (GList* i = items; i != nullptr && result != kOk; i = i->next) {
    auto* item = static_cast<SecretItem*>(i->data);
    if (secret_item_get_locked(item)) continue;
    SecretValue* value = secret_item_get_secret(item);
    if (value == nullptr) continue;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    secret->assign(bytes, length);
    secret_value_unref(value);
    result = kOk;
  }
  g_list_free_full(items, g_object_unref);
  if (result == kNotFound) return Operation::Failed(kNotFound, "nothing is stored under that name", nullptr, error);
  if (result == kLocked) return Operation::Failed(kLocked, "the secret is in a locked keyring", nullptr, error);
  return kOk;
}

}  // namespace hw
