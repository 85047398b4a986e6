#pragma once
// Scripts injected at document start into our own pages only.

#include <string>
#include <string_view>

namespace keyloft::shell {

// URL prefix of our own pages and the call endpoint under it.
inline constexpr std::string_view kScheme = "keyloft";
inline constexpr std::string_view kOrigin = "keyloft://localhost";
inline constexpr std::string_view kInvokePath = "/__keyloft__/invoke";

// window.__KEYLOFT_INTERNALS__ (invoke, fetchFileSlice, transformCallback,
// unregisterCallback, platform) bound to this run's key, set up only in
// documents whose address starts with `page_prefix`; calls and file routes go
// to our scheme.
std::string bridge_script(std::string_view invoke_key, std::string_view page_prefix);

}  // namespace keyloft::shell
