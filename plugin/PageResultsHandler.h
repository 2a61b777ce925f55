// The tab's store of the forms the form analysis found on the current page, each with the page
// types the engine gave it, and the listeners (the toolbar controller) it tells when they change.
#pragma once

#include <map>
#include <set>
#include <string>
#include <utility>

#include "engine/model/Form.h"
#include "engine/model/FormResults.h"
#include "plugin/PageType.h"
#include "platform/corelib/ObjectList.h"
#include "ui/PageResultsListener.h"

// The 32-bit hash of a result key text: h * 33 + c over the UTF-16 units, wrapping.
uint32_t HashResultKey(std::u16string_view text);

class CPageResultsHandler {
 public:
  CPageResultsHandler();
  ~CPageResultsHandler();
  CPageResultsHandler(const CPageResultsHandler&) = delete;
  CPageResultsHandler& operator=(const CPageResultsHandler&) = delete;

  // Adds the listener, or removes it with `remove`; E_INVALIDARG for null. Not counted.
  HRESULT SetListener(IPageResultsListener* listener, bool remove);
  size_t ListenerCount() const { return listeners_.size(); }
  // Stores one analysed form under its key and index; `replaced` when an equal entry went.
  HRESULT AddFormResult(IFormResults* results, IForm* form, uint32_t index, bool hasRuleData, bool* replaced);
  // Tells the listeners of the combined flags when `changed` or a marking is due.
  void NotifyListeners(bool changed);
  // The OR of the page types of every stored form (0 when empty).
  HRESULT GetCombinedFlags(DWORD* flags) const;
  HRESULT GetAllResults(IObjectList** list) const { return GetResultList(0, list); }
  HRESULT GetLoginResults(IObjectList** list) const { return GetResultList(1, list); }
  HRESULT GetFillResults(IObjectList** list) const { return GetResultList(2, list); }
  // Kind 0 all forms, 1 those of a login type, 2 those of a fill type, in key order.
  HRESULT GetResultList(uint32_t kind, IObjectList** list) const;
  // Empties the store; with `notify` the listeners hear 0, unless `force` is false and login
  // forms were announced (then the next result marks nothing).
  void Reset(bool notify, bool force);
  // Reset(false, false): at every top-level navigation and at shut-down.
  void ResetPageResults() { Reset(false, false); }

  // The key text of a form: "-1", its non-empty attribute values lower-cased, or its rectangle.
  static HRESULT BuildResultKey(IForm* form, std::u16string& key);

  size_t ResultCount() const { return results_.size(); }
  bool IsDirty() const { return dirty_ != 0; }
  const std::u16string& PageUrl() const { return pageUrl_; }

 private:
  struct Entry {
    CComPtr<IForm> form;
    CComPtr<IFormResults> results;
  };
  bool IsNewPageUrl(IFormResults* results);

  std::set<IPageResultsListener*> listeners_;
  DWORD lastNotifiedFlags_ = 0;
  uint64_t lastNotifiedCount_ = 0;
  std::u16string pageUrl_;
  uint8_t armed_ = 1;
  uint8_t dirty_ = 0;
  // Keyed by the hash and the key text: texts that hash alike stay apart, in hash order.
  std::map<std::pair<uint32_t, std::u16string>, Entry> results_;
};
