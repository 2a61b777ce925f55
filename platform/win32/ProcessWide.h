// Process-wide state of the platform library: built on first use and never destroyed. A host may
// exit without unloading a module, whose detach then runs after the static destructors; whatever
// the module registered with must still be there.
#pragma once

template <class T>
T& ProcessWide() {
  static T* const instance = new T;
  return *instance;
}
