/*
 * Turns a printf-style format and a list of tagged arguments into narrow or wide text, with one
 * template serving both. Run copies plain text and, at a percent sign, has ParseDirective fill a
 * Directive that Convert passes to the method for its conversion letter. The positions in the
 * format and in the arguments only move forward, so a star width, a star precision and the value
 * are taken in that order. An argument's kind is checked before its value is read, and the first
 * failure discards all the output.
 */
#include "platform/win32/Format.h"

#include <algorithm>
#include <climits>
#include <cstdio>

#include "platform/win32/TextConvert.h"

namespace {

using Kind = FormatArg::Kind;

// Ptr stands for a bare "I", which Bits treats as 64 bits wide. The modifiers z, j and t are
// stored as LL.
enum class Length { None, HH, H, L, LL, I64, I32, Ptr, W, LongDouble };

struct Directive {
  bool left = false, plus = false, space = false, alt = false, zero = false;
  int width = 0;
  int precision = -1;  // -1: none
  Length length = Length::None;
  char conv = 0;
};

bool IsStringKind(Kind k) {
  return k == Kind::WidePtr || k == Kind::WideView || k == Kind::NarrowPtr || k == Kind::NarrowView ||
         k == Kind::NullPtr;
}
bool IsIntegerKind(Kind k) { return k == Kind::Signed || k == Kind::Unsigned; }

// Stops at `max` without reading s[max], so a precision makes it possible to print a buffer that
// has no terminator.
template <class C>
size_t BoundedLength(const C* s, size_t max) {
  size_t n = 0;
  while (n < max && s[n]) ++n;
  return n;
}

// Cuts converted text at no more than `max` units without splitting a character.
void TruncateWhole(std::string& s, size_t max) {
  // The early return guarantees that s[max] exists. Bytes of the form 10xxxxxx continue a UTF-8
  // character, so the cut moves back to that character's first byte: a two-byte character cut at 1
  // disappears whole.
  if (s.size() <= max) return;
  while (max > 0 && (static_cast<unsigned char>(s[max]) & 0xC0) == 0x80) --max;
  s.resize(max);
}
// A cut between a high and a low surrogate moves back one unit, since half a pair is not valid
// UTF-16.
void TruncateWhole(std::u16string& s, size_t max) {
  if (s.size() <= max) return;
  if (max > 0 && s[max] >= 0xDC00 && s[max] <= 0xDFFF && s[max - 1] >= 0xD800 && s[max - 1] <= 0xDBFF) --max;
  s.resize(max);
}

// Good for one Run, which moves the output away and leaves the argument position advanced. The
// format and arguments are only viewed and must outlive the call.
template <class Ch>
class Formatter {
 public:
  using Str = std::basic_string<Ch>;
  using View = std::basic_string_view<Ch>;
  static constexpr bool kWide = std::is_same_v<Ch, char16_t>;

  Formatter(View fmt, std::span<const FormatArg> args) : fmt_(fmt), args_(args) {}

  std::optional<Str> Run() {
    size_t i = 0;
    while (i < fmt_.size()) {
      Ch c = fmt_[i++];
      if (c != Ch('%')) {
        out_.push_back(c);
        continue;
      }
      // Only two adjacent percent signs make a literal one. "%5%" goes on to ParseDirective and
      // fails in Convert as an unknown letter.
      if (i < fmt_.size() && fmt_[i] == Ch('%')) {
        out_.push_back(Ch('%'));
        ++i;
        continue;
      }
      Directive d;
      if (!ParseDirective(i, d) || !Convert(d)) return std::nullopt;
    }
    return std::move(out_);
  }

 private:
  // The bounds check lets the parser look ahead freely, even past the end of the format.
  bool At(size_t i, char c) const { return i < fmt_.size() && fmt_[i] == Ch(c); }
  static bool IsDigit(Ch c) { return c >= Ch('0') && c <= Ch('9'); }

  // Gives null once the arguments run out, which every caller turns into a failed format.
  const FormatArg* Next() { return next_ < args_.size() ? &args_[next_++] : nullptr; }

  // With no digits it succeeds with 0, so "%d" gets width 0 and "%.f" gets precision 0. Testing
  // after every digit keeps v far from overflowing 64 bits.
  bool ParseNumber(size_t& i, int& value) {
    int64_t v = 0;
    while (i < fmt_.size() && IsDigit(fmt_[i])) {
      v = v * 10 + (fmt_[i++] - Ch('0'));
      if (v > INT_MAX) return false;
    }
    value = static_cast<int>(v);
    return true;
  }

