// The numbers that describe every element of the page model: what markup it is (ElementType), what
// control it is (InputType), the category bits of a form or page (PageCategory) and the role of an
// input in a log-in or change-password form (LoginRole).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/win32/WinTypes.h"

enum class InputType : uint32_t {
  None = 0,
  Text = 1,
  TextArea = 2,
  Password = 3,
  Submit = 4,
  Image = 5,
  Button = 6,
  Checkbox = 7,
  Radio = 8,
  Reset = 9,
  File = 10,
  Hidden = 11,
  Select = 12,
  EventObject = 13,  // not a control, but acts as one (a clickable element given a field type)
};

enum class ElementType : uint32_t {
  Unset = 0,  // only before classification
  Label = 1,
  TableCell = 2,
  Emphasis = 3,
  TableRow = 6,
  Input = 7,
  TextArea = 8,
  Button = 9,
  Image = 10,
  Select = 11,
  Link = 12,
  Container = 13,
  Option = 14,
  Other = 15,
  Form = 16,
  FieldSet = 18,
};

// Bits of a form's category; a page's is the union of its forms'.
enum PageCategory : uint32_t {
  PAGE_CATEGORY_INVALID = 0,
  PAGE_CATEGORY_UNKNOWN = 0x1,
  PAGE_CATEGORY_LOGIN = 0x2,
  PAGE_CATEGORY_MULTI_PAGE_LOGIN = 0x4,
  PAGE_CATEGORY_PARTIAL_LOGIN = 0x8,
  PAGE_CATEGORY_PARTIAL_CARDS = 0x10,
  PAGE_CATEGORY_CARDS = 0x20,
  PAGE_CATEGORY_CHANGE_PASSWORD = 0x40,
  PAGE_CATEGORY_REGISTRATION = 0x80,
  PAGE_CATEGORY_PARTIAL_REGISTRATION = 0x100,
  PAGE_CATEGORY_PARTIAL_CHANGE_PASSWORD = 0x200,
  PAGE_CATEGORY_LIMITED_CHANGE_PASSWORD = 0x400,
};
// Login, multi-page and partial login, and the three change-password bits.
constexpr uint32_t kLoginFamilyCategories = 0x64E;
// Cards and registration.
constexpr uint32_t kOtherFamilyCategories = 0x1B0;
// Log-in proper: login, multi-page and partial login.
constexpr uint32_t kLoginCategories = 0xE;

enum class LoginRole : uint32_t {
  None = 0,
  UserName = 1,
  Password = 2,
  Companion = 3,  // for example a domain next to the password
  LoginSubmit = 4,
  NewPassword = 5,
  ChangeSubmit = 6,
  CurrentPassword = 7,
  ChangeUserName = 8,  // the user name of a change-password form
  ConfirmPassword = 9,  // confirmation or additional password
};

// The names rule result records use for input and element types.
struct VocabularyName {
  std::u16string_view name;
  uint32_t value;
};
inline constexpr VocabularyName kInputTypeRecordNames[] = {
    {u"Text", 1},  {u"Password", 3}, {u"Submit", 4}, {u"Image", 5},
    {u"Button", 6}, {u"Radio", 8},   {u"Select", 12}, {u"EventObject", 13},
};
inline constexpr VocabularyName kElementTypeRecordNames[] = {
    {u"Label", 1},   {u"Input", 7}, {u"Button", 9},    {u"Image", 10},
    {u"Select", 11}, {u"Link", 12}, {u"FieldSet", 18}, {u"Form", 16},
};

// The names of the category bits, in the order of their text form (not the order of the bits).
inline constexpr VocabularyName kPageCategoryNames[] = {
    {u"Unknown", PAGE_CATEGORY_UNKNOWN},
    {u"Login", PAGE_CATEGORY_LOGIN},
    {u"MultiPageLogin", PAGE_CATEGORY_MULTI_PAGE_LOGIN},
    {u"PartialLogin", PAGE_CATEGORY_PARTIAL_LOGIN},
    {u"PartialCardsPage", PAGE_CATEGORY_PARTIAL_CARDS},
    {u"CardsPage", PAGE_CATEGORY_CARDS},
    {u"ChangePasswordPage", PAGE_CATEGORY_CHANGE_PASSWORD},
    {u"PartialChangePasswordPage", PAGE_CATEGORY_PARTIAL_CHANGE_PASSWORD},
    {u"LimitedChangePasswordPage", PAGE_CATEGORY_LIMITED_CHANGE_PASSWORD},
    {u"RegistrationPage", PAGE_CATEGORY_REGISTRATION},
    {u"PartialRegistrationPage", PAGE_CATEGORY_PARTIAL_REGISTRATION},
};

// The element type of a tag: the tag is upper-cased whole and must equal a listed name exactly;
// every other tag is Other.
ElementType ElementTypeForTag(std::u16string_view tag);
// The same for a tag of `length` units read into `units`, which holds at least kPaddedTagUnits
// readable units; those past the tag are not looked at. The tag is named where it was read.
constexpr size_t kPaddedTagUnits = 8;
ElementType ElementTypeForPaddedTag(const char16_t* units, size_t length);

// A name of at most eight units as two words of four units each, the first unit lowest, as a copy
// of the name into them lays it out. Its letters match in either case: the mask drops the case bit
// at their places only, so a digit or a unit past ASCII must be itself. Places past the name are
// masked out. Tags and control types are named by it.
struct CaselessWords {
  static constexpr size_t kUnits = 8;
  uint64_t key[2]{};
  uint64_t mask[2]{};
  constexpr bool Matches(const uint64_t (&words)[2]) const {
    return (words[0] & mask[0]) == key[0] && (words[1] & mask[1]) == key[1];
  }
};

constexpr CaselessWords CaselessWordsOf(std::u16string_view name) {
  CaselessWords words;
  for (size_t i = 0; i < name.size() && i < CaselessWords::kUnits; ++i) {
    const char16_t c = name[i];
    const char16_t folded = static_cast<char16_t>(c | 0x20);
    const bool letter = c < 0x80 && folded >= u'a' && folded <= u'z';
    const uint64_t unitMask = letter ? 0xFFDF : 0xFFFF;
    const int shift = static_cast<int>(16 * (i % 4));
    words.key[i / 4] |= (static_cast<uint64_t>(c) & unitMask) << shift;
    words.mask[i / 4] |= unitMask << shift;
  }
  return words;
}

// The text form of category bits, as the statistics record it: the names of the set bits joined by
// ", " ("Login, ChangePasswordPage"), "Invalid" for 0, empty for bits outside the table.
// S_OK, or E_OUTOFMEMORY (logged) when the text cannot be made.
HRESULT PageCategoryToString(uint32_t bits, std::u16string& out);
