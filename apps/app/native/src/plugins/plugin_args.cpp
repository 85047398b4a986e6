#include "plugins/plugin_args.hpp"

#include "lib/args.hpp"
#include "permissions/acl.hpp"

namespace keyloft::plugins::detail {
namespace fs = std::filesystem;

void missing(const shell::Invocation& call, std::string_view key) {
  throw ArgError(keyloft::missing_key_error(call.command, key));
}

void invalid(const shell::Invocation& call, std::string_view key, std::string_view why) {
  throw ArgError(keyloft::invalid_args_error(call.command, key, why));
}

namespace {
[[noreturn]] void wrong_type(const shell::Invocation& call, std::string_view key, const nlohmann::json& got,
                             std::string_view expected) {
  invalid(call, key, "invalid type: " + keyloft::describe_json_value(got) + ", expected " + std::string(expected));
}
}  // namespace

const nlohmann::json* find(const shell::Invocation& call, std::string_view key) {
  const std::string k(key);
  if (call.args.is_object()) {
    if (auto it = call.args.find(k); it != call.args.end() && !it->is_null()) return &*it;
    if (auto opts = call.args.find("options"); opts != call.args.end() && opts->is_object())
      if (auto it = opts->find(k); it != opts->end() && !it->is_null()) return &*it;
  }
  return nullptr;
}

std::string required_string(const shell::Invocation& call, std::string_view key) {
  auto v = optional_string(call, key);
  if (!v) missing(call, key);
  return *v;
}

std::optional<std::string> optional_string(const shell::Invocation& call, std::string_view key) {
  const auto* v = find(call, key);
  if (!v) return std::nullopt;
  if (!v->is_string()) wrong_type(call, key, *v, "a string");
  return v->get<std::string>();
}

bool optional_bool(const shell::Invocation& call, std::string_view key, bool fallback) {
  const auto* v = find(call, key);
  if (!v) return fallback;
  if (!v->is_boolean()) wrong_type(call, key, *v, "a boolean");
  return v->get<bool>();
}

std::vector<std::uint8_t> required_bytes(const shell::Invocation& call, std::string_view key) {
  const auto* v = find(call, key);
  if (!v) missing(call, key);
  if (v->is_string()) {
    auto bytes = decode_base64(v->get_ref<const std::string&>());
    if (!bytes) invalid(call, key, "not valid Base64");
    return std::move(*bytes);
  }
  if (v->is_array()) {
    std::vector<std::uint8_t> out;
    out.reserve(v->size());
    for (const auto& e : *v) {
      if (!e.is_number_integer() || e.get<std::int64_t>() < 0 || e.get<std::int64_t>() > 255)
        invalid(call, key, "expected a list of numbers from 0 to 255");
      out.push_back(static_cast<std::uint8_t>(e.get<std::int64_t>()));
    }
    return out;
  }
  wrong_type(call, key, *v, "Base64 text or a list of bytes");
}

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  if (text.size() % 4 == 1) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int v = value(c);
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

std::optional<std::string> percent_decode(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    int hi = hex(text[i + 1]), lo = hex(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

std::optional<fs::path> base_directory(std::string_view name) {
  if (name == "appCache") return acl::app_cache_dir();
  if (name == "home") return acl::home_dir();
  if (name == "download") return acl::user_dir("DOWNLOAD");
  if (name == "document") return acl::user_dir("DOCUMENTS");
  if (name == "desktop") return acl::user_dir("DESKTOP");
  return std::nullopt;
}

fs::path target_path(const shell::Invocation& call) {
  fs::path path = required_string(call, "path");
  if (auto base = optional_string(call, "baseDir")) {
    auto dir = base_directory(*base);
    if (!dir) invalid(call, "baseDir", "unknown base directory \"" + *base + "\"");
    if (path.is_absolute()) invalid(call, "path", "must be relative when baseDir is given");
    path = *dir / path;
  }
  return path;
}

}  // namespace keyloft::plugins::detail
