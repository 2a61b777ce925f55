#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/corelib/ResourceFiles.h"
#include "platform/corelib/SimulatedMachine.h"
#include "platform/host/PageTab.h"
#include "platform/win32/Display.h"
#include "platform/win32/Window.h"
#include "tests/fixtures/PlatformRootScope.h"
#include "tests/fixtures/SettingsStoreFixture.h"
#include "tests/fixtures/SourceDir.h"
#include "ui/PopupKivoraBase.h"

namespace {

// Ends in a backslash so that Hits() can append an action name directly and get that action's own
// key.
constexpr char16_t kTelemetry[] = u"HVD\\Support\\Telemetry\\Kivora\\";

// A popup over the save-login page that records what reached its own handlers.
class CRecordingPopup : public CPopupKivoraBase {
 public:
  CRecordingPopup() : CPopupKivoraBase(nullptr) {}
  const char16_t* GetPageUrl() const override { return u"res://kvdPopupSaveLogin.html"; }
  std::vector<std::string> calls;

 protected:
  // Record() returns void, so the comma expression supplies the 0 that is returned as success. The
  // BOOL out parameter is left untouched.
  HRESULT OnAction(const char16_t* id, IUnknown*, BOOL*) override { return Record("action", id), 0; }
  HRESULT OnExtendedEvent(const char16_t* id, IUnknown*, BOOL*) override { return Record("extended", id), 0; }
  HRESULT OnCheckChange(const char16_t* id, IUnknown*, bool checked, BOOL*) override {
    return Record(checked ? "checked" : "unchecked", id), 0;
  }

 private:
  // Builds entries such as "action saveButton", the form the expectations compare against. The
  // cast keeps only the low byte of a character, so ids have to be ASCII to be recorded intact. A
  // null id leaves just the word and a trailing space.
  void Record(const char* what, const char16_t* id) {
    std::string narrow;
    for (const char16_t* p = id; p && *p; ++p) narrow += static_cast<char>(*p);
    calls.push_back(std::string(what) + " " + narrow);
  }
};

// Owns everything a popup needs to be shown, but leaves it unshown: a test calls Open() itself, or
// works on the popup without a window.
class PopupKivoraBaseTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(InstallSimulatedFramework());
    // The file has to be installed under this path before the load on the next line can find it.
    ASSERT_TRUE(InstallResourceModuleFiles(SourceDataPath("resources"), u"C:\\Kivora\\zuKivora.LOC"));
    module = LoadDataFileModule(u"C:\\Kivora\\zuKivora.LOC");
    ASSERT_TRUE(module);
    site = MakeHostObject<CPageTab>(7, scheduler);
    // The tab's top of 80 matters later: it is the host offset that the placement test expects in
    // a flipped position.
    site->SetRect({100, 80, 1300, 880});
    site->OpenWindow();
    factory = MakeHostObject<CHtmlPopupFactory>(scheduler);
    popup = CreateFrameworkObject<CRecordingPopup>();
    anchor = MakeHostObject<CToolbarElement>(u"idKivoraButton");
  }
  void TearDown() override {
    // An open window holds its sink, as the library does: closing lets the two go.
    if (popup->HasWindow()) popup->Close(0, 0);
    // Release runs against the order of SetUp: popup and factory go before the module that Show
    // was given, and the framework is uninstalled only after the objects created under it are
    // released.
    popup.Reset();
    factory.Reset();
    site->Close();
    site.Reset();
    FreeDataFileModule(module);
    UninstallSimulatedFramework();
  }
  // Shown at the anchor rectangle, its page ready, the anchor locked as the manager does.
  CHtmlPopupWindowStandIn& Open(RECT rect = {900, 10, 930, 40}) {
    EXPECT_EQ(popup->Show(module, factory, site, rect, 3, 2, 0), S_OK);
    // Show leaves work queued on the scheduler; running it here is what gets the page ready, so
    // tests can look up elements straight after Open().
    scheduler->RunDue();
    popup->SetLocked(anchor);
    // The newest window is the last in the factory's list, so a test that opens several popups
    // gets the one just shown.
    return *factory->Windows().back();
  }
  // Reads through a newly made settings manager, so a count has to have reached the store to be
  // seen. A missing key gives nullopt, which differs from a stored zero and fails a comparison
  // with 1u.
  std::optional<DWORD> Hits(const std::u16string& action) {
    CComPtr<ISettingsKey> key;
    NewSettingsManager()->OpenKey((kTelemetry + action).c_str(), key.Put());
    return key ? ReadSettingsDword(key, u"hits") : std::nullopt;
  }

  // Members are destroyed in reverse order, so the platform root and the settings store outlive
  // the objects declared below them.
  CPlatformRootScope root;
  CSettingsStoreScope store;
  std::shared_ptr<CHostScheduler> scheduler = std::make_shared<CHostScheduler>();
  HMODULE module = nullptr;
  CComPtr<CPageTab> site;
  CComPtr<CHtmlPopupFactory> factory;
  CComPtr<CRecordingPopup> popup;
  CComPtr<CToolbarElement> anchor;
};

