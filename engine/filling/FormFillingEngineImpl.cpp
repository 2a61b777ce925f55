/*
 * Writes stored values into a page's form, checks that they stayed there, and reports the outcome
 * when the engine is uninitialized. A login fill writes plain fields at once into doneList_ and
 * puts those that need real typing into fillQueue_. Host messages then drive the run: FillStep
 * works the queue one entry at a time, Check compares the page with doneList_, and EndRun closes
 * it. While a run lasts, connected_ stands for both the timer connection and one reference the
 * engine holds on itself, so the two must change together. Data and single-field fills start no
 * run.
 */
#include "engine/filling/FormFillingEngineImpl.h"

#include "engine/detection/FormFillingEngineFactory.h"
#include "engine/filling/ChromeFormFillingEngineImpl.h"
#include "engine/filling/FillCompletionResultImpl.h"
#include "engine/filling/FillingSupport.h"
#include "engine/model/ElementCollection.h"
#include "engine/model/FormImpl.h"
#include "engine/model/InputElementImpl.h"
#include "engine/model/ReplayEngine.h"
#include "engine/rules/StringCollection.h"
#include "engine/rules/ParsePreferences.h"
#include "framework/CatchConvention.h"
#include "framework/StringUtils.h"
#include "framework/Trace.h"
#include "framework/WipingString.h"
#include "platform/win32/TextConvert.h"

namespace {
constexpr GUID kTraceId = MakeGuid("5A7E0C31-94B2-4D68-A1F3-2C8B6D07E954");

constexpr uint32_t kInputText = 1;
constexpr uint32_t kInputPassword = 3;
constexpr uint32_t kInputTextArea = 4;
constexpr uint32_t kInputSelect = 12;
// The mask is 14: a form of category 4 passes, one with only bit 1 set does not.
constexpr uint32_t kLoginCategories = 2 | 4 | 8;  // Login, MultiPageLogin, PartialLogin
constexpr UINT kFirstCheckMs = 150;
// Waited after a first check that found lost values, so such a run lasts at least 150 + 950 = 1100
// ms from the timed start.
constexpr UINT kSecondCheckMs = 950;
constexpr UINT kSubmitDelayMs = 100;
constexpr UINT kRetryStepMs = 30;

// Gives 0 for a null form or one of another class; PrepareHelper refuses a fill with that id.
uint32_t SourceIdOf(IForm* form) {
  auto* impl = dynamic_cast<CFormImpl*>(form);
  return impl ? impl->SourceId() : 0;
}

// The centre of a page rectangle, halves rounded toward zero.
bool CentreOf(IPageElement* element, LONG& x, LONG& y) {
  LONG left = 0, top = 0, right = 0, bottom = 0;
  if (FAILED(element->GetRect(&left, &top, &right, &bottom))) return false;
  // Adding half the width to the left edge avoids the overflow a sum of two large coordinates
  // could have. Left 10 and right 15 give 12.
  x = left + (right - left) / 2;
  y = top + (bottom - top) / 2;
  return true;
}

bool IsPasswordTyped(IPageElement* element) {
  CWipedBstr type;
  if (FAILED(element->GetAttribute(u"type", &type.text)) || !type.text) {
    // The first result is freed before its pointer is reused for the second spelling of the name.
    type.Free();
    element->GetAttribute(u"TYPE", &type.text);
  }
  if (!type.text) return false;
  return WideStartsWithIgnoreCase(std::u16string_view(type.text), u"passwor");
}

// The length comes from the BSTR itself, so embedded null characters count. The view is valid only
// while the string it was taken from lives.
std::u16string_view ViewOf(const CWipedBstr& text) {
  return text.text ? std::u16string_view(text.text, SysStringLen(text.text)) : std::u16string_view();
}

std::u16string_view WithoutTrailingLineFeeds(std::u16string_view text) {
  while (!text.empty() && (text.back() == u'\n' || text.back() == u'\r')) text.remove_suffix(1);
  return text;
}

// Both engines share one signature, so the factory needs only this function and the flag.
HRESULT CreateEngine(bool chrome, CFormFillerServiceImpl* service, IRulesDataStore* store, IFormFillingEngine** out) {
  return chrome ? CChromeFormFillingEngineImpl::CreateInstance(service, store, out)
                : CFormFillingEngineImpl::CreateInstance(service, store, out);
}
}  // namespace

