/*
 * Drives the bar that offers to fill a page with one of several logins, or with an identity and a
 * card. Render picks one of these two modes, shows or hides the band's parts and, in form mode,
 * loads identities_ and wallets_ from the vault into the combo boxes. FillSelected matches the
 * names chosen in those boxes against the same two lists, so it relies on an earlier Render.
 * ShowMenu builds menuModel_, which must outlive that call because later menu and submenu commands
 * are passed to it.
 */
#include "ui/FillFormBar.h"

#include <algorithm>
#include <string_view>

#include "engine/model/ElementClassifier.h"
#include "engine/model/Form.h"
#include "framework/CatchConvention.h"
#include "framework/StringUtils.h"
#include "framework/Trace.h"
#include "platform/host/BrowserHostInfo.h"
#include "platform/services/SharedObjects.h"
#include "platform/win32/Format.h"
#include "platform/win32/TextConvert.h"
#include "ui/HtmlEscapeBuilder.h"
#include "ui/HtmlTemplate.h"
#include "ui/IgnorePageBar.h"
#include "ui/KivoraInfoBarImpl.h"
#include "ui/KivoraMenu.h"
#include "ui/KivoraUICtrlImpl.h"
#include "ui/PopupManager.h"
#include "ui/TabContext.h"
#include "ui/TabMessageBoxOwner.h"
#include "vault/LoginAndCardCache.h"
#include "vault/ProfileServerConnection.h"
#include "vault/ProfileServerWrappers.h"
#include "vault/SharedVaultCrypto.h"
#include "vault/SiteLists.h"
#include "vault/VaultState.h"

