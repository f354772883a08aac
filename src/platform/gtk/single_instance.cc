#include "single_instance.h"

#include <fmt/format.h>
#include <gio/gunixsocketaddress.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <thread>

#include "gobject_ptr.h"

namespace tovik::gtk {
namespace {

// A holder that has bound the name but not yet listens refuses connections for that
// moment; asked again this often before it counts as one that does not answer.
constexpr int kAskAttempts = 40;
constexpr auto kAskPause = std::chrono::milliseconds(50);
// A holder that listens but does not take the connection (its backlog full) is not
// waited for longer than this.
constexpr guint kConnectSeconds = 2;

// FNV-1a, fixed by its definition: every build and every process names a key alike.
std::uint64_t key_hash(const std::string& key) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : key) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

GObjectPtr<GSocketAddress> address_for(const std::string& name) {
  return GObjectPtr<GSocketAddress>(g_unix_socket_address_new_with_type(
      name.c_str(), static_cast<gint>(name.size()), G_UNIX_SOCKET_ADDRESS_ABSTRACT));
}

GObjectPtr<GSocket> new_socket(GErrorPtr& error) {
  GError* raw = nullptr;
  GObjectPtr<GSocket> socket(
      g_socket_new(G_SOCKET_FAMILY_UNIX, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_DEFAULT, &raw));
  error.reset(raw);
  return socket;
}

// Abstract names have no permissions: whoever holds or calls one is told by the
// credentials the kernel records for the other end.
bool peer_is_this_user(GSocket* socket) {
  GError* error = nullptr;
  GObjectPtr<GCredentials> credentials(g_socket_get_credentials(socket, &error));
  const GErrorPtr owned(error);
  if (!credentials) return false;
  const uid_t user = g_credentials_get_unix_user(credentials.get(), nullptr);
  return user != static_cast<uid_t>(-1) && user == ::getuid();
}

struct Listening {
  GObjectPtr<GSocketService> service;
  bool in_use = false;
  std::string error;
};

Listening listen_at(const std::string& name) {
  GErrorPtr error;
  const GObjectPtr<GSocket> socket = new_socket(error);
  if (!socket) return {.error = error ? error->message : "no socket"};
  const auto address = address_for(name);
  GError* raw = nullptr;
  if (!g_socket_bind(socket.get(), address.get(), FALSE, &raw) ||
      !g_socket_listen(socket.get(), &raw)) {
    error.reset(raw);
    return {.in_use = g_error_matches(raw, G_IO_ERROR, G_IO_ERROR_ADDRESS_IN_USE) != FALSE,
            .error = raw ? raw->message : "bind failed"};
  }
  GObjectPtr<GSocketService> service(g_socket_service_new());
  if (!g_socket_listener_add_socket(G_SOCKET_LISTENER(service.get()), socket.get(), nullptr,
                                    &raw)) {
    error.reset(raw);
    return {.error = raw ? raw->message : "cannot listen"};
  }
  return {.service = std::move(service)};
}

enum class Asked {
  Shown,       // the holder is this user's tovik, and was asked to show its HUD
  Foreign,     // another user's process holds the name
  Refused,     // nobody listens under the name (yet)
  Unanswered,  // a holder that does not take the connection
};

Asked ask_running(const std::string& name) {
  GErrorPtr error;
  const GObjectPtr<GSocket> socket = new_socket(error);
  if (!socket) return Asked::Unanswered;
  g_socket_set_timeout(socket.get(), kConnectSeconds);
  const auto address = address_for(name);
  GError* raw = nullptr;
  if (!g_socket_connect(socket.get(), address.get(), nullptr, &raw)) {
    error.reset(raw);
    return g_error_matches(raw, G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED) ? Asked::Refused
                                                                           : Asked::Unanswered;
  }
  // The connection is the request: the holder may take it and close it at once.
  return peer_is_this_user(socket.get()) ? Asked::Shown : Asked::Foreign;
}

}  // namespace

std::string SingleInstance::name_for(const std::string& key) {
  return fmt::format("com.orvanstead.tovik/{}/{:016x}", ::getuid(), key_hash(key));
}

InstanceClaim SingleInstance::claim(const std::string& key) {
  using Outcome = InstanceClaim::Outcome;
  const std::string name = name_for(key);
  for (int attempt = 0; attempt < kAskAttempts; ++attempt) {
    Listening listening = listen_at(name);
    if (listening.service) {
      std::unique_ptr<SingleInstance> instance(new SingleInstance(listening.service.release()));
      g_signal_connect(instance->service_, "incoming", G_CALLBACK(&SingleInstance::on_incoming),
                       instance.get());
      g_socket_service_start(instance->service_);
      return {.outcome = Outcome::First, .instance = std::move(instance)};
    }
    if (!listening.in_use) {
      return {.outcome = Outcome::Unavailable, .why = "no local socket: " + listening.error};
    }
    switch (ask_running(name)) {
      case Asked::Shown:
        return {.outcome = Outcome::AnotherRuns, .shown = true};
      case Asked::Foreign:
        return {.outcome = Outcome::Unavailable,
                .why = "another user's process holds the name @" + name};
      case Asked::Unanswered:
        return {.outcome = Outcome::AnotherRuns, .shown = false};
      case Asked::Refused:
        // Bound but not listening yet, or just let go: the next round tells which.
        std::this_thread::sleep_for(kAskPause);
        break;
    }
  }
  return {.outcome = Outcome::AnotherRuns, .shown = false};
}

SingleInstance::SingleInstance(GSocketService* service) : service_(service) {}

SingleInstance::~SingleInstance() {
  g_signal_handlers_disconnect_by_data(service_, this);
  g_socket_service_stop(service_);
  g_socket_listener_close(G_SOCKET_LISTENER(service_));
  g_object_unref(service_);
}

// A request is any connection of this user's own (all it can do is show the HUD);
// another user's is dropped.
gboolean SingleInstance::on_incoming(GSocketService*, GSocketConnection* connection, GObject*,
                                     gpointer self) {
  auto& instance = *static_cast<SingleInstance*>(self);
  if (!peer_is_this_user(g_socket_connection_get_socket(connection))) return TRUE;
  if (instance.handler_) instance.handler_();
  return TRUE;
}

}  // namespace tovik::gtk
