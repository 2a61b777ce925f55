/*
 * Builds the popup that lists vault identities, cards and bank accounts as page markup, and lets a
 * value be copied or dragged into the web page. LoadData has to succeed first: it fills the entry
 * list, the rules store and the key maps that OnDocumentComplete needs to render the sections. A
 * region's layout string is split into tokens, a token is resolved to a label and a value, and the
 * results are poured into templates taken from the popup's own document. Entries that need the
 * vault password go out without their fields, which are rendered later once the password is
 * confirmed. A drag keeps its text and its target in members, because on one kind of site the
 * write happens in a later host message.
 */
#include "ui/PopupAutoFillAssistant.h"

#include <algorithm>
#include <optional>

#include "engine/detection/FormFillerService.h"
#include "engine/model/ElementClassifier.h"
#include "engine/model/ElementVocabulary.h"
#include "engine/model/Form.h"
#include "engine/rules/RulesDataStore.h"
#include "framework/CatchConvention.h"
#include "framework/ClipboardText.h"
#include "framework/QvrResourceModule.h"
#include "framework/SettingsReader.h"
#include "framework/StringUtils.h"
#include "framework/Trace.h"
#include "framework/WipingString.h"
#include "platform/page/PageObjects.h"
#include "platform/services/ProfileServerProtocol.h"
#include "platform/services/SharedObjects.h"
#include "platform/win32/Gdi.h"
#include "platform/win32/OleDragDrop.h"
#include "platform/win32/SecureWipe.h"
#include "platform/win32/TextConvert.h"
#include "platform/win32/Window.h"
#include "ui/FillAssistantOwner.h"
#include "ui/HtmlTemplate.h"
#include "ui/TabContext.h"
#include "ui/Utf8TextBuffer.h"
#include "vault/ProfileServerCommands.h"
#include "vault/ProfileServerConnection.h"
#include "vault/ProfileServerWrappers.h"
#include "vault/SharedVaultCrypto.h"