namespace {
constexpr GUID kTraceId = MakeGuid("C61A9E24-7B05-4D3F-8E92-1F4D0B6A37E5");

// These views span whole literals, so the data() calls below yield null-terminated strings. A view
// of only part of a string could not be used that way.
constexpr std::u16string_view kFillLoginBtn = u"KivoraFillLoginBtn";
constexpr std::u16string_view kLoginCountLabel = u"LoginCountLabel";
constexpr std::u16string_view kFillFormBtn = u"KivoraFillFormBtn";
constexpr std::u16string_view kCardCountLabel = u"CardCountLabel";
constexpr std::u16string_view kNeverBtn = u"KivoraNeverBtn";
constexpr std::u16string_view kNeverForPageBtn = u"KivoraNeverForPageBtn";
constexpr std::u16string_view kLoginListMenuBtn = u"KivoraLoginListMenuBtn";
constexpr std::u16string_view kIdFillFormBtn = u"IDFillFormBtn";
constexpr std::u16string_view kIdFillNeverBtn = u"IDFillNeverBtn";
constexpr char16_t kContainer[] = u"InfobarContainer";
constexpr char16_t kIdentityCombo[] = u"IdentitiesComboBoxDiv";
constexpr char16_t kWalletCombo[] = u"WalletsComboBoxDiv";

constexpr UINT kLoginModeLabel = 191;
constexpr UINT kLoginCountFormat = 141;
constexpr UINT kFormModeLabel = 192;
constexpr UINT kNeverForSiteText = 125;
constexpr UINT kStopOfferingText = 126;
constexpr UINT kStopOfferingQuestion = 136;
constexpr UINT kNeverForSiteQuestion = 137;
constexpr UINT kQuestionSecondText = 139;
constexpr UINT kNeverForSiteCommand = 100;
constexpr UINT kStopOfferingCommand = 101;
// Identity numbers count up from here, which keeps them clear of the two commands above that
// OnMenuCommand handles itself.
constexpr UINT kFirstIdentityCommand = 10000;

// A mask, not a single value: IsFillForm accepts a category that shares at least one bit with it.
// Category 0x20 passes, 0x40 does not.
constexpr DWORD kFillPageTypes = 0x1B0;
constexpr DWORD kNoFillFormList = 1;
constexpr DWORD kIdentityClass = 2;
constexpr DWORD kCardClass = 4;
constexpr DWORD kWalletClass = 13;
constexpr DWORD kRecordIdField = 0;
constexpr DWORD kWalletNameField = 2000;
constexpr DWORD kOfferLoginFill = 2006;
constexpr DWORD kOfferFormFill = 2002;
// The HRESULT form of the Win32 file-not-found error. The wallet reads and the linked identity
// lookup take it as "nothing there" and do not trace it.
const HRESULT kNotFound = MakeHr(0x80070002);

// The ids and placeholders of one combo box of the band.
struct ComboPage {
  const char16_t* container;
  const char16_t* boxTemplate;
  const char16_t* optionTemplate;
  std::string_view titlePlaceholder, titleId;
  std::string_view selectionPlaceholder, selectionId;
  std::string_view selectedValue, selectedValueEscaped, optionsList;
  std::string_view optionValue, optionValueEscaped, optionIndex;  // no index: empty
};

constexpr ComboPage kIdentityPage = {
    kIdentityCombo, u"IdentitiesTemplate", u"IdentitiesOptionTemplate",
    "%IdentitiesCBoxTitle%", "KivoraIdentitiesTitleCBox",
    "%KivoraSelectedIdentityPlaceHolder%", "KivoraSelectedIdentity",
    "%SELECTED_IDENTITY_VALUE%", "%SELECTED_IDENTITY_VALUE_ESCAPED%", "%IDENTITIES_OPTIONS_LIST%",
    "%IDENTITY_VALUE%", "%IDENTITY_VALUE_ESCAPED%", "%IDENTITY_INDEX%"};
constexpr ComboPage kWalletPage = {
    kWalletCombo, u"WalletsTemplate", u"WalletsOptionTemplate",
    "%WalletsCBoxTitle%", "KivoraWalletsTitleCBox",
    "%KivoraSelectedWalletPlaceHolder%", "KivoraSelectedWallet",
    "%SELECTED_WALLET_VALUE%", "%SELECTED_WALLET_VALUE_ESCAPED%", "%WALLETS_OPTIONS_LIST%",
    "%WALLET_VALUE%", "%WALLET_VALUE_ESCAPED%", ""};

struct ComboTemplates {
  std::string box, option;
};

// Both templates, or E_FAIL when the container is missing or a template is missing or empty.
HRESULT ReadComboTemplates(CInfoBarMode& bar, const ComboPage& page, ComboTemplates& out) {
  if (!bar.Page()) return E_FAIL;
  std::u16string html;
  // Only checks that the container exists; the text read here is overwritten by the next call.
  if (FAILED(bar.GetHtml(page.container, html))) return E_FAIL;
  if (FAILED(bar.GetHtml(page.boxTemplate, html)) || html.empty()) return E_FAIL;
  out.box = Utf16ToUtf8(html);
  if (FAILED(bar.GetHtml(page.optionTemplate, html)) || html.empty()) return E_FAIL;
  out.option = Utf16ToUtf8(html);
  return S_OK;
}

struct ComboOption {
  const CWipingString* name;
  UINT index;
};

// Names go into the band's markup escaped wherever a template asks for them: a name holding
// markup must not become markup of the band.
HRESULT WriteCombo(CInfoBarMode& bar, const ComboPage& page, const ComboTemplates& templates, bool firefox,
                   const std::vector<ComboOption>& options) {
  std::string list;
  for (const ComboOption& option : options) {
    CHtmlEscapeBuilder escaped(option.name->GetString());
    const std::string name = Utf16ToUtf8(escaped.View());
    const std::string index = std::to_string(option.index);
    // Both placeholders get the escaped name, so a template that asks for the plain value cannot
    // bring raw markup into the band either.
    std::vector<TemplateValue> values = {{page.optionValueEscaped, name}, {page.optionValue, name}};
    if (!page.optionIndex.empty()) values.push_back({page.optionIndex, index});
    list += FillTemplate(templates.option, values);
  }
  // The box opens with the first option selected, so options must not be empty. Both callers hide
  // the combo and return before they get here with an empty list.
  CHtmlEscapeBuilder firstEscaped(options.front().name->GetString());
  const std::string first = Utf16ToUtf8(firstEscaped.View());
  std::vector<TemplateValue> values = {{page.titlePlaceholder, page.titleId},
                                       {page.selectedValueEscaped, first},
                                       {page.selectedValue, first},
                                       {page.optionsList, list}};
  // Firefox gets no id for the separate selection element, and ChosenName accordingly does not
  // look for that element there.
  if (!firefox) values.push_back({page.selectionPlaceholder, page.selectionId});
  const std::u16string html = Utf8ToUtf16(FillTemplate(templates.box, values));
  return bar.SetHtml(page.container, html.c_str());
}

// Compares the lowered UTF-16 units one by one, so the order follows code values and not a locale.
// "Home" and "home" count as equal, and a name sorts before a longer one that begins with it.
bool LessIgnoringCase(const CWipingString& a, const CWipingString& b) {
  const std::u16string_view x = a.ToView(), y = b.ToView();
  return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end(),
                                      [](char16_t l, char16_t r) { return ToLowerWide(l) < ToLowerWide(r); });
}

