// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/json_tree_source.h"

#include <charconv>
#include <cstdlib>

namespace quarvel::json_read {

namespace {

// "WI": tells a wide integer from any other binary value.
constexpr std::uint64_t kWideIntegerSubtype = 0x5749;

// Digits and an optional sign only. (nlohmann's copy of a literal writes the
// locale's decimal point, so looking for '.' would not do.)
bool is_integer_literal(std::string_view text) {
  // "-123" counts, while "1.5", "1e5" and "-" do not.
  if (text.starts_with('-')) text.remove_prefix(1);
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// nlohmann's tree builder, except that the integers it could not hold keep their digits.
class WideIntegerBuilder {
 public:
  using json = nlohmann::json;
  // Every event goes on to nlohmann's tree builder unchanged, except number_float.
  explicit WideIntegerBuilder(json& root) : dom_(root) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(json::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(json::number_unsigned_t v) { return dom_.number_unsigned(v); }
  // nlohmann passes an integer too wide for 64 bits to number_float along with its text. Such text
  // becomes a binary value tagged with the subtype and holding the digits as written, so
  // "18446744073709551616" keeps every digit. Text with a fraction or an exponent stays a float.
  bool number_float(json::number_float_t v, const json::string_t& text) {
    if (!is_integer_literal(text)) return dom_.number_float(v, text);
    json::binary_t digits(std::vector<std::uint8_t>(text.begin(), text.end()), kWideIntegerSubtype);
    return dom_.binary(digits);
  }
  bool string(json::string_t& v) { return dom_.string(v); }
  bool binary(json::binary_t& v) { return dom_.binary(v); }
  bool start_object(std::size_t n) { return dom_.start_object(n); }
  bool key(json::string_t& k) { return dom_.key(k); }
  bool end_object() { return dom_.end_object(); }
  bool start_array(std::size_t n) { return dom_.start_array(n); }
  bool end_array() { return dom_.end_array(); }
  bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception& error) {
    return dom_.parse_error(position, token, error);
  }

 private:
  nlohmann::detail::json_sax_dom_parser<json> dom_;
};

// The view points into the binary value's bytes, so it is valid only as long as that value lives;
// the Number that TreeSource hands out holds such a view.
std::string_view text_of(const nlohmann::json::binary_t& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

nlohmann::json parse_json(std::string_view text) {
  nlohmann::json root;
  WideIntegerBuilder builder(root);
  nlohmann::json::sax_parse(text, &builder);
  return root;
}

// A binary value without a subtype, or with any other subtype, gives none.
std::optional<std::string_view> wide_integer_digits(const nlohmann::json& value) {
  if (!value.is_binary()) return std::nullopt;
  const auto& bytes = value.get_binary();
  if (!bytes.has_subtype() || bytes.subtype() != kWideIntegerSubtype) return std::nullopt;
  return text_of(bytes);
}

// The copy is rewritten in place. Each stored pointer stays valid, because only the popped value
// itself is assigned and no container is resized. Iterating an object yields its values, so keys
// are left as they are.
nlohmann::json without_wide_integers(nlohmann::json value) {
  // A heap stack: any depth of nesting stays off the call stack.
  std::vector<nlohmann::json*> pending{&value};
  while (!pending.empty()) {
    nlohmann::json& v = *pending.back();
    pending.pop_back();
    if (const auto digits = wide_integer_digits(v)) {
      v = std::strtod(std::string(*digits).c_str(), nullptr);
    } else if (v.is_structured()) {
      for (auto& element : v) pending.push_back(&element);
    }
  }
  return value;
}

// The three nlohmann number types and wide integers are all Number; any other binary value is
// refused.
Read<ValueKind> TreeSource::peek() const {
  switch (next_->type()) {
    case nlohmann::json::value_t::null: return ValueKind::Null;
    case nlohmann::json::value_t::boolean: return ValueKind::Boolean;
    case nlohmann::json::value_t::string: return ValueKind::String;
    case nlohmann::json::value_t::object: return ValueKind::Object;
    case nlohmann::json::value_t::array: return ValueKind::Array;
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float: return ValueKind::Number;
    default:
      if (wide_integer_digits(*next_)) return ValueKind::Number;
      return std::unexpected("invalid type: binary data, expected a JSON value");
  }
}

Read<void> TreeSource::null() {
  if (!next_->is_null()) return std::unexpected("expected null");
  return {};
}

Read<bool> TreeSource::boolean() {
  if (!next_->is_boolean()) return std::unexpected("expected a boolean");
  return next_->get<bool>();
}

// Unsigned is tested before integer, since nlohmann's is_number_integer is also true for unsigned
// values.
Read<Number> TreeSource::number() {
  Number number;
  if (next_->is_number_unsigned()) {
    number.form = Number::Form::Unsigned;
    number.unsigned_value = next_->get<std::uint64_t>();
  } else if (next_->is_number_integer()) {
    number.form = Number::Form::Signed;
    number.signed_value = next_->get<std::int64_t>();
  } else if (next_->is_number_float()) {
    number.form = Number::Form::Float;
    number.float_value = next_->get<double>();
  } else if (auto digits = wide_integer_digits(*next_)) {
    // The parser checked that the literal is within the 64-bit float range.
    number.form = Number::Form::Wide;
    number.digits = *digits;
    // The double is read from the kept digits, which hold no decimal point, so no locale affects
    // it.
    std::from_chars(digits->data(), digits->data() + digits->size(), number.float_value);
  } else {
    return std::unexpected("expected a number");
  }
  return number;
}

Read<std::string> TreeSource::string() {
  if (!next_->is_string()) return std::unexpected("expected a string");
  return next_->get<std::string>();
}

// Pushes the object with an iterator at its start. next_member walks that iterator, pointing next_
// at each value so that the next reading call reads it, and pops the entry once it is exhausted.
// The `first` flag is ignored, as a tree has no separators.
Read<void> TreeSource::begin_object() {
  if (!next_->is_object()) return std::unexpected("expected a map");
  open_.push_back({next_, next_->cbegin()});
  return {};
}

Read<bool> TreeSource::next_member(std::string& key, bool) {
  Open& open = open_.back();
  if (open.at == open.container->cend()) {
    open_.pop_back();
    return false;
  }
  key = open.at.key();
  next_ = &open.at.value();
  ++open.at;
  return true;
}

Read<void> TreeSource::begin_array() {
  if (!next_->is_array()) return std::unexpected("expected a sequence");
  open_.push_back({next_, next_->cbegin()});
  return {};
}

// Walks the array's entry as next_member walks an object's, with next_ at each element in turn.
Read<bool> TreeSource::next_element(bool) {
  Open& open = open_.back();
  if (open.at == open.container->cend()) {
    open_.pop_back();
    return false;
  }
  next_ = &*open.at;
  ++open.at;
  return true;
}

}  // namespace quarvel::json_read
