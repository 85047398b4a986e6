/*
 * Parses outside JSON through the library's SAX interface while counting open arrays and objects,
 * so nesting beyond kMaxPageJsonDepth stops at the first container that crosses the bound.
 * read_bounded maps the outcome to a fault, checking depth before validity, and leaves the value
 * discarded on any fault.
 */
#include "shell/page_json.hpp"

#include <string>

namespace keyloft::shell {

namespace {

// Builds the value like the library's own reader and stops at the first
// array or object that opens one level too deep.
template <class Json>
class BoundedBuilder {
  using DomBuilder = nlohmann::detail::json_sax_dom_parser<Json>;

 public:
  // `false` turns off exceptions in the library's DOM builder, so a syntax error comes back as a
  // false return rather than a throw.
  explicit BoundedBuilder(Json& out) : dom_(out, false) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(typename Json::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(typename Json::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(typename Json::number_float_t v, const std::string& s) { return dom_.number_float(v, s); }
  bool string(std::string& v) { return dom_.string(v); }
  bool binary(typename Json::binary_t& v) { return dom_.binary(v); }
  bool key(std::string& v) { return dom_.key(v); }
  // The depth check runs before the builder opens the container, so a rejected level is never
  // built.
  bool start_object(std::size_t n) { return enter() && dom_.start_object(n); }
  bool end_object() {
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t n) { return enter() && dom_.start_array(n); }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception& e) {
    return dom_.parse_error(position, token, e);
  }

  bool too_deep() const { return too_deep_; }

 private:
  bool enter() {
    // The count rises before the check, so the 256th nested container is accepted and the 257th
    // fails, which ends the parse.
    if (++depth_ > kMaxPageJsonDepth) {
      too_deep_ = true;
      return false;
    }
    return true;
  }

  DomBuilder dom_;
  std::size_t depth_ = 0;
  bool too_deep_ = false;
};
template <class Json>
BasicPageJson<Json> read_bounded(std::string_view text) {
  BasicPageJson<Json> out;
  BoundedBuilder<Json> builder(out.value);
  // The final `true` is strict mode: any text left after the first value makes the parse fail.
  const bool ok = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json, true);
  // This is tested first because a too-deep stop also makes sax_parse return false.
  if (builder.too_deep()) {
    out.fault = PageJsonFault::too_deep;
  } else if (!ok || out.value.is_discarded()) {
    out.fault = PageJsonFault::invalid;
  }
  // Resetting drops any partly built value, so callers never see half a document.
  if (out.fault != PageJsonFault::none) out.value = Json(Json::value_t::discarded);
  return out;
}

}  // namespace

PageJson read_page_json(std::string_view text) { return read_bounded<nlohmann::json>(text); }

OrderedPageJson read_page_ordered_json(std::string_view text) { return read_bounded<nlohmann::ordered_json>(text); }

std::string invalid_json_text(std::string_view text, PageJsonFault fault) {
  std::string out(text);
  if (fault == PageJsonFault::too_deep) out += " (nested too deeply)";
  return out;
}

}  // namespace keyloft::shell