// An action closes the popup when it starts with kvstlb_close, whatever its case. KVSTLB_CLOSEx
// therefore matches, while kvstlb_clos, one letter short, goes to OnAction like any other click.
TEST_F(PopupKivoraBaseTest, CloseActionsCloseCountAndUnlockOtherClicksReachOnAction) {
  struct Case {
    const char16_t* action;
    bool closes;
  };
  const Case cases[] = {{u"KVSTLB_CLOSEx", true}, {u"kvstlb_closePopup", true}, {u"kvstlb_close", true},
                        {u"kvstlb_clos", false},  {u"", false},                  {u"save", false}};
  for (const Case& c : cases) {
    // A new popup for each case starts with an empty call list, so entries from an earlier case
    // cannot satisfy or spoil this one.
    popup = CreateFrameworkObject<CRecordingPopup>();
    CHtmlPopupWindowStandIn& window = Open();
    CComPtr<IHtmlElement> button;
    window.Document()->GetElementById(u"saveButton", button.Put());
    ASSERT_TRUE(button);
    button->SetAttribute("action", c.action);
    BOOL handled = FALSE;
    EXPECT_EQ(window.Click(u"saveButton", &handled), 0);
    // Narrows the action character by character, since the failure messages are streamed as plain
    // char text.
    const std::string label(c.action, c.action + std::char_traits<char16_t>::length(c.action));
    if (c.closes) {
      EXPECT_FALSE(window.Shown()) << label;
      EXPECT_TRUE(handled) << label;
      EXPECT_EQ(window.LastCloseFlags(), (std::pair<BOOL, BOOL>{0, 0})) << label;
      EXPECT_TRUE(popup->calls.empty()) << label;
      EXPECT_EQ(anchor->Attribute(u"Locked"), u"no") << label;
      // The full action text names the key, so the three closing variants are counted apart and
      // each reads 1.
      EXPECT_EQ(Hits(c.action), 1u) << label;  // counted and written at the close
    } else {
      EXPECT_TRUE(window.Shown()) << label;
      EXPECT_EQ(popup->calls, std::vector<std::string>{"action saveButton"}) << label;
      EXPECT_EQ(anchor->Attribute(u"Locked"), u"yes") << label;
      // This popup is still open, and the next round replaces the pointer, so it is closed here
      // first.
      popup->Close(0, 0);
    }
  }
}

TEST_F(PopupKivoraBaseTest, AClickOnAnElementWithoutActionReachesOnAction) {
  CHtmlPopupWindowStandIn& window = Open();
  ASSERT_EQ(window.Click(u"SiteName"), 0);  // the page gives it no "action"
  EXPECT_EQ(popup->calls, std::vector<std::string>{"action SiteName"});
}

