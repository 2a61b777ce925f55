#include "ui/PopupKivoraBase.h"

CPopupKivoraBase::~CPopupKivoraBase() = default;

HRESULT CPopupKivoraBase::Show(HMODULE resourceModule, IHtmlPopupFactory* factory, IPageTab* site,
                               const RECT& anchor, UINT alignment, UINT animation, UINT instanceId) {
  if (!resourceModule || !factory || !site) return E_INVALIDARG;
  if (animation == 8 && instanceId == 0) return E_INVALIDARG;
  resourceModule_ = resourceModule;
  site->GetWindow(&hostWindow_);
  anchorRect_ = anchor;
  return Create(resourceModule, factory, site, anchor, GetPageUrl(), animation, alignment, instanceId);
}

void CPopupKivoraBase::SetLocked(IToolbarElement* anchorElement) {
  if (!anchorElement) return;
  anchorElement->SetAttribute(u"Locked", u"yes");
  lockedAnchor_ = anchorElement;
}

HRESULT CPopupKivoraBase::OnClose() {
  if (CComPtr<IToolbarElement> anchor = std::move(lockedAnchor_)) anchor->SetAttribute(u"Locked", u"no");
  return 0;
}
