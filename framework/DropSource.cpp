/*
 * Decides for OLE's drag loop whether a drag goes on, testing Esc first so that it cancels even
 * while the left button is held.
 */
#include "framework/DropSource.h"

HRESULT CDropSource::QueryContinueDrag(BOOL escapePressed, DWORD keyState) {
  if (escapePressed) {
    if (events_) events_->OnDragCancel(escapePressed, keyState);
    return DRAGDROP_S_CANCEL;
  }
  if (keyState & MK_LBUTTON) {
    if (events_) events_->OnDragContinue(escapePressed, TRUE);
    return S_OK;
  }
  if (events_) events_->OnDrop(escapePressed, FALSE);
  return DRAGDROP_S_DROP;
}
