// How the page model's getters answer: a number is written when asked for and also returned; a
// counted reference is handed out with a reference added, E_FAIL when none is held.
#pragma once

#include "platform/win32/ComString.h"

template <class T>
T Report(T value, T* out) {
  if (out) *out = value;
  return value;
}

template <class I, class H>
HRESULT HandOut(const CComPtr<H>& held, I** out) {
  if (!out) return E_POINTER;
  *out = held.Get();
  if (!held) return E_FAIL;
  (*out)->AddRef();
  return S_OK;
}