namespace {

constexpr GUID kTraceId = MakeGuid("7E3B92C4-1D58-4A06-B3F1-6C2A8D0E95B7");

// List numbers that GetRegionLayout accepts; it rejects others with E_INVALIDARG. Three of them
// drive the name, address and date groups, and the prefix list is read as a set of choices by
// ResolveField.
constexpr uint32_t kListDates = 8, kListNames = 9, kListAddress = 10, kListPrefixes = 13;
constexpr uint32_t kLabelGender = 345, kLabelPrefix = 326, kGenderSet = 382, kGenderClear = 383;
constexpr uint32_t kOtherCardType = 104;
// Field numbers have a meaning only within one kind of record: 102 is the account number here, yet
// the tables below also use 102 for a last name, a state and a card holder name.
constexpr DWORD kFieldId = 0, kFieldRegion = 4002, kFieldBankName = 2002, kFieldAccountNumber = 102;
constexpr char16_t kAutoHideValue[] = u"FillAssistant_AutoHide";
constexpr char kSectionIdentities[] = "identities";
constexpr char kSectionWallet[] = "wallet";
constexpr char kContentSelector[] = ".faSectionContent";
constexpr UINT kActionClick = 0, kActionPress = 1;

// Ties a layout token to its label string and its record field. A groupLabelId of 0 means the
// field has no shared label, and ResolveField then refuses it when a group label is asked for.
struct KeyRow {
  const char16_t* key;
  uint32_t labelId;
  uint32_t groupLabelId;
  int32_t field;
};

// Keys must stay distinct across the four tables, because ResolveField searches their maps in turn
// and stops at the first hit. The name rows share group label 325 and the date rows 335, so
// several fields can appear as one item.
constexpr KeyRow kIdentityRows[] = {
    {u"fname", 327, 325, 100},  {u"fname_p", 328, 325, 104}, {u"fname_r", 329, 325, 106}, {u"mname", 334, 325, 101},
    {u"lname", 330, 325, 102},  {u"lname2", 333, 325, 103},  {u"lname_p", 331, 325, 105}, {u"lname_r", 332, 325, 107},
    {u"region", 1, 0, 4002},    {u"email", 339, 0, 111},     {u"ssn", 346, 0, 119},       {u"dd", 337, 335, 108},
    {u"mmm", 336, 335, 109},    {u"yyyy", 338, 335, 110},    {u"phome", 341, 0, 113},     {u"pcell", 342, 0, 114},
    {u"pwork", 340, 0, 112},    {u"homepage", 381, 0, 117}};
// Several keys read the same field and differ in their label alone: state, province and prefecture
// share 102, and apt, house and suite share 106. The region's layout decides which wording
// appears.
constexpr KeyRow kAddressRows[] = {
    {u"adr1", 347, 0, 103},  {u"adr1_p", 348, 0, 108},   {u"adr2", 349, 0, 104},  {u"adr2_p", 350, 0, 109},
    {u"adr3", 351, 0, 105},  {u"state", 357, 0, 102},    {u"province", 356, 0, 102}, {u"city", 352, 0, 100},
    {u"city_a", 353, 0, 107}, {u"zip", 354, 0, 101},     {u"apt", 359, 0, 106},   {u"house", 360, 0, 106},
    {u"suite", 361, 0, 106}, {u"prefecture", 384, 0, 102}};
constexpr KeyRow kCardRows[] = {
    {u"cctype", 369, 0, 100},         {u"ccnumber", 372, 0, 101},     {u"ccname", 371, 0, 102},
    {u"ccexpymonth", 373, 375, 104},  {u"ccexpyear", 374, 375, 105},  {u"ccstartday", 376, 379, 106},
    {u"ccstartmonth", 377, 379, 107}, {u"ccstartyear", 378, 379, 108}, {u"ccissuenumber", 380, 0, 109}};
constexpr KeyRow kBankRows[] = {{u"bankname", 385, 0, 2002},
                                {u"bankaccountowner", 386, 0, 100},
                                {u"bankroutingnumber", 387, 0, 101},
                                {u"bankaccountnumber", 388, 0, 102}};

template <size_t N>
void FillMap(FieldKeyMap& map, const KeyRow (&rows)[N]) {
  // A map that already holds rows is left as it is, so loading again costs nothing. It also means
  // a half-filled map would never be completed, which is why BuildFieldKeyMap clears the maps on
  // failure.
  if (!map.empty()) return;
  for (const KeyRow& row : rows) map.emplace(row.key, FieldKeyInfo{row.labelId, row.groupLabelId, row.field});
}

bool IsSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\f' || c == u'\v'; }

// Trims in place without a second copy of the text.
void TrimInPlace(CStringW& text) {
  const std::u16string_view view = text.ToView();
  size_t b = 0, e = view.size();
  while (b < e && IsSpace(view[b])) ++b;
  while (e > b && IsSpace(view[e - 1])) --e;
  if (b == 0 && e == view.size()) return;
  // Only the size of view is used after this call, since the buffer may no longer be the one view
  // pointed at.
  char16_t* buffer = text.GetBuffer();
  std::char_traits<char16_t>::move(buffer, buffer + b, e - b);
  // The move leaves old characters behind the shortened text, so they are overwritten. For two
  // blanks, "ab" and one blank, b is 2 and e is 4: two characters move to the front and the last
  // three are wiped.
  SecureWipe(buffer + (e - b), (view.size() - (e - b)) * sizeof(char16_t));
  text.ReleaseBuffer(static_cast<int32_t>(e - b));
}

// The search resumes behind the inserted text, so a replacement that contains the searched text
// cannot loop. The price is that one pass does not collapse long runs: four dashes with "--"
// replaced by "-" become two dashes.
void ReplaceAll(std::u16string& text, std::u16string_view what, std::u16string_view with) {
  if (what.empty()) return;
  for (size_t at = text.find(what); at != std::u16string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

void ReplaceAll(std::string& text, std::string_view what, std::string_view with) {
  if (what.empty()) return;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

// chars is a set of characters, not a sequence. Text made up of nothing but those characters
// becomes empty.
void TrimChars(std::u16string& text, std::u16string_view chars) {
  const size_t b = text.find_first_not_of(chars);
  if (b == std::u16string::npos) {
    text.clear();
    return;
  }
  text = text.substr(b, text.find_last_not_of(chars) + 1 - b);
}

// Empty parts are dropped, so doubled, leading or trailing dashes in a layout produce no tokens:
// "a--b-" gives a and b.
std::vector<std::u16string> SplitTokens(std::u16string_view text) {
  std::vector<std::u16string> tokens;
  for (std::u16string_view token : SplitSkippingEmpty(text, u'-')) tokens.emplace_back(token);
  return tokens;
}

// The last four characters of a trimmed number, or all of it when it is shorter.
void LastFour(CStringW& text) {
  TrimInPlace(text);
  const int32_t length = text.GetLength();
  if (length <= 4) return;
  // The tail pointer lies inside text's own buffer, so it is copied out before text is assigned.
  CWipingString tail(text.GetString() + length - 4);
  text = tail;
}

// A text value as a wide string of the record; false when it cannot be read.
bool ReadField(IPropertyCollection* collection, DWORD field, CStringW& out) {
  if (!collection) return false;
  CVaultRecord record;
  record.SetCollection(collection);
  record.SetCrypto(GetSharedVaultCrypto());
  return record.GetString(field, out);
}

// Unit by unit after lower-casing, as the C library's case-blind comparison orders.
int CompareLowered(std::u16string_view a, std::u16string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const char16_t x = ToLowerWide(a[i]), y = ToLowerWide(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  // When one text is the start of the other, the shorter sorts first: "Visa" comes before "visa
  // card". An empty text therefore sorts before any other.
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

std::string Escaped(const char16_t* text) { return EscapeHtmlToUtf8(text ? text : u""); }

std::u16string ToU16(const CStringW& text) { return std::u16string(text.ToView()); }

// The identity's address, as the fill reads it.
CComPtr<IPropertyCollection> ReadLinkedAddress(IPropertyCollection* identity) {
  CComPtr<IPropertyCollection> address;
  // Any result but S_OK counts as no address, even another success code. ResolveField then treats
  // the address field as unread.
  if (GetLinkedAddress(identity, GetSharedVaultCrypto(), address.Put()) != S_OK) return nullptr;
  return address;
}

// The one entry shown opened: the first (in display order) whose id is the preferred one.
bool OpensFirst(const FillAssistantItem& item, bool allowed, const std::u16string& preferredId, bool& matched) {
  // matched is shared by the entries of one section, so after the first hit later entries stay
  // closed. An empty preferred id opens none.
  if (!allowed || matched || preferredId.empty()) return false;
  CStringW id;
  ReadField(item.collection, kFieldId, id);
  matched = WideEqualsIgnoreCase(id.ToView(), preferredId);
  return matched;
}

}  // namespace

CPopupAutoFillAssistant::CPopupAutoFillAssistant(ITabContext* instance, CPopupManager* manager)
    : CPopupKivoraBase(manager), instance_(instance), timerClient_(this, static_cast<IKivoraPopup*>(this)) {}

CPopupAutoFillAssistant::~CPopupAutoFillAssistant() {
  // Unregister pairs with the Connect made in StartValueDrag, which happens for one browser type
  // and may fail; without a connection there is nothing to undo.
  if (timerConnected_) timerClient_.Unregister();
}

// Looks the owner up on first use and keeps it. A failed lookup is not remembered, so the next
// call tries again; callers have to expect null.
IFillAssistantOwner* CPopupAutoFillAssistant::Owner() {
  if (!owner_ && instance_) owner_ = QueryAs<IFillAssistantOwner>(instance_.Get());
  return owner_.Get();
}

// --- Data --------------------------------------------------------------------------------------

HRESULT CPopupAutoFillAssistant::LoadData() {
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 10, [&]() -> HRESULT {
    // Calling Owner() here also fills owner_, which the code below uses directly.
    if (!instance_ || !Owner()) return E_FAIL;
    CComPtr<IFormFillerService> service;
    if (FAILED(owner_->GetFormFillerService(service.Put())) || !service) return E_FAIL;
    CComPtr<IRulesDataStore> store;
    if (FAILED(service->GetRulesDataStore(store.Put())) || !store) return E_FAIL;
    // Not fatal: without the key only the auto-hide state can be neither applied nor saved,
    // because ApplyAutoHideState checks for it.
    if (HRESULT hr = OpenSettingsKey(); FAILED(hr)) KV_TRACE_WARNING(kTraceId, 11, static_cast<uint32_t>(hr));

    // Cleared first so that a second load replaces the entries instead of adding to them.
    items_.clear();
    IVaultCrypto* crypto = GetSharedVaultCrypto();
    const std::pair<HRESULT (*)(IVaultCrypto*, IObjectList**), uint32_t> sources[] = {
        {&GetAllIdentities, FILL_ASSISTANT_IDENTITY},
        {&GetAllWalletItems4, FILL_ASSISTANT_CARD},
        {&GetAllWalletItems13, FILL_ASSISTANT_BANK_ACCOUNT}};
    for (const auto& [fetch, kind] : sources) {
      CComPtr<IObjectList> list;
      if (SUCCEEDED(fetch(crypto, list.Put())) && list) AddItems(list, kind);
    }
    if (items_.empty()) return E_FAIL;

    // Decides which section may open an entry. The wallet leads when the examined forms hold card
    // fields and no identity field: counts of 0 and 3 put it first, while a single identity field
    // in one form keeps identities first.
    walletFirst_ = false;
    CComPtr<IObjectList> forms;
    if (SUCCEEDED(owner_->GetAllFormResults(forms.Put())) && forms) {
      uint32_t identityTotal = 0, cardTotal = 0;
      const DWORD count = forms->GetCount();
      // One identity field already settles the answer, so the loop stops as soon as the total
      // leaves 0.
      for (DWORD i = 0; i < count && identityTotal == 0; ++i) {
        CComPtr<IFrameworkObject> entry;
        if (!forms->GetAt(i, entry.Put()) || !entry) continue;
        CComPtr<IForm> form = QueryAs<IForm>(entry.Get());
        if (!form) continue;
        uint32_t category = 0;
        form->GetCategory(&category);
        // A form passes when at least one of the bits 4, 5, 7 or 8 is set in its category.
        // category starts at 0, so a form that reports nothing is skipped.
        if ((category & 0x1B0) == 0) continue;
        uint32_t identity = 0, card = 0, reserved = 0, other = 0;
        if (FAILED(CountFormFieldsByKind(form, &identity, &card, &reserved, &other))) continue;
        identityTotal += identity;
        cardTotal += card;
      }
      walletFirst_ = identityTotal == 0 && cardTotal >= 1;
    }
    rulesData_ = store;
    return BuildFieldKeyMap();
  });
}

// Appends the records of one list as entries of the given kind. An empty list gives E_INVALIDARG,
// which LoadData ignores because it checks the total afterwards.
HRESULT CPopupAutoFillAssistant::AddItems(IObjectList* list, uint32_t kind) {
  if (!list) return E_INVALIDARG;
  const DWORD count = list->GetCount();
  if (count == 0) return E_INVALIDARG;
  IVaultCrypto* crypto = GetSharedVaultCrypto();
  if (!crypto) return E_FAIL;
  const uint64_t base = items_.size();
  // Entry indexes are 32 bits wide, so a base that does not fit is refused before the cast below.
  if (base > 0xFFFFFFFFull) return E_UNEXPECTED;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 20, [&]() -> HRESULT {
    // Counted in 64 bits: a list of any length ends.
    for (uint64_t i = 0; i < count; ++i) {
      CComPtr<IPropertyCollection> collection;
      // An unreadable record is skipped without ending the load. Its position in the list is still
      // counted, so the indexes can have gaps.
      if (!GetPropertyCollectionAt(list, static_cast<DWORD>(i), collection) || !collection) continue;
      FillAssistantItem item;
      item.collection = collection;
      item.kind = kind;
      // With two identities already held, the first card gets index 2. The number travels with the
      // entry, so it still finds the entry after BuildSection has sorted the list, and it becomes
      // part of the element ids in the page.
      item.index = static_cast<uint32_t>(base + i);
      switch (kind) {
        case FILL_ASSISTANT_IDENTITY:
        {
          CStringW title;
          ShdGetIdentityDisplayName(crypto, collection, title);
          item.title = ToU16(title);
        }
          break;
        case FILL_ASSISTANT_CARD: {
          CStringW title, type;
          CWipingString number;
          ShdGetCardTexts(crypto, collection, type, title, number);
          item.title = ToU16(title);
          item.typeName = ToU16(type);
          break;
        }
        // Bank accounts get a title and no typeName, which affects their place in the wallet's
        // sort order.
        default: {
          CStringW name;
          ReadField(collection, kFieldBankName, name);
          item.title = ToU16(name);
          break;
        }
      }
      items_.push_back(std::move(item));
    }
    return S_OK;
  });
}

// All or nothing: when a map cannot be filled, the four maps and the entries are dropped together,
// and BuildSection then refuses to render because the entry list is empty.
HRESULT CPopupAutoFillAssistant::BuildFieldKeyMap() {
  const HRESULT hr = RunGuarded(E_OUTOFMEMORY, kTraceId, 30, [&]() -> HRESULT {
    FillMap(identityKeys_, kIdentityRows);
    FillMap(addressKeys_, kAddressRows);
    FillMap(bankKeys_, kBankRows);
    FillMap(cardKeys_, kCardRows);
    return S_OK;
  });
  if (FAILED(hr)) {
    items_.clear();
    identityKeys_.clear();
    addressKeys_.clear();
    bankKeys_.clear();
    cardKeys_.clear();
  }
  return hr;
}

// Turns one layout token into a label and a trimmed value. Gender and prefix need their own
// derivation; other tokens go through the key maps. A missing field, a blank value or a label id
// of 0 gives E_FAIL with an empty value. The fixed keys are compared exactly, so tokens must
// arrive in lower case.
HRESULT CPopupAutoFillAssistant::ResolveField(const std::u16string& key, const FillAssistantItem& item,
                                              bool useGroupLabel, std::u16string& label, CStringW& value) {
  label.clear();
  value.Empty();
  if (key.empty()) return E_INVALIDARG;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 40, [&]() -> HRESULT {
    IPropertyCollection* record = item.collection;
    uint32_t labelId = 0;
    bool read = false;
    // Gender has no text in the record: the stored flag picks one of two resource strings, which
    // becomes the value.
    if (key == u"gender") {
      bool set = false;
      std::u16string text;
      if (FAILED(ShdGetIdentityGender(record, &set)) || !SafeLoadString(text, set ? kGenderSet : kGenderClear))
        return E_FAIL;
      value = text.c_str();
      labelId = kLabelGender;
      read = true;
    } else if (key == u"prefix") {
      CWipingString option;
      CStringW region;
      if (SUCCEEDED(ShdGetIdentityPrefix(GetSharedVaultCrypto(), record, option, region)) && !option.IsEmpty() &&
          !region.IsEmpty()) {
        // The record holds the prefix as an option number, not as words. Lower-casing first lets
        // the word "option" be removed however it was written, so "Option3" leaves "3".
        std::u16string digits = ToLowerWide(option.ToView());
        ReplaceAll(digits, u"option", u"");
        uint32_t n = 0;
        for (char16_t c : digits) {
          if (c < u'0' || c > u'9') break;
          n = n * 10 + static_cast<uint32_t>(c - u'0');
          // Stopping here keeps a long digit string from overflowing n. The large number left in n
          // then fails the range check against the prefix list.
          if (n > 0xFFFF) break;
        }
        std::u16string layout, pattern;
        // The prefix list depends on the region, and an unknown region falls back to "Mr-Mrs-Ms".
        // With that list option 3 reads parts[1], "Mrs"; option 1 selects nothing.
        if (n > 0 && SUCCEEDED(GetRegionLayout(ToU16(region), kListPrefixes, layout, pattern))) {
          const std::vector<std::u16string> parts = SplitTokens(layout);
          // Part n - 1, counting the first part as 1.
          if (n >= 2 && n - 2 < parts.size()) {
            value = parts[n - 2].c_str();
            labelId = kLabelPrefix;
            read = true;
          }
        }
      }
    } else {
      const FieldKeyMap* maps[] = {&identityKeys_, &addressKeys_, &bankKeys_, &cardKeys_};
      for (const FieldKeyMap* map : maps) {
        auto it = map->find(key);
        if (it == map->end()) continue;
        CComPtr<IPropertyCollection> source = record;
        // Address fields live in a separate record linked to the identity, so the entry's own
        // collection is swapped for that one. A null source leaves read false.
        if (map == &addressKeys_) source = ReadLinkedAddress(record);
        // For "fname" the group label is 325, while "adr1" has 0 and is dropped further down when
        // a group label was asked for.
        labelId = useGroupLabel ? it->second.groupLabelId : it->second.labelId;
        read = source && ReadField(source, static_cast<DWORD>(it->second.field), value);
        break;
      }
    }
    if (!read) {
      value.Empty();
      return E_FAIL;
    }
    // Trimmed before the emptiness check, so a value of blanks counts as missing.
    TrimInPlace(value);
    if (value.IsEmpty() || labelId == 0) {
      value.Empty();
      return E_FAIL;
    }
    if (!SafeLoadString(label, labelId)) {
      KV_TRACE_WARNING(kTraceId, 41, labelId);
      return E_FAIL;
    }
    return S_OK;
  });
}

// Finds the region's row in a rules list and splits it into a token layout and an optional display
// pattern. Without a region or a matching row, built-in defaults apply. On failure both outputs
// are empty, and rendering such a layout yields nothing.
HRESULT CPopupAutoFillAssistant::GetRegionLayout(const std::u16string& regionKey, uint32_t listId,
                                                 std::u16string& layout, std::u16string& displayPattern) {
  layout.clear();
  displayPattern.clear();
  if (listId != kListDates && listId != kListNames && listId != kListAddress && listId != kListPrefixes)
    return E_INVALIDARG;
  if (!rulesData_) return E_FAIL;
  const HRESULT hr = RunGuarded(E_OUTOFMEMORY, kTraceId, 50, [&]() -> HRESULT {
    CComPtr<IObjectList> rows;
    const HRESULT got = rulesData_->GetGlobalRow(listId, rows.Put());
    if (FAILED(got)) return got;
    if (!rows) return E_FAIL;
    std::optional<std::u16string> row;
    if (!regionKey.empty()) {
      const DWORD count = rows->GetCount();
      for (DWORD i = 0; i < count && !row; ++i) {
        const LONG length = rows->GetItemLength(i);
        // Rows shorter than the region key cannot match, and a negative length marks an item that
        // cannot be read. Both are passed over.
        if (length < 0 || static_cast<size_t>(length) < regionKey.size()) continue;
        // One unit more than the item length leaves room for the terminator; the resize after the
        // read drops it again.
        std::u16string text(static_cast<size_t>(length) + 1, u'\0');
        if (!rows->GetString(i, text.data(), static_cast<DWORD>(text.size()))) continue;
        text.resize(static_cast<size_t>(length));
        // The start of the row is compared with the key regardless of case, and the loop ends with
        // the first row that fits.
        if (WideEqualsIgnoreCase(std::u16string_view(text).substr(0, regionKey.size()), regionKey)) row = text;
      }
    }
    if (row) {
      // A row is "region;layout" or "region;pattern;layout". "US;mmm/dd/yyyy;mmm-dd-yyyy" gives
      // the pattern mmm/dd/yyyy and the layout mmm-dd-yyyy; with one semicolon the pattern stays
      // empty, and with none the row is rejected.
      const size_t first = row->find(u';');
      if (first == std::u16string::npos) return E_FAIL;
      const size_t second = row->find(u';', first + 1);
      if (second == std::u16string::npos) {
        layout = row->substr(first + 1);
      } else {
        displayPattern = row->substr(first + 1, second - first - 1);
        layout = row->substr(second + 1);
      }
    } else {
      // Of the defaults, only the date one brings a pattern, so by default dates become one
      // combined item and names and addresses one item per field.
      switch (listId) {
        case kListDates:
          layout = u"dd-mmm-yyyy";
          displayPattern = u"dd/mmm/yyyy";
          break;
        case kListNames:
          layout = u"prefix-fname-lname-mname";
          break;
        case kListAddress:
          layout = u"email-adr1-adr2-city-county-zip";
          break;
        default:
          layout = u"Mr-Mrs-Ms";
          break;
      }
    }
    // Layout tokens are matched in lower case. Prefixes keep their case because they are shown to
    // the user as values.
    if (listId != kListPrefixes) layout = ToLowerWide(layout);
    return S_OK;
  });
  if (FAILED(hr)) {
    layout.clear();
    displayPattern.clear();
  }
  return hr;
}

// Takes the id of the first record the profile server returns for the kind. Bank accounts have no
// data class here and fail. Callers may ignore the result, since id is then empty and opens no
// entry.
HRESULT CPopupAutoFillAssistant::GetPreferredRecordId(uint32_t kind, std::u16string& id) {
  id.clear();
  IVaultCrypto* crypto = GetSharedVaultCrypto();
  if (!crypto) return E_FAIL;
  DWORD dataClass = 0;
  if (kind == FILL_ASSISTANT_IDENTITY) dataClass = VAULT_CLASS_IDENTITIES;
  else if (kind == FILL_ASSISTANT_CARD) dataClass = VAULT_CLASS_WALLET4;
  else return E_FAIL;
  CComPtr<IObjectList> list;
  const HRESULT hr = ProfileServerGetDataMode13(dataClass, crypto, list.Put());
  if (FAILED(hr)) return hr;
  if (!list) return E_FAIL;
  CComPtr<IPropertyCollection> first;
  if (!GetPropertyCollectionAt(list, 0, first) || !first) return E_FAIL;
  CComBSTR text;
  if (!first->GetString(kFieldId, &text)) return E_FAIL;
  // A record without id text still succeeds and leaves id empty.
  if (text) id.assign(text.m_str, text.Length());
  return S_OK;
}

// Must stay a strict comparison, as std::sort requires: equal titles compare as not less in either
// direction.
bool CPopupAutoFillAssistant::LessByTitle(const FillAssistantItem& a, const FillAssistantItem& b) {
  return CompareLowered(a.title, b.title) < 0;
}

bool CPopupAutoFillAssistant::LessByTypeName(const FillAssistantItem& a, const FillAssistantItem& b) {
  return CompareLowered(a.typeName, b.typeName) < 0;
}

// Fails with an empty text when the element lacks the attribute's string, whereas an attribute
// that is present but empty succeeds. Callers that need content check for both.
HRESULT CPopupAutoFillAssistant::GetAttributeText(IHtmlElement* element, const char* name, std::u16string& text) {
  text.clear();
  if (!element || !name) return E_INVALIDARG;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 60, [&]() -> HRESULT {
    CComPtr<IHtmlString> value;
    const HRESULT hr = element->GetAttribute(name, value.Put());
    if (FAILED(hr)) return hr;
    if (!value) return E_FAIL;
    const char16_t* wide = value->GetWideText();
    if (!wide) return E_FAIL;
    text = wide;
    return S_OK;
  });
}

// 0xFFFFFFFF is treated as no string at all. A missing resource and an exception also give false,
// and text is emptied up front, so an earlier string never shows through.
bool CPopupAutoFillAssistant::SafeLoadString(std::u16string& text, uint32_t id) {
  text.clear();
  if (id == 0xFFFFFFFF) return false;
  return RunGuarded(false, kTraceId, 70, [&] {
    std::optional<std::u16string> found = FindResourceString(id);
    if (!found) return false;
    text = std::move(*found);
    return true;
  });
}

// Opens the settings key once and keeps it for reading and saving the auto-hide choice.
// settingsKey_ is set as the last step, so a failed attempt is repeated in full on the next call.
HRESULT CPopupAutoFillAssistant::OpenSettingsKey() {
  if (settingsKey_) return S_OK;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 80, [&]() -> HRESULT {
    settingsManager_.Reset();
    if (ProductSettingsManager(settingsManager_) < 0 || !settingsManager_) {
      settingsManager_.Reset();
      return E_FAIL;
    }
    std::u16string path;
    if (FAILED(BuildSettingsKeyPath(path)) || path.empty()) return E_FAIL;
    CComPtr<ISettingsKey> key;
    if (settingsManager_->OpenKey(path.c_str(), key.Put()) < 0 || !key) {
      // A user who never stored a toolbar value has no key yet.
      if (settingsManager_->CreateKey(path.c_str(), key.Put()) < 0 || !key) return E_FAIL;
    }
    settingsKey_ = key;
    return S_OK;
  });
}

