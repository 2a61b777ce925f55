// The reader of the companion extension's texts: the page-analysis reply and the short report of a
// submitted form. It fills detection results with forms, field sets, inputs and texts.
//
// Positions are 64-bit and every field is read within its record: a prefix that is negative, runs
// past its record or does not fit 32 bits refuses the field instead of moving backwards.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/win32/ComString.h"
#include "engine/model/TextMatching.h"
#include "engine/rules/ParsePreferences.h"
#include "engine/rules/RulesDataStore.h"
#include "engine/rules/StringCollection.h"

struct INameValueCollection;
class CFormResultsImpl;

// What the parser needs of the detection engine that owns the parse.
struct IReplyParserOwner {
  virtual IParsePreferences* ReplyParsePreferences() = 0;

 protected:
  ~IReplyParserOwner() = default;
};

// The readers of the reply's fields. Each takes the text (its end is the end of the record being
// read) and a start position and returns the position after what it read, or -1.
namespace ChromeReply {
constexpr int64_t kRefused = -1;
// The 16-character limit of a prefix.
constexpr size_t kPrefixLimit = 16;
// The 64-character limit of an element header.
constexpr size_t kHeaderLimit = 64;

int64_t ReadLengthPrefix(std::u16string_view text, int64_t pos, int64_t* value);
// S_FALSE (no string) for a zero length; a refused field sets `pos` to -1 and gives E_FAIL.
HRESULT ReadString(std::u16string_view text, int64_t& pos, CComBSTR& out);
int64_t ParseElementHeader(std::u16string_view text, int64_t pos, uint32_t* elementType, uint32_t* inputType,
                           RECT* rect);
int64_t ParseProperties(std::u16string_view text, int64_t pos, CComPtr<INameValueCollection>& out);
// No list (and `out` null) for an option count of 0.
int64_t ParseOptions(std::u16string_view text, int64_t pos, CComPtr<CStringCollection>& out);
// The characters consumed (0 without "lang:"), or -1; `out` stays null for "lang:" without names.
int64_t ParseLanguages(std::u16string_view text, int64_t pos, CComPtr<CStringCollection>& out);
}  // namespace ChromeReply

class CChromeResultParser {
 public:
  CChromeResultParser() = default;
  ~CChromeResultParser();
  CChromeResultParser(const CChromeResultParser&) = delete;
  CChromeResultParser& operator=(const CChromeResultParser&) = delete;

  HRESULT Initialize(IReplyParserOwner* engine, IRulesDataStore* store);
  // `recordsOnly` for a submission report: no version marker or language list is looked for.
  HRESULT Parse(CFormResultsImpl* results, const char16_t* text, uint8_t recordsOnly);

  HRESULT ParseElementRecord(CFormResultsImpl* results, std::u16string_view text, int64_t start, int64_t end);
  HRESULT ParseTextRecord(CFormResultsImpl* results, std::u16string_view text, int64_t start, int64_t end);

  bool Version21() const { return version21_ != 0; }

 private:
  // The normalised, lower-cased text; empty when the normaliser gives nothing.
  CComBSTR NormalizedLower(const CComBSTR& text);

  uint8_t version21_ = 0;
  CTextMatching textMatching_;
  CComPtr<IRulesDataStore> rulesDataStore_;
  CComPtr<IParsePreferences> preferences_;
  IReplyParserOwner* engine_ = nullptr;  // the owning engine outlives its stack parser
};
