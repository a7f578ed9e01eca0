// What went wrong, as a value, and a result that holds either what was asked for or that fault.
// Every layer above the C API returns these: the core's internal calls, the plug-ins' C++ side,
// files/ and pitool's commands. The C API turns a fault into a status at its edge.
#pragma once

#include <cstdlib>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace pi {

struct Fault {
  // The kind decides what a caller does next (pitool's exit code, whether a batch goes on); the
  // message says what happened, in words for a person.
  enum class Kind {
    usage,       // a call or command line that asks for something that cannot be
    unreadable,  // an input (a file, a list of names, a folder) that cannot be read
    too_large,   // an input beyond the bound for its kind
    bad_file,    // read, but not a picture that can be converted
    cut_short,   // a Pi file whose body ends before its last line
    unwritable,  // an output that cannot be written
    no_memory,
  };

  Kind kind = Kind::bad_file;
  std::string message;

  bool operator==(const Fault&) const = default;
};

// A value of T, or the Fault that stopped it being made. Like std::expected<T, Fault>, which the
// C++20 library does not have: a Result converts from either, has_value() (or the conversion to
// bool) says which it holds, and asking for the one it does not hold ends the program, as a
// mistake of the caller's.
template <class T>
class [[nodiscard]] Result {
  static_assert(!std::is_same_v<std::remove_cv_t<T>, Fault>, "a Result of a Fault is ambiguous");
  static_assert(!std::is_reference_v<T>, "a Result holds its value");

 public:
  Result(const T& value) : held_(std::in_place_index<0>, value) {}
  Result(T&& value) : held_(std::in_place_index<0>, std::move(value)) {}
  Result(Fault fault) : held_(std::in_place_index<1>, std::move(fault)) {}

  bool has_value() const { return held_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & { return *checked<0>(); }
  const T& value() const& { return *checked<0>(); }
  T&& value() && { return std::move(*checked<0>()); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return checked<0>(); }
  const T* operator->() const { return checked<0>(); }

  const Fault& error() const& { return *checked<1>(); }
  Fault&& error() && { return std::move(*checked<1>()); }

  template <class U>
  T value_or(U&& otherwise) const& {
    return has_value() ? value() : static_cast<T>(std::forward<U>(otherwise));
  }

 private:
  template <std::size_t I>
  auto* checked() {
    if (held_.index() != I) std::abort();
    return std::get_if<I>(&held_);
  }
  template <std::size_t I>
  const auto* checked() const {
    if (held_.index() != I) std::abort();
    return std::get_if<I>(&held_);
  }

  std::variant<T, Fault> held_;
};

// Done, or the Fault that stopped it: Result<void>{} is done.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Fault fault) : fault_(std::move(fault)), failed_(true) {}

  bool has_value() const { return !failed_; }
  explicit operator bool() const { return has_value(); }

  const Fault& error() const& {
    if (!failed_) std::abort();
    return fault_;
  }
  Fault&& error() && {
    if (!failed_) std::abort();
    return std::move(fault_);
  }

 private:
  Fault fault_;
  bool failed_ = false;
};

}  // namespace pi