HRESULT CPopupAutoFillAssistant::BuildSettingsKeyPath(std::u16string& path) {
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 90, [&]() -> HRESULT {
    if (settingsKeyPath_.empty()) {
      std::u16string sid;
      if (!GetCurrentUserSidString(sid) || sid.empty()) {
        KV_TRACE_ERROR(kTraceId, 91);
        return E_FAIL;
      }
      // The user's SID ends the path, so the toolbar settings of different Windows accounts stay
      // apart. The path is kept after the first lookup.
      settingsKeyPath_ = u"Dynamic\\KPX\\Settings\\Toolbar\\" + sid;
    }
    path = settingsKeyPath_;
    return S_OK;
  });
}

// --- Page ----------------------------------------------------------------------------------------

HRESULT CPopupAutoFillAssistant::OnDocumentComplete(IHtmlDocument* document) {
  if (!document) return E_INVALIDARG;
  if (!Site()) return E_FAIL;
  CPopupKivoraBase::OnDocumentComplete(document);
  HRESULT hr = RunGuarded(E_OUTOFMEMORY, kTraceId, 100, [&]() -> HRESULT {
    body_.Reset();
    if (FAILED(document->GetElementById(u"body", body_.Put())) || !body_) {
      body_.Reset();
      return E_FAIL;
    }
    std::u16string preferredId;
    GetPreferredRecordId(FILL_ASSISTANT_IDENTITY, preferredId);
    bool shown = false;
    HRESULT result = BuildIdentitiesContent(preferredId, shown);
    if (FAILED(result)) return result;
    // At most one section gets to open an entry. If identities were shown and lead, the id is
    // emptied and the wallet opens nothing. Otherwise the wallet takes the lead, which also covers
    // a vault without identities, and the preferred card is looked up.
    if (shown && !walletFirst_) {
      preferredId.clear();
    } else {
      walletFirst_ = true;
      GetPreferredRecordId(FILL_ASSISTANT_CARD, preferredId);
    }
    bool walletShown = false;
    result = BuildWalletContent(preferredId, walletShown);
    if (FAILED(result)) return result;
    // With the flag set the popup sits on the left, and body and anchor image must both say so. A
    // page without the anchor image counts as a failure here.
    BOOL layoutFlag = FALSE;
    Site()->GetLayoutFlag(&layoutFlag);
    if (layoutFlag) {
      body_->SetAttribute2("location", u"left");
      CComPtr<IHtmlElement> anchor;
      result = body_->QuerySelector("#anchorimg", anchor.Put());
      if (anchor) anchor->SetAttribute2("location", u"left");
      else if (SUCCEEDED(result)) result = E_FAIL;
    }
    // The result is ignored: without a stored value the page simply keeps its own defaults.
    ApplyAutoHideState(false);
    return result;
  });
  if (FAILED(hr)) {
    HWND window = nullptr;
    // Posted rather than sent, so the window closes after this callback has returned and not in
    // the middle of it.
    if (GetWindowHandle(&window) >= 0 && window && IsWindow(window)) PostMessageW(window, WM_CLOSE, 0, 0);
  }
  return hr;
}

