#include "page/status_card_text.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace tovik {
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
  if (title[0] >= 'a' && title[0] <= 'z') title[0] = static_cast<char>(title[0] - 'a' + 'A');
  return title;
}

constexpr std::string_view kEllipsis = "\u2026";

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Where each character of a UTF-8 text ends: a line never splits one.
std::vector<std::size_t> char_ends(std::string_view text) {
  std::vector<std::size_t> ends;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (at + 1 == text.size() || (static_cast<unsigned char>(text[at + 1]) & 0xC0) != 0x80) {
      ends.push_back(at + 1);
    }
  }
  return ends;
}

std::size_t next_char(std::string_view text, std::size_t at) {
  for (const std::size_t end : char_ends(text)) {
    if (end > at) return end;
  }
  return text.size();
}

// The longest start of `text` (whole characters) that `fits`; the empty start fits,
// and every start shorter than one that fits does too.
template <typename Fits>
std::size_t longest_start(std::string_view text, Fits fits) {
  const std::vector<std::size_t> ends = char_ends(text);
  std::size_t low = 0, high = ends.size();  // starts of `low` characters fit
  while (low < high) {
    const std::size_t middle = low + (high - low + 1) / 2;
    if (fits(text.substr(0, ends[middle - 1]))) {
      low = middle;
    } else {
      high = middle - 1;
    }
  }
  return low == 0 ? 0 : ends[low - 1];
}

// The longest end of `text` (whole characters) that `fits`.
template <typename Fits>
std::size_t longest_end_from(std::string_view text, Fits fits) {
  std::vector<std::size_t> starts{0};
  for (const std::size_t end : char_ends(text)) starts.push_back(end);
  starts.pop_back();
  std::size_t from = text.size();
  for (auto start = starts.rbegin(); start != starts.rend(); ++start) {
    if (!fits(text.substr(*start))) break;
    from = *start;
  }
  return from;
}

std::string cut_with_ellipsis(std::string_view text, int width, const TextWidth& measure) {
  const std::size_t kept = longest_start(text, [&](std::string_view start) {
    return measure(std::string(start) + std::string(kEllipsis)) <= width;
  });
  std::string_view start = text.substr(0, kept);
  while (!start.empty() && start.back() == ' ') start.remove_suffix(1);
  return std::string(start) + std::string(kEllipsis);
}

struct Wrapped {
  std::vector<std::string> lines;
  bool complete = true;  ///< every character has a place
};

// Greedy breaking; stops at `max_lines` and says whether the text was used up.
Wrapped break_lines(std::string_view text, const TextBox& box, const TextWidth& measure) {
  Wrapped out;
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty()) {
    if (static_cast<int>(out.lines.size()) == box.lines) {
      out.complete = false;
      break;
    }
    const int width = out.lines.empty() ? box.first_width : box.width;
    if (measure(text) <= width) {
      out.lines.emplace_back(text);
      break;
    }
    std::size_t fit =
        longest_start(text, [&](std::string_view start) { return measure(start) <= width; });
    if (fit == 0) fit = next_char(text, 0);  // one character per line at the least
    std::size_t end = fit;
    // After a space when the word that follows it can have a line of its own;
    // otherwise the line is filled, best after a separator inside the long word.
    const std::size_t space = text.substr(0, fit + 1).rfind(' ');
    bool at_space = false;
    if (space != std::string_view::npos && space > 0) {
      std::string_view word = text.substr(space + 1);
      word = word.substr(0, word.find(' '));
      if (measure(word) <= box.width) end = space, at_space = true;
    }
    if (!at_space) {
      const std::string_view start = text.substr(0, fit);
      const auto separator = std::find_if(start.rbegin(), start.rend(), is_separator);
      if (separator != start.rend()) {
        const auto after = static_cast<std::size_t>(start.rend() - separator);
        // Not so early that most of the line stays empty.
        if (measure(text.substr(0, after)) * 2 >= width) end = after;
      }
    }
    std::string_view line = text.substr(0, end);
    while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
    out.lines.emplace_back(line);
    text.remove_prefix(end);
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  }
  return out;
}

