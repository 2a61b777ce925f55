// A language sheet: the words that name form fields in one language or country, the patterns that
// recognise field labels, and string rows for the engine's readers (the phone templates among
// them). Any directory name that is no other kind's is a language sheet ("unitedstates" is the
// default one).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "engine/rules/PatternMatcher.h"
#include "engine/rules/Sheet.h"
#include "engine/rules/StringCollection.h"
#include "engine/rules/WordTable.h"

class CLanguageSheet : public CSheet, public ISheetRowSink {
 public:
  // Rows 249 to 273 are string rows (unless a pattern key).
  static constexpr uint32_t kFirstStringRow = 249;
  static constexpr uint32_t kLastStringRow = 273;
  static constexpr uint32_t kPhoneTemplateRow = 254;
  static constexpr uint32_t kRelatedLanguagesKind = 10;  // of GetSpecialRow: row 266
  static constexpr uint32_t kMaxFieldType = 124;

  explicit CLanguageSheet(CSheets* container) : CSheet(container, SHEET_TYPE_LANGUAGE) {}

  HRESULT OnRow(const std::u16string& name, IFrameworkObject* list) override;

  // The field type a label text names. S_OK: a listed word; S_FALSE (with patterns allowed): only
  // a pattern matched the whole lower-cased text; E_FAIL: neither (field type 0).
  HRESULT MatchText(std::u16string_view text, bool allowPatterns, uint32_t* fieldType) const;
  // The same for a null-terminated text (null reads as empty), measured while it is lowered. The
  // patterns match into `data` (null: the thread's).
  HRESULT MatchText(const char16_t* text, bool allowPatterns, uint32_t* fieldType,
                    CPatternMatcher::MatchData* data = nullptr) const;

  // The string rows by the kinds callers pass (GetRow 1..9, GetSpecialRow 1..12, GetExtraRow
  // 1..4); counted. E_INVALIDARG for kind 0, a kind without a row or a row the sheet lacks.
  HRESULT GetRow(uint32_t kind, IStringCollection** list) const;
  HRESULT GetSpecialRow(uint32_t kind, IStringCollection** list) const;
  HRESULT GetExtraRow(uint32_t kind, IStringCollection** list) const;
  HRESULT GetStringRow(uint32_t rowKey, IStringCollection** list) const;

  // The even keys 2..248 except 18, 80, 118, 120, 122, 144, 146; 79; 10002; the even keys
  // 10004..10144.
  static bool IsPatternRowKey(uint32_t key);
  // (key + 1) / 2 for keys 1..248; 0 (no field type) for any other key.
  static uint32_t FieldValueOfKey(uint32_t key);
  // The row keys of a field type's word row and pattern row (0 when it has none), for the
  // rules compiler.
  static uint32_t WordRowKeyOf(uint32_t fieldType);
  static uint32_t PatternRowKeyOf(uint32_t fieldType);

  // Row 254: each pair of templates (A, B) becomes A, B, then for each of the tokens "pnw",
  // "pnwf", "pnh", "pnf", "pnc" the first form of A and the second form of B.
  static HRESULT BuildPhonePatterns(IStringCollection* templates, CComPtr<CStringCollection>& expanded);
  enum class PhoneForm { First, Second };
  // First form: "pn-" and "pn2-" take the token ("pn-pn" with pnh: "pnh-pnh"); second form: "pn)"
  // does ("(pn)": "(pnh)"). False for an empty token or template.
  static bool ExpandPhoneTemplate(std::u16string_view token, std::u16string_view pattern, PhoneForm form,
                                  std::u16string& out);

  // What the rows left, for tests and the benchmark.
  bool GetPattern(uint32_t fieldType, std::u16string* pattern) const;
  uint32_t GetWordFieldType(std::u16string_view word) const;
  size_t WordCount() const { return words_.Size(); }

 protected:
  ISheetRowSink* RowSink() override { return this; }

 private:
  void AddPatternRow(uint32_t key, IStringCollection* list);
  void AddWordRow(uint32_t key, IFrameworkObject* list);
  // MatchText on the lower-cased text and its HashSheetName.
  HRESULT MatchLowered(std::u16string_view lower, uint32_t lowerHash, bool allowPatterns, uint32_t* fieldType,
                       CPatternMatcher::MatchData* data) const;

  std::map<uint32_t, CComPtr<IStringCollection>> stringRows_;
  // By field type, compiled as read: a flat list in type order.
  std::vector<std::pair<uint32_t, CPatternMatcher>> patterns_;
  // What the scan of every label walks, in the same order: the patterns that name a field type,
  // each with what its JIT call needs side by side, not a matcher's worth of memory apart.
  struct ScanStep {
    CPatternMatcher::JitEntry jit;
    uint32_t type;
    uint32_t at;  // in patterns_, for a pattern without JIT code
  };
  std::vector<ScanStep> scan_;
  bool scanJitted_ = true;  // every step of scan_ has JIT code
  void AddScanStep(size_t at);
  void RebuildScan();
  std::vector<std::pair<uint32_t, CPatternMatcher>>::const_iterator FindPattern(uint32_t fieldType) const;
  CWordTable words_;  // word hash -> field type
  static constexpr size_t kLocalLabelUnits = 256;
};
