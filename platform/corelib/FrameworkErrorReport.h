// The core library's error report: filled with what failed and where, submitted when it goes out of
// scope. The stand-in keeps the submitted reports so that tests (and the simulator) can read them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/WinTypes.h"

struct FrameworkErrorRecord {
  std::u16string text;  // the report id ("5150") or a short text
  std::string location;  // the code location ("ProductInfo.cpp:120")
  DWORD step = 0;
  HRESULT code = 0;
  DWORD flags = 0;
  std::u16string componentId;
};

class CFrameworkErrorReport {
 public:
  CFrameworkErrorReport() = default;
  // Submits when Set was called.
  ~CFrameworkErrorReport();
  CFrameworkErrorReport(const CFrameworkErrorReport&) = delete;
  CFrameworkErrorReport& operator=(const CFrameworkErrorReport&) = delete;

  void Set(std::u16string_view textOrId, std::string_view location, DWORD step, HRESULT code, DWORD flags = 0,
           std::u16string_view componentId = {});

  // Reports submitted so far, oldest first; the stand-in keeps the last 256.
  static std::vector<FrameworkErrorRecord> Submitted();
  static void ClearSubmitted();

 private:
  bool set_ = false;
  FrameworkErrorRecord record_;
};

// Files one report at once (the common case: a code and where it happened).
void ReportFrameworkError(HRESULT code, std::string_view location, std::u16string_view text = {});