void RegisterFormFillingEngineCreator() { SetFormFillingEngineCreator(&CreateEngine); }

HRESULT CFormFillingEngineImpl::CreateInstance(CFormFillerServiceImpl* service, IRulesDataStore* store,
                                               IFormFillingEngine** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!service || !store) return E_INVALIDARG;
  CComPtr<CFormFillingEngineImpl> engine;
  try {
    engine = CreateFrameworkObject<CFormFillingEngineImpl>(service, store);
  } catch (const std::bad_alloc&) {
  }
  if (!engine) return E_OUTOFMEMORY;
  *out = static_cast<IFormFillingEngine*>(engine.Detach());
  return S_OK;
}

CFormFillingEngineImpl::CFormFillingEngineImpl(CFormFillerServiceImpl* service, IRulesDataStore* store)
    : timer_(this, GetUnknown()), store_(store), service_(service) {}

CFormFillingEngineImpl::~CFormFillingEngineImpl() = default;

// --- Preparation -------------------------------------------------------------------------------

HRESULT CFormFillingEngineImpl::AttachDocument(IForm* form) {
  // The old page is dropped first, so a failure cannot leave the engine writing into an earlier
  // form's document.
  document_.Reset();
  if (FAILED(form->GetPageDocument(document_.Put())) || !document_) {
    document_.Reset();
    KV_TRACE_ERROR(kTraceId, 10);
    return E_FAIL;
  }
  return S_OK;
}

HRESULT CFormFillingEngineImpl::PrepareHelper(IForm* form) {
  // ReleaseFill resets the service and the store, so a fill tried on a released engine stops here.
  if (!service_ || !store_ || SourceIdOf(form) == 0) {
    KV_TRACE_ERROR(kTraceId, 11);
    return E_FAIL;
  }
  CComPtr<IReplayEngine> replay;
  if (FAILED(service_->CreateReplayEngine(replay.Put())) || !replay) {
    KV_TRACE_ERROR(kTraceId, 12);
    return E_FAIL;
  }
  return helper_.SetContext(replay, store_);
}

void CFormFillingEngineImpl::ReadOptions(IForm* form, bool login) {
  CComPtr<IParsePreferences> preferences;
  // Without preferences the options keep the values they had.
  if (FAILED(form->GetPreferences(preferences.Put())) || !preferences) return;
  uint32_t flags = 0;
  if (login && SUCCEEDED(preferences->GetFlags(&flags))) interactiveFillAllowed_ = (flags >> 31) & 1;
  uint16_t options = 0;
  if (FAILED(preferences->GetPreference30(&options))) return;
  // Bits 0x1 and 0x2 switch the check and the report off, while 0x80 switches refilling on.
  // Options of 0x81 thus give no check, a report, and refilling in a login fill.
  verifyOption_ = (options & 0x1) ? 0 : 1;
  reportOption_ = (options & 0x2) ? 0 : 1;
  if (login) refillOption_ = (options & 0x80) ? 1 : 0;
}

void CFormFillingEngineImpl::Fire(UINT eventId, IFrameworkObject* data) {
  // After the release there is no service, and events are dropped silently.
  if (service_) service_->FireEngineEvent(sourceId_, eventId, data);
}

// --- Fill operations -----------------------------------------------------------------------------

// What a login fill and a data fill start with: the form's page attached, the start announced, the
// helper and the form's options read.
HRESULT CFormFillingEngineImpl::BeginFill(IForm* form, IPropertyCollection* data, uint32_t invalidTrace,
                                          UINT startEvent, bool loginFill) {
  // Done before the argument check, so that even a refused call leaves no retries of an earlier
  // fill behind.
  helper_.ClearRetryQueue();
  if (!form || !data) {
    KV_TRACE_ERROR(kTraceId, invalidTrace);
    return E_INVALIDARG;
  }
  if (FAILED(AttachDocument(form))) return E_FAIL;
  // Must precede the event, since Fire sends it under sourceId_. A fill that PrepareHelper then
  // refuses has already announced its start.
  sourceId_ = SourceIdOf(form);
  Fire(startEvent, form);
  if (FAILED(PrepareHelper(form))) return E_FAIL;
  ReadOptions(form, loginFill);
  return S_OK;
}

