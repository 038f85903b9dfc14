#include "workspace/state_document.h"

#include <cmath>
#include <cstring>
#include <iterator>
#include <span>

#include <fmt/format.h>

#include "base/json_write.h"

namespace quarvel {

namespace {

using nlohmann::ordered_json;

// ---- Strictness checks the parsed tree cannot show ----------------------------
//
// nlohmann's parser skips a leading byte-order mark and keeps only the last of
// repeated keys. A first SAX pass, guided by the document's shape, refuses a
// repeated field of a record (a repeated key in `sources` is allowed: the later
// entry wins) and an enumeration object with more than one member.

enum class Kind { Any, Record, Map, List, Enum };

struct Shape;
struct Member {
  std::string_view key;
  const Shape* shape;
};
struct Shape {
  Kind kind;
  std::span<const Member> members{};  // records: fields in declared order
  const Shape* element = nullptr;     // maps and lists: the shape of each value
};

constexpr Shape kAny{Kind::Any};
constexpr Shape kEnum{Kind::Enum};

constexpr Member kPostProcessMembers[] = {
    {"alpha_enabled", &kAny},   {"alpha_low_cutoff", &kAny}, {"alpha_high_min", &kAny},
    {"merge_enabled", &kAny},   {"merge_threshold", &kAny},  {"outline_enabled", &kAny},
    {"outline_color", &kAny},   {"outline_thickness", &kAny}};
constexpr Shape kPostProcess{Kind::Record, kPostProcessMembers};

constexpr Member kDownscaleMembers[] = {{"detected_scale", &kAny}, {"auto_trim", &kAny}, {"pad_canvas", &kAny}};
constexpr Shape kDownscale{Kind::Record, kDownscaleMembers};

constexpr Member kVersionMembers[] = {{"id", &kAny},
                                      {"version_type", &kEnum},
                                      {"cache_path", &kAny},
                                      {"parent", &kAny},
                                      {"post_process_settings", &kPostProcess},
                                      {"downscale_settings", &kDownscale},
                                      {"created", &kAny}};
constexpr Shape kVersion{Kind::Record, kVersionMembers};
constexpr Shape kVersionList{Kind::List, {}, &kVersion};

constexpr Member kSourceMembers[] = {{"hash", &kAny},
                                     {"detected_type", &kEnum},
                                     {"detected_scale", &kAny},
                                     {"versions", &kVersionList},
                                     {"current_version", &kAny}};
constexpr Shape kSource{Kind::Record, kSourceMembers};
constexpr Shape kSourceMap{Kind::Map, {}, &kSource};

constexpr Member kGlobalMembers[] = {{"merge_threshold", &kAny}, {"outline_color", &kAny}, {"outline_thickness", &kAny}};
constexpr Shape kGlobal{Kind::Record, kGlobalMembers};

constexpr Member kExportMembers[] = {{"destination", &kAny}, {"naming", &kEnum}};
constexpr Shape kExport{Kind::Record, kExportMembers};

constexpr Member kWorkspaceMembers[] = {{"version", &kAny},
                                        {"workspace", &kAny},
                                        {"sources", &kSourceMap},
                                        {"globalSettings", &kGlobal},
                                        {"exportSettings", &kExport}};
constexpr Shape kWorkspace{Kind::Record, kWorkspaceMembers};

// "line 3 column 14" of a byte offset, both counted from 1.
std::string position_text(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  std::size_t line = 1, line_start = 0;
  for (std::size_t i = 0; i < offset; ++i)
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  return fmt::format("line {} column {}", line, offset - line_start + 1);
}

// A character iterator that tells the checker how far the parser has read.
struct TrackedIterator {
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  const char* at = nullptr;
  const char** furthest = nullptr;

  reference operator*() const { return *at; }
  TrackedIterator& operator++() {
    ++at;
    if (at > *furthest) *furthest = at;
    return *this;
  }
  TrackedIterator operator++(int) {
    auto before = *this;
    ++*this;
    return before;
  }
  bool operator==(const TrackedIterator& other) const { return at == other.at; }
};

class StrictnessCheck {
 public:
  using number_integer_t = ordered_json::number_integer_t;
  using number_unsigned_t = ordered_json::number_unsigned_t;
  using number_float_t = ordered_json::number_float_t;
  using string_t = ordered_json::string_t;
  using binary_t = ordered_json::binary_t;

  StrictnessCheck(std::string_view text, const char** furthest) : text_(text), furthest_(furthest) {}

  const std::string& failure() const { return failure_; }

