// The base of every bar the infobar shows. The infobar host owns the bar (shared ownership, so a
// message that carries a bar can check on arrival that it still exists) and drives it through the
// virtual operations below; every operation has a default, so a kind overrides what it needs.
#pragma once

#include <memory>
#include <string>

#include "framework/UiTelemetryHelper.h"
#include "framework/WipingString.h"
#include "platform/host/InfobarHost.h"
#include "ui/BarMenuModel.h"

class COwnerDrawMenu;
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

// Shared from itself so that a deferred step can name the bar it belongs to.
class CInfoBarMode : public std::enable_shared_from_this<CInfoBarMode> {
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
  // Fills the menu for the element; by default the logo menu for "KivoraLogoButton".
  virtual bool ShowMenu(const char16_t* elementId, ITabContext* tab, COwnerDrawMenu* menu);
  virtual HRESULT OnMenuCommand(UINT cookie, UINT command, ITabContext* tab);
  virtual bool NeedsPoll(UINT& periodMs);
  virtual HRESULT Poll(UINT& result, ITabContext* tab);
  virtual UINT CanReplace(const CInfoBarMode* other) const;
  // A page-flow event; by default the bar stops being sticky.
  virtual HRESULT OnEvent(UINT code);
  // Right-click menus of the menu model's items and their commands (no cookie reaches the model).
  virtual HRESULT GetItemSubmenu(UINT command, COwnerDrawMenu** menu);
  virtual HRESULT OnSubmenuCommand(UINT parentCommand, UINT command);
  // The fill-form bar marks its login drop-down opened (1) or closed (2); other kinds cannot.
  virtual HRESULT SetLoginMenuState(UINT) { return E_NOTIMPL; }
  // Whether the bar's name is kept as the last bar's across a top-level navigation.
  virtual bool StaysAcrossNavigation() const { return false; }

  // Keeps the page and makes the bar sticky; a null page is ignored.
  void Attach(IInfobarHost* page);
  IInfobarHost* Page() const { return page_; }
  bool IsSticky() const { return sticky_ != 0; }
  void SetSticky(bool sticky) { sticky_ = sticky ? 1 : 0; }
  // A number no other bar of the process has: what a message carries to name the bar.
  uint64_t Serial() const { return serial_; }

  // The page operations every kind uses; each traces its failures and tolerates a missing page.
  // All three non-null: the element's attribute is written and committed.
  void SetAttribute(const char16_t* elementId, const char16_t* name, const char16_t* value);
  bool GetAttribute(const char16_t* elementId, const char16_t* name, std::u16string& value);
  void SetText(const char16_t* elementId, const char16_t* text);
  // A missing element leaves `text` empty with S_OK; `passwordBox` reads a password box.
  HRESULT GetText(const char16_t* elementId, CWipingString& text, BOOL passwordBox);
  HRESULT GetText(const char16_t* elementId, CWipingString& text);
  HRESULT GetHtml(const char16_t* elementId, std::u16string& html);
  // Writes the element's markup and commits it; E_FAIL without the page or the element.
  HRESULT SetHtml(const char16_t* elementId, const char16_t* html);
  // Puts the caret into "InfobarPwdEditText".
  HRESULT FocusPasswordBox();
  // A string of the localised resource module; false when it is missing.
  static bool LoadString(UINT id, std::u16string& text);
  // The id before its first "_" (the whole id without one).
  static std::u16string NormalizeElementId(const char16_t* elementId);
  // Hides the visible bar at once and offers `bar` in its place.
  static bool ShowReplacementBar(ITabContext* tab, std::shared_ptr<CInfoBarMode> bar);
  // The toolbar controller rewrites its state attributes; E_FAIL without one.
  static HRESULT RefreshToolbarState(ITabContext* tab);

  IBarMenuModel* MenuModel() const { return menu_.get(); }
  CUiTelemetryHelper& Telemetry() { return telemetry_; }

 private:
  HRESULT FindElement(const char16_t* elementId, IToolbarElement** element);

  CComPtr<IInfobarHost> page_;
  std::unique_ptr<IBarMenuModel> menu_;  // replaced whenever the bar builds a menu
  BYTE sticky_ = 0;
  uint64_t serial_;
  CUiTelemetryHelper telemetry_;
};

using InfoBarPtr = std::shared_ptr<CInfoBarMode>;