  // A "*" takes an int argument, truncated to 32 bits as the platform reads it.
  bool StarArgument(int& value) {
    const FormatArg* a = Next();
    if (!a || !IsIntegerKind(a->kind())) return false;
    value = static_cast<int32_t>(static_cast<uint32_t>(a->bits()));
    return true;
  }

  bool ParseDirective(size_t& i, Directive& s) {
    // Flags may come in any order and repeat. Zeros are consumed here, so "%05d" sets the zero
    // flag and leaves 5 as the width.
    for (;; ++i) {
      if (At(i, '-')) s.left = true;
      else if (At(i, '+')) s.plus = true;
      else if (At(i, ' ')) s.space = true;
      else if (At(i, '#')) s.alt = true;
      else if (At(i, '0')) s.zero = true;
      else break;
    }
    if (At(i, '*')) {
      ++i;
      if (!StarArgument(s.width)) return false;
      if (s.width < 0) {
        // INT_MIN has no positive counterpart in an int, so negating it would overflow. Other
        // negative widths mean left alignment: -8 acts as "-" with width 8.
        if (s.width == INT_MIN) return false;
        s.left = true;
        s.width = -s.width;
      }
    } else if (!ParseNumber(i, s.width)) {
      return false;
    }
    if (At(i, '.')) {
      ++i;
      if (At(i, '*')) {
        ++i;
        if (!StarArgument(s.precision)) return false;
        if (s.precision < 0) s.precision = -1;  // a negative precision counts as none
      } else if (!ParseNumber(i, s.precision)) {
        return false;
      }
    }
    if (At(i, 'h')) {
      ++i;
      s.length = Length::H;
      if (At(i, 'h')) ++i, s.length = Length::HH;
    } else if (At(i, 'l')) {
      ++i;
      s.length = Length::L;
      if (At(i, 'l')) ++i, s.length = Length::LL;
    } else if (At(i, 'I')) {
      ++i;
      if (At(i, '6') && At(i + 1, '4')) i += 2, s.length = Length::I64;
      else if (At(i, '3') && At(i + 1, '2')) i += 2, s.length = Length::I32;
      else s.length = Length::Ptr;
    } else if (At(i, 'z') || At(i, 'j') || At(i, 't')) {
      ++i;
      s.length = Length::LL;
    } else if (At(i, 'w')) {
      ++i;
      s.length = Length::W;
    } else if (At(i, 'L')) {
      ++i;
      s.length = Length::LongDouble;
    }
    // Wide units above 0x7F are refused before the narrowing cast; otherwise U+0173 would lose its
    // high byte and pass for 's' (0x73).
    if (i >= fmt_.size() || fmt_[i] > 0x7F) return false;
    s.conv = static_cast<char>(fmt_[i++]);
    return true;
  }

  void PutAscii(std::string_view s) {
    for (char c : s) out_.push_back(static_cast<Ch>(c));
  }
  void Pad(Ch c, size_t n) { out_.append(n, c); }

  // Width padding around an already rendered field; the '0' flag pads with zeros as the CRT does.
  void PutField(const Str& body, const Directive& s) {
    // ParseDirective has made the width non-negative, so the cast keeps its value. Width counts
    // output units, not characters: a two-byte UTF-8 character fills two columns of a narrow
    // field.
    size_t pad = static_cast<size_t>(s.width) > body.size() ? static_cast<size_t>(s.width) - body.size() : 0;
    if (!s.left) Pad(s.zero ? Ch('0') : Ch(' '), pad);
    out_.append(body);
    if (s.left) Pad(Ch(' '), pad);
  }

  bool Convert(const Directive& s) {
    switch (s.conv) {
      case 'd': case 'i': case 'u': case 'o': case 'x': case 'X': return Integer(s);
      case 'p': return PointerValue(s);
      case 'c': case 'C': return Character(s);
      case 's': case 'S': return String(s);
      case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A': return Floating(s);
      default: return false;  // includes %n, never supported
    }
  }

  // Zero marks a modifier that has no meaning for integers, and Integer then fails.
  static int Bits(Length l) {
    switch (l) {
      case Length::None: case Length::L: case Length::I32: return 32;
      case Length::H: return 16;
      case Length::HH: return 8;
      case Length::LL: case Length::I64: case Length::Ptr: return 64;
      default: return 0;
    }
  }

  // Remainders come out lowest digit first, so they are buffered and copied in reverse. The do
  // loop runs once even for zero, giving "0", and 64 places are enough for a 64-bit value in any
  // base from 2 up.
  void Digits(uint64_t mag, unsigned base, bool upper, std::string& digits) {
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char buf[64];
    int n = 0;
    do {
      buf[n++] = set[mag % base];
      mag /= base;
    } while (mag);
    while (n) digits.push_back(buf[--n]);
  }

