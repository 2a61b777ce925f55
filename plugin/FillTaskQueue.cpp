#include "plugin/FillTaskQueue.h"

#include "plugin/KivoraPluginInstance.h"

void CFillTaskQueue::Clear() {
  taskCount_ = 0;
  flags_ = 0;
  cancelRequested_ = false;
}

HRESULT RunFillTasks(CKivoraPluginInstance* instance) {
  if (!instance) return E_INVALIDARG;
  CFillTaskQueue& queue = instance->FillTasks();
  // Nothing is queued before the fill tasks exist: a run only consumes a pending cancel request.
  if (queue.CancelRequested() || queue.IsEmpty()) queue.Clear();
  return S_OK;
}
