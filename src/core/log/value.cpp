/*
 * Reads, copies, prints and compares the value of a log field, held in a variant of seven
 * alternatives. kind() folds these into five kinds, as a string may be borrowed or owned and a
 * floating number may be a float or a double. The comparison works on kinds, while text() visits
 * the alternative itself.
 */
#include "core/log/value.hpp"

namespace pelmor::log {
namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Spelled out for clang 16, which deduces aggregates only from 17.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

Value::Kind Value::kind() const noexcept {
  // The numbers are positions in the variant's type list in value.hpp; reordering that list or
  // inserting a type means changing them here.
  switch (v_.index()) {
    case 0:
    case 1:
      return Kind::string;
    case 2:
      return Kind::integer;
    case 3:
      return Kind::unsigned_integer;
    case 4:
    case 5:
      return Kind::floating;
    default:
      return Kind::boolean;
  }
}

// For an owned string the view points into this Value, so it must not outlive it.
std::string_view Value::string() const noexcept {
  if (const auto* view = std::get_if<std::string_view>(&v_)) return *view;
  if (const auto* text = std::get_if<std::string>(&v_)) return *text;
  return {};
}

std::int64_t Value::integer() const noexcept {
  const auto* n = std::get_if<std::int64_t>(&v_);
  return n ? *n : 0;
}

std::uint64_t Value::unsigned_integer() const noexcept {
  const auto* n = std::get_if<std::uint64_t>(&v_);
  return n ? *n : 0;
}

double Value::floating() const noexcept {
  if (const auto* x = std::get_if<double>(&v_)) return *x;
  if (const auto* x = std::get_if<float>(&v_)) return *x;
  return 0.0;
}

bool Value::boolean() const noexcept {
  const auto* b = std::get_if<bool>(&v_);
  return b ? *b : false;
}

Value Value::owned() const {
  // The temporary std::string selects the constructor that moves the text in; an lvalue string
  // would only be borrowed.
  if (kind() == Kind::string) return Value(std::string(string()));
  return *this;
}

std::string Value::text() const {
  return std::visit(Overloaded{
                        [](std::string_view s) { return std::string(s); },
                        [](const std::string& s) { return s; },
                        [](bool b) { return std::string(b ? "true" : "false"); },
                        [](auto n) { return fmt::format("{}", n); },
                    },
                    v_);
}

bool operator==(const Value& a, const Value& b) noexcept {
  using Kind = Value::Kind;
  const auto ka = a.kind();
  const auto kb = b.kind();
  if (ka == Kind::integer && kb == Kind::unsigned_integer) {
    // The sign is tested first because the cast turns -1 into 18446744073709551615, which would
    // then equal that unsigned number.
    return a.integer() >= 0 && static_cast<std::uint64_t>(a.integer()) == b.unsigned_integer();
  }
  if (ka == Kind::unsigned_integer && kb == Kind::integer) return b == a;
  // Integers and floating numbers are not converted to each other: 2 and 2.0 are unequal.
  if (ka != kb) return false;
  switch (ka) {
    case Kind::string:
      return a.string() == b.string();
    case Kind::integer:
      return a.integer() == b.integer();
    case Kind::unsigned_integer:
      return a.unsigned_integer() == b.unsigned_integer();
    case Kind::floating:
      return a.floating() == b.floating();
    case Kind::boolean:
      return a.boolean() == b.boolean();
  }
  return false;
}

namespace detail {

std::string path_text(const std::filesystem::path& path) noexcept {
  // A Windows name with a lone surrogate has no UTF-8 form; logging it must not throw.
  try {
    const auto utf8 = path.u8string();
    return std::string(utf8.begin(), utf8.end());
  } catch (...) {
    return "<path not convertible to UTF-8>";
  }
}

}  // namespace detail
}  // namespace pelmor::log
