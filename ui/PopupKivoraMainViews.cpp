// The main popup's search results, tag view and login details.
#include <algorithm>

#include "framework/CatchConvention.h"
#include "framework/StringUtils.h"
#include "framework/Trace.h"
#include "framework/WipingString.h"
#include "platform/win32/Format.h"
#include "platform/win32/TextConvert.h"
#include "ui/HtmlTemplate.h"
#include "ui/PopupKivoraMain.h"
#include "ui/PopupManager.h"
#include "ui/TabContext.h"
#include "ui/Utf8TextBuffer.h"
#include "vault/LoginAndCardCache.h"
#include "vault/LoginRecord.h"
#include "vault/ProfileServerCommands.h"
#include "vault/ProfileServerWrappers.h"
#include "vault/SharedVaultCrypto.h"

namespace {

// The number given to each trace call and each RunGuarded call below occurs once among them, so a
// traced number leads to a single place. Give a new call a number of its own.
constexpr GUID kTraceId = MakeGuid("7D2E9B41-6A08-4C3F-B5E1-0F84C2A9D736");
// Values of viewState_. Details opened from a recent or fill item use 3 and those opened from a
// search result use 4, so the two can be told apart later.
constexpr UINT kViewSearch = 2;
constexpr UINT kViewDetails = 3;
constexpr UINT kViewSearchDetails = 4;
constexpr DWORD kTagSortList = 15;
constexpr DWORD kSortTitleDescending = 1;

// The escaper takes a bare pointer and so needs a terminated string. A view cut from the middle of
// a text has no terminator, hence the copy.
std::string Escaped(std::u16string_view text) { return EscapeHtmlToUtf8(std::u16string(text).c_str()); }

// The escaped text with every exact match of `search` bolded. Matches are found in the plain text
// and each piece escaped on its own, so a match never cuts an entity.
std::string Highlighted(std::u16string_view text, std::u16string_view search) {
  // An empty search would match at every position without moving `from` on, and the loop below
  // would never end.
  if (search.empty()) return Escaped(text);
  const std::string bold = FormatNarrow("<b>%s</b>", Escaped(search));
  std::string out;
  size_t from = 0;
  // Matches are case-sensitive and do not overlap, since the next search starts behind the last
  // match. With text "banana" and search "an", the first match is at 1 and moves `from` to 3, the
  // second is at 3 and moves it to 5. The result is a plain "b", two bold "an" and the plain tail
  // "a".
  for (size_t at = text.find(search); at != std::u16string_view::npos; at = text.find(search, from)) {
    out += Escaped(text.substr(from, at - from));
    out += bold;
    from = at + search.size();
  }
  // The tail behind the last match, or the whole text when nothing matched.
  out += Escaped(text.substr(from));
  return out;
}

struct IconChoice {
  std::string iconClass;
  std::string source;
};

// An entry without an icon, or with the default icon in whatever ASCII case, gets the default
// class. The source comes back escaped, so the callers put it into markup as it is.
IconChoice IconFor(const CLoginListEntry& entry) {
  if (entry.icon.empty() || AsciiLower(entry.icon) == AsciiLower(kDefaultLoginIcon))
    return {"default_logins_favicon", Escaped(kDefaultLoginIcon)};
  return {"logins_favicon", Escaped(entry.icon)};
}

// Builds one result row from four parts that rely on their order: the icon part opens the outer
// division, the site part opens an inner one, the user part closes the inner one and the edit part
// closes the outer one. Moving or dropping a part unbalances the markup. n is the row's place in
// the results and keeps the paragraph ids apart, as p_sitename_0 and p_sitename_1 for the first
// two rows.
std::string SearchItem(const CLoginListEntry& entry, const std::u16string& search, int32_t n) {
  const IconChoice icon = IconFor(entry);
  const std::string title = Escaped(entry.siteName);
  const std::string user = Escaped(entry.userName.ToView());
  const std::string id = Escaped(entry.id);
  const std::string url = Escaped(entry.url);
  const std::string boldTitle = Highlighted(entry.siteName, search);
  const std::string boldUser = Highlighted(entry.userName.ToView(), search);
  const std::string siteId = FormatNarrow("%ls_%d", u"p_sitename", n);
  const std::string userId = FormatNarrow("%ls_%d", u"p_userid", n);
  const std::string iconPart =
      FormatNarrow("<div class=\"horizontalDiv\"><img class=\"%s\" src=\"%s\" />", icon.iconClass, icon.source);
  const std::string sitePart = FormatNarrow(
      "<div class=\"verticalDiv\"><p id=\"%s\" class=\"user_data\"  title=\"%s\" index=\"%d\">%s</p>", siteId, title,
      n, boldTitle);
  const std::string userPart = FormatNarrow(
      "<p id=\"%s\" class=\"search_labels\"  title=\"%s\" index=\"%d\">(%s)</p></div>", userId, user, n, boldUser);
  // The sid is what LinkLoginId reads back when the link is clicked. The empty division with the
  // login id as its own id is where ShowLoginDetails puts the details; it comes after the outer
  // division has ended, so it is a direct child of the row.
  const std::string editPart = FormatNarrow(
      "<div id=\"editButton\" loginid=\"%s\">edit</div><p id=\"a_search_login_click\" "
      "class=\"a_search_login_details_click\" href=\"\"  sid=\"%s\"></p></div><div id=\"%s\" "
      "class=\"div_logins_details\"></div>",
      id, id, id);
  // Both formats take the same seven values in the same order and differ in the secure attribute
  // alone, so a change to one must be made to the other.
  return FormatNarrow(entry.secure
                          ? "<li searchlistitem id=\"searchlist\"  sid=\"%s\" surl=\"%s\" listid=\"search%d\" "
                            "secure=\"true\" displaymode=\"normal\"> %s %s %s %s</li>"
                          : "<li searchlistitem id=\"searchlist\"  sid=\"%s\" surl=\"%s\" listid=\"search%d\" "
                            "secure=\"false\" displaymode=\"normal\"> %s %s %s %s</li>",
                      id, url, n, iconPart, sitePart, userPart, editPart);
}

// Fills the login template for one login under the tag numbered t. Texts of the entry are escaped
// before they go in. The login id serves both as the link's sid and as the id of the details
// division, the pair that ShowLoginDetails depends on.
std::string TaggedLoginItem(const std::string& loginTemplate, const CLoginListEntry& entry, int32_t t) {
  const IconChoice icon = IconFor(entry);
  const std::string id = Escaped(entry.id);
  const std::string url = Escaped(entry.url);
  const std::string title = Escaped(entry.siteName);
  const std::string user = Escaped(entry.userName.ToView());
  const std::string listId = FormatNarrow("taggedLogin_%d", t);
  const std::string detailId = FormatNarrow("a_recent_login_details_click_%d", t);
  const std::string secure = entry.secure ? "true" : "false";
  return FillTemplate(loginTemplate, {{"%FavIconClass%", icon.iconClass},
                                      {"%FavIconSrc%", icon.source},
                                      {"%LoginSID%", id},
                                      {"%LoginURL%", url},
                                      {"%ListID%", listId},
                                      {"%IsSecure%", secure},
                                      {"%SiteNamePTitle%", title},
                                      {"%SiteNamePText%", title},
                                      {"%UserNamePTitle%", user},
                                      {"%UserNamePText%", user},
                                      {"%LoginsDetailID%", detailId},
                                      {"%LoginsDetailDivID%", id},
                                      {"%LoginsEditId%", id},
                                      {"%LoginDetailSID%", id}});
}

// The UTF-8 markup of the page element with the wide id; false (traced) when it is not there.
bool ReadMarkup(IHtmlDocument* document, const char16_t* id, std::string& markup) {
  markup.clear();
  CComPtr<IHtmlElement> element;
  CComPtr<IHtmlString> text;
  // Each returned pointer is tested along with its HRESULT, so a call that succeeds without giving
  // anything also counts as not found.
  if (FAILED(document->GetElementById(id, element.Put())) || !element || FAILED(element->GetMarkup(text.Put(), 0)) ||
      !text || !text->GetUtf8Text()) {
    KV_TRACE_ERROR(kTraceId, 10, std::u16string(id));
    return false;
  }
  markup = text->GetUtf8Text();
  return true;
}

// The length handed over is the number of UTF-8 bytes, not of characters. Empty markup is allowed
// and is how ShowLoginDetails removes open details.
HRESULT SetMarkup(IHtmlElement* element, const std::string& markup) {
  return element->SetInnerHtml(markup.c_str(), static_cast<UINT>(markup.size()));
}

bool TagNameLess(const CLoginListGroup* a, const CLoginListGroup* b) {
  if (!a || !b) {
    KV_TRACE_ERROR(kTraceId, 11);
    return false;
  }
  // Titles that differ only in case compare equal, and std::sort may leave such titles in either
  // order.
  return ToLowerWide(a->title) < ToLowerWide(b->title);
}

}  // namespace

