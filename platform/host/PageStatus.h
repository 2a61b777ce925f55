// The host's page-status object of a tab: the framework's safety rating of the page being shown, as
// a status code (500, 600, 700 ...) and, below it, a sub-status with a code of its own.
#pragma once

#include "platform/host/HostObject.h"

struct IHostStatus : IUnknown {
  static constexpr IID iid = MakeGuid("6A0C3E57-8D21-4B9F-A4E6-2F1B7C90D5A8");
  virtual HRESULT GetCode(UINT* code) = 0;
  virtual HRESULT GetSubStatus(UINT kind, UINT detail, IHostStatus** status) = 0;
};

struct IHostPageStatus : IUnknown {
  static constexpr IID iid = MakeGuid("A98CCC28-796D-4FD8-BB75-F16C35ADF8A9");
  virtual HRESULT GetStatus(IHostStatus** status) = 0;
};

// The simulator's rating: codes are set by a test; 0 means "cannot be read" (the call fails).
class CPageStatus : public CHostObject<IHostPageStatus> {
 public:
  HRESULT GetStatus(IHostStatus** status) override;

  void SetCodes(UINT code, UINT subCode) { code_ = code, subCode_ = subCode; }
  UINT Code() const { return code_; }
  UINT SubCode() const { return subCode_; }

 private:
  UINT code_ = 700;
  UINT subCode_ = 0;
};
