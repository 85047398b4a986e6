/*
 * Parses semantic version text and builds the shell's generated context from the built-in
 * configuration. create_generated_context throws unless the built-in version parses, then fills in
 * the package details, the icon, the development URL when one is compiled in, the asset table
 * pointer and the permission check.
 */
#include "window/context.hpp"

#include <charconv>
#include <stdexcept>
#include <string>

namespace keyloft::shell {

namespace {
// Accepts only unsigned decimal digits with no leading zero: "" and "01" fail, "0" passes;
// from_chars must use up the whole text and fails on overflow.
bool parse_number(std::string_view text, std::uint64_t& out) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && ptr == text.data() + text.size();
}
}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  // The build part is split off first, at the first '+', so a '-' inside it stays in the build:
  // "1.2.3+a-b" has build "a-b".
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    v.build = std::string(text.substr(plus + 1));
    text = text.substr(0, plus);
    if (v.build.empty()) return std::nullopt;
  }
  // The pre-release then runs from the first '-' of what is left: "1.2.3-rc.1" has pre-release
  // "rc.1" and core "1.2.3".
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    v.pre_release = std::string(text.substr(dash + 1));
    text = text.substr(0, dash);
    if (v.pre_release.empty()) return std::nullopt;
  }
  const auto d1 = text.find('.');
  const auto d2 = d1 == std::string_view::npos ? d1 : text.find('.', d1 + 1);
  if (d2 == std::string_view::npos) return std::nullopt;
  if (!parse_number(text.substr(0, d1), v.major) || !parse_number(text.substr(d1 + 1, d2 - d1 - 1), v.minor) ||
      !parse_number(text.substr(d2 + 1), v.patch)) {
    return std::nullopt;
  }
  return v;
}

GeneratedContext create_generated_context(const AssetTable& assets, AclCheck acl) {
  GeneratedContext ctx;
  auto version = parse_semver(ctx.config.version);
  if (!version) throw std::logic_error("built-in version is not a semantic version: " + ctx.config.version);
  ctx.package = PackageDetails{"Keyloft", *version, "keyloft", "keyloft multiplatform app shell", "keyloft"};
  ctx.icon = default_window_icon();
#ifdef KEYLOFT_DEV_PAGES_PORT
  ctx.config.dev_url = "http://127.0.0.1:" + std::to_string(KEYLOFT_DEV_PAGES_PORT) + "/";
#endif
  // Only the address is kept, so the table must outlive the context.
  ctx.assets = &assets;
  ctx.acl = std::move(acl);
  return ctx;
}

}  // namespace keyloft::shell