TEST_F(PopupKivoraBaseTest, CheckChangesPassTheCheckedBitAndExtendedEventsTheirOwnHandler) {
  CHtmlPopupWindowStandIn& window = Open();
  CComPtr<IHtmlElement> box;
  window.Document()->GetElementById(u"SiteName", box.Put());
  // Hover is set along with checked, and stays set when checked is cleared below. The result must
  // come from the one bit, not from comparing the whole state value.
  box->SetStateFlags(HTML_STATE_CHECKED | HTML_STATE_HOVER, 0, FALSE);
  EXPECT_EQ(window.FireEvent(u"SiteName", HTML_EVENT_CHECK), 0);
  box->SetStateFlags(0, HTML_STATE_CHECKED, FALSE);
  EXPECT_EQ(window.FireEvent(u"SiteName", HTML_EVENT_CHECK), 0);
  EXPECT_EQ(window.FireEvent(u"SiteName", HTML_EVENT_EXTENDED), 0);
  // An event code with no handler still returns 0 and adds nothing to the list.
  EXPECT_EQ(window.FireEvent(u"SiteName", 7), 0);
  EXPECT_EQ(popup->calls, (std::vector<std::string>{"checked SiteName", "unchecked SiteName", "extended SiteName"}));
  BOOL handled = FALSE;
  // Without an element there is no checked state to read, so the call succeeds but OnCheckChange
  // is not reached and the count stays at 3.
  EXPECT_EQ(popup->OnEvent(nullptr, nullptr, u"x", HTML_EVENT_CHECK, 0, &handled), 0);
  EXPECT_EQ(popup->calls.size(), 3u);
}

// With 8 as the animation argument the last argument must be non-zero. Arguments are checked
// before a window is created, which is why the factory's list is still empty after the three
// refusals.
TEST_F(PopupKivoraBaseTest, ShowRefusesTheFillAssistantAnimationWithoutAnInstanceId) {
  const RECT rect{0, 0, 1, 1};
  EXPECT_EQ(popup->Show(module, factory, site, rect, 3, 8, 0), E_INVALIDARG);
  EXPECT_EQ(popup->Show(nullptr, factory, site, rect, 3, 2, 0), E_INVALIDARG);
  EXPECT_EQ(popup->Show(module, nullptr, site, rect, 3, 2, 0), E_INVALIDARG);
  EXPECT_TRUE(factory->Windows().empty());
  EXPECT_EQ(popup->Show(module, factory, site, rect, 3, 8, 7), S_OK);
  EXPECT_EQ(factory->Windows().back()->InstanceId(), 7u);
}

TEST_F(PopupKivoraBaseTest, PlacementKeepsTheWorkAreaAndFlipsAboveTheAnchorFollowingTheHostWindow) {
  // The work area ends at 860, above the monitor's 900, so a result clamped to the monitor instead
  // would show up.
  ASSERT_TRUE(SetDisplayMonitors({{{0, 0, 1600, 900}, {0, 0, 1600, 860}}}));
  CHtmlPopupWindowStandIn& window = Open({900, 100, 930, 130});
  // The first placement knew no positioning window: an all-zero host rectangle.
  struct Case {
    LONG x, y, width, height;
    LONG wantX, wantY;
  };
  // Since the show the correction is the anchor's own top (100) over a host rectangle that is now
  // the tab window's (top 80).
  const Case cases[] = {
      {-50, 130, 300, 200, 0, 130},       // left of the work area
      {1500, 130, 300, 200, 1300, 130},   // right edge past the work area's
      {-10, 130, 2000, 200, -400, 130},   // wider than the work area: right - width, left of it
      {900, 800, 300, 200, 900, 100 - 200 + 80},  // past the bottom: above the anchor
  };
  for (const Case& c : cases) {
    // OnPosition edits the rectangle in place through the pointers, so it gets copies and the
    // table keeps its proposals. For the second case, 1500 + 300 passes 1600, giving x = 1600 -
    // 300 = 1300.
    LONG x = c.x, y = c.y, w = c.width, h = c.height;
    ASSERT_EQ(popup->OnPosition(&x, &y, &w, &h), 0);
    EXPECT_EQ(x, c.wantX) << c.x << "," << c.y;
    EXPECT_EQ(y, c.wantY) << c.x << "," << c.y;
  }
  // The host window moved down by 50: the flip follows it.
  site->SetRect({100, 130, 1300, 930});
  LONG x = 900, y = 800, w = 300, h = 200;
  popup->OnPosition(&x, &y, &w, &h);
  // Only the host's top changed, from 80 to 130, so the flipped y moves from -20 to 30. The host
  // rectangle is thus read at each placement, not kept from the show.
  EXPECT_EQ(y, 100 - 200 + 130);
  EXPECT_TRUE(popup->Body());
  EXPECT_EQ(window.Placement().top, 130);  // the show's own proposal fitted
}

