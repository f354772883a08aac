#include "engine.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>
#include <thread>

#include "runtime.h"

namespace standin {
namespace {

struct Link {
  SOCKET socket = INVALID_SOCKET;
  std::mutex sending;
  std::function<void(const Json&)> on_message;
};

Link& link() {
  static Link* one = new Link;  // lives as long as the process, as its reader thread
  return *one;
}

std::string engine_address() {
  char value[128] = "";
  const DWORD size = ::GetEnvironmentVariableA("TOVIK_STANDIN_ENGINE", value, sizeof value);
  // GetEnvironmentVariableA returns the length when the value fits and the needed size when it
  // does not. A value over 127 characters therefore counts as unset.
  return size > 0 && size < sizeof value ? std::string(value, size) : std::string();
}

void deliver(Json message) {
  post([message = std::move(message)] {
    if (link().on_message) link().on_message(message);
  });
}

void read_lines(SOCKET socket) {
  std::string buffered;
  char chunk[65536];
  for (;;) {
    const int got = ::recv(socket, chunk, sizeof chunk, 0);
    if (got <= 0) break;
    buffered.append(chunk, static_cast<std::size_t>(got));
    // One chunk may hold several lines or end in the middle of one. Complete lines are delivered
    // here, and the unfinished tail stays buffered for the next recv.
    std::size_t start = 0, end;
    while ((end = buffered.find('\n', start)) != std::string::npos) {
      // Parsing without exceptions: a line that is not JSON is dropped and the reader goes on.
      auto message =
          Json::parse(buffered.begin() + static_cast<std::ptrdiff_t>(start),
                      buffered.begin() + static_cast<std::ptrdiff_t>(end), nullptr, false);
      if (!message.is_discarded()) deliver(std::move(message));
      start = end + 1;
    }
    buffered.erase(0, start);
  }
  deliver(Json{{"ev", "closed"}});
}

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

bool engine_mode() { return !engine_address().empty(); }

bool engine_connect(std::function<void(const Json&)> on_message) {
  Link& l = link();
  // Replaced even when the socket is already open, so a second call only changes the handler.
  l.on_message = std::move(on_message);
  if (l.socket != INVALID_SOCKET) return true;
  const std::string address = engine_address();
  const std::size_t colon = address.rfind(':');
  if (colon == std::string::npos) return false;
  WSADATA data;
  if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return false;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string host = address.substr(0, colon), port = address.substr(colon + 1);
  // Loopback only: the relay is a test's own process on this machine.
  if (host != "127.0.0.1" || ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0)
    return false;
  const SOCKET s = ::socket(found->ai_family, found->ai_socktype, found->ai_protocol);
  const bool connected =
      s != INVALID_SOCKET && ::connect(s, found->ai_addr, static_cast<int>(found->ai_addrlen)) == 0;
  ::freeaddrinfo(found);
  if (!connected) {
    if (s != INVALID_SOCKET) ::closesocket(s);
    return false;
  }
  // The messages are small and often wait for an answer, so they should not be held back to be
  // joined with later ones.
  const BOOL no_delay = TRUE;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&no_delay),
               sizeof no_delay);
  l.socket = s;
  std::thread(read_lines, s).detach();
  return true;
}

void engine_send(const Json& message) {
  Link& l = link();
  if (l.socket == INVALID_SOCKET) return;
  // Invalid UTF-8 is replaced, as dump would otherwise throw. Line breaks inside strings are
  // escaped, so the added one is the only one in the line.
  const std::string line =
      message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  // Held for the whole loop: send may take only part of a line, and another thread's line must not
  // land in between.
  std::lock_guard lock(l.sending);
  std::size_t sent = 0;
  while (sent < line.size()) {
    const int n = ::send(l.socket, line.data() + sent, static_cast<int>(line.size() - sent), 0);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

std::string base64_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const unsigned a = static_cast<unsigned char>(bytes[i]);
    const unsigned b = i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) : 0;
    const unsigned c = i + 2 < bytes.size() ? static_cast<unsigned char>(bytes[i + 2]) : 0;
    // Three bytes make four indexes of six bits. The single byte 0x4D gives 0x4D0000, so the
    // indexes 19 and 16, and with padding "TQ==".
    const unsigned v = (a << 16) | (b << 8) | c;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[v & 63] : '=';
  }
  return out;
}

std::string base64_decode(std::string_view text) {
  int value[256];
  for (int& v : value) v = -1;
  for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(kAlphabet[i])] = i;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  unsigned bits = 0;
  int count = 0;
  for (const char ch : text) {
    const int v = value[static_cast<unsigned char>(ch)];
    // Skips padding, line breaks and anything else outside the alphabet.
    if (v < 0) continue;
    bits = (bits << 6) | static_cast<unsigned>(v);
    count += 6;
    // For "TQ==" the count reaches 12 after two characters. The upper eight bits give 0x4D, and
    // the four left over are never written.
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return out;
}

}  // namespace standin
