/*
 * Hands out a tab's status codes as small objects that copy the codes when made, so a later
 * SetCodes does not alter them.
 */
#include "platform/host/PageStatus.h"

namespace {

class CHostStatus : public CHostObject<IHostStatus> {
 public:
  CHostStatus(UINT code, UINT subCode) : code_(code), subCode_(subCode) {}
  HRESULT GetCode(UINT* code) override {
    if (!code) return E_POINTER;
    if (code_ == 0) return E_FAIL;
    *code = code_;
    return S_OK;
  }
  // The sub-status gets 0 as its own sub-code, so reading one level further down fails.
  HRESULT GetSubStatus(UINT, UINT, IHostStatus** status) override {
    if (!status) return E_POINTER;
    *status = MakeHostObject<CHostStatus>(subCode_, 0).Detach();
    return S_OK;
  }

 private:
  UINT code_;
  UINT subCode_;
};

}  // namespace

HRESULT CPageStatus::GetStatus(IHostStatus** status) {
  if (!status) return E_POINTER;
  *status = MakeHostObject<CHostStatus>(code_, subCode_).Detach();
  return S_OK;
}