// Reads a template's markup from the page on first use and serves later calls from cache. An empty
// cache means not read yet, so a template with empty markup is looked up again each time.
HRESULT CPopupAutoFillAssistant::CachedTemplate(const char* selector, std::string& cache, std::string& markup) {
  markup.clear();
  if (!body_) return E_FAIL;
  if (cache.empty()) {
    CComPtr<IHtmlElement> element;
    CComPtr<IHtmlString> text;
    if (FAILED(body_->QuerySelector(selector, element.Put())) || !element || FAILED(element->GetMarkup(text.Put(), 0)) ||
        !text || !text->GetUtf8Text())
      return E_FAIL;
    cache = text->GetUtf8Text();
  }
  markup = cache;
  return S_OK;
}

HRESULT CPopupAutoFillAssistant::GetSecurityTemplate(std::string& markup) {
  return CachedTemplate("#securityTemplate", securityTemplate_, markup);
}

HRESULT CPopupAutoFillAssistant::GetItemTemplate(std::string& markup) {
  return CachedTemplate("#itemTemplate", itemTemplate_, markup);
}

// Produces the markup of one label and value. An empty label or value is refused, so no blank item
// appears in the popup.
HRESULT CPopupAutoFillAssistant::RenderItem(const std::u16string& label, const char16_t* value,
                                            const std::u16string& fieldKey, std::string& html) {
  html.clear();
  if (label.empty() || !value || !*value) return E_INVALIDARG;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 110, [&]() -> HRESULT {
    std::string markup;
    if (FAILED(GetItemTemplate(markup)) || markup.empty()) return E_FAIL;
    // Vault text is escaped before it enters the template, because the result is later set as
    // inner HTML and a "<" in a value would otherwise be parsed as markup.
    const std::string name = Escaped(label.c_str()), text = Escaped(value), tag = Escaped(fieldKey.c_str());
    html = FillTemplate(markup, {{"%NAME%", name}, {"%VALUE%", text}, {"%TAGNAME%", tag}});
    return S_OK;
  });
}