HRESULT CFormFillingEngineImpl::FillForm(IForm* form, IPropertyCollection* data, uint8_t submit, IVaultCrypto* crypto) {
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 1, [&]() -> HRESULT {
    if (const HRESULT begun = BeginFill(form, data, 20, ZUZ_EVENT_FILL_START, true); FAILED(begun)) return begun;
    doneList_.clear();
    submitRequested_ = submit;
    fillMode_ = FILL_MODE_FORM;
    form_ = form;
    uint8_t rightToLeft = 0;
    helper_.SetRightToLeft(form->IsRightToLeft(&rightToLeft));
    helper_.SetLoginFill(1);
    helper_.SetForm(form);
    helper_.ClearRetryQueue();
    CComPtr<IStringCollection> languages;
    // The languages are optional: the helper is given null and the fill goes on.
    if (FAILED(form->GetLanguages(languages.Put()))) languages.Reset();
    helper_.SetFormLanguages(languages);
    // Starts at 0, so a category that cannot be read is refused like a form that is not a login
    // form.
    uint32_t category = 0;
    form->GetCategory(&category);
    if ((category & kLoginCategories) == 0) {
      KV_TRACE_WARNING(kTraceId, 21, category);
      return E_FAIL;
    }
    CComPtr<IElementCollection> elements;
    if (FAILED(form->GetElements(elements.Put()))) elements.Reset();
    // A virtual call: the Chrome engine puts its own writing here and shares all the preparation
    // above.
    return FillLoginFields(data, elements, crypto);
  });
}

// The role indexes the array, so callers must have limited it to 1 to 3. Only a missing third
// value gives null; an empty user name or password is turned away later by TrimmedValue.
const CFieldValue* CFormFillingEngineImpl::ValueForRole(uint32_t role, const CFieldValue values[3]) {
  if (role == 3 && !values[2].HoldsText()) return nullptr;
  return &values[role - 1];
}

// Gives false for a value that is absent or all blanks, so nothing is written for it. " bob "
// becomes "bob", held under the same crypto as its source.
bool CFormFillingEngineImpl::TrimmedValue(const CFieldValue& value, CFieldValue& out) {
  CWipingString text;
  if (!value.HoldsText() || FAILED(value.GetString(text))) return false;
  const std::u16string_view trimmed = TrimWide(text.ToView());
  if (trimmed.empty()) return false;
  out = CFieldValue(value.Crypto());
  return SUCCEEDED(out.SetString(trimmed));
}

