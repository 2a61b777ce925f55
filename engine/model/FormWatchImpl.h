// The handle of one form's submission watch: StopWatching ends the watch once; releasing the handle
// does not.
#pragma once

#include "engine/model/FormWatch.h"
#include "framework/FrameworkObject.h"

class CFormImpl;

class CFormWatchImpl : public CFrameworkObject<IFormWatch> {
 public:
  explicit CFormWatchImpl(CFormImpl* form);
  ~CFormWatchImpl() override;
  void StopWatching() override;

 private:
  CComPtr<CFormImpl> form_;  // null after StopWatching
};
