// The base of every bar the infobar shows. The infobar host owns the bar (shared ownership, so a
// message that carries a bar can check on arrival that it still exists) and drives it through the
// virtual operations below; every operation has a default, so a kind overrides what it needs.
#pragma once

#include <memory>
#include <string>

#include "platform/host/InfobarHost.h"

struct ITabContext;

// What a click on a bar's element leads to.
enum BarClassification : UINT {
  BAR_IGNORE = 0,
  BAR_ACT = 1,
  BAR_MENU = 2,
  BAR_DROP_DOWN = 3,
  BAR_CLASSIFY = 4,  // PreFilter's "let Classify decide"
};

// CanReplace's answers.
enum BarReplacement : UINT {
  BAR_KEEP_OTHER = 0,
  BAR_REPLACE_NOW = 1,
  BAR_QUEUE = 2,
};

// Poll's answers.
enum BarPollResult : UINT {
  BAR_POLL_STOP = 0,
  BAR_POLL_AGAIN = 1,
  BAR_POLL_HIDE = 2,
};

class CInfoBarMode {
 public:
  CInfoBarMode();
  virtual ~CInfoBarMode();
  CInfoBarMode(const CInfoBarMode&) = delete;
  CInfoBarMode& operator=(const CInfoBarMode&) = delete;

  virtual HRESULT Render(ITabContext* tab);
  virtual HRESULT Detach(ITabContext* tab, BYTE byUser);
  virtual const char16_t* GetName() const = 0;
  virtual UINT PreFilter(const char16_t* elementId, UINT eventType);
  virtual UINT Classify(const char16_t* elementId);
  virtual HRESULT Act(const char16_t* elementId, ITabContext* tab);
  virtual bool NeedsPoll(UINT& periodMs);
  virtual HRESULT Poll(UINT& result, ITabContext* tab);
  virtual UINT CanReplace(const CInfoBarMode* other) const;
  // A page-flow event; by default the bar stops being sticky.
  virtual HRESULT OnEvent(UINT code);
  // Whether the bar's name is kept as the last bar's across a top-level navigation.
  virtual bool StaysAcrossNavigation() const { return false; }

  // Keeps the page and makes the bar sticky; a null page is ignored.
  void Attach(IInfobarHost* page);
  IInfobarHost* Page() const { return page_; }
  bool IsSticky() const { return sticky_ != 0; }
  void SetSticky(bool sticky) { sticky_ = sticky ? 1 : 0; }
  // A number no other bar of the process has: what a message carries to name the bar.
  uint64_t Serial() const { return serial_; }

 private:
  CComPtr<IInfobarHost> page_;
  BYTE sticky_ = 0;
  uint64_t serial_;
};

using InfoBarPtr = std::shared_ptr<CInfoBarMode>;