// Returns the code of the last direct write, or E_FAIL if none took place. Fields put off for
// typing do not change it.
HRESULT CFormFillingEngineImpl::WriteLoginFields(IPropertyCollection* data, IElementCollection* elements,
                                                 IVaultCrypto* crypto, bool mayDefer) {
  if (!data || !elements) {
    KV_TRACE_ERROR(kTraceId, 30);
    return E_INVALIDARG;
  }
  if (!document_) return E_FAIL;
  helper_.SetScriptFill(0);
  helper_.ClearRetryQueue();
  CFieldValue values[3] = {CFieldValue(crypto), CFieldValue(crypto), CFieldValue(crypto)};
  // Key 1 lands in values[0], matching the role - 1 index of ValueForRole.
  for (DWORD key = 1; key <= 3; ++key) values[key - 1].Read(data, key);
  if (!values[0].HoldsText()) KV_TRACE_ERROR(kTraceId, 31);
  if (!values[1].HoldsText()) KV_TRACE_WARNING(kTraceId, 32);
  // Asked before the loop, because one user name that needs typing also puts off the fields that
  // stand ahead of it.
  const bool anyUser = mayDefer && AnyUserNameNeedsInteractiveFill(elements);
  HRESULT result = E_FAIL;
  uint32_t count = 0;
  elements->Count(&count);
  for (uint32_t i = 0; i < count; ++i) {
    CComPtr<IFrameworkObject> item;
    if (FAILED(elements->Item(i, item.Put())) || !item) continue;
    CComPtr<IInputElement> input = QueryAs<IInputElement>(item.Get());
    if (!input) continue;
    const uint32_t role = RoleOf(input);
    if (role < 1 || role > 3) continue;
    // Drop-down lists are written directly in every case. If no user name needs typing, only the
    // other roles are asked about themselves, since user names were already covered by anyUser.
    const bool deferred = mayDefer && InputTypeOf(input) != kInputSelect &&
                          (anyUser || (interactiveFillAllowed_ && role != 1 && NeedsInteractiveFill(input)));
    // Starts at 1 so that a field not passed to the helper stays listed; the helper may clear it
    // for one it writes.
    uint8_t keep = 1, filled = 0;
    const CFieldValue* value = ValueForRole(role, values);
    CFieldValue trimmed(crypto);
    bool written = false;
    if (!deferred && value && TrimmedValue(*value, trimmed)) {
      result = helper_.FillField(input, trimmed, &keep);
      filled = SUCCEEDED(result) ? 1 : 0;
      written = true;
      KV_TRACE_INFO(kTraceId, 33, role, static_cast<uint32_t>(result));
    }
    CComPtr<IPageElement> pageElement;
    if (!keep || FAILED(input->GetPageElement(pageElement.Put())) || !pageElement) continue;
    FillEntry entry{.element = input, .pageElement = pageElement, .password = uint8_t(role == 2 ? 1 : 0)};
    // Remembered so that FillStep can tell whether the focus has reached this field.
    input->GetRect(&entry.rect);
    // The check compares the page with what was written: a value with blanks at its ends would
    // otherwise always look lost and be written again.
    entry.value = written ? trimmed : value ? *value : CFieldValue(crypto);
    entry.filled = filled;
    (deferred ? fillQueue_ : doneList_).push_back(std::move(entry));
  }
  return result;
}

HRESULT CFormFillingEngineImpl::FillLoginFields(IPropertyCollection* data, IElementCollection* elements,
                                                IVaultCrypto* crypto) {
  HRESULT result = WriteLoginFields(data, elements, crypto, true);
  // With interactive filling off there is no run and no timed check; the values are then compared
  // only in Complete.
  if (!data || !elements || !document_ || !interactiveFillAllowed_) return result;
  if (!fillQueue_.empty()) {
    // The queued fields are still unwritten, so unless the run starts the fill counts as failed,
    // whatever the direct writes returned.
    result = E_FAIL;
    if (sourceId_ != 0 && !connected_ && SUCCEEDED(timer_.Connect(sourceId_))) {
      connected_ = 1;
      AddRef();  // the run keeps the engine until its end
    }
    if (connected_) {
      // The click and focus come before the posted step, because FillStep types only if the active
      // element lies where this entry does.
      fillQueue_.front().pageElement->Click();
      fillQueue_.front().pageElement->Focus();
      timer_.Post(FILL_MSG_STEP, 0, true);
      // Success here means that the run has started, not that the fields are filled.
      return S_OK;
    }
    KV_TRACE_ERROR(kTraceId, 34);
    // Only the queued fields are given up. Those written directly stay in doneList_ for the
    // verification in Complete.
    fillQueue_.clear();
    return result;
  }
  StartCheckRun();
  return result;
}

void CFormFillingEngineImpl::StartCheckRun() {
  if (!connected_) {
    // Without a connection the early check is skipped, but the fill itself stands.
    if (FAILED(timer_.Connect(sourceId_))) {
      KV_TRACE_INFO(kTraceId, 35);
      return;
    }
    connected_ = 1;
    AddRef();  // only the call that connects takes the run's reference
  }
  // Another fill on the same engine may find a check pending, and two would end the run twice
  // over.
  StopTimerId(verificationTimerId_);
  timer_.StartTimer(FILL_MSG_CHECK, 1, kFirstCheckMs, &verificationTimerId_);
}

