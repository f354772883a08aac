// Reading the settings record from JSON. nlohmann's DOM parser keeps the last of
// two equal member names and reports no positions for semantic errors, so the
// record is read through its SAX interface, with an input iterator that tracks
// how far the lexer has read.
#include <array>
#include <bitset>
#include <cstddef>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "base/utf8.h"
#include "settings/settings.h"

namespace tovik {
namespace {

using Json = nlohmann::json;

// The lexer reads through this iterator one byte at a time; every step publishes
// the number of bytes consumed, which is where the last token ended.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  // `base` stays fixed while `at` moves. Copies share the one counter behind `consumed`, so the
  // count survives the parser passing the iterator around by value.
  CountingIterator(const char* base, const char* at, std::size_t* consumed)
      : base_(base), at_(at), consumed_(consumed) {}
  reference operator*() const { return *at_; }
  CountingIterator& operator++() {
    ++at_;
    *consumed_ = static_cast<std::size_t>(at_ - base_);
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    // Going through the prefix form publishes the count for a postfix step too.
    ++*this;
    return before;
  }
  bool operator==(const CountingIterator& other) const { return at_ == other.at_; }

 private:
  const char* base_;
  const char* at_;
  std::size_t* consumed_;
};

// The values index `kFieldNames` and the bits of `seen_`. `kUnknown` is one past the last bit, so
// it must be ruled out before `seen_` is asked: `std::bitset::test` throws for it.
enum Field : std::size_t {
  kHotkey,
  kWslDistro,
  kWslOutputDir,
  kInsertionMode,
  kStorageMode,
  kWindowsOutputDir,
  kFieldCount,
  kUnknown = kFieldCount,
};

// Must stay in the order of `Field`; an exact, case-sensitive match at index i becomes the
// enumerator i.
constexpr std::array<std::string_view, kFieldCount> kFieldNames = {
    "hotkey",         "wsl_distro",   "wsl_output_dir",
    "insertion_mode", "storage_mode", "windows_output_dir"};

Field field_named(std::string_view name) {
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    if (kFieldNames[i] == name) return static_cast<Field>(i);
  }
  return kUnknown;
}

std::string position_suffix(std::string_view text, std::size_t offset) {
  // An offset past the end counts as the end, which keeps the loop inside the text.
  offset = std::min(offset, text.size());
  std::size_t line = 1, line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') ++line, line_start = i + 1;
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(offset - line_start);
}

// The lexer quotes the whole token it was reading ("...; last read: '<token>'",
// perhaps followed by "; expected ..."), which for an unterminated string is the
// rest of the file.
std::string cut_last_read(std::string_view reason) {
  constexpr std::string_view kLastRead = "; last read: '";
  std::size_t start = reason.find(kLastRead);
  if (start == std::string_view::npos) return std::string(reason);
  start += kLastRead.size();
  // Searched from the back, because the quoted token can itself contain this sequence.
  std::size_t end = reason.rfind("'; expected ");
  if (end == std::string_view::npos || end < start) {
    // Without an "expected" part the closing quote is the last character. If that quote is the
    // opening one, `end` falls before `start` and the reason is returned unchanged.
    end = reason.ends_with('\'') ? reason.size() - 1 : std::string_view::npos;
  }
  if (end == std::string_view::npos || end < start) return std::string(reason);
  return std::string(reason.substr(0, start)) + quoted_value(reason.substr(start, end - start)) +
         std::string(reason.substr(end));
}

// nlohmann's what() reads "[json.exception.parse_error.101] parse error at line 1,
// column 2: <reason>"; the reason is kept and our own position appended, so every
// reading error ends the same way.
std::string codec_reason(const std::string& what) {
  std::string_view reason = what;
  if (reason.starts_with('[')) {
    if (auto end = reason.find("] "); end != std::string_view::npos) reason.remove_prefix(end + 2);
  }
  if (reason.starts_with("parse error")) {
    // The first ": " ends the parser's position, so later colons inside the reason survive.
    if (auto colon = reason.find(": "); colon != std::string_view::npos) {
      reason.remove_prefix(colon + 2);
    }
  }
  return cut_last_read(reason);
}