TEST_F(PopupKivoraBaseTest, TheFirstPlacementUsesAnAllZeroHostRectangle) {
  ASSERT_TRUE(SetDisplayMonitors({{{0, 0, 1600, 900}, {0, 0, 1600, 860}}}));
  // Placed from inside the show, before any positioning window is known: the correction is the
  // anchor's top itself, so a flip lands at anchor top - height.
  CHtmlPopupWindowStandIn& window = Open({900, 700, 930, 730});
  // Below the anchor, 730 + 260 = 990 would pass the work area's 860, so the popup flips to 700 -
  // 260 = 440. Its right edge lines up with the anchor's: 930 - 340 = 590.
  EXPECT_EQ(window.Placement().top, 700 - 260);
  EXPECT_EQ(window.Placement().left, 930 - 340);
}

TEST_F(PopupKivoraBaseTest, WithoutAWindowTheOperationsFailAsTheyShouldAndCloseStillFlushes) {
  // The hit is recorded before any window exists; Close reports E_UNEXPECTED yet still writes the
  // count.
  popup->Telemetry().RecordHit(u"kvstlb_close");
  EXPECT_EQ(popup->Close(0, 0), E_UNEXPECTED);
  EXPECT_EQ(Hits(u"kvstlb_close"), 1u);
  UINT state = 9;
  EXPECT_EQ(popup->GetState(&state), E_UNEXPECTED);
  // Starts non-null to prove that the failing call clears it.
  HWND handle = reinterpret_cast<HWND>(1);
  EXPECT_EQ(popup->GetWindowHandle(&handle), E_FAIL);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(popup->PassThrough1(1, 2), E_FAIL);
  EXPECT_EQ(popup->PassThrough2(1, 2), E_FAIL);
  CComPtr<IHtmlDocument> document;
  EXPECT_EQ(popup->GetDocument(document), E_FAIL);
  EXPECT_FALSE(popup->IsVisible());
  EXPECT_EQ(popup->Activate(), E_UNEXPECTED);
  LONG x = 0, y = 0, w = 10, h = 10;
  EXPECT_EQ(popup->OnPosition(&x, &y, &w, &h), E_FAIL);

  CHtmlPopupWindowStandIn& window = Open();
  EXPECT_TRUE(popup->IsVisible());
  EXPECT_EQ(popup->PassThrough2(5, 6), S_OK);
  EXPECT_EQ(window.PassThroughCalls().size(), 1u);
  ASSERT_EQ(popup->GetWindowHandle(&handle), S_OK);
  EXPECT_TRUE(IsWindow(handle));
}