HRESULT CPopupKivoraMain::BuildSearchResults(const std::u16string& searchText) {
  // Set before anything can fail, so the view state is search even when the results cannot be
  // built.
  viewState_ = kViewSearch;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 20, [&]() -> HRESULT {
    CComPtr<ITabContext> tab;
    if (!Manager() || FAILED(Manager()->GetInstance(tab.Put())) || !tab) {
      KV_TRACE_ERROR(kTraceId, 21);
      return E_FAIL;
    }
    // The search reads the login list's records: brought up to date first when stale, and the
    // popup's own lists, which point into them, taken again.
    TakeCacheLists();
    std::vector<CLoginListEntry> found;
    tab->LoginCache().SearchLogins(searchText, found);
    CComPtr<IHtmlDocument> document;
    if (FAILED(GetDocument(document)) || !document) {
      KV_TRACE_ERROR(kTraceId, 22);
      return E_FAIL;
    }
    std::string items;
    // The rows are numbered with a 32-bit int that is printed with %d, so the count is clamped to
    // that range before the loop.
    const int32_t count = CLoginAndCardCache::ClampCountToInt(found);
    for (int32_t n = 0; n < count; ++n) items += SearchItem(found[n], searchText, n);
    CComPtr<IHtmlElement> list;
    HRESULT hr = document->GetElementById(u"ul_searchresults_list", list.Put());
    // Success without an element is turned into a failure, so that the null pointer is not used
    // and the trace below reports it.
    if (SUCCEEDED(hr) && !list) hr = E_FAIL;
    // The whole list is replaced in one call. When nothing was found, items is empty and the rows
    // of the search before go away.
    if (SUCCEEDED(hr)) hr = SetMarkup(list, items);
    if (FAILED(hr)) KV_TRACE_ERROR(kTraceId, 23, static_cast<uint32_t>(hr));
    return hr;
  });
}

