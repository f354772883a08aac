#include "platform/win32/status_card_text.h"

#include <nlohmann/json.hpp>

namespace tovik::win32 {
namespace {

using nlohmann::json;

std::string text_or(const json& snapshot, const char* key, std::string fallback) {
  const auto found = snapshot.find(key);
  if (found == snapshot.end() || !found->is_string()) return fallback;
  return found->get<std::string>();
}

std::string phase_title(const std::string& key) {
  if (key.empty()) return key;
  std::string title = key;
  // Only an ASCII first letter changes: "snipping" becomes "Snipping".
  if (title[0] >= 'a' && title[0] <= 'z') title[0] = static_cast<char>(title[0] - 'a' + 'A');
  return title;
}

}  // namespace

std::optional<CardText> card_text_from_snapshot(std::string_view snapshot_json) {
  // With exceptions off, malformed JSON yields a discarded value, which is not an object and so
  // fails the next check.
  const json snapshot = json::parse(snapshot_json, nullptr, false);
  if (!snapshot.is_object() || !snapshot.contains("phase") || !snapshot["phase"].is_string() ||
      !snapshot.contains("message") || !snapshot["message"].is_string()) {
    return std::nullopt;
  }
  CardText text;
  text.phase_key = snapshot["phase"].get<std::string>();
  text.phase = phase_title(text.phase_key);
  text.message = snapshot["message"].get<std::string>();
  text.path = text_or(snapshot, "last_saved_path", "-");
  const std::string error = text_or(snapshot, "last_error", "");
  text.error_shown = !error.empty();
  // An empty string stays empty, while a null or absent error becomes "-"; neither is shown.
  text.error = snapshot.contains("last_error") && snapshot["last_error"].is_string() ? error : "-";
  return text;
}

}  // namespace tovik::win32