// Works in two ways. Without a pattern each token that has a value becomes its own item. With one,
// the values replace their tokens in the pattern and the whole becomes a single item under the
// group label. Day 5, month 3 and no year turn "dd/mmm/yyyy" into "5/3/----".
HRESULT CPopupAutoFillAssistant::RenderFieldGroup(const std::u16string& layout, const std::u16string& displayPattern,
                                                  const FillAssistantItem& item, std::string& html) {
  html.clear();
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 120, [&]() -> HRESULT {
    const bool hasPattern = !displayPattern.empty();
    std::u16string pattern = displayPattern;
    std::u16string groupLabel;
    const std::vector<std::u16string> tokens = SplitTokens(ToLowerWide(layout));
    size_t missing = 0;
    bool rendered = false;
    HRESULT last = S_OK;
    for (const std::u16string& token : tokens) {
      if (WideEqualsIgnoreCase(token, u"linebreak")) {
        // A line break does not count as rendered content, so a group whose fields are all empty
        // ends up empty even if its layout contains one.
        html += "<br>";
        continue;
      }
      std::u16string label;
      CWipingString value;
      ResolveField(token, item, hasPattern, label, value);
      const bool datePart = token == u"mmm" || token == u"dd" || token == u"yyyy";
      // A missing or zero date part becomes dashes so that the other parts keep their places.
      // missing counts them, to tell a partial date from an absent one.
      if (datePart && (value.IsEmpty() || value == u"0")) {
        value = token == u"mmm" ? u"---" : token == u"dd" ? u"--" : u"----";
        ++missing;
      } else if (token == u"yyyy" && WideEqualsIgnoreCase(value.ToView(), u"yyyy")) {
        value = u"----";
        ++missing;
      }
      if (value.IsEmpty()) continue;
      if (hasPattern) {
        // The search is case-sensitive and the tokens are in lower case, so a pattern has to spell
        // its tokens in lower case to be filled.
        ReplaceAll(pattern, token, value.ToView());
        if (groupLabel.empty()) groupLabel = label;
        continue;
      }
      std::string one;
      last = RenderItem(label, value, token, one);
      // A failed item ends the group, but items already added are kept and returned.
      if (FAILED(last)) break;
      html += one;
      rendered = true;
    }
    // With three date tokens, one or two missing parts still give an item, while three missing
    // parts give none. The whole layout serves as the item's field key, as the item stands for
    // several fields.
    if (hasPattern && missing < tokens.size() && !groupLabel.empty()) {
      last = RenderItem(groupLabel, pattern.c_str(), layout, html);
      if (FAILED(last)) KV_TRACE_WARNING(kTraceId, 121, static_cast<uint32_t>(last));
      rendered = SUCCEEDED(last);
    }
    // By now the pattern holds real values from the vault, so its buffer is overwritten before it
    // is released.
    SecureWipe(pattern.data(), pattern.size() * sizeof(char16_t));
    if (!rendered) html.clear();
    return last;
  });
}

// Fills one entry's section from the template. The content goes in last, so neither the security
// placeholders nor the display mode replacement can touch text that came from the vault.
std::string CPopupAutoFillAssistant::MakeSection(const FillAssistantItem& item, const std::string& sectionTemplate,
                                                 bool isWallet, const std::string& title,
                                                 const std::string* cardType, bool opened,
                                                 const std::string& content) {
  std::string section = sectionTemplate;
  // Uses the entry's stored index, not its position in the sorted list, because
  // VerifySectionPassword later finds the entry by that number.
  FillSecurityPlaceholders(item, item.index, isWallet, section);
  if (opened) ReplaceAll(section, "displaymode=\"normal\"", "displaymode=\"detail\"");
  // A protected entry shows its fields only after the vault password is confirmed.
  const std::string shown = IsProtected(item) ? std::string() : content;
  std::vector<TemplateValue> values = {{"%TITLE%", title}, {"%CONTENT%", shown}};
  if (cardType) values.push_back({"%CARDTYPE%", *cardType});
  return FillTemplate(section, values);
}

// Renders the name, address, date, gender and contact groups in that order. Results of the single
// steps are ignored: a group that fails is empty. An entry with nothing to show leaves content
// empty, and the caller then skips it.
HRESULT CPopupAutoFillAssistant::RenderIdentityContent(const FillAssistantItem& item, std::string& content) {
  content.clear();
  CStringW regionText;
  ReadField(item.collection, kFieldRegion, regionText);
  const std::u16string region = ToU16(regionText);
  std::string groups[5];
  std::u16string layout, pattern;
  GetRegionLayout(region, kListNames, layout, pattern);
  RenderFieldGroup(layout, pattern, item, groups[0]);
  GetRegionLayout(region, kListAddress, layout, pattern);
  RenderFieldGroup(layout, pattern, item, groups[1]);
  GetRegionLayout(region, kListDates, layout, pattern);
  RenderFieldGroup(layout, pattern, item, groups[2]);
  RenderFieldGroup(u"gender", u"", item, groups[3]);
  RenderFieldGroup(u"phome-pcell-pwork-linebreak-homepage", u"", item, groups[4]);
  if (!groups[0].empty()) content += groups[0] + "<br>";
  if (!groups[1].empty()) content += groups[1] + "<br>";
  // Dates and gender share one line, so the break is added when either has content.
  if (!groups[2].empty() || !groups[3].empty()) content += groups[2] + groups[3] + "<br>";
  content += groups[4];
  return S_OK;
}

HRESULT CPopupAutoFillAssistant::BuildIdentitiesContent(const std::u16string& preferredId, bool& shown) {
  return BuildSection("#faidentities-content", "faidentities", LessByTitle, shown,
                      [&](const std::string& sectionTemplate, bool& matched, std::string& markup) {
                        for (const FillAssistantItem& item : items_) {
                          if (item.kind != FILL_ASSISTANT_IDENTITY) continue;
                          // Identities may open an entry only while the wallet does not lead; the
                          // wallet sections test the same flag the other way round.
                          const bool opened = OpensFirst(item, !walletFirst_, preferredId, matched);
                          std::string content;
                          RenderIdentityContent(item, content);
                          if (content.empty()) continue;
                          markup += MakeSection(item, sectionTemplate, false, Escaped(item.title.c_str()), nullptr,
                                                opened, content);
                        }
                      });
}

// Cards and bank accounts share one list sorted by type name. Bank accounts have an empty type
// name, so they come before cards that have one.
HRESULT CPopupAutoFillAssistant::BuildWalletContent(const std::u16string& preferredId, bool& shown) {
  return BuildSection("#fawallet-content", "fawallet", LessByTypeName, shown,
                      [&](const std::string& sectionTemplate, bool& matched, std::string& markup) {
                        for (const FillAssistantItem& item : items_) {
                          std::string section;
                          if (item.kind == FILL_ASSISTANT_CARD)
                            BuildCardSection(item, sectionTemplate, preferredId, matched, section);
                          else if (item.kind == FILL_ASSISTANT_BANK_ACCOUNT)
                            BuildBankAccountSection(item, sectionTemplate, preferredId, matched, section);
                          markup += section;
                        }
                      });
}

// A section's container gets its entries' markup in the given order; with none, the content area
// is told the section is empty.
HRESULT CPopupAutoFillAssistant::BuildSection(
    const char* containerSelector, const char* emptyAttribute,
    bool (*less)(const FillAssistantItem&, const FillAssistantItem&), bool& shown,
    const std::function<void(const std::string&, bool&, std::string&)>& render) {
  shown = false;
  // These come from LoadData and OnDocumentComplete; rendering without them fails instead of
  // showing an empty section.
  if (items_.empty() || !body_ || !rulesData_) return E_FAIL;
  CComPtr<IHtmlElement> container;
  if (FAILED(body_->QuerySelector(containerSelector, container.Put())) || !container) return E_FAIL;
  std::string sectionTemplate;
  if (FAILED(GetSecurityTemplate(sectionTemplate)) || sectionTemplate.empty()) return E_FAIL;
  // Sorts the member list itself, so a pointer returned by FindItem must not be kept across a
  // rebuild. Entries that compare equal may come out in any order.
  std::sort(items_.begin(), items_.end(), less);
  bool matched = false;
  std::string markup;
  render(sectionTemplate, matched, markup);
  if (!markup.empty()) {
    const HRESULT hr = container->SetInnerHtml(markup.data(), static_cast<UINT>(markup.size()));
    // shown becomes true only when the container accepted the markup. An empty section returns the
    // attribute call's result with shown false, which lets OnDocumentComplete hand the lead to the
    // wallet.
    shown = SUCCEEDED(hr);
    return hr;
  }
  CComPtr<IHtmlElement> area;
  if (FAILED(body_->GetElementById(u"ContentArea", area.Put())) || !area) return E_FAIL;
  return area->SetAttribute2(emptyAttribute, u"no");
}