HRESULT CPopupKivoraMain::BuildTagView() {
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 30, [&]() -> HRESULT {
    DWORD order = 0;
    // No saved tag order (the user never chose one) sorts A to Z, as the logins' list does.
    HRESULT hr = ReadSortOrder(kTagSortList, &order);
    if (FAILED(hr)) {
      KV_TRACE_ERROR(kTraceId, 31, static_cast<uint32_t>(hr));
      return hr;
    }
    // Any saved value other than 0 and 1 falls back to 0: a stored 7, for example, sorts A to Z.
    if (order > kSortTitleDescending) order = 0;
    CComPtr<IHtmlDocument> document;
    if (FAILED(GetDocument(document)) || !document) {
      KV_TRACE_ERROR(kTraceId, 32);
      return E_FAIL;
    }
    CComPtr<IHtmlElement> container;
    // Sorting hangs on the container: without it the tags are still listed below, in the order
    // tagList_ already has. The selection attribute is set together with the sort so that the page
    // shows the order in use.
    if (SUCCEEDED(document->QuerySelector(".expandableContainer", container.Put())) && container) {
      if (order == kSortTitleDescending) {
        container->SetAttribute("selection", u"title-za");
        // Descending swaps the arguments instead of negating the result. Negation would call two
        // equal titles less than each other, which std::sort does not allow.
        std::sort(tagList_.begin(), tagList_.end(), [](auto* a, auto* b) { return TagNameLess(b, a); });
      } else {
        container->SetAttribute("selection", u"title-az");
        std::sort(tagList_.begin(), tagList_.end(), TagNameLess);
      }
    }
    std::string tagTemplate, loginTemplate;
    // Both templates are needed. If either is missing both are cleared, the loop is skipped and
    // the view is set to empty markup instead of being filled halfway.
    if (!ReadMarkup(document, u"TagsListTemplate", tagTemplate) ||
        !ReadMarkup(document, u"TaggedLoginsListTemplate", loginTemplate))
      tagTemplate.clear(), loginTemplate.clear();
    std::string result;
    if (!tagTemplate.empty()) {
      // t counts the tags that are shown, not the places in tagList_, because a null entry is
      // skipped before ++t. For a list of A, null and B the items become TagsLi_0 and TagsLi_1.
      int32_t t = 0;
      for (const CLoginListGroup* tag : tagList_) {
        if (!tag) continue;
        std::string logins;
        for (const CLoginListEntry& entry : tag->entries) logins += TaggedLoginItem(loginTemplate, entry, t);
        const std::string tagItem = FormatNarrow("TagsLi_%d", t);
        const std::string name = Escaped(tag->title);
        const std::string count = FormatNarrow("%d", CLoginAndCardCache::ClampCountToInt(tag->entries));
        const std::string menu = FormatNarrow("TagsMenu_%d", t);
        const std::string list = FormatNarrow("TaggedLoginsUL_%d", t);
        // The list of logins is finished markup whose values TaggedLoginItem has escaped already.
        // Escaping it again would show its tags as text.
        result += FillTemplate(tagTemplate, {{"%TagLI%", tagItem},
                                             {"%TAG_NAME_ESCAPED%", name},
                                             {"%TAG_LOGIN_COUNT_ESCAPED%", count},
                                             {"%TagMenu%", menu},
                                             {"%TaggedLoginsUL%", list},
                                             {"%TAGGED_LOGINS_LIST_ESCAPED%", logins}});
        ++t;
      }
    }
    CComPtr<IHtmlElement> view;
    hr = document->GetElementById(u"tagsviewlist", view.Put());
    if (SUCCEEDED(hr) && !view) hr = E_FAIL;
    if (SUCCEEDED(hr)) hr = SetMarkup(view, result);
    if (FAILED(hr)) KV_TRACE_ERROR(kTraceId, 33, static_cast<uint32_t>(hr));
    return hr;
  });
}

