#include "single_instance.h"

#include <fmt/format.h>
#include <gio/gunixsocketaddress.h>
#include <unistd.h>

namespace tovik::gtk {
namespace {

// A socket path is short (108 bytes): the key goes in as a hash, which is the same in
// every process of this build.
std::string socket_path(const std::string& key) {
  return fmt::format("{}/com.orvanstead.tovik-{}-{:016x}.sock", g_get_user_runtime_dir(), getuid(),
                     std::hash<std::string>{}(key));
}

// Connects and says "show"; false when nobody listens there.
bool ask_running(const std::string& path) {
  GSocketClient* client = g_socket_client_new();
  GSocketAddress* address = g_unix_socket_address_new(path.c_str());
  GSocketConnection* connection =
      g_socket_client_connect(client, G_SOCKET_CONNECTABLE(address), nullptr, nullptr);
  bool asked = false;
  if (connection) {
    GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
    asked = g_output_stream_write_all(out, "show\n", 5, nullptr, nullptr, nullptr);
    g_object_unref(connection);
  }
  g_object_unref(address);
  g_object_unref(client);
  return asked;
}

GSocketService* listen_at(const std::string& path) {
  GSocketService* service = g_socket_service_new();
  GSocketAddress* address = g_unix_socket_address_new(path.c_str());
  const gboolean added =
      g_socket_listener_add_address(G_SOCKET_LISTENER(service), address, G_SOCKET_TYPE_STREAM,
                                    G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, nullptr);
  g_object_unref(address);
  if (added) return service;
  g_object_unref(service);
  return nullptr;
}

}  // namespace

std::unique_ptr<SingleInstance> SingleInstance::claim(const std::string& key, bool& another_runs) {
  another_runs = false;
  const std::string path = socket_path(key);
  GSocketService* service = listen_at(path);
  if (!service) {
    if (ask_running(path)) {
      another_runs = true;
      return nullptr;
    }
    // A socket file that nobody answers was left by a tovik that was killed.
    ::unlink(path.c_str());
    service = listen_at(path);
  }
  // Without the socket the program still runs; only a second start cannot find it.
  if (!service) return nullptr;
  std::unique_ptr<SingleInstance> instance(new SingleInstance(service, path));
  g_signal_connect(service, "incoming", G_CALLBACK(&SingleInstance::on_incoming), instance.get());
  g_socket_service_start(service);
  return instance;
}

SingleInstance::SingleInstance(GSocketService* service, std::string path)
    : service_(service), path_(std::move(path)) {}

SingleInstance::~SingleInstance() {
  g_signal_handlers_disconnect_by_data(service_, this);
  g_socket_service_stop(service_);
  g_socket_listener_close(G_SOCKET_LISTENER(service_));
  g_object_unref(service_);
  ::unlink(path_.c_str());
}

// Any connection is a request: the socket is the user's own (the runtime folder is
// theirs alone), and all it can do is show the HUD.
gboolean SingleInstance::on_incoming(GSocketService*, GSocketConnection*, GObject*, gpointer self) {
  auto& instance = *static_cast<SingleInstance*>(self);
  if (instance.handler_) instance.handler_();
  return TRUE;
}

}  // namespace tovik::gtk
