// The tab's fill queue: every fill is queued and the queue run at once. This is the queue's place,
// its flags and its cancel request; the tasks and the runner arrive with the fill-task work.
#pragma once

#include "platform/win32/WinTypes.h"

class CKivoraPluginInstance;

enum FillQueueFlags : DWORD {
  FILL_QUEUE_VAULT_PASSWORD_CONFIRMED = 0x1,
  FILL_QUEUE_SECURITY_OVERRIDE_ACCEPTED = 0x4,
};

class CFillTaskQueue {
 public:
  // The next run discards the queued fills.
  void RequestCancel() { cancelRequested_ = true; }
  bool CancelRequested() const { return cancelRequested_; }
  DWORD Flags() const { return flags_; }
  void SetFlags(DWORD flags) { flags_ |= flags; }
  bool IsEmpty() const { return taskCount_ == 0; }
  // Empties the queue; its flags and the cancel request go with the tasks.
  void Clear();

 private:
  DWORD flags_ = 0;
  bool cancelRequested_ = false;
  size_t taskCount_ = 0;
};

// Runs the instance's queued fill tasks.
HRESULT RunFillTasks(CKivoraPluginInstance* instance);