namespace {
// The details link's "sid": the login id, or empty.
std::u16string LinkLoginId(IHtmlElement* source) {
  CComPtr<IHtmlString> sid;
  if (!source || source->GetAttribute("sid", sid.Put()) != S_OK || !sid || !sid->GetWideText()) return {};
  return sid->GetWideText();
}
}  // namespace

// Fill items share the path of the recent items and so get the same view state.
void CPopupKivoraMain::ShowFillItemDetails(IHtmlElement* source) { ShowRecentItemDetails(source); }

void CPopupKivoraMain::ShowRecentItemDetails(IHtmlElement* source) {
  if (!source) {
    KV_TRACE_ERROR(kTraceId, 40);
    return;
  }
  // The view state changes before the id is read, so it also changes for a link that carries no
  // id.
  viewState_ = kViewDetails;
  const std::u16string id = LinkLoginId(source);
  if (!id.empty()) ShowLoginDetails(id, source);
}

void CPopupKivoraMain::ShowSearchItemDetails(IHtmlElement* source) {
  if (!source) {
    KV_TRACE_ERROR(kTraceId, 41);
    return;
  }
  viewState_ = kViewSearchDetails;
  const std::u16string id = LinkLoginId(source);
  if (!id.empty()) ShowLoginDetails(id, source);
}

