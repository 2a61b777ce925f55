// A page event: made by the document's CreateEvent for dispatching, and made by the host for every
// delivery to a connection (one object per connection, so each carries its own watched object).
// Key kinds answer IPageKeyEvent, mouse kinds IPageMouseEvent.
#pragma once

#include "platform/host/HostObject.h"
#include "platform/page/PageObjects.h"

class CPageEvent : public CHostObject<IPageEvent, IPageKeyEvent, IPageMouseEvent> {
 public:
  CPageEvent(ULONG kind, ULONG documentId) : kind_(kind), documentId_(documentId) {}

  HRESULT QueryInterface(REFIID iid, void** out) override;

  HRESULT GetKind(ULONG* kind) override;
  HRESULT GetWatchedObject(IUnknown** watched) override;
  HRESULT GetTargetElement(IPageElement** target) override;
  HRESULT GetDocumentId(ULONG* documentId) override;
  HRESULT GetKeyCode(ULONG* keyCode) override;
  HRESULT InitKeyEvent(char16_t character, ULONG, ULONG, ULONG) override;
  HRESULT GetButton(ULONG* button) override;
  HRESULT InitMouseEvent(ULONG button, ULONG, ULONG, ULONG, ULONG, ULONG) override;

  static bool IsKeyKind(ULONG kind);
  static bool IsMouseKind(ULONG kind);

  ULONG Kind() const { return kind_; }
  // The key code of a key event, the button of a mouse event.
  ULONG Detail() const { return detail_; }
  void SetDetail(ULONG detail) { detail_ = detail; }
  void SetTarget(IPageElement* target) { target_ = target; }
  void SetWatched(IUnknown* watched) { watched_ = watched; }

 private:
  ULONG kind_;
  ULONG documentId_;
  ULONG detail_ = 0;
  CComPtr<IPageElement> target_;
  CComPtr<IUnknown> watched_;
};
