// The platform's locale comparison of texts (VarBstrCmp under the user's default locale, without
// flags): the locale's collation order, with case and accents significant.
#pragma once

#include <memory>
#include <string_view>

class CLocaleCollation {
 public:
  // The collation of the user's locale as it is set now. A copy keeps comparing the same way
  // after the locale changes, so an ordered container keyed by it stays consistent.
  static CLocaleCollation UserDefault();

  // -1, 0 or 1. Texts that the collation alone calls equal (canonically equivalent forms, texts
  // differing only in ignorable characters) are ordered by their code units, so 0 means the very
  // same text and the order is total. Without locale data the order is that of the code units.
  int Compare(std::u16string_view a, std::u16string_view b) const;

  // The user's locale as an ICU locale name ("de_DE"); empty goes back to the process default
  // (from the environment). Collations taken before keep their locale.
  static void SetUserDefaultLocale(std::string_view name);

 private:
  std::shared_ptr<const void> collator_;  // a UCollator; null: code-unit order
};

// CLocaleCollation::UserDefault().Compare(a, b).
int CompareWideUserLocale(std::u16string_view a, std::u16string_view b);

// Orders keys as the user's locale does, for std::map and std::set.
struct CLocaleLess {
  using is_transparent = void;
  CLocaleCollation collation = CLocaleCollation::UserDefault();
  bool operator()(std::u16string_view a, std::u16string_view b) const { return collation.Compare(a, b) < 0; }
};