bool IsFillForm(IFrameworkObject* object, CComPtr<IForm>& form) {
  form = QueryAs<IForm>(object);
  // Stays 0 if GetCategory writes nothing, and such a form is then refused. Note that form can be
  // set even when the answer is false.
  uint32_t category = 0;
  return form && (form->GetCategory(&category) & kFillPageTypes) != 0;
}
}  // namespace

// severalLogins_ and hasFormData_ keep what the bar was built for: 3 logins and 0 data items give
// 1 and 0. ShowMenu later refreshes the two counts but not these flags, so the flags and counts
// can differ.
CFillFormBar::CFillFormBar(int32_t loginCount, int32_t formDataCount, BYTE formModeFlag)
    : severalLogins_(loginCount > 1 ? 1 : 0),
      hasFormData_(formDataCount > 0 ? 1 : 0),
      loginCount_(loginCount),
      formDataCount_(formDataCount),
      formModeFlag_(formModeFlag) {}

CFillFormBar::~CFillFormBar() {
  identities_.clear();
  wallets_.clear();
  menuModel_.reset();
}

bool CFillFormBar::IsFormMode() const {
  // With 3 logins and 2 data items, flag 0 gives login mode and flag 1 gives form mode. With no
  // logins and 2 data items, flag 0 gives form mode as well. Without form data the answer is false
  // for either flag.
  return (hasFormData_ && formModeFlag_ == 1) || (loginCount_ == 0 && formDataCount_ >= 1 && formModeFlag_ == 0);
}

HRESULT CFillFormBar::Render(ITabContext* tab) {
  if (!tab) {
    KV_TRACE_ERROR(kTraceId, 10);
    return S_OK;
  }
  std::u16string text;
  if (!IsFormMode()) {
    // Login mode has a list to offer only when the bar was built for more than one login;
    // otherwise the band's page is left untouched.
    if (!severalLogins_) {
      KV_TRACE_INFO(kTraceId, 11);
      return S_OK;
    }
    std::u16string format;
    if (LoadString(kLoginCountFormat, format)) {
      std::optional<std::u16string> count = TryFormatWide(format, loginCount_);
      SetText(u"IDLoginListMenuBtn", count ? count->c_str() : u"");
    }
    if (LoadString(kLoginModeLabel, text)) SetText(u"KivoraFillBarLabel", text.c_str());
    SetAttribute(kLoginListMenuBtn.data(), u"hide", u"no");
    SetAttribute(kIdentityCombo, u"hide", u"yes");
    SetAttribute(kWalletCombo, u"hide", u"yes");
    SetAttribute(kIdFillFormBtn.data(), u"hide", u"yes");
    SetAttribute(kIdFillNeverBtn.data(), u"hide", u"false");
    SetAttribute(kContainer, u"multiloginmenu", u"closed");
    formModeShown_ = 0;
    return S_OK;
  }
  BYTE identityFillable = 1, cardFillable = 1;
  FindFillableFormData(tab, &identityFillable, &cardFillable);
  if (LoadString(kFormModeLabel, text)) SetText(u"KivoraFillBarLabel", text.c_str());
  SetAttribute(kLoginListMenuBtn.data(), u"hide", u"yes");
  // Set before the lists are rendered, because RenderIdentities and RenderWallets hide their combo
  // again when the vault has nothing for it. Setting it afterwards would bring an empty box back.
  SetAttribute(kIdentityCombo, u"hide", identityFillable ? u"no" : u"yes");
  SetAttribute(kWalletCombo, u"hide", cardFillable ? u"no" : u"yes");
  SetAttribute(kIdFillFormBtn.data(), u"hide", u"no");
  SetAttribute(kIdFillNeverBtn.data(), u"hide", u"no");
  if (identityFillable && FAILED(RenderIdentities(tab))) KV_TRACE_ERROR(kTraceId, 12);
  if (cardFillable && FAILED(RenderWallets(tab))) KV_TRACE_ERROR(kTraceId, 13);
  formModeShown_ = 1;
  return S_OK;
}