bool CFormFillingEngineImpl::AnyUserNameNeedsInteractiveFill(IElementCollection* elements) {
  if (!interactiveFillAllowed_ || !elements) return false;
  uint32_t count = 0;
  elements->Count(&count);
  for (uint32_t i = 0; i < count; ++i) {
    CComPtr<IFrameworkObject> item;
    if (FAILED(elements->Item(i, item.Put())) || !item) continue;
    CComPtr<IInputElement> input = QueryAs<IInputElement>(item.Get());
    if (input && RoleOf(input) == 1 && NeedsInteractiveFill(input)) return true;
  }
  return false;
}

// Decides whether a field must be clicked and typed into. Only roles 1 and 2 qualify, through the
// element's state, a mismatch of field and input type, or an event attribute in the markup.
bool CFormFillingEngineImpl::NeedsInteractiveFill(IInputElement* element) {
  if (!element) {
    KV_TRACE_ERROR(kTraceId, 36);
    return false;
  }
  const uint32_t role = RoleOf(element);
  if (role != 1 && role != 2) return false;
  const uint32_t inputType = InputTypeOf(element);
  if (inputType == kInputText || inputType == kInputPassword) {
    uint32_t state = 0;
    const uint32_t fieldType = FieldTypeOf(element);
    if (element->GetState(&state) == 1) return true;
    if (fieldType == 3 && inputType != kInputPassword) return true;
    if (inputType == kInputText && fieldType == 2) return true;
  }
  for (const char16_t* name :
       {u"onclick", u"onfocus", u"onblur", u"onchange", u"onmousedown", u"onmouseup", u"autofocus"}) {
    CComBSTR value;
    // The attribute must hold text: an onclick that is present but empty does not count.
    if (SUCCEEDED(element->GetAttributeValue(name, &value.m_str)) && value.m_str && *value.m_str) return true;
  }
  return false;
}

HRESULT CFormFillingEngineImpl::FillFormData(IForm* form, IPropertyCollection* data, IVaultCrypto* crypto) {
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 2, [&]() -> HRESULT {
    if (const HRESULT begun = BeginFill(form, data, 40, ZUZ_EVENT_DATA_FILL_START, false); FAILED(begun))
      return begun;
    fillMode_ = FILL_MODE_DATA;
    form_ = form;
    doneList_.clear();
    uint8_t rightToLeft = 0;
    helper_.SetRightToLeft(form->IsRightToLeft(&rightToLeft));
    helper_.SetLoginFill(0);
    helper_.SetForm(form);
    helper_.ClearRetryQueue();
    // This fills synchronously and adds nothing to doneList_, so in Complete only elements the
    // helper still reports as pending can make a data fill incomplete.
    const HRESULT result = helper_.FillDataFields(form, data, crypto);
    helper_.SetForm(nullptr);
    // Called whether or not the fill succeeded; the Chrome engine reports to its callback from
    // here.
    OnDataFormFilled();
    return result;
  });
}

HRESULT CFormFillingEngineImpl::FillField(IForm* form, IInputElement* element, const char16_t* text,
                                          IVaultCrypto* crypto) {
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 3, [&]() -> HRESULT {
    if (!form || !element || !text) {
      KV_TRACE_ERROR(kTraceId, 50);
      return E_INVALIDARG;
    }
    if (FAILED(AttachDocument(form)) || FAILED(PrepareHelper(form))) return E_FAIL;
    CComPtr<IPageElement> pageElement;
    if (FAILED(element->GetPageElement(pageElement.Put())) || !pageElement) {
      KV_TRACE_ERROR(kTraceId, 51);
      return E_FAIL;
    }
    fillMode_ = FILL_MODE_FIELD;
    form_ = form;
    uint8_t rightToLeft = 0;
    helper_.SetRightToLeft(form->IsRightToLeft(&rightToLeft));
    helper_.SetForm(form);
    CFieldValue value(crypto);
    if (FAILED(value.SetString(text))) return E_OUTOFMEMORY;
    uint8_t keep = 1;
    const HRESULT result = helper_.FillField(element, value, &keep);
    // A failed write is kept too, marked as not filled, so that Complete still compares it with
    // the page.
    if (keep) {
      FillEntry entry{.element = element, .pageElement = pageElement, .password = uint8_t(RoleOf(element) == 2)};
      entry.value = value;
      entry.filled = SUCCEEDED(result) ? 1 : 0;
      doneList_.push_back(std::move(entry));
    }
    return result;
  });
}

