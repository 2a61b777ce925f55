/*
 * Forwards the stop to the form once, then drops its reference to it.
 */
#include "engine/model/FormWatchImpl.h"

#include "engine/model/FormImpl.h"

CFormWatchImpl::CFormWatchImpl(CFormImpl* form) : form_(form) {}

CFormWatchImpl::~CFormWatchImpl() = default;

void CFormWatchImpl::StopWatching() {
  if (!form_) return;
  form_->StopWatching();
  form_.Reset();
}