  // The order of output matters: blanks, then sign or 0x, then zeros, then digits. "%+06d" with 42
  // has prefix "+" and digits "42", so three zeros go between them: "+00042".
  void PutInteger(const Directive& s, uint64_t mag, bool neg, bool isSigned) {
    unsigned base = s.conv == 'o' ? 8 : (s.conv == 'x' || s.conv == 'X') ? 16 : 10;
    std::string digits;
    // Precision 0 with value 0 prints no digits at all. The octal '#' rule below looks at the
    // resulting text, so "%#.0o" still prints "0".
    if (!(s.precision == 0 && mag == 0)) Digits(mag, base, s.conv == 'X', digits);
    if (s.precision > 0 && digits.size() < static_cast<size_t>(s.precision))
      digits.insert(0, static_cast<size_t>(s.precision) - digits.size(), '0');
    if (s.alt && base == 8 && (digits.empty() || digits[0] != '0')) digits.insert(0, 1, '0');

    std::string prefix;
    if (isSigned) {
      if (neg) prefix = "-";
      else if (s.plus) prefix = "+";
      else if (s.space) prefix = " ";
    }
    if (s.alt && base == 16 && mag != 0) prefix += s.conv == 'X' ? "0X" : "0x";

    size_t len = prefix.size() + digits.size();
    size_t pad = static_cast<size_t>(s.width) > len ? static_cast<size_t>(s.width) - len : 0;
    // A precision turns the '0' flag off for integers.
    bool zeros = s.zero && !s.left && s.precision < 0;
    if (!s.left && !zeros) Pad(Ch(' '), pad);
    PutAscii(prefix);
    if (zeros) Pad(Ch('0'), pad);
    PutAscii(digits);
    if (s.left) Pad(Ch(' '), pad);
  }

  bool Integer(const Directive& s) {
    int bits = Bits(s.length);
    if (bits == 0) return false;
    const FormatArg* a = Next();
    if (!a || !IsIntegerKind(a->kind())) return false;
    uint64_t v = a->bits();
    // Keeps only the bits the modifier names. For "%hhd" with 200, v is 0xC8 and bit 7 is set, so
    // it is sign-extended, its magnitude becomes 56 and "-56" is printed.
    if (bits < 64) v &= (uint64_t{1} << bits) - 1;
    if (s.conv == 'd' || s.conv == 'i') {
      // Sign-extend from the modifier's width.
      bool neg = bits < 64 ? (v >> (bits - 1)) & 1 : (v >> 63) & 1;
      if (neg && bits < 64) v |= ~((uint64_t{1} << bits) - 1);
      // Subtracting as unsigned is defined even for the most negative value, whose magnitude does
      // not fit a signed 64-bit integer.
      uint64_t mag = neg ? uint64_t{0} - v : v;
      PutInteger(s, mag, neg, true);
    } else {
      PutInteger(s, v, false, false);
    }
    return true;
  }

  // The platform prints a pointer as 16 upper-case hex digits.
  bool PointerValue(const Directive& s) {
    if (s.length != Length::None) return false;
    const FormatArg* a = Next();
    if (!a) return false;
    uint64_t v;
    if (a->kind() == Kind::Pointer) v = reinterpret_cast<uintptr_t>(a->pointer());
    else if (a->kind() == Kind::NullPtr) v = 0;
    else if (IsIntegerKind(a->kind())) v = a->bits();
    else return false;
    // Works on a copy so the caller's directive stays intact. Precision 16 replaces any given
    // precision, pads with leading zeros and switches the zero flag off, so a null pointer prints
    // as sixteen zeros.
    Directive p = s;
    p.conv = 'X';
    p.precision = 16;
    p.alt = false;
    PutInteger(p, v, false, false);
    return true;
  }

  // Whether a c/s conversion reads the wide form: h narrow, l/w wide, otherwise the format's own
  // width for the lower-case letter and the other one for the upper-case letter.
  static std::optional<bool> WideOperand(const Directive& s) {
    // No answer means that the modifier does not suit text, as in "%I64s", and the conversion
    // fails.
    switch (s.length) {
      case Length::H: return false;
      case Length::L: case Length::W: return true;
      case Length::None: return (s.conv == 'c' || s.conv == 's') ? kWide : !kWide;
      default: return std::nullopt;
    }
  }

  static Str FromWide(std::u16string_view w) {
    if constexpr (kWide) return Str(w);
    else return Utf16ToUtf8(w);
  }
  static Str FromNarrow(std::string_view n) {
    if constexpr (kWide) return Utf8ToUtf16(n);
    else return Str(n);
  }