  bool null() { return value(); }
  bool boolean(bool) { return value(); }
  bool number_integer(number_integer_t) { return value(); }
  bool number_unsigned(number_unsigned_t) { return value(); }
  bool number_float(number_float_t, const string_t&) { return value(); }
  bool string(string_t&) { return value(); }
  bool binary(binary_t&) { return value(); }

  bool start_object(std::size_t) {
    stack_.push_back({next_shape(), true});
    return true;
  }
  bool start_array(std::size_t) {
    stack_.push_back({next_shape(), false});
    return true;
  }
  bool end_object() {
    stack_.pop_back();
    return true;
  }
  bool end_array() {
    stack_.pop_back();
    return true;
  }

  bool key(string_t& name) {
    Frame& frame = stack_.back();
    frame.pending = &kAny;
    switch (frame.shape->kind) {
      case Kind::Record:
        for (std::size_t i = 0; i < frame.shape->members.size(); ++i) {
          if (frame.shape->members[i].key != name) continue;
          if (frame.seen & (1u << i)) return stop(json_read::duplicate_field(name));
          frame.seen |= 1u << i;
          frame.pending = frame.shape->members[i].shape;
          break;
        }
        break;
      case Kind::Map: frame.pending = frame.shape->element; break;
      case Kind::Enum:
        if (++frame.members > 1) return stop(json_read::invalid_value("map", "map with a single key"));
        break;
      default: break;
    }
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& error) {
    // Strip the library's "[json.exception.parse_error.101] " tag; syntax errors
    // already name their line and column, other errors get them here.
    std::string message = error.what();
    if (auto tag_end = message.find("] "); message.starts_with("[json.exception.") && tag_end != std::string::npos)
      message.erase(0, tag_end + 2);
    if (message.find(" at line ") == std::string::npos)
      message += " at " + position_text(text_, position > 0 ? position - 1 : 0);
    failure_ = std::move(message);
    return false;
  }

 private:
  struct Frame {
    const Shape* shape;
    bool object;
    std::uint32_t seen = 0;
    std::size_t index = 0;
    std::size_t members = 0;
    const Shape* pending = &kAny;
  };

  // The shape of the value that starts now, from its place in the parent.
  const Shape* next_shape() {
    if (stack_.empty()) return &kWorkspace;
    Frame& parent = stack_.back();
    if (parent.object) return parent.pending;
    std::size_t index = parent.index++;
    switch (parent.shape->kind) {
      case Kind::Record: return index < parent.shape->members.size() ? parent.shape->members[index].shape : &kAny;
      case Kind::List: return parent.shape->element;
      default: return &kAny;
    }
  }

  bool value() {
    next_shape();
    return true;
  }

  bool stop(std::string message) {
    failure_ = message + " at " + position_text(text_, static_cast<std::size_t>(*furthest_ - text_.data()));
    return false;
  }

