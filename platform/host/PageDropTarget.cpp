/*
 * Handles text dragged over and dropped on a tab. DragEnter notes whether the data offers Unicode
 * text, DragOver answers from that note, and Drop finds the control under the point and appends
 * the text to its value. The tab is held by a bare pointer, so it must call Detach before it goes
 * away.
 */
#include "platform/host/PageDropTarget.h"

#include <string>

#include "platform/host/PageTab.h"
#include "platform/win32/ComString.h"

namespace {

bool OffersText(IDataObject* data) {
  FORMATETC format;
  format.cfFormat = CF_UNICODETEXT;
  // S_FALSE is also a success code, so the result is compared with S_OK itself.
  return data && data->QueryGetData(&format) == S_OK;
}

// The kinds of control a browser lets text be dropped into.
bool TakesText(IPageElement* element) {
  CComBSTR tag;
  if (FAILED(element->GetTag(&tag)) || !tag) return false;
  const std::u16string name = tag.ToString();
  if (name == u"textarea") return true;
  if (name != u"input") return false;
  CComBSTR type;
  element->GetAttribute(u"type", &type);
  std::u16string kind = type.ToString();
  // Lowers ASCII letters only, 'A' (65) to 'a' (97), so "Email" matches "email".
  for (char16_t& c : kind) c = (c >= u'A' && c <= u'Z') ? c + 32 : c;
  return kind.empty() || kind == u"text" || kind == u"password" || kind == u"email" || kind == u"search" ||
         kind == u"tel" || kind == u"url";
}

}  // namespace

HRESULT CPageDropTarget::DragEnter(IDataObject* data, DWORD keyState, POINTL point, DWORD* effect) {
  // Kept because DragOver is not given the data object.
  offersText_ = OffersText(data);
  return DragOver(keyState, point, effect);
}

// The incoming effect holds what the source allows, so a source without copy gets none. The
// control under the pointer is not examined until Drop.
HRESULT CPageDropTarget::DragOver(DWORD, POINTL, DWORD* effect) {
  if (!effect) return E_INVALIDARG;
  *effect = (tab_ && offersText_) ? (*effect & DROPEFFECT_COPY) : DROPEFFECT_NONE;
  return S_OK;
}

HRESULT CPageDropTarget::DragLeave() {
  offersText_ = false;
  return S_OK;
}

HRESULT CPageDropTarget::Drop(IDataObject* data, DWORD, POINTL point, DWORD* effect) {
  if (!effect) return E_INVALIDARG;
  *effect = DROPEFFECT_NONE;
  offersText_ = false;
  // A refused drop still returns S_OK; the effect set to none tells the source that nothing was
  // taken.
  if (!tab_ || !data) return S_OK;
  LONG left = 0, top = 0, right = 0, bottom = 0;
  // The document wants a point relative to the tab: with the tab's corner at 100,50, a drop at
  // 130,90 becomes 30,40.
  tab_->GetRect(&left, &top, &right, &bottom);
  CComPtr<IPageDocument> document;
  CComPtr<IPageElement> element;
  if (FAILED(tab_->GetDocument(document.Put())) || !document ||
      FAILED(document->ElementFromPoint(point.x - left, point.y - top, element.Put())) || !element ||
      !TakesText(element))
    return S_OK;
  FORMATETC format;
  format.cfFormat = CF_UNICODETEXT;
  STGMEDIUM medium;
  if (FAILED(data->GetData(&format, &medium))) return S_OK;
  // The size is in bytes and a unit takes two, so a 6-byte block yields at most 3 units even
  // without a terminator.
  const size_t bytes = GlobalSize(medium.hGlobal);
  const auto* text = static_cast<const char16_t*>(GlobalLock(medium.hGlobal));
  std::u16string dropped;
  // Up to the terminator, never past the block.
  for (size_t i = 0; text && i < bytes / 2 && text[i]; ++i) dropped += text[i];
  // The text has been copied by now; the block must be unlocked before the medium that owns it is
  // released.
  GlobalUnlock(medium.hGlobal);
  ReleaseStgMedium(&medium);
  CComBSTR value;
  element->GetValue(&value);
  const std::u16string updated = value.ToString() + dropped;
  // Copy is reported only once the control has accepted the new value.
  if (SUCCEEDED(element->SetValue(updated.c_str()))) *effect = DROPEFFECT_COPY;
  return S_OK;
}