  bool Character(const Directive& s) {
    std::optional<bool> wide = WideOperand(s);
    if (!wide) return false;
    const FormatArg* a = Next();
    if (!a || !IsIntegerKind(a->kind())) return false;
    Str body;
    if (*wide) {
      // Only the low 16 bits are kept, so 0x10041 prints as 'A'. The narrow branch keeps the low
      // 8.
      char16_t unit = static_cast<char16_t>(a->bits());
      body = FromWide(std::u16string_view(&unit, 1));
    } else {
      char unit = static_cast<char>(a->bits());
      body = FromNarrow(std::string_view(&unit, 1));
    }
    PutField(body, s);
    return true;
  }

  bool String(const Directive& s) {
    std::optional<bool> wide = WideOperand(s);
    if (!wide) return false;
    const FormatArg* a = Next();
    if (!a || !IsStringKind(a->kind())) return false;
    const bool limited = s.precision >= 0;
    const size_t prec = limited ? static_cast<size_t>(s.precision) : SIZE_MAX;
    const Kind k = a->kind();
    // Reading text at the wrong unit width would misread memory, so a mismatch fails. NullPtr has
    // no width and suits both forms.
    if (k != Kind::NullPtr && (k == Kind::WidePtr || k == Kind::WideView) != *wide) return false;
    Str body;
    // Null pointers print as "(null)", cut by the precision: "%.3s" gives "(nu". Views go by their
    // length, so an empty view with null data prints nothing.
    if (k == Kind::NullPtr || ((k == Kind::WidePtr || k == Kind::NarrowPtr) && !a->pointer())) {
      body = FromNarrow("(null)");
      if (limited && body.size() > prec) body.resize(prec);
    } else if (*wide) {
      // Same width: the precision counts source units. Converted: it counts output units, and a
      // source unit yields at least one output unit, so reading `prec` units is enough.
      auto* p = static_cast<const char16_t*>(a->pointer());
      // A view is read for its whole length, embedded nulls included, while a pointer is read up
      // to its terminator.
      size_t n = a->kind() == Kind::WideView ? std::min(a->length(), prec) : BoundedLength(p, prec);
      body = FromWide(std::u16string_view(p, n));
      if constexpr (!kWide) {
        if (limited) TruncateWhole(body, prec);
      }
    } else {
      // For "%.2s" in a wide format at most 8 bytes are read, converted and then cut to 2 units.
      // The division guards the multiplication by four against overflow.
      auto* p = static_cast<const char*>(a->pointer());
      // Converted to UTF-16, every whole character of at most four bytes gives at least one unit.
      size_t read = kWide && limited ? (prec > SIZE_MAX / 4 ? SIZE_MAX : prec * 4) : prec;
      size_t n = a->kind() == Kind::NarrowView ? std::min(a->length(), read) : BoundedLength(p, read);
      body = FromNarrow(std::string_view(p, n));
      if constexpr (kWide) {
        if (limited) TruncateWhole(body, prec);
      }
    }
    PutField(body, s);
    return true;
  }

  // Rebuilds the directive for the host's snprintf, which also does the padding. Width and
  // precision travel through "*.*", and C treats the -1 of a missing precision as none. The length
  // modifier is dropped because the argument is a double, not a long double.
  bool Floating(const Directive& s) {
    if (s.length != Length::None && s.length != Length::L && s.length != Length::LongDouble) return false;
    const FormatArg* a = Next();
    if (!a || a->kind() != Kind::Double) return false;
    std::string f = "%";
    if (s.left) f += '-';
    if (s.plus) f += '+';
    if (s.space) f += ' ';
    if (s.alt) f += '#';
    if (s.zero) f += '0';
    f += "*.*";
    f += s.conv;
    // The first call only measures. The second needs one extra byte for the terminator, which the
    // resize then removes.
    int n = std::snprintf(nullptr, 0, f.c_str(), s.width, s.precision, a->asDouble());
    if (n < 0) return false;
    std::string text(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(text.data(), text.size(), f.c_str(), s.width, s.precision, a->asDouble());
    text.resize(static_cast<size_t>(n));
    PutAscii(text);
    return true;
  }

  View fmt_;
  std::span<const FormatArg> args_;
  size_t next_ = 0;
  Str out_;
};

}  // namespace

std::optional<std::u16string> TryFormatWideArgs(std::u16string_view fmt, std::span<const FormatArg> args) {
  return Formatter<char16_t>(fmt, args).Run();
}

std::optional<std::string> TryFormatNarrowArgs(std::string_view fmt, std::span<const FormatArg> args) {
  return Formatter<char>(fmt, args).Run();
}