// Derives the expiry and start date layouts from the region's ordinary date layout, so card dates
// follow the same order of parts. The same function serves the first rendering and the one after a
// password check.
HRESULT CPopupAutoFillAssistant::RenderCardContent(const FillAssistantItem& item, std::string& content) {
  content.clear();
  CStringW regionText;
  ReadField(item.collection, kFieldRegion, regionText);
  std::u16string region = ToU16(regionText);
  // An empty region would skip the rules list and get the built-in day-first layout, so cards
  // without one use the "us" row if there is one.
  if (region.empty()) region = u"us";
  std::u16string layout, pattern;
  GetRegionLayout(region, kListDates, layout, pattern);

  std::u16string expLayout = layout, expPattern = pattern;
  // A card's expiry has no day, so that token is removed. "dd-mmm-yyyy" becomes
  // "-ccexpymonth-ccexpyear", and the trimming below takes off the leading dash.
  for (std::u16string* text : {&expLayout, &expPattern}) {
    ReplaceAll(*text, u"yyyy", u"ccexpyear");
    ReplaceAll(*text, u"mmm", u"ccexpymonth");
    ReplaceAll(*text, u"dd", u"");
  }
  // Closes the gap a day in the middle leaves: "mmm-dd-yyyy" has become "ccexpymonth--ccexpyear"
  // and ends with a single dash. Three dashes are handled before two because one pass does not
  // shorten a longer run fully.
  ReplaceAll(expLayout, u"---", u"-");
  ReplaceAll(expLayout, u"--", u"-");
  TrimChars(expLayout, u"-");
  TrimChars(expLayout, u" \t\r\n");
  // The pattern gets the same treatment for slashes, backslashes and dashes, since it may use any
  // of these as separator: "mmm/dd/yyyy" ends as "ccexpymonth/ccexpyear".
  ReplaceAll(expPattern, u"//", u"/");
  TrimChars(expPattern, u"/");
  ReplaceAll(expPattern, u"\\\\", u"\\");
  TrimChars(expPattern, u"\\");
  ReplaceAll(expPattern, u"--", u"-");
  TrimChars(expPattern, u"-");
  TrimChars(expPattern, u" \t\r\n");

  // The start date keeps its day, so no separator is left over and no trimming is needed.
  std::u16string startLayout = layout, startPattern = pattern;
  for (std::u16string* text : {&startLayout, &startPattern}) {
    ReplaceAll(*text, u"yyyy", u"ccstartyear");
    ReplaceAll(*text, u"mmm", u"ccstartmonth");
    ReplaceAll(*text, u"dd", u"ccstartday");
  }
  std::string expiry, start, number;
  RenderFieldGroup(expLayout, expPattern, item, expiry);
  RenderFieldGroup(startLayout, startPattern, item, start);
  RenderFieldGroup(u"ccname-ccnumber", u"", item, number);
  if (expiry.empty() && start.empty() && number.empty()) return S_OK;
  // Shown in the order holder and number, start date, expiry.
  content = number + start + expiry + "<br>";
  return S_OK;
}

// Builds one card's section with a title such as "Visa (1234)". A card without any content gives
// S_OK and empty html, so it adds nothing to the wallet.
HRESULT CPopupAutoFillAssistant::BuildCardSection(const FillAssistantItem& item, const std::string& sectionTemplate,
                                                  const std::u16string& preferredId, bool& matched,
                                                  std::string& html) {
  html.clear();
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 130, [&]() -> HRESULT {
    const bool opened = OpensFirst(item, walletFirst_, preferredId, matched);
    CStringW cardType, cardTitle;
    CWipingString tail;
    ShdGetCardTexts(GetSharedVaultCrypto(), item.collection, cardType, cardTitle, tail);
    LastFour(tail);
    std::string content;
    RenderCardContent(item, content);
    if (content.empty()) return S_OK;
    std::u16string other;
    std::string typeText = Escaped(cardType);
    // The stored type "Other" is a fixed word, so a resource string replaces it for display. If
    // that string cannot be loaded, the stored word stays.
    if (WideEqualsIgnoreCase(cardType.ToView(), u"Other") && SafeLoadString(other, kOtherCardType))
      typeText = Escaped(other.c_str());
    std::string title = typeText;
    const std::string tailText = Escaped(tail);
    // The suffix needs exactly four bytes after escaping. A number of three digits therefore gives
    // the bare type as title, not a shortened number in brackets.
    if (tailText.size() == 4) title += " (" + tailText + ")";
    html = MakeSection(item, sectionTemplate, true, title, &typeText, opened, content);
    return S_OK;
  });
}

HRESULT CPopupAutoFillAssistant::RenderBankContent(const FillAssistantItem& item, std::string& content) {
  content.clear();
  std::string group;
  RenderFieldGroup(u"bankname-bankaccountowner-bankroutingnumber-bankaccountnumber", u"", item, group);
  if (!group.empty()) content = group + "<br>";
  return S_OK;
}

// Same course as BuildCardSection, with the bank name standing in for the card type both in the
// title and in the card type placeholder.
HRESULT CPopupAutoFillAssistant::BuildBankAccountSection(const FillAssistantItem& item,
                                                         const std::string& sectionTemplate,
                                                         const std::u16string& preferredId, bool& matched,
                                                         std::string& html) {
  html.clear();
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 140, [&]() -> HRESULT {
    const bool opened = OpensFirst(item, walletFirst_, preferredId, matched);
    CStringW bankName;
    CWipingString tail;
    ReadField(item.collection, kFieldBankName, bankName);
    ReadField(item.collection, kFieldAccountNumber, tail);
    LastFour(tail);
    std::string content;
    RenderBankContent(item, content);
    if (content.empty()) return S_OK;
    const std::string name = Escaped(bankName);
    std::string title = name;
    const std::string tailText = Escaped(tail);
    if (tailText.size() == 4) title += " (" + tailText + ")";
    html = MakeSection(item, sectionTemplate, true, title, &name, opened, content);
    return S_OK;
  });
}

// --- Protected entries -------------------------------------------------------------------------

bool CPopupAutoFillAssistant::IsProtected(const FillAssistantItem& item) const {
  return EntryNeedsVaultPassword(item.collection.Get());
}

// Gives the section its element ids. A wallet entry with index 3 gets sec_input_wallet_3,
// sec_group_wallet_3 and sec_pwd_wallet_3. VerifySectionPassword builds the input and group ids
// again from their parts, so the two must change together.
HRESULT CPopupAutoFillAssistant::FillSecurityPlaceholders(const FillAssistantItem& item, uint32_t index,
                                                          bool isWallet, std::string& section) {
  if (section.empty()) return E_INVALIDARG;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 150, [&]() -> HRESULT {
    const std::string name = isWallet ? kSectionWallet : kSectionIdentities;
    const std::string number = std::to_string(index);
    const std::string suffix = name + "_" + number;
    const std::string input = "sec_input_" + suffix, group = "sec_group_" + suffix, pwd = "sec_pwd_" + suffix;
    section = FillTemplate(section, {{"%CARDINDEX%", number},
                                     {"%SECURITYCHECK%", IsProtected(item) ? "1" : "0"},
                                     {"%INPUT_ID%", input},
                                     {"%SECURITYGROUP%", group},
                                     {"%PWD_ID%", pwd},
                                     {"%SECTION%", name}});
    return S_OK;
  });
}

// The kind is checked along with the index: everything that is not an identity belongs to the
// wallet. The pointer refers into items_ and lasts until the list is sorted or reloaded; null
// means no match.
const FillAssistantItem* CPopupAutoFillAssistant::FindItem(uint32_t index, bool isWallet) const {
  for (const FillAssistantItem& item : items_)
    if (item.index == index && (item.kind != FILL_ASSISTANT_IDENTITY) == isWallet) return &item;
  return nullptr;
}

// Checks the password typed into a protected section and, if it is right, renders the fields that
// MakeSection left out. The button's cardindex and section attributes lead to the input, the group
// and the entry.
HRESULT CPopupAutoFillAssistant::VerifySectionPassword(IHtmlElement* source) {
  if (!source) return E_INVALIDARG;
  if (!body_) return E_FAIL;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 160, [&]() -> HRESULT {
    std::u16string indexText, section;
    if (FAILED(GetAttributeText(source, "cardindex", indexText)) || indexText.empty() ||
        FAILED(GetAttributeText(source, "section", section)) || section.empty())
      return E_FAIL;
    // Reads leading digits and stops at the first other character, so the ids below are built from
    // a plain number.
    uint32_t index = 0;
    for (char16_t c : indexText) {
      if (c < u'0' || c > u'9') break;
      index = index * 10 + static_cast<uint32_t>(c - u'0');
    }
    const std::u16string suffix = u"_" + std::u16string(Utf8ToUtf16(std::to_string(index)));
    const std::u16string inputId = u"sec_input_" + section + suffix;
    const std::string number = std::to_string(index);
    CComPtr<IHtmlElement> input, walletGroup, identityGroup;
    body_->QuerySelector(("#" + Utf16ToUtf8(inputId)).c_str(), input.Put());
    body_->QuerySelector(("#sec_group_wallet_" + number).c_str(), walletGroup.Put());
    body_->QuerySelector(("#sec_group_identities_" + number).c_str(), identityGroup.Put());
    // Lookup results are not checked one by one, since an index normally has a group in just one
    // of the two sections. The input and at least one group must exist.
    if (!input || (!walletGroup && !identityGroup)) return E_FAIL;
    CWipingString password;
    {
      std::u16string typed;
      const bool read = GetElementValue(inputId.c_str(), typed, true);
      password = typed.c_str();
      // The plain copy is overwritten before the check that may return early, so a failed read
      // does not leave the typed password in it.
      SecureWipe(typed.data(), typed.size() * sizeof(char16_t));
      if (!read || password.IsEmpty()) return E_FAIL;
    }
    bool ok = false;
    // ok starts as false and the call's own result is not used, so a server that cannot answer
    // counts as a wrong password.
    ProfileServerVerifyPassword(password, &ok);
    HRESULT hr = S_OK;
    for (IHtmlElement* group : {walletGroup.Get(), identityGroup.Get()}) {
      if (!group) continue;
      // The page reads its state from this attribute: 1 is set at rendering for a protected entry,
      // 0 means open, and 3 follows a refused password.
      hr = group->SetAttributeInt("securitycheck", ok ? 0 : 3);
      if (!ok) continue;
      // Confirmed: the section's fields go into the page now.
      const FillAssistantItem* item = FindItem(index, group == walletGroup.Get());
      CComPtr<IHtmlElement> content;
      if (!item || FAILED(group->QuerySelector(kContentSelector, content.Put())) || !content) continue;
      std::string html;
      if (item->kind == FILL_ASSISTANT_IDENTITY) RenderIdentityContent(*item, html);
      else if (item->kind == FILL_ASSISTANT_CARD) RenderCardContent(*item, html);
      else RenderBankContent(*item, html);
      content->SetInnerHtml(html.data(), static_cast<UINT>(html.size()));
      // The page has its markup now, and this local copy contains the entry's values in plain
      // text.
      SecureWipe(html.data(), html.size());
    }
    // A refused password is not an error here: the result is that of the last attribute update,
    // and the page learns of the refusal from the attribute.
    return hr;
  });
}