// The index found is cast straight to the enum, so `texts` must follow the enumerators' numeric
// order from 0: "type-only" at index 2 becomes the enumerator with value 2.
template <typename Enum, std::size_t N>
std::optional<Enum> enum_from_text(const std::array<std::string_view, N>& texts,
                                   std::string_view value) {
  for (std::size_t i = 0; i < N; ++i) {
    if (texts[i] == value) return static_cast<Enum>(i);
  }
  return std::nullopt;
}

template <std::size_t N>
std::string unknown_variant(std::string_view value, const std::array<std::string_view, N>& texts) {
  std::string message = "unknown variant `" + quoted_value(value) + "`, expected one of ";
  for (std::size_t i = 0; i < N; ++i) {
    message += (i ? ", `" : "`") + std::string(texts[i]) + "`";
  }
  return message;
}

// Both tables serve both directions: reading turns a text into its index, `to_json_text` turns the
// index back into the text. Reordering one changes what existing files mean.
constexpr std::array<std::string_view, 2> kStorageTexts = {"wsl", "windows"};
constexpr std::array<std::string_view, 3> kInsertionTexts = {"paste", "type", "type-only"};

// Each callback returns true to go on or false to stop the parse, with `error_` set first.
// `depth_` counts open containers: 0 is outside the record, 1 is among its members, and anything
// deeper belongs to an unknown member and is skipped. One instance serves one read, since nothing
// is reset.
class RecordReader final : public nlohmann::json_sax<Json> {
 public:
  RecordReader(std::string_view text, std::string_view default_windows_dir)
      : text_(text), default_windows_dir_(default_windows_dir) {}

  std::expected<AppSettings, std::string> read() {
    const char* base = text_.data();
    const bool ok = Json::sax_parse(CountingIterator(base, base, &consumed_),
                                    CountingIterator(base, base + text_.size(), &consumed_), this);
    // Text after the closing brace makes `ok` false although `finished_` is already true, so both
    // are checked.
    if (!ok || !finished_) {
      if (error_.empty()) error_ = fail("unexpected end of input");
      return std::unexpected(error_);
    }
    return record_;
  }

  // A known member set to null is a type error, not an absent member, even where a default exists.
  bool null() override { return scalar("null"); }
  bool boolean(bool value) override {
    return scalar(std::string("boolean `") + (value ? "true" : "false") + "`");
  }
  bool number_integer(number_integer_t value) override {
    return number("integer `" + std::to_string(value) + "`");
  }
  bool number_unsigned(number_unsigned_t value) override {
    return number("integer `" + std::to_string(value) + "`");
  }
  bool number_float(number_float_t, const string_t& raw) override {
    return number("floating point `" + quoted_value(raw) + "`");
  }
  bool binary(binary_t&) override { return scalar("binary data"); }

  bool string(string_t& value) override {
    // Deeper strings are skipped by the first half of the condition; at depth 0 `type_error`
    // records the message and yields false.
    if (depth_ != 1) return depth_ > 1 || type_error("string \"" + quoted_value(value) + "\"");
    return member_text(value);
  }

  bool start_object(std::size_t) override {
    // Only an unknown member may hold an object; at depth 0 this opens the record itself.
    if (depth_ == 1 && pending_ != kUnknown) return type_error("object");
    ++depth_;
    return true;
  }

  bool start_array(std::size_t) override {
    // A top-level array is refused here, or its elements would sit at depth 1 like members.
    if (depth_ <= 1 && (depth_ == 0 || pending_ != kUnknown)) return type_error("array");
    ++depth_;
    return true;
  }

  bool end_array() override {
    --depth_;
    return true;
  }

  bool end_object() override {
    // Only the record's own brace brings the depth to 0, as a top-level array never gets in.
    if (--depth_ == 0) return finish();
    return true;
  }