HRESULT CFillFormBar::FindFillableFormData(ITabContext* tab, BYTE* identityFillable, BYTE* cardFillable) {
  // With a null tab both answers stay 1 next to E_INVALIDARG, whereas a page without forms answers
  // 0 for both.
  BYTE identity = 1, card = 1;
  const HRESULT hr = [&]() -> HRESULT {
    if (!tab) return E_INVALIDARG;
    std::vector<CComPtr<IFrameworkObject>> results;
    tab->GetAllForms(results);
    if (results.empty()) {
      identity = card = 0;
      return S_OK;
    }
    uint32_t sums[4] = {};
    for (const auto& result : results) {
      CComPtr<IForm> form;
      if (!IsFillForm(result, form)) continue;
      uint32_t counts[4] = {};
      CountFormFieldsByKind(form, &counts[0], &counts[1], &counts[2], &counts[3]);
      for (int i = 0; i < 4; ++i) sums[i] += counts[i];
      // The loop may stop early only once both answers are certain to be yes. Counts of {0,1,0,0}
      // settle the card but no identity, so the search goes on; a next form with {2,0,0,0} brings
      // the sums to {2,1,0,0} and ends it. Forms after that could not change the result.
      if (sums[0] == 0 && counts[2] == 0) continue;
      if (sums[1] > 0) break;
    }
    identity = (sums[0] > 0 || sums[2] > 0 || sums[3] >= 1) ? 1 : 0;
    card = sums[1] > 0 ? 1 : 0;
    return S_OK;
  }();
  if (identityFillable) *identityFillable = identity;
  if (cardFillable) *cardFillable = card;
  return hr;
}

HRESULT CFillFormBar::RenderIdentities(ITabContext* tab) {
  if (!tab) return E_INVALIDARG;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 20, [&]() -> HRESULT {
    ComboTemplates templates;
    if (FAILED(ReadComboTemplates(*this, kIdentityPage, templates))) return E_FAIL;
    // Cleared only after the templates were read, so a failure there keeps the list that belongs
    // to the box still on display.
    identities_.clear();
    IVaultCrypto* crypto = GetSharedVaultCrypto();
    CComPtr<IObjectList> list;
    const HRESULT read = GetAllIdentities(crypto, list.Put());
    if (FAILED(read)) KV_TRACE_ERROR(kTraceId, 21, static_cast<uint32_t>(read));
    for (DWORD i = 0; SUCCEEDED(read) && list && i < list->GetCount(); ++i) {
      CComPtr<IPropertyCollection> item;
      if (!GetPropertyCollectionAt(list, i, item) || !item) continue;
      // The number comes from the entry's place among the accepted identities before sorting, and
      // skipped entries use none up. The second accepted one gets 10001 and keeps it even if its
      // name sorts first.
      IdentityEntry entry{CVaultRecordRef(item, crypto), {}, kFirstIdentityCommand + static_cast<UINT>(identities_.size())};
      ShdGetIdentityDisplayName(crypto, item, entry.name);
      if (entry.name.IsEmpty()) entry.name = u"(card)";
      identities_.push_back(std::move(entry));
    }
    // A stable sort keeps identities whose names differ only in case in the order the vault gave
    // them. FillSelected takes the first match, so this order also decides between identical
    // names.
    std::stable_sort(identities_.begin(), identities_.end(),
                     [](const IdentityEntry& a, const IdentityEntry& b) { return LessIgnoringCase(a.name, b.name); });
    if (identities_.empty()) {
      SetAttribute(kIdentityCombo, u"hide", u"yes");
      return S_OK;
    }
    std::vector<ComboOption> options;
    // The options point at the names inside identities_, so the vector must not change until
    // WriteCombo has returned.
    for (const IdentityEntry& entry : identities_) options.push_back({&entry.name, entry.command});
    return WriteCombo(*this, kIdentityPage, templates, tab->BrowserType() == BROWSER_TYPE_FIREFOX, options);
  });
}

