// OLE for one task on one thread: initialised by Init when needed and undone by the
// destructor, on the thread that initialised it.
#pragma once

#include "platform/win32/WinTypes.h"

class ScopedOleInit {
 public:
  ScopedOleInit() = default;
  ~ScopedOleInit();
  ScopedOleInit(const ScopedOleInit&) = delete;
  ScopedOleInit& operator=(const ScopedOleInit&) = delete;

  // 0 when this object initialised OLE (or already had, on this thread); 1 (S_FALSE) when OLE was
  // initialised by someone else, or this object did it on another thread; any other failure of
  // the platform (RPC_E_CHANGED_MODE for a thread in the other apartment mode), nothing stored.
  HRESULT Init();
  bool IsInitialized() const { return token_ != 0; }

 private:
  DWORD token_ = 0;  // the apartment token of the thread that initialised; 0 when none
};