  bool key(string_t& name) override {
    // Names inside an unknown member leave `pending_` alone, so a nested "hotkey" is neither
    // stored nor counted as a duplicate.
    if (depth_ != 1) return true;
    pending_ = field_named(name);
    // Unknown names may repeat; only known ones are tracked.
    if (pending_ == kUnknown) return true;
    if (seen_.test(pending_)) return error("duplicate field `" + name + "`");
    seen_.set(pending_);
    return true;
  }

  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    error_ = codec_reason(ex.what()) + position_suffix(text_, position);
    return false;
  }

 private:
  std::string fail(const std::string& message) const {
    return message + position_suffix(text_, consumed_);
  }

  bool error(const std::string& message) {
    error_ = fail(message);
    return false;
  }

  bool type_error(const std::string& found) {
    return error("invalid type: " + found + ", expected " +
                 (depth_ == 0 ? "a settings object" : "a string"));
  }

  bool scalar(const std::string& found) {
    if (depth_ > 1 || (depth_ == 1 && pending_ == kUnknown)) return true;
    return type_error(found);
  }

  // The lexer has read one byte past a number (unless the input ended there).
  bool number(const std::string& found) {
    // In `{"hotkey": 5}` the lexer must read the brace to know the number ended, so `consumed_` is
    // 13 and drops to 12. A number that ends the input has a digit last and needs no step back.
    // The iterator's next step overwrites the counter from its own position.
    if (consumed_ > 0 && consumed_ <= text_.size() &&
        std::string_view("0123456789+-.eE").find(text_[consumed_ - 1]) == std::string_view::npos) {
      --consumed_;
    }
    return scalar(found);
  }

  bool member_text(std::string& value) {
    switch (pending_) {
      case kHotkey:
        record_.hotkey = std::move(value);
        return true;
      case kWslDistro:
        record_.wsl_distro = std::move(value);
        return true;
      case kWslOutputDir:
        record_.wsl_output_dir = std::move(value);
        return true;
      case kWindowsOutputDir:
        record_.windows_output_dir = std::move(value);
        return true;
      case kInsertionMode: {
        auto mode = enum_from_text<InsertionMode>(kInsertionTexts, value);
        if (!mode) return error(unknown_variant(value, kInsertionTexts));
        record_.insertion_mode = *mode;
        return true;
      }
      case kStorageMode: {
        auto mode = enum_from_text<StorageMode>(kStorageTexts, value);
        if (!mode) return error(unknown_variant(value, kStorageTexts));
        record_.storage_mode = *mode;
        return true;
      }
      // The text of an unknown member is dropped.
      default:
        return true;
    }
  }

  bool finish() {
    // Only the first missing field in this order is reported, positioned just after the closing
    // brace.
    for (Field required : {kHotkey, kWslDistro, kWslOutputDir, kInsertionMode}) {
      if (!seen_.test(required)) {
        return error("missing field `" + std::string(kFieldNames[required]) + "`");
      }
    }
    // Defaults apply only to absent members; a present but wrong value has already stopped the
    // parse.
    if (!seen_.test(kStorageMode)) record_.storage_mode = StorageMode::Wsl;
    if (!seen_.test(kWindowsOutputDir)) record_.windows_output_dir = default_windows_dir_;
    finished_ = true;
    return true;
  }

  // Both views borrow the caller's text, which must outlive the read.
  std::string_view text_;
  std::string_view default_windows_dir_;
  // Written by the iterators through a pointer, so the reader must stay in place while parsing.
  std::size_t consumed_ = 0;
  int depth_ = 0;
  // The last name read at depth 1, which decides where the next value goes.
  Field pending_ = kUnknown;
  std::bitset<kFieldCount> seen_;
  AppSettings record_;
  bool finished_ = false;
  std::string error_;
};

}  // namespace

std::string_view to_json_text(StorageMode mode) {
  // `at` throws `std::out_of_range` for a value with no text.
  return kStorageTexts.at(static_cast<std::size_t>(mode));
}

std::string_view to_json_text(InsertionMode mode) {
  return kInsertionTexts.at(static_cast<std::size_t>(mode));
}

std::expected<AppSettings, std::string> settings_from_json(std::string_view json,
                                                           std::string_view default_windows_dir) {
  return RecordReader(json, default_windows_dir).read();
}

std::expected<AppSettings, std::string> settings_from_json(std::string_view json,
                                                           const Environment& env) {
  // Only a record without the member needs the default, but computing it is cheap
  // and keeps the reader free of the environment.
  return settings_from_json(json, default_windows_output_dir(env));
}

}  // namespace tovik