// --- Interaction -------------------------------------------------------------------------------

HRESULT CPopupAutoFillAssistant::ApplyAutoHideState(bool save) {
  if (!body_ || !settingsKey_ || !settingsManager_) return E_FAIL;
  CComPtr<IHtmlElement> box;
  if (FAILED(body_->GetElementById(u"fa_AutoHide_State", box.Put())) || !box) return E_FAIL;
  if (save) {
    UINT flags = 0;
    const HRESULT hr = box->GetStateFlags(&flags);
    if (FAILED(hr)) return hr;
    // SetDword changes the value in the key and SaveKey then stores the key; a failure of either
    // is reported.
    if (settingsKey_->SetDword(kAutoHideValue, (flags & HTML_STATE_CHECKED) ? 1 : 0) < 0 ||
        settingsManager_->SaveKey(settingsKey_) < 0)
      return E_FAIL;
    return S_OK;
  }
  DWORD value = 0;
  // No stored value means the user has not chosen yet, so nothing in the page is changed.
  if (settingsKey_->GetDword(kAutoHideValue, &value) < 0) return E_FAIL;
  const char16_t* onOff = value ? u"on" : u"off";
  body_->SetAttribute2("dispmode", value ? u"snap" : u"full");
  body_->SetAttribute2("autohide", onOff);
  SetElementAttribute2(u"fa_AutoHide_box", "autohide", onOff);
  // Saving writes 0 or 1, and 1 is the value that ticks the box and tells the owner to hide the
  // assistant.
  if (value == 1) {
    if (IFillAssistantOwner* owner = Owner()) owner->SetFillAssistantAutoHide();
    return box->SetStateFlags(HTML_STATE_CHECKED, 0, TRUE);
  }
  return box->SetStateFlags(0, HTML_STATE_CHECKED, TRUE);
}

// Routes page events by the action attribute of the element that carries it. Events of other types
// or without an action return S_OK and do nothing. Buttons react to a click, while a drag has to
// begin with the press.
HRESULT CPopupAutoFillAssistant::OnEvent(IUnknown* source, IUnknown* element, const char16_t*, UINT type, uint64_t,
                                         BOOL*) {
  if (!source || !element) return E_INVALIDARG;
  if (!HasWindow() || !body_) return E_FAIL;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 170, [&]() -> HRESULT {
    if (type != kActionClick && type != kActionPress) return S_OK;
    CComPtr<IHtmlElement> carrier = QueryAs<IHtmlElement>(element);
    CComPtr<IHtmlElement> origin = QueryAs<IHtmlElement>(source);
    std::u16string action;
    if (!carrier || FAILED(GetAttributeText(carrier, "action", action)) || action.empty()) return S_OK;
    // Names are compared regardless of case, and a hit is recorded inside the matching branch, so
    // an unknown action leaves no telemetry entry.
    auto is = [&](std::u16string_view name) { return WideEqualsIgnoreCase(action, name); };
    if (type == kActionClick) {
      if (is(u"kvstlb_close_autofill")) {
        Telemetry().RecordHit(action.c_str());
        Close(TRUE, TRUE);
      } else if (is(u"kvstlb_copy")) {
        Telemetry().RecordHit(action.c_str());
        CopyFieldValue(origin);
      } else if (is(u"kvstlb_anchor")) {
        Telemetry().RecordHit(action.c_str());
        ToggleAnchorSide(origin);
      } else if (is(u"kvstlb_secure_ok_btn")) {
        Telemetry().RecordHit(action.c_str());
        // origin is null when the source is no HTML element; the handlers that receive it answer
        // that with E_INVALIDARG.
        VerifySectionPassword(origin);
      }
    } else if (is(u"kvstlb_dragndrop")) {
      Telemetry().RecordHit(action.c_str());
      StartValueDrag(carrier);
    }
    return S_OK;
  });
}

HRESULT CPopupAutoFillAssistant::ReadValueText(IHtmlElement* element, CWipingString& text) {
  std::u16string read;
  const HRESULT hr = GetAttributeText(element, "text", read);
  text = read.c_str();
  SecureWipe(read.data(), read.size() * sizeof(char16_t));  // the value may be a card number
  return hr;
}

HRESULT CPopupAutoFillAssistant::CopyFieldValue(IHtmlElement* source) {
  if (!source) return E_INVALIDARG;
  if (!instance_) return E_FAIL;
  CWipingString text;
  // An empty value leaves the clipboard as it was. The result returned is then that of the read,
  // which can be a success code.
  if (const HRESULT hr = ReadValueText(source, text); FAILED(hr) || text.IsEmpty()) {
    KV_TRACE_WARNING(kTraceId, 180, static_cast<uint32_t>(hr));
    return hr;
  }
  const HRESULT hr = CopyTextToClipboard(text);
  // Use is counted after the copy has worked, and only for items with a tag. The owner gets the
  // tag, not the value.
  if (SUCCEEDED(hr)) {
    std::u16string tag;
    if (SUCCEEDED(GetAttributeText(source, "tag", tag)) && !tag.empty())
      if (IFillAssistantOwner* owner = Owner()) owner->CountFillAssistantUse(tag.c_str());
  }
  return hr;
}

// Switches the popup between the two sides. Alignment 1 is left and 3 is right; any current value
// other than 1 leads to the left.
HRESULT CPopupAutoFillAssistant::ToggleAnchorSide(IHtmlElement* source) {
  if (!source) return E_INVALIDARG;
  if (!Site() || !Window()) return E_FAIL;
  UINT current = 3;
  Window()->GetAlignment(&current);
  const UINT next = current == 1 ? 3 : 1;
  const char16_t* location = next == 1 ? u"left" : u"right";
  // Body and clicked image both carry the side, just as OnDocumentComplete sets them on loading.
  if (body_) body_->SetAttribute2("location", location);
  source->SetAttribute2("location", location);
  BOOL rightToLeft = FALSE;
  Site()->GetLayoutFlag(&rightToLeft);
  if (body_) body_->SetAttribute2("rtl", rightToLeft ? u"yes" : u"no");
  Window()->SetPlacement(0, 0, next, rightToLeft);
  Window()->UpdateLayout();
  return S_OK;
}

// Saving has to come before body_ is released, because the checkbox is read through it. A failed
// save is traced and does not keep the popup open.
HRESULT CPopupAutoFillAssistant::OnClose() {
  if (HRESULT hr = ApplyAutoHideState(true); FAILED(hr)) KV_TRACE_WARNING(kTraceId, 190, static_cast<uint32_t>(hr));
  body_.Reset();
  return CPopupKivoraBase::OnClose();
}

// --- Dragging values into the page ---------------------------------------------------------------

namespace {

// Posted by OnDrop through the timer client and handled in OnHostMessage, so both must use the
// same number.
constexpr UINT kMessageDeferredDrop = 2000;
constexpr UINT kDragRectFlags = 49;
constexpr ULONG kDeferredWriteSiteKind = 3;
constexpr UINT kChromeBrowser = 3;

bool StartsWithIgnoreCase(std::u16string_view text, std::u16string_view prefix) {
  return text.size() >= prefix.size() && WideEqualsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

}  // namespace

// Answers for the drag events interface itself and passes other requests to the popup.
HRESULT CPopupAutoFillAssistant::CDragEvents::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == ITextDragEvents::iid) {
    *out = static_cast<ITextDragEvents*>(this);
    AddRef();
    return S_OK;
  }
  return popup_->QueryInterface(iid, out);
}

