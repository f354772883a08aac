// A failure that a platform layer hands to the core where the core must act on what
// went wrong: the kind is what the core decides on, the text is what the user reads
// (shown and logged unchanged). The core never looks inside the text.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace tovik {

enum class ErrorKind {
  Other,           ///< nothing the core tells apart: the text says what
  AlreadyExists,   ///< something is at the path already (a file, a folder, a link)
  NoPicture,       ///< the clipboard holds no picture (it is empty, or holds text)
  NotConvertible,  ///< a picture is offered, but its data did not come or did not decode
  Busy,            ///< another program holds the clipboard now; a later try may work
  Malformed,       ///< a message that is no message at all (not JSON, or not of its form)
};

struct Error {
  ErrorKind kind = ErrorKind::Other;
  std::string text;
  bool operator==(const Error&) const = default;
};

/// `return fail(ErrorKind::Busy, text);` in a function that returns
/// std::expected<T, Error>.
inline std::unexpected<Error> fail(ErrorKind kind, std::string text) {
  return std::unexpected(Error{kind, std::move(text)});
}

}  // namespace tovik