  std::string_view text_;
  const char** furthest_;
  std::vector<Frame> stack_;
  std::string failure_;
};

// ---- Values the writer could not give back faithfully -------------------------
//
// A number beyond the 32-bit float range reads as infinite, and infinity is written
// as null, which the required global merge threshold cannot read back. Such numbers
// are refused when read, so that every document this program writes loads again.

std::optional<std::string> non_finite_in(const PostProcessSettings& p) {
  if (p.merge_threshold && !std::isfinite(*p.merge_threshold))
    return "invalid value: number beyond the f32 range, expected a finite f32 for `merge_threshold`";
  return std::nullopt;
}

std::optional<std::string> non_finite_in(const ImageVersion& v) {
  return v.post_process_settings ? non_finite_in(*v.post_process_settings) : std::nullopt;
}

std::optional<std::string> non_finite_in(const WorkspaceState& state) {
  if (!std::isfinite(state.global_settings.merge_threshold))
    return "invalid value: number beyond the f32 range, expected a finite f32 for `merge_threshold`";
  for (const auto& [key, source] : state.sources)
    for (const auto& version : source.versions)
      if (auto failure = non_finite_in(version)) return failure;
  return std::nullopt;
}

template <class T, class J>
json_read::Read<T> read_finite(const J& value) {
  auto read = json_read::read<T>(value);
  if (!read) return read;
  if (auto failure = non_finite_in(*read)) return std::unexpected(std::move(*failure));
  return read;
}

// ---- Writing ----------------------------------------------------------------

template <class E>
std::string_view enum_name(E value) {
  for (const auto& [name, v] : json_read::EnumTraits<E>::variants)
    if (v == value) return name;
  return "";
}

template <class T>
ordered_json optional_json(const std::optional<T>& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

ordered_json colour_json(const Rgba& c) { return ordered_json::array({c[0], c[1], c[2], c[3]}); }

ordered_json to_ordered(const PostProcessSettings& p) {
  ordered_json j = ordered_json::object();
  j["alpha_enabled"] = p.alpha_enabled;
  j["alpha_low_cutoff"] = optional_json(p.alpha_low_cutoff);
  j["alpha_high_min"] = optional_json(p.alpha_high_min);
  j["merge_enabled"] = p.merge_enabled;
  j["merge_threshold"] = p.merge_threshold ? json_f32(*p.merge_threshold) : ordered_json(nullptr);
  j["outline_enabled"] = p.outline_enabled;
  j["outline_color"] = p.outline_color ? colour_json(*p.outline_color) : ordered_json(nullptr);
  j["outline_thickness"] = optional_json(p.outline_thickness);
  return j;
}

ordered_json to_ordered(const DownscaleSettings& d) {
  ordered_json j = ordered_json::object();
  j["detected_scale"] = d.detected_scale;
  j["auto_trim"] = d.auto_trim;
  j["pad_canvas"] = optional_json(d.pad_canvas);
  return j;
}

ordered_json to_ordered(const ImageVersion& v) {
  ordered_json j = ordered_json::object();
  j["id"] = v.id;
  j["version_type"] = enum_name(v.version_type);
  j["cache_path"] = optional_json(v.cache_path);
  j["parent"] = optional_json(v.parent);
  // The two settings records are left out, key and all, when absent.
  if (v.post_process_settings) j["post_process_settings"] = to_ordered(*v.post_process_settings);
  if (v.downscale_settings) j["downscale_settings"] = to_ordered(*v.downscale_settings);
  j["created"] = v.created;
  return j;
}

ordered_json to_ordered(const SourceState& s) {
  ordered_json j = ordered_json::object();
  j["hash"] = s.hash;
  j["detected_type"] = enum_name(s.detected_type);
  j["detected_scale"] = optional_json(s.detected_scale);
  ordered_json versions = ordered_json::array();
  for (const auto& v : s.versions) versions.push_back(to_ordered(v));
  j["versions"] = std::move(versions);
  j["current_version"] = s.current_version;
  return j;
}

ordered_json to_ordered(const WorkspaceState& w) {
  ordered_json j = ordered_json::object();
  j["version"] = w.version;
  j["workspace"] = w.workspace;
  ordered_json sources = ordered_json::object();
  for (const auto& [key, source] : w.sources) sources[key] = to_ordered(source);
  j["sources"] = std::move(sources);
  ordered_json global = ordered_json::object();
  global["merge_threshold"] = json_f32(w.global_settings.merge_threshold);
  global["outline_color"] = colour_json(w.global_settings.outline_color);
  global["outline_thickness"] = w.global_settings.outline_thickness;
  j["globalSettings"] = std::move(global);
  ordered_json exported = ordered_json::object();
  exported["destination"] = optional_json(w.export_settings.destination);
  const auto& naming = w.export_settings.naming;
  exported["naming"] = naming.is_same() ? ordered_json("same") : ordered_json{{"suffix", *naming.suffix}};
  j["exportSettings"] = std::move(exported);
  return j;
}

}  // namespace

Result<WorkspaceState> parse_workspace_state(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF"))
    return fail(AppError::json("expected value, found a byte-order mark at line 1 column 1"));

  const char* furthest = text.data();
  StrictnessCheck check(text, &furthest);
  TrackedIterator first{text.data(), &furthest};
  TrackedIterator last{text.data() + text.size(), &furthest};
  if (!ordered_json::sax_parse(first, last, &check)) return fail(AppError::json(check.failure()));

  // The text is known to be well formed now; the second parse keeps document order.
  ordered_json document = ordered_json::parse(text);
  auto state = read_finite<WorkspaceState>(document);
  if (!state) return fail(AppError::json(std::move(state.error())));
  return std::move(*state);
}

json_read::Read<WorkspaceState> workspace_state_from_json(const nlohmann::json& value) {
  return read_finite<WorkspaceState>(value);
}

json_read::Read<ImageVersion> image_version_from_json(const nlohmann::json& value) {
  return read_finite<ImageVersion>(value);
}

std::string workspace_state_to_pretty_json(const WorkspaceState& state) { return to_pretty_json(to_ordered(state)); }

std::string workspace_state_to_json(const WorkspaceState& state) { return to_compact_json(to_ordered(state)); }

std::string source_state_to_json(const SourceState& source) { return to_compact_json(to_ordered(source)); }

}  // namespace quarvel
