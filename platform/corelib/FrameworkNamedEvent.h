// The core library's named events: an event object that any process of the session can open by
// its name while some holder keeps it. Used as a mark that one process did a thing first.
#pragma once

#include <string>

#include "platform/win32/WinTypes.h"

class CFrameworkNamedEvent {
 public:
  CFrameworkNamedEvent() = default;
  ~CFrameworkNamedEvent() { Close(); }
  CFrameworkNamedEvent(const CFrameworkNamedEvent&) = delete;
  CFrameworkNamedEvent& operator=(const CFrameworkNamedEvent&) = delete;

  // 0 when opened; ERROR_FILE_NOT_FOUND when no event of that name exists; ERROR_INVALID_PARAMETER
  // for an empty name. A held event is closed first.
  DWORD Open(const std::u16string& name);
  // 0 when created or opened; ERROR_ALREADY_EXISTS is not a failure here.
  DWORD Create(const std::u16string& name);
  void Close();
  bool IsOpen() const { return !name_.empty(); }

  // Whether some holder keeps the name (tests); forgets every name.
  static bool Exists(const std::u16string& name);
  static void ResetAll();

 private:
  std::u16string name_;
};