HRESULT CFillFormBar::RenderWallets(ITabContext* tab) {
  if (!tab) return E_INVALIDARG;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 30, [&]() -> HRESULT {
    ComboTemplates templates;
    if (FAILED(ReadComboTemplates(*this, kWalletPage, templates))) return E_FAIL;
    wallets_.clear();
    IVaultCrypto* crypto = GetSharedVaultCrypto();
    CComPtr<IObjectList> cards;
    HRESULT hr = GetAllWalletItems4(crypto, cards.Put());
    // A failure here skips the card loop but not the second read below, so the other wallet items
    // are still listed when the cards cannot be read.
    if (FAILED(hr) && hr != kNotFound) KV_TRACE_ERROR(kTraceId, 31, static_cast<uint32_t>(hr));
    for (DWORD i = 0; SUCCEEDED(hr) && cards && i < cards->GetCount(); ++i) {
      CComPtr<IPropertyCollection> item;
      if (!GetPropertyCollectionAt(cards, i, item) || !item) continue;
      CWipingString type, title, number;
      if (FAILED(ShdGetCardTexts(crypto, item, type, title, number))) continue;
      // A card needs a type, a title and a number that is more than blanks; one lacking any of
      // them is not offered.
      if (type.IsEmpty() || title.IsEmpty() || TrimWide(number.ToView()).empty()) continue;
      CVaultRecord record;
      record.SetCollection(item);
      CStringW id;
      record.GetString(kRecordIdField, id);
      // Only the title and the id are kept, not the card itself. FillSelected fetches the item by
      // that id when it is needed, and the final 0 tells it to look among the cards.
      wallets_.push_back({std::move(title), std::u16string(id.ToView()), 0});
    }
    CComPtr<IObjectList> others;
    hr = GetAllWalletItems13(crypto, others.Put());
    if (FAILED(hr) && hr != kNotFound) KV_TRACE_ERROR(kTraceId, 32, static_cast<uint32_t>(hr));
    for (DWORD i = 0; SUCCEEDED(hr) && others && i < others->GetCount(); ++i) {
      CVaultRecordRef record;
      if (!record.InitFromList(others, i, crypto)) continue;
      WalletEntry entry;
      record.GetString(kWalletNameField, entry.name);
      CStringW id;
      record.GetString(kRecordIdField, id);
      entry.id = std::u16string(id.ToView());
      entry.kind = 1;
      wallets_.push_back(std::move(entry));
    }
    std::stable_sort(wallets_.begin(), wallets_.end(),
                     [](const WalletEntry& a, const WalletEntry& b) { return LessIgnoringCase(a.name, b.name); });
    if (wallets_.empty()) {
      SetAttribute(kWalletCombo, u"hide", u"yes");
      return S_OK;
    }
    std::vector<ComboOption> options;
    // The index is a dummy: kWalletPage has an empty index placeholder, so WriteCombo never writes
    // it.
    for (const WalletEntry& entry : wallets_) options.push_back({&entry.name, 0});
    return WriteCombo(*this, kWalletPage, templates, tab->BrowserType() == BROWSER_TYPE_FIREFOX, options);
  });
}

UINT CFillFormBar::Classify(const char16_t* elementId) {
  const std::u16string id = NormalizeElementId(elementId);
  // These elements open a drop-down, which ShowMenu builds; the ones in the next test go to Act.
  // An element handled in either method has to be listed here under the matching kind.
  if (id == kFillLoginBtn || id == kLoginCountLabel || id == kFillFormBtn || id == kCardCountLabel || id == kNeverBtn)
    return BAR_MENU;
  if (id == kNeverForPageBtn || id == kLoginListMenuBtn || id == kIdFillFormBtn || id == kIdFillNeverBtn) return BAR_ACT;
  return CInfoBarMode::Classify(elementId);
}

