/*
 * Carries key, mouse and other page events in one class: the kind fixed at construction decides
 * which interfaces QueryInterface admits, and detail_ holds either the key code or the button.
 * Target and watched object arrive through setters and may stay null. The object getters hand out
 * counted references, so the caller releases what it receives.
 */
#include "platform/page/PageEvent.h"

bool CPageEvent::IsKeyKind(ULONG kind) {
  return kind == PAGE_EVENT_KEY_PRESS || kind == PAGE_EVENT_KEY_UP || kind == PAGE_EVENT_KEY_DOWN;
}

bool CPageEvent::IsMouseKind(ULONG kind) {
  return kind == PAGE_EVENT_MOUSE_CLICK || kind == PAGE_EVENT_MOUSE_DBLCLICK || kind == PAGE_EVENT_MOUSE_UP ||
         kind == PAGE_EVENT_MOUSE_DOWN;
}

HRESULT CPageEvent::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // A focus or change event is neither a key nor a mouse event.
  if (iid == IPageKeyEvent::iid && !IsKeyKind(kind_)) return E_NOINTERFACE;
  if (iid == IPageMouseEvent::iid && !IsMouseKind(kind_)) return E_NOINTERFACE;
  // The base is instantiated with all three interfaces, so the kind checks must run first.
  return CHostObject::QueryInterface(iid, out);
}

HRESULT CPageEvent::GetKind(ULONG* kind) {
  if (!kind) return E_POINTER;
  *kind = kind_;
  return S_OK;
}

HRESULT CPageEvent::GetWatchedObject(IUnknown** watched) {
  if (!watched) return E_POINTER;
  *watched = CComPtr<IUnknown>(watched_).Detach();
  return *watched ? S_OK : S_FALSE;
}

HRESULT CPageEvent::GetTargetElement(IPageElement** target) {
  if (!target) return E_POINTER;
  *target = CComPtr<IPageElement>(target_).Detach();
  return *target ? S_OK : S_FALSE;
}

HRESULT CPageEvent::GetDocumentId(ULONG* documentId) {
  if (!documentId) return E_POINTER;
  *documentId = documentId_;
  return S_OK;
}

HRESULT CPageEvent::GetKeyCode(ULONG* keyCode) {
  if (!keyCode) return E_POINTER;
  *keyCode = detail_;
  return S_OK;
}

HRESULT CPageEvent::InitKeyEvent(char16_t character, ULONG, ULONG, ULONG) {
  // The character widens to ULONG, so u'A' reads back from GetKeyCode as 65.
  detail_ = character;
  return S_OK;
}

HRESULT CPageEvent::GetButton(ULONG* button) {
  if (!button) return E_POINTER;
  *button = detail_;
  return S_OK;
}

HRESULT CPageEvent::InitMouseEvent(ULONG button, ULONG, ULONG, ULONG, ULONG, ULONG) {
  detail_ = button;
  return S_OK;
}