HRESULT CFormFillingEngineImpl::SetHighlightColor(const char16_t* colour) {
  if (!colour) {
    KV_TRACE_ERROR(kTraceId, 60);
    return E_INVALIDARG;
  }
  helper_.SetHighlightColour(colour);
  return S_OK;
}

HRESULT CFormFillingEngineImpl::SetWatermarkStyle(const char16_t* colour, const char16_t* style,
                                                  uint32_t widthThreshold) {
  // Only the style is required; the colour is passed on even when null.
  if (!style) {
    KV_TRACE_ERROR(kTraceId, 61);
    return E_INVALIDARG;
  }
  helper_.SetWatermarkStyle(colour, style, static_cast<int32_t>(widthThreshold));
  return S_OK;
}

HRESULT CFormFillingEngineImpl::SetFillCallback(IFillCallback* callback) {
  if (!callback) {
    KV_TRACE_ERROR(kTraceId, 62);
    return E_INVALIDARG;
  }
  callback_ = callback;
  return S_OK;
}

// --- The queued run ------------------------------------------------------------------------------

void CFormFillingEngineImpl::StopTimerId(UINT& timerId) {
  // An id of 0 means that no timer is running, so callers may stop one without checking.
  if (timerId == 0) return;
  const HRESULT hr = timer_.StopTimer(timerId);
  if (FAILED(hr)) KV_TRACE_ERROR(kTraceId, 70, timerId, static_cast<uint32_t>(hr));
  // Cleared even if stopping failed, so the same id is never stopped twice.
  timerId = 0;
}

// The parameter's meaning depends on the message: the attempt number for a step, 1 to verify or 0
// to skip verifying for a check, and unused for the submit delay. An unknown message is traced and
// still answered with S_OK.
HRESULT CFormFillingEngineImpl::OnHostMessage(UINT message, uint64_t param) {
  // Ending the run may give back the last reference: the object must outlive this call.
  CComPtr<CFormFillingEngineImpl> alive(this);
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 4, [&]() -> HRESULT {
    switch (message) {
      case FILL_MSG_STEP:
        FillStep(param);
        break;
      case FILL_MSG_CHECK:
        Check(param);
        break;
      case FILL_MSG_SUBMIT_DELAY:
        // The delay only holds the run open; the submit itself is made in Complete.
        StopTimerId(submitTimerId_);
        EndRun();
        break;
      default:
        KV_TRACE_ERROR(kTraceId, 71, message);
        break;
    }
    return S_OK;
  });
}

// Compares position, not identity, so an element that took the place of the recorded one is
// accepted. The right and bottom edges are outside: in a field from 100 to 300 a centre of 299
// passes and 300 does not. A password entry also needs an active element of password type, or the
// password could be typed into a readable input.
bool CFormFillingEngineImpl::IsInPlace(const FillEntry& entry, IPageElement* active) {
  LONG x = 0, y = 0;
  if (!active || !CentreOf(active, x, y)) return false;
  if (x < entry.rect.left || x >= entry.rect.right || y < entry.rect.top || y >= entry.rect.bottom) return false;
  return !entry.password || IsPasswordTyped(active);
}