TEST_F(PopupKivoraBaseTest, ThePopupAnswersOnlyItsOwnInterfaceId) {
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(popup->QueryInterface(IKivoraPopup::iid, &out), FW_S_OK);
  EXPECT_EQ(out, static_cast<IKivoraPopup*>(popup.Get()));
  // A successful query adds a reference, and out is a raw pointer, so it is given back by hand.
  popup->Release();
  EXPECT_EQ(popup->QueryInterface(GUID{}, &out), FW_S_OK);
  popup->Release();
  // Set to a non-null value again so that the null seen after the refusal is known to come from
  // QueryInterface.
  out = reinterpret_cast<void*>(1);
  EXPECT_EQ(popup->QueryInterface(IHtmlPopupEventSink::iid, &out), FW_E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(popup->QueryInterface(IKivoraPopup::iid, nullptr), FW_E_INVALIDARG);
}

TEST_F(PopupKivoraBaseTest, ElementOperationsReadAndWriteThePage) {
  CHtmlPopupWindowStandIn& window = Open();
  popup->SetElementValue(u"SiteName", u"  Example site  ");
  std::u16string text = u"old";
  // The last argument asks for trimming: the same stored value comes back without its outer spaces
  // here and with them below.
  ASSERT_TRUE(popup->GetElementValue(u"SiteName", text, true));
  EXPECT_EQ(text, u"Example site");
  ASSERT_TRUE(popup->GetElementValue(u"SiteName", text, false));
  EXPECT_EQ(text, u"  Example site  ");
  EXPECT_FALSE(popup->GetElementValue(u"NoSuchElement", text, false));
  // A missing element empties the caller's string here, whereas GetElementText below leaves it as
  // it was.
  EXPECT_EQ(text, u"");

  popup->SetElementAttributeW(u"UserName", "title", u"ann@example.com");
  popup->SetElementAttributeW(u"User\u00E9Name", "title", u"x");  // no narrow form: nothing set
  popup->SetElementAttribute("body", "mode", u"edit");
  EXPECT_EQ(popup->SetElementAttribute2(u"ShortURL", "title", u"example.com"), S_OK);
  EXPECT_EQ(popup->SetElementAttribute2(u"Missing", "title", u"x"), E_FAIL);
  EXPECT_EQ(popup->SetElementAttribute2(u"ShortURL", nullptr, u"x"), E_INVALIDARG);
  CHtmlPageDocument& document = *window.Document();
  EXPECT_EQ(*document.FindElement(u"UserName")->Node()->Attribute(u"title"), u"ann@example.com");
  EXPECT_EQ(*document.FindElement(u"body")->Node()->Attribute(u"mode"), u"edit");
  EXPECT_EQ(*document.FindElement(u"ShortURL")->Node()->Attribute(u"title"), u"example.com");
  int titled = 0;
  // Searches the whole page for the title "x", which the three rejected writes carried, so one
  // landing on a wrong element would be noticed too.
  document.Root().ForEachElement([&](CHtmlMarkupNode& n) { titled += n.Attribute(u"title") && *n.Attribute(u"title") == u"x"; });
  EXPECT_EQ(titled, 0);

  std::u16string heading = u"unchanged";
  popup->GetElementText(u"Missing", heading);
  EXPECT_EQ(heading, u"unchanged");
  popup->GetElementText(u"SaveLoginTitle", heading);
  EXPECT_EQ(heading, u"Save this login in Kivora?");

  // The page's close drops the body the placement held.
  EXPECT_TRUE(popup->Body());
  popup->Close(0, 0);
  EXPECT_FALSE(popup->Body());
}

TEST_F(PopupKivoraBaseTest, TheToolbarPopupOwnerIsReadFromItsWindowsUserData) {
  // The old value 7 must be overwritten with 0 when no owner window exists; S_FALSE is a success
  // code, so FAILED() would not catch this case.
  uint32_t value = 7;
  EXPECT_EQ(popup->FindToolbarPopupOwner(&value), S_FALSE);
  EXPECT_EQ(value, 0u);
  // The owner is found through a window of this class, so the class must be registered before the
  // window can be created.
  RegisterPlainWindowClass(u"QVRUICTRLPOPUPWND");
  HWND owner = CreateWindowExW(0, u"QVRUICTRLPOPUPWND", nullptr, WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                               nullptr);
  ASSERT_TRUE(owner);
  SetWindowLongPtrW(owner, GWLP_USERDATA, 0x1234);
  EXPECT_EQ(popup->FindToolbarPopupOwner(&value), S_OK);
  EXPECT_EQ(value, 0x1234u);
  DestroyWindow(owner);
}

}  // namespace