// Closes the details that are open, climbs from the clicked link to its item, fills the page's
// details template with the login and copies the template's markup into the item. The copy is made
// after the fill because it is plain markup: later changes to the template do not reach it.
HRESULT CPopupKivoraMain::ShowLoginDetails(const std::u16string& loginId, IHtmlElement* source) {
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 50, [&]() -> HRESULT {
    CComPtr<IHtmlDocument> document;
    if (!source || FAILED(GetDocument(document)) || !document) {
      KV_TRACE_ERROR(kTraceId, 51);
      return E_FAIL;
    }
    // At most one item has its details open.
    CComPtr<IHtmlElement> open;
    if (SUCCEEDED(document->GetElementById(u"#currentActiveDetailsDiv", open.Put())) && open) {
      CComPtr<IHtmlElement> division, openItem;
      // The open details lie inside the division named after their login, and that division lies
      // in the item. Emptying the division removes `open` from it, so the climb to the item goes
      // on from the division.
      if (FAILED(open->GetParent(division.Put())) || !division || FAILED(SetMarkup(division, {})) ||
          FAILED(division->GetParent(openItem.Put())) || !openItem) {
        KV_TRACE_ERROR(kTraceId, 52);
        return E_FAIL;
      }
      if (FAILED(openItem->SetAttribute("displaymode", u"normal"))) KV_TRACE_ERROR(kTraceId, 53);
    } else {
      KV_TRACE_INFO(kTraceId, 54);
    }
    CComPtr<IHtmlElement> parent, item, details;
    // The link is two levels below its item, as in SearchItem's row. The details division is
    // looked up within the item and not in the whole document, because search rows and tagged
    // logins both use the login id as an element id, and the same login can be in both.
    if (FAILED(source->GetParent(parent.Put())) || !parent || FAILED(parent->GetParent(item.Put())) || !item ||
        FAILED(item->GetElementById(loginId.c_str(), details.Put())) || !details) {
      KV_TRACE_ERROR(kTraceId, 55);
      return E_FAIL;
    }
    // A failure is traced but does not stop the display. FillDetailsTemplate blanks the text
    // fields before it looks the record up, so a failed lookup does not bring in the login shown
    // before.
    HRESULT hr = FillDetailsTemplate(loginId);
    if (FAILED(hr)) KV_TRACE_ERROR(kTraceId, 56, static_cast<uint32_t>(hr));
    std::string area;
    if (!ReadMarkup(document, u"#div_logins_view_area", area)) return E_FAIL;
    // The wrapper's id marks these details as the open ones for the next call.
    hr = SetMarkup(details, "<div id=\"currentActiveDetailsDiv\">" + area + "</div>");
    if (FAILED(hr)) KV_TRACE_ERROR(kTraceId, 57, static_cast<uint32_t>(hr));
    hr = item->SetAttribute("displaymode", u"detail");
    // The details are in place by now, so a failure from here on is traced and the method still
    // succeeds.
    if (FAILED(hr) || !Window() || FAILED(Window()->UpdateLayout())) KV_TRACE_ERROR(kTraceId, 58);
    return S_OK;
  });
}