void CFormFillingEngineImpl::FillStep(uint64_t attempt) {
  if (!service_) {
    KV_TRACE_ERROR(kTraceId, 80);
    return;
  }
  // A step that finds nothing queued ends the run and withdraws the submit request.
  if (fillQueue_.empty()) {
    submitRequested_ = 0;
    helper_.SetForm(nullptr);
    EndRun();
    return;
  }
  // Stopped on the queue's own entry before it is copied, so the copy carries no timer id.
  StopTimerId(fillQueue_.front().retryTimerId);
  FillEntry entry = fillQueue_.front();
  CComPtr<IPageElement> active;
  // Without an active element the entry counts as not in place and is tried again.
  if (!document_ || FAILED(document_->GetActiveElement(active.Put()))) active.Reset();
  CComPtr<IReplayEngine> replay;
  const bool inPlace =
      IsInPlace(entry, active) && SUCCEEDED(service_->CreateReplayEngine(replay.Put())) && replay;
  if (inPlace) {
    CWipingString text;
    HRESULT hr = entry.value.GetString(text);
    if (SUCCEEDED(hr)) hr = replay->SetText(active, text.GetString(), entry.password);
    entry.filled = SUCCEEDED(hr) ? 1 : 0;
    if (entry.filled) {
      auto* model = dynamic_cast<CInputElementImpl*>(entry.element.Get());
      if (model) model->AttachPageElement(active);
      helper_.HighlightElement(entry.element);
      // The active element replaces the recorded one, so the later check reads the input that was
      // really typed into.
      entry.pageElement = active;
      // Typing into a password input makes the model element one, whatever it was taken for.
      if (entry.password && model) model->SetInputType(kInputPassword);
    }
    // Listed even if typing failed: there is no second try here, and the check decides from the
    // page's content.
    doneList_.push_back(entry);
  } else if (attempt > 3) {
    // The focus never arrived in five looks, attempts 0 to 4, so the value is written directly
    // through the helper.
    uint8_t keep = 1;
    entry.filled = SUCCEEDED(helper_.FillField(entry.element, entry.value, &keep)) ? 1 : 0;
    if (keep) doneList_.push_back(entry);
  } else {
    // The waits grow by 30 ms: 30, 60, 90 and 120, which is 300 ms in all before the direct write.
    // The entry stays at the front of the queue meanwhile.
    const uint64_t next = attempt + 1;
    timer_.StartTimer(FILL_MSG_STEP, next, static_cast<UINT>(next) * kRetryStepMs, &fillQueue_.front().retryTimerId);
    return;
  }
  fillQueue_.erase(fillQueue_.begin());
  if (!fillQueue_.empty()) {
    fillQueue_.front().pageElement->Click();
    fillQueue_.front().pageElement->Focus();
    // The next entry starts again at attempt 0, with its own full set of retries.
    timer_.Post(FILL_MSG_STEP, 0, true);
  } else {
    // Without the check the run must still end: the check message then skips the verification.
    timer_.Post(FILL_MSG_CHECK, verifyOption_ ? 1 : 0, false);
  }
}

// Closes the typing or writing phase. A parameter of 1 compares the page once; if something was
// lost, the message comes back with 0, which goes straight on to the end.
void CFormFillingEngineImpl::Check(uint64_t param) {
  StopTimerId(verificationTimerId_);
  if (param == 1) {
    uint8_t ok = 1, refilled = 0;
    VerifyFilledFields(ok, refilled);
    if (!ok) {
      timer_.StartTimer(FILL_MSG_CHECK, 0, kSecondCheckMs, &verificationTimerId_);
      return;
    }
  }
  // Reached after a failed comparison as well. Complete verifies for itself and submits only if
  // the fill is then complete.
  if (submitRequested_) {
    timer_.StartTimer(FILL_MSG_SUBMIT_DELAY, param, kSubmitDelayMs, &submitTimerId_);
    return;
  }
  EndRun();
}

void CFormFillingEngineImpl::EndRun() {
  if (timer_.IsConnected()) timer_.Unregister();
  // The guard gives the run's reference back once only, however often the end is reached.
  if (!connected_) return;
  // Cleared before the release, so that code run by the release sees no run in progress.
  connected_ = 0;
  Release();  // the reference connecting took; the caller keeps the object alive meanwhile
}

