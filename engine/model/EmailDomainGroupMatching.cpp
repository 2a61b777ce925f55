/*
 * Types a run of inputs by walking its elements and the pieces of a pattern side by side. Each
 * list has its own position, so an element that is no input passes without using a piece. A flag
 * tells the first input from the later ones, since the two are matched against different tokens.
 */
#include "engine/model/EmailDomainGroupMatching.h"

#include <string_view>
#include <vector>

#include "framework/CatchConvention.h"
#include "engine/model/FieldDataType.h"

namespace {

constexpr GUID kTraceId = MakeGuid("1E6B93D7-5A04-4C2F-9D86-B3F70E2A48C1");

// The rules data writes the user part's token with its closing parenthesis.
constexpr std::u16string_view kUserToken = u"email)";
constexpr std::u16string_view kDomainToken = u"domain";

}  // namespace

bool CEmailDomainGroupMatching::AcceptsType(uint32_t dataType) {
  switch (dataType) {
    // 102 has to be named here, since its row in the data-type table carries the Unknown group.
    case 10: case 11: case 12: case 88: case 102: return true;
    default: return false;
  }
}

HRESULT CEmailDomainGroupMatching::AssignPatternParts(IElementCollection* group, uint32_t start,
                                                      const std::u16string& pattern) {
  if (!group) return E_INVALIDARG;
  uint32_t count = 0;
  if (FAILED(group->Count(&count)) || count == 0 || count <= start) return E_FAIL;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 1, [&]() -> HRESULT {
    const std::vector<std::u16string_view> tokens = PatternPieces(pattern);
    size_t next = 0;
    bool firstInput = true;
    for (uint32_t i = start; i < count && next < tokens.size(); ++i) {
      CComPtr<IInputElement> input = InputAt(group, i);
      if (!input) continue;  // no token used
      const std::u16string_view token = tokens[next++];
      if (input->GetFieldType(nullptr) == 0) {
        if (firstInput && token == kUserToken)
          input->SetFieldType(DATA_TYPE_EMAIL);
        else if (!firstInput && token == kDomainToken)
          input->SetFieldType(DATA_TYPE_EMAIL_DOMAIN);
      }
      // Cleared even when the input already had a type, so the next one can only match "domain".
      firstInput = false;
    }
    return S_OK;
  });
}
