// A row of inputs: the field set makes one when a second input lands on an input's row, and field
// mapping makes span groups, whose language, span name, name and label position it sets.
#pragma once

#include <vector>

#include "platform/win32/ComString.h"
#include "framework/FrameworkObject.h"
#include "engine/model/ModelArena.h"
#include "engine/model/HorizontalInputGroup.h"
#include "engine/model/InputElement.h"

class CHorizontalInputGroupImpl final : public CFrameworkObject<IHorizontalInputGroup>, public CModelArena::Placed {
 public:
  // A new empty group with one reference; E_OUTOFMEMORY when it cannot be made.
  static HRESULT Create(CComPtr<CHorizontalInputGroupImpl>& out);

  HRESULT Item(uint32_t index, IFrameworkObject** element) override;
  HRESULT Count(uint32_t* count) override;
  HRESULT GetRect(RECT* rect) override;
  // 1 for a rectangle on the group's row (8 units of slack above and below), else by its centre.
  HRESULT HitTest(const RECT& rect, uint8_t* hit) override;
  HRESULT GetName(BSTR* name) override;
  HRESULT GetLanguage(BSTR* language) override;
  HRESULT GetSpanName(BSTR* spanName) override;
  uint32_t GetLabelPosition(uint32_t* code) override;
  uint32_t GetGroupType(uint32_t* groupType) override;
  void SetGroupType(uint32_t groupType) override { groupType_ = groupType; }

  HRESULT Uninitialize() override;

  // Places the input left to right: before the first member whose left edge lies right of its
  // own. The first input sets the rectangle; later ones widen it (top and bottom stay).
  HRESULT AddElement(IInputElement* input);
  // Whether a member is the same object as `element`.
  bool Contains(IFrameworkObject* element) const;
  const std::vector<CComPtr<IInputElement>>& Members() const { return members_; }

  // Written by field mapping on a span group; null clears.
  HRESULT SetLanguage(const char16_t* language);
  HRESULT SetSpanName(const char16_t* spanName);
  HRESULT SetName(const char16_t* name);
  void SetLabelPosition(uint32_t code) { labelPosition_ = code; }

 protected:
  void* QueryOtherInterface(REFIID iid) override;

 private:
  uint32_t groupType_ = 0;
  CComBSTR language_;
  CComBSTR spanName_;
  CComBSTR name_;
  uint32_t labelPosition_ = 0;
  RECT rect_{};
  std::vector<CComPtr<IInputElement>> members_;
  std::vector<LONG> lefts_;  // each member's left edge when it was added, in member order
};