// Runs a whole drag from the press on a value to its end. Text and tag go into members first,
// because OnDrop and OnHostMessage need them while the drag runs or after it.
HRESULT CPopupAutoFillAssistant::StartValueDrag(IHtmlElement* element) {
  if (textDrag_.IsDragging()) return 0;  // a press on another value while one is dragged
  if (!element) return E_INVALIDARG;
  if (!instance_) return E_FAIL;
  HWND window = nullptr;
  if (FAILED(GetWindowHandle(&window)) || !window) return E_FAIL;
  HWND view = GetWindow(window, GW_CHILD);
  if (!view) return E_FAIL;
  CWipingString text;
  if (FAILED(ReadValueText(element, text)) || text.IsEmpty()) return E_FAIL;
  dragTag_.clear();
  GetAttributeText(element, "tag", dragTag_);  // stays empty when there is none
  // Connected before the drag starts, since OnDrop gives up on a deferred site when there is no
  // connection. It is kept for later drags and ended in the destructor.
  if (!timerConnected_ && instance_->BrowserType() == kChromeBrowser) {
    const HRESULT hr = timerClient_.Connect(instance_->InstanceId());
    if (SUCCEEDED(hr)) timerConnected_ = true;
    else KV_TRACE_ERROR(kTraceId, 200, instance_->InstanceId(), static_cast<uint32_t>(hr));
  }
  dragText_ = text;
  RECT rect{};
  // The result is not checked: on failure rect may stay at zero, which the margin below turns into
  // a small box from -1 to 1.
  GetDragRect(view, element, rect);
  rect.left -= 1, rect.top -= 1, rect.right += 1, rect.bottom += 1;

  // The drag runs a loop of its own: the popup stays alive even when it is closed meanwhile.
  CComPtr<IKivoraPopup> self(this);
  if (GetCapture()) ReleaseCapture();
  HBITMAP image = nullptr;
  HRESULT hr;
  // The picture is a nicety: if it cannot be made, the same drag runs without one.
  if (SUCCEEDED(textDrag_.SetDragImageFromWindow(view, rect, &image)) && image)
    hr = StartTextDragWithImage(textDrag_, text, &image, &dragEvents_);
  else
    hr = StartTextDrag(textDrag_, text, &dragEvents_);
  KV_TRACE_INFO(kTraceId, 201, static_cast<uint32_t>(hr));
  // The handle was passed by address, so one that is still set afterwards is left to this function
  // to delete.
  if (image) DeleteObject(image);
  ClearHoverStates();
  return hr;
}

// Climbs from the pressed element to the enclosing list item, or to the body, so the drag picture
// shows the whole row. Tag names are compared by their beginning, and running out of parents is a
// failure.
HRESULT CPopupAutoFillAssistant::GetDragRect(HWND window, IHtmlElement* element, RECT& rect) {
  if (!IsWindow(window) || !element) return E_INVALIDARG;
  CComPtr<IHtmlElement> item(element);
  for (;;) {
    CComPtr<IHtmlString> tag;
    if (FAILED(item->GetTagName(tag.Put())) || !tag || !tag->GetWideText() || !*tag->GetWideText()) return E_FAIL;
    const std::u16string_view name = tag->GetWideText();
    if (StartsWithIgnoreCase(name, u"li") || StartsWithIgnoreCase(name, u"body")) break;
    CComPtr<IHtmlElement> parent;
    if (FAILED(item->GetParent(parent.Put())) || !parent) return E_FAIL;
    item = parent;
  }
  if (FAILED(item->GetRect(&rect, kDragRectFlags))) return E_FAIL;
  CComPtr<IHtmlElement> copyImage;
  RECT imageRect{};
  if (SUCCEEDED(item->GetElementById(u"clipboardimage", copyImage.Put())) && copyImage &&
      SUCCEEDED(copyImage->GetRect(&imageRect, kDragRectFlags)))
    rect.right = std::min(rect.right, imageRect.left);
  return S_OK;
}

// Removes the hover look from elements that still have it after the drag. Failures are traced and
// otherwise ignored, as they affect appearance only.
void CPopupAutoFillAssistant::ClearHoverStates() {
  CComPtr<IHtmlDocument> document;
  CComPtr<IHtmlElementList> hovered;
  if (FAILED(GetDocument(document)) || !document || FAILED(document->QuerySelectorAll(":hover", hovered.Put())) ||
      !hovered) {
    KV_TRACE_WARNING(kTraceId, 210);
    return;
  }
  for (UINT i = 0; i < hovered->GetCount(); ++i) {
    CComPtr<IHtmlElement> item;
    if (FAILED(hovered->GetItem(i, item.Put())) || !item) continue;
    CComPtr<IHtmlElement> element = QueryAs<IHtmlElement>(item.Get());
    if (!element || FAILED(element->SetStateFlags(0, HTML_STATE_HOVER, TRUE))) KV_TRACE_WARNING(kTraceId, 211, i);
  }
}

// Prepares the page input under the cursor for the dropped text. The popup itself, other elements,
// and inputs that are neither text nor password are left alone.
void CPopupAutoFillAssistant::OnDrop(BOOL, BOOL) {
  if (!Site()) {
    KV_TRACE_WARNING(kTraceId, 220);
    return;
  }
  POINT cursor{};
  if (!GetCursorPos(&cursor)) return;
  HWND window = nullptr;
  if (FAILED(GetWindowHandle(&window)) || !IsWindow(window)) return;
  RECT popupRect{};
  if (GetWindowRect(window, &popupRect) && cursor.x >= popupRect.left && cursor.x < popupRect.right &&
      cursor.y >= popupRect.top && cursor.y < popupRect.bottom)
    return;  // dropped back onto the popup
  LONG left = 0, top = 0, right = 0, bottom = 0;
  Site()->GetRect(&left, &top, &right, &bottom);
  CComPtr<IPageDocument> document;
  CComPtr<IPageElement> element;
  // ElementFromPoint gets coordinates relative to the site: a cursor at (500, 400) over a site
  // starting at (100, 80) asks for (400, 320).
  if (FAILED(Site()->GetDocument(document.Put())) || !document ||
      FAILED(document->ElementFromPoint(cursor.x - left, cursor.y - top, element.Put())) || !element)
    return;
  InputType type = InputType::None;
  GetInputTypeFromAttribute(element, &type);
  if (type != InputType::Text && type != InputType::Password) return;
  ULONG kind = 0;
  Site()->GetSiteKind(&kind);
  // Has to come before the input is emptied. Without the connection the deferred write could not
  // arrive, and the input would lose its content for nothing.
  if (kind == kDeferredWriteSiteKind && !timerConnected_) return;
  // Emptied, so the dropped text replaces what the input held.
  element->SetValue(u"");
  if (instance_ && !dragTag_.empty()) {
    if (IFillAssistantOwner* owner = Owner()) owner->CountFillAssistantUse(dragTag_.c_str());
    dragTag_.clear();
  }
  if (kind == kDeferredWriteSiteKind) {
    // Holding the element also tells OnDragComplete to keep dragText_, which the later message
    // writes into it.
    dropElement_ = element;
    const HRESULT hr = timerClient_.Post(kMessageDeferredDrop, static_cast<uint64_t>(type), true);
    if (FAILED(hr)) KV_TRACE_ERROR(kTraceId, 221, static_cast<uint32_t>(hr));
  }
}

// A cancelled drag must not count as a use of the field.
void CPopupAutoFillAssistant::OnDragCancel(BOOL, DWORD) { dragTag_.clear(); }

// Relies on OnDrop having run before it: whether an element is held decides if the dragged value
// is still needed.
void CPopupAutoFillAssistant::OnDragComplete() {
  if (!dropElement_) dragText_.Empty();  // no deferred write needs the value any more
  HWND window = nullptr;
  HWND view = SUCCEEDED(GetWindowHandle(&window)) && window ? GetWindow(window, GW_CHILD) : nullptr;
  if (!view) {
    KV_TRACE_WARNING(kTraceId, 230);
    return;
  }
  // The right button's release: the left one's would start the page's own click handling.
  SendMessageW(view, WM_RBUTTONUP, 0, 0);
}

// Finishes a deferred drop by writing the kept text into the kept input. Both are released
// afterwards, so the value does not stay in memory and a second message writes nothing.
HRESULT CPopupAutoFillAssistant::OnHostMessage(UINT message, uint64_t) {
  if (message != kMessageDeferredDrop) return 0;
  if (dropElement_ && !dragText_.IsEmpty()) dropElement_->SetValue(dragText_);
  dragText_.Empty();
  dropElement_.Reset();
  return 0;
}