HRESULT CFillFormBar::Act(const char16_t* elementId, ITabContext* tab) {
  if (!elementId || !tab) {
    KV_TRACE_ERROR(kTraceId, 40);
    return S_OK;
  }
  const std::u16string id = NormalizeElementId(elementId);
  if (!id.empty()) Telemetry().RecordHit(id.c_str());
  if (id == kIdFillNeverBtn) {
    // A failed write to the list is traced, and the bar still gives way to its replacement.
    const HRESULT hr = AddSiteToList(tab->PageUrl(), kNoFillFormList);
    if (FAILED(hr)) KV_TRACE_ERROR(kTraceId, 41, static_cast<uint32_t>(hr));
    SetSticky(false);
    RefreshToolbarState(tab);
    ShowReplacementBar(tab, std::make_shared<CIgnorePageBar>(true));
  } else if (id == kLoginListMenuBtn) {
    if (!Page()) {
      KV_TRACE_ERROR(kTraceId, 42);
      return S_OK;
    }
    // Marks the list as open in the band's markup. Detach sets the mark back to closed, and
    // SetLoginMenuState can change it in between.
    SetAttribute(kContainer, u"multiloginmenu", u"opened");
    CComPtr<IToolbarElement> anchor;
    Page()->GetElementById(kLoginListMenuBtn.data(), anchor.Put());
    const HRESULT hr = tab->PopupManager().OpenLoginListMenu(anchor);
    if (FAILED(hr)) KV_TRACE_ERROR(kTraceId, 43, static_cast<uint32_t>(hr));
  } else if (id == kIdFillFormBtn) {
    FillSelected(tab);
  }
  return S_OK;
}

HRESULT CFillFormBar::ChosenName(ITabContext* tab, const char16_t* comboId, const char16_t* selectionId,
                                 CWipingString& name) {
  name.Empty();
  const UINT browser = tab->BrowserType();
  // In Chrome the choice is the text of the combo element. Elsewhere it is the element's value
  // attribute, and if that is missing or empty, the separate selection element is asked, except in
  // Firefox.
  if (browser == BROWSER_TYPE_CHROME) return GetText(comboId, name);
  std::u16string value;
  if (GetAttribute(comboId, u"value", value)) name = value.c_str();
  if (name.IsEmpty() && browser != BROWSER_TYPE_FIREFOX && GetAttribute(selectionId, u"value", value))
    name = value.c_str();
  std::fill(value.begin(), value.end(), u'\0');
  return S_OK;
}

HRESULT CFillFormBar::FillSelected(ITabContext* tab) {
  if (!tab) return E_INVALIDARG;
  IVaultCrypto* crypto = GetSharedVaultCrypto();
  CWipingString chosen;
  CComPtr<IPropertyCollection> chosenIdentity, card, walletItem, identityToFill;
  ChosenName(tab, u"KivoraIdentitiesTitleCBox", u"KivoraSelectedIdentity", chosen);
  // The comparison is exact, including case, and the first entry with the name wins. Finding none
  // is no error: a card or wallet item can still be filled without an identity.
  for (const IdentityEntry& entry : identities_)
    if (entry.name.ToView() == chosen.ToView()) {
      chosenIdentity = entry.record.GetCollection();
      break;
    }
  if (!chosenIdentity) KV_TRACE_INFO(kTraceId, 50);

  ChosenName(tab, u"KivoraWalletsTitleCBox", u"KivoraSelectedWallet", chosen);
  for (const WalletEntry& entry : wallets_) {
    if (entry.name.ToView() != chosen.ToView()) continue;
    CComPtr<IPropertyCollection> item;
    // Reads the item afresh, since the list holds only its id and the vault may have changed since
    // the box was rendered. The entry's kind selects the class to search, 4 for a card and 13 for
    // the rest.
    const HRESULT hr = GetItemById(entry.kind == 0 ? kCardClass : kWalletClass, entry.id.c_str(), crypto, item.Put());
    if (FAILED(hr) || !item) {
      KV_TRACE_ERROR(kTraceId, 51, static_cast<uint32_t>(hr));
      return hr == S_OK ? E_FAIL : hr;  // the vault no longer holds the item: nothing is filled
    }
    (entry.kind == 0 ? card : walletItem) = item;
    break;
  }

  CStringW linked;
  // A card linked to an identity brings that one along in place of the chosen one. With identity A
  // chosen and a card linked to B, the task below gets A as chosenIdentity and B as
  // identityToFill; if B cannot be fetched, it gets A for both.
  if (card && ShdGetLinkedIdentity(card, linked) == S_OK) {
    const HRESULT hr = GetItemById(kIdentityClass, linked.GetString(), crypto, identityToFill.Put());
    if (FAILED(hr) && hr != kNotFound) KV_TRACE_ERROR(kTraceId, 52, static_cast<uint32_t>(hr));
  }
  if (!identityToFill) identityToFill = chosenIdentity;

  std::vector<CComPtr<IFrameworkObject>> forms;
  tab->GetFillForms(forms);
  for (const auto& result : forms) {
    CComPtr<IForm> form;
    if (!IsFillForm(result, form)) continue;
    // Each form gets its own task, which is run before the next is queued. A form that cannot be
    // queued is traced and does not stop the others.
    const HRESULT hr = tab->QueueWalletFillTask(chosenIdentity, card, walletItem, identityToFill, result);
    if (FAILED(hr)) KV_TRACE_ERROR(kTraceId, 53, static_cast<uint32_t>(hr));
    tab->RunQueuedFills();
  }
  return S_OK;
}