HRESULT CPopupKivoraMain::FillDetailsTemplate(const std::u16string& loginId) {
  IVaultCrypto* crypto = GetSharedVaultCrypto();
  if (!crypto || loginId.empty()) {
    KV_TRACE_ERROR(kTraceId, 60);
    return E_FAIL;
  }
  // The template must not keep another login's data when this one cannot be read.
  for (const char* id : {"p_url_name", "p_user_name", "p_password"}) SetElementText(id, u"");
  SetElementAttribute("#p_url_name", "title", u"");
  SetElementAttribute("#p_user_name", "title", u"");
  CComPtr<IPropertyCollection> record;
  HRESULT hr = GetLoginById(loginId.c_str(), crypto, record.Put());
  // A lookup that succeeds without a record is treated as a failure, so no field is read from a
  // null collection.
  if (SUCCEEDED(hr) && !record) hr = E_FAIL;
  if (FAILED(hr)) {
    KV_TRACE_ERROR(kTraceId, 61, static_cast<uint32_t>(hr));
    return hr;
  }
  CLoginRecord login;
  login.SetCollection(record);
  login.SetCrypto(crypto);
  CWipingString user, password;
  CStringW urlText;
  login.GetString(LOGIN_FIELD_USER_NAME, user);
  login.GetString(LOGIN_FIELD_URL, urlText);
  login.GetString(LOGIN_FIELD_PASSWORD, password);
  // The three start as false, so a flag that is not delivered shows as an unchecked box. Flag 4002
  // goes to the AutoSub box, 2001 to the KVS_Pwd box and 4001 to the Autofill box.
  bool submit = false, reprompt = false, autofill = false;
  login.GetFlag4002(&submit);
  login.GetFlag2001(&reprompt);
  login.GetFlag4001(&autofill);
  std::u16string url(urlText.ToView());
  TrimDisplayUrl(url);
  SetElementText("p_url_name", url.c_str());
  SetElementText("p_user_name", user.GetString());
  SetElementText("p_password", password.GetString());
  SetElementChecked("login_AutoSub_State", submit);
  SetElementChecked("login_KVS_Pwd_State", reprompt);
  SetElementChecked("login_Autofill_State", autofill);
  SetElementAttribute("#p_url_name", "title", url.c_str());
  SetElementAttribute("#p_user_name", "title", user.GetString());
  // Set on each fill, so that a mode left from the login shown before does not carry over to this
  // password.
  SetElementAttribute("#div_password_cont", "mode", u"hide");
  return S_OK;
}

// Keeps the part before the first "--", with the blanks around it trimmed. "shop -- old" is cut at
// 5, which leaves "shop " and then "shop"; "my--shop" becomes "my". A text without "--" stays
// untouched and is not trimmed either, and one that starts with "--" becomes empty.
void CPopupKivoraMain::TrimDisplayUrl(std::u16string& url) {
  const size_t cut = url.find(u"--");
  if (cut == std::u16string::npos) return;
  url = std::u16string(TrimWide(std::u16string_view(url).substr(0, cut)));
}

// Takes the bare id and adds the "#" itself, whereas SetElementAttribute is given the full
// selector. A missing element is traced and not reported to the caller, so one absent field does
// not keep the others from being filled.
void CPopupKivoraMain::SetElementText(const char* id, const char16_t* text) {
  CComPtr<IHtmlDocument> document;
  CComPtr<IHtmlElement> element;
  if (!id || FAILED(GetDocument(document)) || !document ||
      FAILED(document->QuerySelector(("#" + std::string(id)).c_str(), element.Put())) || !element) {
    KV_TRACE_ERROR(kTraceId, 70);
    return;
  }
  element->SetText(text ? text : u"");
}

void CPopupKivoraMain::SetElementChecked(const char* id, bool checked) {
  if (!id) {
    KV_TRACE_ERROR(kTraceId, 71);
    return;
  }
  // "false" is written out too, so a box that was checked for the login before is reset.
  SetElementAttribute(("#" + std::string(id)).c_str(), "checked", checked ? u"true" : u"false");
}