// The longest space-free run with two separators or more: a path, in an error text.
std::optional<std::pair<std::size_t, std::size_t>> longest_path(std::string_view text) {
  std::optional<std::pair<std::size_t, std::size_t>> best;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = std::min(text.find(' ', at), text.size());
    const std::string_view word = text.substr(at, end - at);
    if (std::count_if(word.begin(), word.end(), is_separator) >= 2 &&
        (!best || word.size() > best->second)) {
      best = std::pair{at, word.size()};
    }
    at = end + 1;
  }
  return best;
}

// Where the file name starts, with the separator before it; 0 when there is none.
std::size_t name_start(std::string_view path) {
  const auto last = std::find_if(path.rbegin(), path.rend(), is_separator);
  return last == path.rend() ? 0 : static_cast<std::size_t>(path.rend() - last) - 1;
}

}  // namespace

std::string shorten_path(std::string_view path, int width, const TextWidth& measure) {
  if (measure(path) <= width) return std::string(path);
  const std::size_t name_at = name_start(path);
  const std::string_view tail = path.substr(name_at);
  const std::string_view head = path.substr(0, name_at);
  if (name_at > 0 && measure(std::string(kEllipsis) + std::string(tail)) <= width) {
    const std::size_t kept = longest_start(head, [&](std::string_view start) {
      return measure(std::string(start) + std::string(kEllipsis) + std::string(tail)) <= width;
    });
    return std::string(head.substr(0, kept)) + std::string(kEllipsis) + std::string(tail);
  }
  const std::size_t from = longest_end_from(path, [&](std::string_view end) {
    return measure(std::string(kEllipsis) + std::string(end)) <= width;
  });
  return std::string(kEllipsis) + std::string(path.substr(from));
}

std::vector<std::string> wrap_text(std::string_view text, const TextBox& box,
                                   const TextWidth& measure) {
  if (box.lines <= 0) return {};
  Wrapped wrapped = break_lines(text, box, measure);
  if (wrapped.complete) return wrapped.lines;
  // Shorter and shorter paths, down to the name alone, until the rest fits.
  std::string current(text);
  if (const auto path = longest_path(text)) {
    const std::string_view whole = text.substr(path->first, path->second);
    // The least it is given is room for "…" and the name.
    const int least =
        measure(std::string(kEllipsis) + std::string(whole.substr(name_start(whole))));
    for (const int room : {box.width, box.width * 3 / 4, box.width / 2, least}) {
      current = std::string(text.substr(0, path->first)) +
                shorten_path(whole, std::max(room, least), measure) +
                std::string(text.substr(path->first + path->second));
      wrapped = break_lines(current, box, measure);
      if (wrapped.complete) return wrapped.lines;
    }
  }
  // Still too long: the last line ends with "…". Its text is what it held and what
  // did not fit after it, cut to the room.
  std::vector<std::string> lines = std::move(wrapped.lines);
  TextBox before = box;
  before.lines = box.lines - 1;
  const Wrapped first = break_lines(current, before, measure);
  std::size_t used = 0;
  // Where the last line's text starts in `current`: after the earlier lines.
  for (const std::string& line : first.lines) {
    used = current.find(line, used) + line.size();
  }
  std::string_view rest = std::string_view(current).substr(used);
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  const int width = box.lines == 1 ? box.first_width : box.width;
  lines.resize(static_cast<std::size_t>(box.lines - 1));
  lines.push_back(cut_with_ellipsis(rest, width, measure));
  return lines;
}

std::optional<CardText> card_text_from_snapshot(std::string_view snapshot_json) {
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
  text.error = snapshot.contains("last_error") && snapshot["last_error"].is_string() ? error : "-";
  return text;
}

}  // namespace tovik