bool CFillFormBar::ShowMenu(const char16_t* elementId, ITabContext* tab, COwnerDrawMenu* menu) {
  const std::u16string id = NormalizeElementId(elementId);
  const bool logins = id == kFillLoginBtn || id == kLoginCountLabel;
  const bool identities = id == kFillFormBtn || id == kCardCountLabel;
  if (logins || identities) {
    if (!tab || !menu) return false;
    Telemetry().RecordHit(id.c_str());
    CComPtr<IPageTab> site;
    CComPtr<CKivoraUICtrlImpl> toolbar;
    if (tab->GetToolbar(toolbar.Put()) == S_OK && toolbar) toolbar->GetToolbarSite(site.Put());
    // A new model replaces the one from the previous menu, so item commands that arrive later
    // refer to the menu built last. The site stays null when the tab has no toolbar.
    menuModel_ = std::make_unique<CKivoraMenu>();
    menuModel_->Attach(tab, site);
    if (logins) {
      menuModel_->AddLoginItems(*menu);
      loginCount_ = CLoginAndCardCache::ClampCountToInt(tab->LoginCache().PageLogins());
    } else {
      menuModel_->AddIdentityItems(*menu);
      formDataCount_ = CLoginAndCardCache::ClampCountToInt(menuModel_->IdentityItems());
    }
    // The counts were just refreshed, and IsFormMode depends on them, so the band is drawn again
    // to match. A page whose logins have gone can switch to form mode here.
    Render(tab);
    // A list of one needs no choice: the login is filled at once and false is returned instead of
    // a menu. The identity branch below does the same.
    if (logins && loginCount_ == 1 && !tab->LoginCache().PageLogins().empty()) {
      menuModel_->FillLogin(tab->LoginCache().PageLogins().front()->Command());
      return false;
    }
    if (identities && formDataCount_ == 1) {
      menuModel_->FillIdentity(menuModel_->IdentityItems().front().command);
      return false;
    }
    return true;
  }
  if (id == kNeverBtn) {
    if (!menu) return false;
    Telemetry().RecordHit(id.c_str());
    std::u16string text;
    if (!LoadString(kNeverForSiteText, text)) KV_TRACE_ERROR(kTraceId, 60);
    menu->AddItem(text.c_str(), kNeverForSiteCommand, nullptr, nullptr);
    text.clear();
    if (!LoadString(kStopOfferingText, text)) KV_TRACE_ERROR(kTraceId, 61);
    menu->AddItem(text.c_str(), kStopOfferingCommand, nullptr, nullptr);
    return true;
  }
  return CInfoBarMode::ShowMenu(elementId, tab, menu);
}

