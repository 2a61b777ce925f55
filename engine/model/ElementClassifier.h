// What a host element is in the page model's vocabulary: its element and input type, whether its
// attributes make it clickable, the click-action field type its text or attributes give it, and
// the per-kind field counts of a form. Failures are traced and returned, never thrown.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string_view>

#include "platform/win32/ComString.h"
#include "engine/model/ElementVocabulary.h"
#include "platform/page/PageObjects.h"
#include "engine/rules/ParsePreferences.h"
#include "engine/rules/RulesDataStore.h"
#include "engine/model/TextMatching.h"

struct IForm;

// Bits of the clickable-attribute test; the preferences hold the set to use.
enum ClickableAttributeFlags : uint32_t {
  CLICKABLE_ONCLICK = 0x1,
  CLICKABLE_ONSUBMIT = 0x2,
  CLICKABLE_ONMOUSEDOWN = 0x4,
  CLICKABLE_ONMOUSEUP = 0x8,
  CLICKABLE_HREF_JAVASCRIPT = 0x10,
  CLICKABLE_FORMACTION = 0x20,
  CLICKABLE_COMMAND = 0x40,
  CLICKABLE_HREF_FRAGMENT = 0x80,
  CLICKABLE_ROLE_BUTTON = 0x100,
};
constexpr uint32_t kDefaultClickableAttributeFlags = 0x1BF;

// The first characters of an element's attribute or tag, read into a buffer of its own: enough
// for the tests of presence and of a prefix, which need no copy of the whole text. A failed read
// counts as no value, whatever the host left in the buffer.
struct PageTextHead {
  static constexpr ULONG kCapacity = 16;
  // As ReadAttributeHead reads it, the first units past what the host wrote are zeros.
  static constexpr ULONG kZeroedUnits = 8;
  static_assert(kZeroedUnits <= kCapacity);
  char16_t text[kCapacity];
  ULONG length = 0;  // of the whole text
  // At most kCapacity characters: the whole text when it is no longer.
  std::u16string_view View() const { return {text, std::min<ULONG>(length, kCapacity)}; }
  bool IsEmpty() const { return length == 0; }
  bool IsWhole() const { return length <= kCapacity; }
};
PageTextHead ReadAttributeHead(IPageElement* element, const char16_t* name);

// Both outs start at 0. Null element: E_INVALIDARG; no tag: E_FAIL; else S_OK or the result of
// the "type" read of an INPUT or IMG.
HRESULT ClassifyElementTag(IPageElement* element, ElementType* elementType, InputType* inputType);
// The same with the element's "type" as the caller read it (empty when it has none).
HRESULT ClassifyElementTagWithType(IPageElement* element, std::u16string_view type, ElementType* elementType,
                                   InputType* inputType);
// The kind of an element whose tag the caller knows (a list of one tag), with its "type" as read.
InputType KindForType(ElementType elementType, std::u16string_view type);
// The same with the "type" as ReadAttributeHead read it.
InputType KindForType(ElementType elementType, const PageTextHead& type);
// The same without the "type" read: INPUT, IMG and BUTTON elements get InputType::None, the rest
// what ClassifyElementTag gives them. For a pass that takes none of those three by their type.
HRESULT ClassifyElementTagOnly(IPageElement* element, ElementType* elementType, InputType* inputType);
// The kind of control the "type" attribute names, by prefix; Text when it names none.
HRESULT GetInputTypeFromAttribute(IPageElement* element, InputType* inputType);
bool IsClickableByAttributes(uint32_t flags, IPageElement* element);
// The clickable-attribute tests of one set of flags, made once for a walk over many elements:
// an element is asked only for the attributes a test of the flags reads.
class CClickableTests {
 public:
  explicit CClickableTests(uint32_t flags);
  // The tests of `flags`: those of the default flags are made once and shared, as they never
  // change; others are made in `made`.
  static const CClickableTests& For(uint32_t flags, std::optional<CClickableTests>& made);
  // What IsClickableByAttributes(flags, element) answers.
  bool Passes(IPageElement* element) const;

 private:
  static constexpr ULONG kMostNames = 8;
  uint32_t flags_;
  ULONG count_ = 0;
  const char16_t* names_[kMostNames]{};
  uint8_t slots_[kMostNames]{};  // where each attribute asked lies among the names
};
// With the preferences' clickable-attribute flags.
bool IsClickable(IParsePreferences* preferences, IPageElement* element);
// Rewrites a field type found for a clickable element into its click-action form and tells
// whether the result is a click-action type.
bool NormalizeClickFieldType(uint32_t& fieldType);
// The field types that never count as a form's fields (buttons, captions, hidden helpers ...),
// in table order, 94 twice; form categorisation's default exclusions are the same list.
std::span<const uint32_t> NonSignificantFieldTypes();
// Adds the form's significant inputs without a role to the identity, card and other counts (each
// out starts at 0; `reserved` stays 0).
HRESULT CountFormFieldsByKind(IForm* form, uint32_t* identity, uint32_t* card, uint32_t* reserved, uint32_t* other);

class CElementClassifier {
 public:
  CElementClassifier() = default;
  ~CElementClassifier();
  CElementClassifier(const CElementClassifier&) = delete;
  CElementClassifier& operator=(const CElementClassifier&) = delete;

  HRESULT Init(IParsePreferences* preferences, IRulesDataStore* store);
  // The click-action field type of a clickable element from its text, then its attributes; an
  // element that gets a type and is no control becomes EventObject.
  HRESULT ClassifyElement(IPageElement* element, uint32_t* fieldType, InputType* inputType);
  // The accepted click-action type of one attribute's value (0 for none).
  uint32_t MatchAttributeFieldType(IPageElement* element, const char16_t* attributeName);
  // False for the field types that do not count as a form's fields.
  bool IsSignificantFieldType(uint32_t fieldType);

 private:
  std::set<uint32_t> nonSignificant_;
  CTextMatching textMatching_;
  CComPtr<IParsePreferences> preferences_;
  CComPtr<IRulesDataStore> store_;
};