// Compares each listed text field with the page and queues the lost ones for a retry. An empty
// list or a switched-off check counts as success.
void CFormFillingEngineImpl::VerifyFilledFields(uint8_t& ok, uint8_t& refilled) {
  ok = 1;
  refilled = 0;
  if (doneList_.empty() || !verifyOption_) {
    KV_TRACE_INFO(kTraceId, 90, static_cast<uint32_t>(doneList_.size()), verifyOption_);
    return;
  }
  // Switched back on at the end of the method, so a return added in between would leave it off.
  helper_.SetEventFillAllowed(0);
  for (const FillEntry& entry : doneList_) {
    if (!entry.element || !entry.pageElement) continue;
    const uint32_t inputType = InputTypeOf(entry.element);
    CWipedBstr current;
    if (inputType == kInputText || inputType == kInputPassword) {
      entry.pageElement->GetValue(&current.text);
    } else if (inputType == kInputTextArea) {
      entry.pageElement->GetInnerText(&current.text);
    } else {
      continue;
    }
    CWipingString expected;
    if (entry.value.HoldsText()) entry.value.GetString(expected);
    const std::u16string_view want = expected.ToView();
    // Lets a field that dropped the value's closing line breaks still match: "abc" on the page
    // equals a stored "abc\n".
    const std::u16string_view trimmed = WithoutTrailingLineFeeds(want);
    const std::u16string_view have = ViewOf(current);
    const bool inPlace = (!current.text && want.empty()) || (current.text && EqualsIgnoreAsciiCase(have, want)) ||
                         (current.text && !trimmed.empty() && EqualsIgnoreAsciiCase(trimmed, have));
    if (inPlace) continue;
    // Lost means absent, empty or only a piece of the value. For "alice", a field holding "ali" is
    // lost, while "bob" is taken as changed on purpose and left alone.
    const bool lost = !current.text || want.find(have) != std::u16string_view::npos;
    if (!lost) continue;
    helper_.QueueForRetry(entry.element, entry.value);
    if (refillOption_ && RoleOf(entry.element) != 0) {
      // The form is set again because an earlier step may have taken it from the helper.
      helper_.SetForm(form_);
      uint8_t retry = 1;
      helper_.FillField(entry.element, entry.value, &retry);
      refilled = 1;
    }
    // Stays 0 even after a refill, since the new text has not been compared yet.
    ok = 0;
  }
  if (ok) {
    helper_.ClearRetryQueue();
    // With the list emptied, a later verification passes at once, so Complete does not compare
    // these fields a second time.
    doneList_.clear();
  }
  helper_.SetEventFillAllowed(1);
}

// --- Completion ----------------------------------------------------------------------------------

HRESULT CFormFillingEngineImpl::Uninitialize() {
  if (completed_) return S_OK;
  // Set before the work starts, so a call made from within Complete returns at once.
  completed_ = true;
  RunGuardedVoid(kTraceId, 5, [&] { Complete(); });
  return S_OK;
}

// The order matters: the verification decides about the submit, the report tells of both, and
// ReleaseFill comes last because it drops the callback, form and service used before it.
void CFormFillingEngineImpl::Complete() {
  uint8_t ok = 1, refilled = 0;
  VerifyFilledFields(ok, refilled);
  CComPtr<IElementCollection> unfilled;
  if (FAILED(helper_.GetPendingElements(unfilled.Put()))) unfilled.Reset();
  // A collection of pending elements makes the fill incomplete even if the comparison passed. With
  // submit asked and one element pending, both complete and submitted are 0.
  const uint8_t complete = ok && !unfilled ? 1 : 0;
  const uint8_t submitted = submitRequested_ && complete ? 1 : 0;
  if (submitted) helper_.AutoSubmitAfterFill();
  CComPtr<CFillCompletionResultImpl> result;
  if (callback_ && reportOption_) {
    result = CreateFrameworkObject<CFillCompletionResultImpl>(complete, fillMode_, form_.Get(), unfilled.Get(),
                                                              refilled, submitted);
    if (result) callback_->OnFillComplete(result);
    else KV_TRACE_ERROR(kTraceId, 100);
  }
  // Fired without a callback or with reporting off too, but then with no result object attached.
  Fire(ZUZ_EVENT_FILL_RESULT, result ? result->GetUnknown() : nullptr);
  ReleaseFill();
}

void CFormFillingEngineImpl::ReleaseFill() {
  // The timers are stopped by id while the connection may still exist.
  StopTimerId(submitTimerId_);
  StopTimerId(verificationTimerId_);
  // Tested before the queue is cleared: entries left over mean a run cut short, whose messages
  // must stop.
  if (!fillQueue_.empty() && timer_.IsConnected()) timer_.Unregister();
  fillQueue_.clear();
  doneList_.clear();
  callback_.Reset();
  document_.Reset();
  store_.Reset();
  service_.Reset();
  form_.Reset();
  helper_.SetForm(nullptr);
}