HRESULT CFillFormBar::OnMenuCommand(UINT cookie, UINT command, ITabContext* tab) {
  if (!tab) {
    KV_TRACE_ERROR(kTraceId, 70);
    return S_OK;
  }
  Telemetry().RecordHit(FormatWide(u"%d", static_cast<int32_t>(command)).c_str());
  CTabMessageBoxOwner owner(tab);
  bool yes = false;
  if (command == kNeverForSiteCommand) {
    // yes starts out false, so a question that ends without setting it counts as a refusal and
    // nothing is changed.
    AskYesNo(&owner, kNeverForSiteQuestion, kQuestionSecondText, &yes);
    if (!yes) return S_OK;
    const HRESULT hr = AddSiteToList(tab->PageUrl(), kNoFillFormList);
    if (FAILED(hr)) KV_TRACE_ERROR(kTraceId, 71, static_cast<uint32_t>(hr));
    tab->BroadcastToFormAnalyses(false);
    tab->HideInfobar();
    SetSticky(false);
    RefreshToolbarState(tab);
  } else if (command == kStopOfferingCommand) {
    AskYesNo(&owner, kStopOfferingQuestion, kQuestionSecondText, &yes);
    if (!yes) return S_OK;
    // Switches off each offer this bar was built for, not just the one on display. A bar built
    // with 3 logins and 2 data items clears both 2006 and 2002 on a single Yes.
    if (severalLogins_ && FAILED(SetProfileBool(kOfferLoginFill, false))) KV_TRACE_ERROR(kTraceId, 72);
    if (hasFormData_ && FAILED(SetProfileBool(kOfferFormFill, false))) KV_TRACE_ERROR(kTraceId, 73);
    SetSticky(false);
  } else if (menuModel_) {
    menuModel_->OnMenuCommand(cookie, command);
  } else {
    return CInfoBarMode::OnMenuCommand(cookie, command, tab);
  }
  return S_OK;
}

HRESULT CFillFormBar::GetItemSubmenu(UINT command, COwnerDrawMenu** menu) {
  if (!menuModel_) return CInfoBarMode::GetItemSubmenu(command, menu);
  // Cleared first, so the caller finds null and no stale pointer if the model supplies no submenu.
  if (menu) *menu = nullptr;
  return menuModel_->GetItemSubmenu(0, command, menu);
}

HRESULT CFillFormBar::OnSubmenuCommand(UINT parentCommand, UINT command) {
  if (!menuModel_) return CInfoBarMode::OnSubmenuCommand(parentCommand, command);
  menuModel_->OnSubmenuCommand(0, parentCommand, command);
  return S_OK;
}

HRESULT CFillFormBar::Detach(ITabContext* tab, BYTE byUser) {
  if (!tab) {
    KV_TRACE_ERROR(kTraceId, 80);
    return S_OK;
  }
  CPopupManager& popups = tab->PopupManager();
  // The local reference keeps the popup alive while it closes. The flag is set before Close so
  // that code running during the close can already see why it happens.
  if (CComPtr<CPopupLoginListMenu> popup = popups.LoginListPopup()) {
    popups.loginListClosedWithBar = true;
    popup->Close(TRUE, FALSE);
  }
  SetAttribute(kContainer, u"multiloginmenu", u"closed");
  CComPtr<CKivoraInfoBarImpl> infobar;
  // Only a user's own dismissal of a bar built for several logins marks the offer as made and
  // clears the last bar's name; other ways of detaching leave both alone.
  if (severalLogins_ && byUser && SUCCEEDED(tab->GetInfoBar(infobar.Put())) && infobar) {
    tab->MarkFillFormOffered();
    infobar->SetLastBarName(u"");
  }
  return S_OK;
}

UINT CFillFormBar::CanReplace(const CInfoBarMode* other) const {
  // Another fill bar, or no bar at all, may take over at once, while other bars have to wait. The
  // view compares the characters of the name, where comparing the bare pointers would not be
  // reliable.
  if (!other || std::u16string_view(other->GetName()) == u"FillForm") return BAR_REPLACE_NOW;
  return BAR_QUEUE;
}

HRESULT CFillFormBar::SetLoginMenuState(UINT state) {
  // State 1 is open and 2 is closed. Zero is reported as a bad argument and other values as a
  // plain failure, in both cases without touching the band.
  if (state == 0) return E_INVALIDARG;
  if (state != 1 && state != 2) return E_FAIL;
  SetAttribute(kContainer, u"multiloginmenu", state == 1 ? u"opened" : u"closed");
  return S_OK;
}
