// One rule: its page-script items (data-sheet references as numbers, then literal texts) and up to
// nine numbered parts, each a list of command strings. Its id is the key the rules sheet keeps it
// under.
#pragma once

#include <map>

#include "framework/FrameworkObject.h"
#include "platform/corelib/ObjectList.h"

class CRuleData : public CFrameworkObject<> {
 public:
  static constexpr uint32_t kMaxPart = 9;

  // A part keeps its first list. E_INVALIDARG for part 0, 10 and above, or a null list.
  HRESULT SetPart(uint32_t part, IObjectList* list);
  // Counted. E_INVALIDARG for a part outside 1..9 or one the rule does not have.
  HRESULT GetPart(uint32_t part, IObjectList** list);
  // Counted; E_FAIL when the rule has none.
  HRESULT GetScriptItems(IObjectList** list);

  // Used while the rules sheet reads the rule.
  HRESULT AppendDataReference(uint32_t hash);
  HRESULT AppendScriptText(const char16_t* text);

  // The id the rules sheet keeps the rule under.
  uint32_t Id() const { return id_; }
  void SetId(uint32_t id) { id_ = id; }

  HRESULT Uninitialize() override;

 private:
  HRESULT EnsureScriptItems();

  CComPtr<IObjectList> scriptItems_;
  std::map<uint32_t, CComPtr<IObjectList>> parts_;
  uint32_t id_ = 0;
};
