// The page's content policy, directives in a fixed order, and the origins it names:
// the page's own and the sources its files and its messages come from in each shell.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "page/page_files.h"

namespace tovik {

/// The page's origin, which a shell serves under kPageScheme, and the asset: and ipc:
/// origins that the page's policy has always allowed besides; no shell registers
/// those two, but the policy text is the page's contract and keeps them.
inline constexpr std::string_view kPageScheme = "tovik";
inline constexpr std::string_view kPageOrigin = "tovik://localhost";
inline constexpr std::string_view kAssetOriginPlain = "asset://localhost";
inline constexpr std::string_view kAssetOriginSecure = "https://asset.localhost";
inline constexpr std::string_view kIpcOriginPlain = "ipc://localhost";

/// Where a shell serves its page, and the sources its files and its IPC come from:
/// what the content policy's img-src and connect-src name besides 'self'.
struct ShellOrigins {
  std::string_view page;
  std::vector<std::string_view> image_sources;    ///< after 'self' data: blob:
  std::vector<std::string_view> connect_sources;  ///< after 'self'
};
/// WebKitGTK's: the page on tovik://localhost, with the asset: and ipc: sources above.
const ShellOrigins& custom_scheme_origins();

/// The configured policy text, directives in their fixed order.
std::string content_security_policy(const ShellOrigins& origins = custom_scheme_origins());
/// The policy sent with an HTML response: script-src extended by the file's hash
/// source and by `'nonce-<nonce>'` for scripts the shell injects.
std::string html_content_security_policy(const WebAsset& asset, std::string_view nonce,
                                         const ShellOrigins& origins = custom_scheme_origins());

}  // namespace tovik
