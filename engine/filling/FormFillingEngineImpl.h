// The form-filling engine of every browser but Chrome: decides which input of a modelled login form
// takes which value of a record, writes at once or, where the site's page reacts to the focus,
// types the fields one by one on its own host queue after giving each the focus; then checks that
// the page kept the values, submits when asked and reports the outcome at its last release.
//
// One engine serves one fill. No lock: every entry point runs on the thread the host calls the
// plug-in on. While a queued run goes on the engine holds a reference on itself.
#pragma once

#include <vector>

#include "engine/detection/FormFillerServiceImpl.h"
#include "engine/filling/FillCallback.h"
#include "engine/filling/FormFillingEngine.h"
#include "engine/filling/FormFillingHelper.h"
#include "engine/model/FieldValue.h"
#include "engine/model/Form.h"
#include "engine/model/InputElement.h"
#include "engine/rules/RulesDataStore.h"
#include "framework/FrameworkObject.h"
#include "framework/HostTimerClient.h"
#include "platform/page/PageObjects.h"

struct IElementCollection;

// Where the engine's host queue client delivers its posted messages and timers.
struct IFillEngineMessageSink : IFrameworkObject {
  static constexpr IID iid = MakeGuid("E50B2A50-3750-48B5-B539-C7C287D1360E");
  virtual HRESULT OnHostMessage(UINT message, uint64_t param) = 0;
};

// The engine's host queue messages.
enum : UINT {
  FILL_MSG_STEP = 1,          // param: the attempt, 0 to 4
  FILL_MSG_SUBMIT_DELAY = 2,  // param passed through from the check
  FILL_MSG_CHECK = 3,         // param 1 checks, 0 skips the check
};

class CFormFillingEngineImpl : public CFrameworkObject<IFormFillingEngine, IFillEngineMessageSink> {
 public:
  // E_INVALIDARG when either is null; E_OUTOFMEMORY when the object cannot be made.
  static HRESULT CreateInstance(CFormFillerServiceImpl* service, IRulesDataStore* store, IFormFillingEngine** out);

  CFormFillingEngineImpl(CFormFillerServiceImpl* service, IRulesDataStore* store);
  ~CFormFillingEngineImpl() override;

  // IFormFillingEngine
  HRESULT FillForm(IForm* form, IPropertyCollection* data, uint8_t submit, IVaultCrypto* crypto) override;
  HRESULT FillFormData(IForm* form, IPropertyCollection* data, IVaultCrypto* crypto) override;
  HRESULT FillField(IForm* form, IInputElement* element, const char16_t* text, IVaultCrypto* crypto) override;
  HRESULT SetHighlightColor(const char16_t* colour) override;
  HRESULT SetWatermarkStyle(const char16_t* colour, const char16_t* style, uint32_t widthThreshold) override;
  HRESULT SetFillCallback(IFillCallback* callback) override;

  // IFillEngineMessageSink
  HRESULT OnHostMessage(UINT message, uint64_t param) override;

  // At the last release: the completion, once.
  HRESULT Uninitialize() override;

 protected:
  struct FillEntry {
    CComPtr<IInputElement> element;
    CComPtr<IPageElement> pageElement;
    uint8_t password = 0;
    UINT retryTimerId = 0;
    RECT rect{};
    CFieldValue value{nullptr};  // the constructor is explicit, and entries leave it out
    uint8_t filled = 0;
  };

  // The fill of a login form's inputs, after the form checks of FillForm.
  virtual HRESULT FillLoginFields(IPropertyCollection* data, IElementCollection* elements, IVaultCrypto* crypto);
  // Called when a data form's fill went through.
  virtual void OnDataFormFilled() {}
  // Runs once, at the last release.
  virtual void Complete();

  // Steps 1 to 5 of a login fill: writes every field that is not deferred and lists the rest in the
  // fill queue. `mayDefer` is off in Chrome.
  HRESULT WriteLoginFields(IPropertyCollection* data, IElementCollection* elements, IVaultCrypto* crypto,
                           bool mayDefer);
  void StopTimerId(UINT& timerId);
  // Empties the lists and lets go of everything the fill holds.
  void ReleaseFill();

  CHostTimerClientOf<CFormFillingEngineImpl> timer_;
  FormFillingHelper helper_;
  CComPtr<IForm> form_;
  CComPtr<IRulesDataStore> store_;
  CComPtr<CFormFillerServiceImpl> service_;
  CComPtr<IFillCallback> callback_;
  uint8_t interactiveFillAllowed_ = 0;
  uint8_t connected_ = 0;
  uint8_t submitRequested_ = 0;
  uint8_t verifyOption_ = 0;
  uint8_t refillOption_ = 1;
  uint8_t reportOption_ = 1;
  UINT submitTimerId_ = 0;
  UINT verificationTimerId_ = 0;
  uint32_t sourceId_ = 0;
  uint32_t fillMode_ = FILL_MODE_NONE;
  CComPtr<IPageDocument> document_;
  std::vector<FillEntry> fillQueue_;
  std::vector<FillEntry> doneList_;

 private:
  HRESULT AttachDocument(IForm* form);
  HRESULT BeginFill(IForm* form, IPropertyCollection* data, uint32_t invalidTrace, UINT startEvent, bool loginFill);
  HRESULT PrepareHelper(IForm* form);
  // The option bytes from the form's parse preferences; the flag word and refill only for logins.
  void ReadOptions(IForm* form, bool login);
  void Fire(UINT eventId, IFrameworkObject* data);
  // Value 1, 2 or 3 for the role; value 3 only when it holds text.
  static const CFieldValue* ValueForRole(uint32_t role, const CFieldValue values[3]);
  // The value's text trimmed at both ends into `out` (with the value's crypto); false when empty.
  static bool TrimmedValue(const CFieldValue& value, CFieldValue& out);
  bool AnyUserNameNeedsInteractiveFill(IElementCollection* elements);
  static bool NeedsInteractiveFill(IInputElement* element);
  void StartQueuedRun();
  void StartCheckRun();
  void FillStep(uint64_t attempt);
  bool IsInPlace(const FillEntry& entry, IPageElement* active);
  void Check(uint64_t param);
  void EndRun();
  void VerifyFilledFields(uint8_t& ok, uint8_t& refilled);
  bool completed_ = false;
};

// Registers the creator through which the engine service makes both engines; the module does it
// at start.
void RegisterFormFillingEngineCreator();
