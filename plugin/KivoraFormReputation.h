// The tab's recorder of the forms of visited pages for the URL-reputation service. This is its
// place and the part the instance calls; the records arrive with the form-reputation work.
#pragma once

#include <vector>

#include "framework/FrameworkObject.h"

class CKivoraFormReputation : public CFrameworkObject<> {
 public:
  // Writes the record of the page being left, when there is one.
  HRESULT RecordSubmission();
  // Releases every queued record object and empties the list.
  void ReleaseQueuedRecords();
  size_t QueuedRecordCount() const { return queued_.size(); }

 private:
  std::vector<CComPtr<IFrameworkObject>> queued_;
};
