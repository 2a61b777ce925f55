#include "plugin/KivoraFormReputation.h"

HRESULT CKivoraFormReputation::RecordSubmission() { return queued_.empty() ? S_FALSE : S_OK; }

void CKivoraFormReputation::ReleaseQueuedRecords() { queued_.clear(); }
