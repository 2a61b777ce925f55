// The one printf-style formatter, with the meanings of the 64-bit Windows CRT:
// "l" and no modifier are 32 bits, "I64"/"ll"/"z" 64; in a wide format "%s" is a wide string.
// Narrow text is UTF-8; wide text is UTF-16.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

// One argument of a format call. String arguments are referenced, not copied: keep them alive
// for the call (the FormatWide/FormatNarrow templates do).
class FormatArg {
 public:
  enum class Kind : uint8_t {
    Signed,     // integer, sign-extended into bits()
    Unsigned,   // integer, zero-extended into bits()
    WidePtr,    // null-terminated UTF-16, may be null
    WideView,   // UTF-16 with a length
    NarrowPtr,  // null-terminated UTF-8, may be null
    NarrowView, // UTF-8 with a length
    NullPtr,    // nullptr: "(null)" for either string width, 0 for %p
    Pointer,    // any other pointer, for %p
    Double,
  };

  template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, char> && !std::is_same_v<T, wchar_t>)
  FormatArg(T v) {
    if constexpr (std::is_signed_v<T>) {
      kind_ = Kind::Signed;
      bits_ = static_cast<uint64_t>(static_cast<int64_t>(v));
    } else {
      kind_ = Kind::Unsigned;
      bits_ = static_cast<uint64_t>(v);
    }
  }
  template <class E>
    requires std::is_enum_v<E>
  FormatArg(E e) : FormatArg(static_cast<std::underlying_type_t<E>>(e)) {}
  // char promotes as the platform's signed char does.
  FormatArg(char c) : kind_(Kind::Signed), bits_(static_cast<uint64_t>(static_cast<int64_t>(static_cast<signed char>(c)))) {}
  FormatArg(double d) : kind_(Kind::Double), double_(d) {}

  FormatArg(const char16_t* s) : kind_(Kind::WidePtr), ptr_(s) {}
  FormatArg(std::u16string_view s) : kind_(Kind::WideView), ptr_(s.data()), len_(s.size()) {}
  FormatArg(const std::u16string& s) : FormatArg(std::u16string_view(s)) {}
  FormatArg(const char* s) : kind_(Kind::NarrowPtr), ptr_(s) {}
  FormatArg(std::string_view s) : kind_(Kind::NarrowView), ptr_(s.data()), len_(s.size()) {}
  FormatArg(const std::string& s) : FormatArg(std::string_view(s)) {}
  FormatArg(std::nullptr_t) : kind_(Kind::NullPtr) {}
  FormatArg(const void* p) : kind_(Kind::Pointer), ptr_(p) {}

  // A temporary string would dangle in an argument array.
  FormatArg(std::u16string&&) = delete;
  FormatArg(std::string&&) = delete;
  // wchar_t is 32 bits here, never UTF-16.
  FormatArg(wchar_t) = delete;
  FormatArg(const wchar_t*) = delete;

  Kind kind() const { return kind_; }
  uint64_t bits() const { return bits_; }
  double asDouble() const { return double_; }
  const void* pointer() const { return ptr_; }
  size_t length() const { return len_; }  // for the View kinds

 private:
  Kind kind_;
  uint64_t bits_ = 0;
  double double_ = 0;
  const void* ptr_ = nullptr;
  size_t len_ = 0;
};

// std::nullopt on an unknown or malformed conversion, too few arguments, or an argument of the
// wrong sort (string for a number, number for a string, wide for narrow). Extra arguments are ignored.
std::optional<std::u16string> TryFormatWideArgs(std::u16string_view fmt, std::span<const FormatArg> args);
std::optional<std::string> TryFormatNarrowArgs(std::string_view fmt, std::span<const FormatArg> args);

template <class... A>
std::optional<std::u16string> TryFormatWide(std::u16string_view fmt, const A&... a) {
  if constexpr (sizeof...(A) == 0) {
    return TryFormatWideArgs(fmt, {});
  } else {
    const FormatArg args[] = {FormatArg(a)...};
    return TryFormatWideArgs(fmt, args);
  }
}

template <class... A>
std::optional<std::string> TryFormatNarrow(std::string_view fmt, const A&... a) {
  if constexpr (sizeof...(A) == 0) {
    return TryFormatNarrowArgs(fmt, {});
  } else {
    const FormatArg args[] = {FormatArg(a)...};
    return TryFormatNarrowArgs(fmt, args);
  }
}

// Empty text on failure.
template <class... A>
std::u16string FormatWide(std::u16string_view fmt, const A&... a) {
  return TryFormatWide(fmt, a...).value_or(std::u16string());
}

template <class... A>
std::string FormatNarrow(std::string_view fmt, const A&... a) {
  return TryFormatNarrow(fmt, a...).value_or(std::string());
}
