/*
 * Fills the save-login page from the submitted login record, then turns a button press into a
 * vault save or a dismissal. Both paths meet in the infobar: ReportOutcome(0) hides the bar and
 * sets `decided_`, and OnClose asks for a re-render when that flag is still unset. The order
 * therefore matters, and the outcome must be reported before Close. Folders travel through the
 * page as names only, so SaveChosen turns the chosen name back into an id through ResolveFolder,
 * which creates the folder if needed.
 */
#include "ui/PopupSaveLogin.h"

#include <algorithm>
#include <vector>

#include "framework/CatchConvention.h"
#include "framework/StringUtils.h"
#include "framework/Trace.h"
#include "framework/UrlCracker.h"
#include "platform/services/ProfileServerProtocol.h"
#include "platform/win32/Format.h"
#include "ui/HtmlEscapeBuilder.h"
#include "ui/KivoraInfoBarImpl.h"
#include "ui/KivoraMenu.h"
#include "ui/MessageBoxes.h"
#include "ui/PopupManager.h"
#include "ui/TabContext.h"
#include "ui/TabMessageBoxOwner.h"
#include "ui/Utf8TextBuffer.h"
#include "vault/ProfileServerCommands.h"
#include "vault/ProfileServerWrappers.h"
#include "vault/SharedVaultCrypto.h"

namespace {

constexpr GUID kTraceId = MakeGuid("5C0E8A37-2B61-4F9D-A4C3-91D7E6B0F245");
constexpr UINT kNoFolderLabelString = 143;
constexpr UINT kSaveRefusedText = 163;
constexpr UINT kTryAgainText = 164;
constexpr UINT kSaveFailedText = 165;
constexpr UINT kRerenderBarMessage = 4;
constexpr DWORD kFolderIdField = 0;
constexpr DWORD kFolderNameField = 2003;
constexpr char16_t kFolderWidgetId[] = u"folderSelect";
// The characters a folder name must not hold, as the page's widget filters them.
constexpr char16_t kFolderNameFilter[] = u"^[]{}#<>\\:*?'/&'&quot;";

std::u16string Escaped(const std::u16string& text) {
  CHtmlEscapeBuilder escaped(text.c_str());
  return std::u16string(escaped.View());
}

// A field that cannot be read gives empty text, so callers cannot tell it from an empty field.
std::u16string FieldText(const CVaultRecord& record, DWORD field) {
  CStringW text;
  if (!record.GetString(field, text)) return {};
  return std::u16string(text.ToView());
}

// The text before the first "--", trimmed; the text itself without one.
std::u16string BeforeDoubleDash(const std::u16string& text) {
  const size_t cut = text.find(u"--");
  if (cut == std::u16string::npos) return text;
  return std::u16string(TrimWide(std::u16string_view(text).substr(0, cut)));
}

std::u16string ReplaceDoubleDashes(std::u16string text) {
  for (size_t at = text.find(u"--"); at != std::u16string::npos; at = text.find(u"--", at + 1))
    text.replace(at, 2, 1, u'-');  // a unit, not a literal, which GCC's overlap check misreads
  return text;
}

struct FolderEntry {
  std::u16string id;
  std::u16string name;
};

// The vault's folders in its order, their names opened with the shared crypto object; false when
// the list cannot be read.
bool ListFolders(std::vector<FolderEntry>& folders) {
  // Cleared first, so a failed listing leaves no entries from an earlier call.
  folders.clear();
  CComPtr<IObjectList> list;
  const HRESULT hr = GetAllFolders(list.Put());
  if (FAILED(hr) || !list) {
    KV_TRACE_ERROR(kTraceId, 10, static_cast<uint32_t>(hr));
    return false;
  }
  for (DWORD i = 0; i < list->GetCount(); ++i) {
    CVaultRecord folder;
    // A folder whose record cannot be set up is left out, and the listing still counts as read.
    if (!folder.InitFromList(list, i, GetSharedVaultCrypto())) continue;
    folders.push_back({FieldText(folder, kFolderIdField), FieldText(folder, kFolderNameField)});
  }
  return true;
}

}  // namespace

CPopupSaveLogin::CPopupSaveLogin(CPopupManager* manager) : CPopupKivoraBase(manager) {
  // Without the string the label is empty, and the page's no-folder option then shows no text.
  if (!LoadUiString(kNoFolderLabelString, &noFolderLabel_)) {
    KV_TRACE_ERROR(kTraceId, 20, kNoFolderLabelString);
    noFolderLabel_.clear();
  }
}

HRESULT CPopupSaveLogin::OnDocumentComplete(IHtmlDocument* document) {
  const HRESULT hr = CPopupKivoraBase::OnDocumentComplete(document);
  if (FAILED(hr)) return hr;
  // The result of FillPage is dropped: a page without the folder element still completes, just
  // without its folder choice.
  if (document) FillPage(document);
  return hr;
}

std::u16string CPopupSaveLogin::BuildFolderWidget() {
  const std::u16string filter = FormatWide(u"filter=\"%s\"", kFolderNameFilter);
  // Folder names and the label are user text: escaped, so a name cannot re-shape the widget.
  const std::u16string label = Escaped(noFolderLabel_);
  // The id becomes "folderSelectSelect", the id SaveChosen reads the choice from. The outer
  // element "folderSelect" only receives this markup, so both names must change together.
  std::u16string markup = FormatWide(
      u"<widget id=\"%lsSelect\" class=\"SelectControl\" type=\"select-dropdown\" editable maxlength=\"50\" %ls "
      u"novalue=\"%ls\">\n",
      kFolderWidgetId, filter, label);
  markup += FormatWide(u"  <option id=\"NoFolder\" value=\"\" %ls select>%ls</option>\n", filter, label);
  std::vector<FolderEntry> folders;
  // The result is not needed: a failed listing leaves `folders` empty and the widget offers just
  // the no-folder option.
  ListFolders(folders);
  std::vector<std::u16string> names;
  for (const FolderEntry& folder : folders) names.push_back(folder.name);
  // Sorts by code unit, not by language rules: "Zoo" comes before "apple". The ids are not carried
  // along, since each option's value is the folder name.
  std::sort(names.begin(), names.end());
  for (const std::u16string& name : names) {
    const std::u16string escaped = Escaped(name);
    markup += FormatWide(u"  <option value=\"%ls\" %ls >%ls</option>\n", escaped, filter, escaped);
  }
  markup += u"</widget>\n\n";
  return markup;
}

HRESULT CPopupSaveLogin::FillPage(IHtmlDocument* document) {
  const std::u16string siteName = BeforeDoubleDash(FieldText(login_, LOGIN_FIELD_SITE_NAME));
  CStringW userName;
  login_.GetString(LOGIN_FIELD_USER_NAME, userName);
  const std::u16string user(userName.ToView());
  const std::u16string url = FieldText(login_, LOGIN_FIELD_URL);
  std::u16string host;
  CUrlCracker cracked;
  if (CrackUrl(cracked, url, 3)) host = cracked.GetHostName();
  if (host.starts_with(u"www.")) host.erase(0, 4);

  SetElementValue(u"SiteName", siteName.c_str());
  SetElementValue(u"UserName", user.c_str());
  SetElementAttributeW(u"UserName", "title", user.c_str());
  SetElementValue(u"ShortURL", siteName.c_str());
  SetElementAttributeW(u"ShortURL", "title", host.c_str());

  // The plain fields are already set at this point, so a failure in building or inserting the
  // widget does not take them away.
  return RunGuarded(E_FAIL, kTraceId, 30, [&]() -> HRESULT {
    const std::u16string markup = BuildFolderWidget();
    CComPtr<IHtmlElement> widget;
    HRESULT hr = document->GetElementById(kFolderWidgetId, widget.Put());
    if (FAILED(hr)) return hr;
    if (!widget) return E_FAIL;
    CUtf8TextBuffer utf8(markup.c_str());
    return widget->SetInnerHtml(utf8.Data() ? utf8.Data() : "", static_cast<UINT>(utf8.Length()));
  });
}

// Matches the start of the element id, so several elements can share one action. "dontsave" does
// not begin with "save", so the two tests cannot both match. Other ids return 0 without any
// effect.
HRESULT CPopupSaveLogin::OnAction(const char16_t* elementId, IUnknown*, BOOL*) {
  if (!elementId) return 0;
  const std::u16string_view id(elementId);
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 40, [&]() -> HRESULT {
    if (id.starts_with(u"save")) {
      // Recorded before the save is tried, so a press counts even when saving fails.
      Telemetry().RecordHit(elementId);
      return SaveChosen();
    }
    if (id.starts_with(u"dontsave")) {
      Telemetry().RecordHit(elementId);
      ReportOutcome(0);
      Close(TRUE, FALSE);
      return 0;
    }
    return 0;
  });
}

// Copies the page's edits into `login_`, then saves it. The popup closes only on success; on
// failure it stays open with the edits already in the record, and `decided_` is untouched, so a
// later close still brings the bar back.
HRESULT CPopupSaveLogin::SaveChosen() {
  std::u16string siteName;
  GetElementValue(u"SiteName", siteName, false);
  // An emptied site name is ignored and the record keeps the one it had.
  if (!siteName.empty()) login_.SetSiteName(ReplaceDoubleDashes(siteName).c_str());

  std::u16string folder;
  GetElementValue(u"folderSelectSelect", folder, false);
  // Only the first line counts, and it is trimmed afterwards: " Work \nHome" gives "Work".
  if (const size_t line = folder.find(u'\n'); line != std::u16string::npos) folder.resize(line);
  folder = std::u16string(TrimWide(folder));
  std::u16string folderId;
  // When no folder is resolved the record's folder field is left as it is, and the login is still
  // saved.
  if (ResolveFolder(folder, folderId, true)) {
    if (login_.GetCollection()) {
      login_.SetString(LOGIN_FIELD_FOLDER, folderId.c_str());
    } else {
      KV_TRACE_ERROR(kTraceId, 41);
    }
  }

  const HRESULT hr = SaveLogin(GetSharedVaultCrypto(), login_.GetCollection());
  if (SUCCEEDED(hr)) {
    // Decided before the close, so the close does not re-render the bar it hides.
    ReportOutcome(0);
    Close(TRUE, FALSE);
    return hr;
  }
  KV_TRACE_ERROR(kTraceId, 42, static_cast<uint32_t>(hr));
  CComPtr<ITabContext> tab;
  if (Manager()) Manager()->GetInstance(tab.Put());
  CTabMessageBoxOwner owner(tab);
  // The message box is owned by the tab. PS_E_SAVE_FAILED gets its own text; other failures share
  // the general one.
  ShowOkMessageBox(&owner, hr == PS_E_SAVE_FAILED ? kSaveRefusedText : kSaveFailedText, kTryAgainText);
  return hr;
}

// Looks the name up in a fresh listing and, if allowed, creates the folder and looks again.
// `identifier` is written only when true is returned.
bool CPopupSaveLogin::ResolveFolder(const std::u16string& name, std::u16string& identifier, bool create) {
  // Besides the exact label, a name that contains "No Folder" anywhere counts as the no-folder
  // choice.
  if (name.empty() || name == noFolderLabel_ || name.find(u"No Folder") != std::u16string::npos) return false;
  std::vector<FolderEntry> folders;
  if (ListFolders(folders)) {
    for (const FolderEntry& folder : folders) {
      // The comparison is exact, including case. With two folders of the same name, the first in
      // the vault's order wins.
      if (folder.name == name) {
        identifier = folder.id;
        return true;
      }
    }
  }
  if (!create) return false;
  std::u16string newId;
  if (!CreateGuidString(newId)) return false;
  CComPtr<IPropertyCollection> fields = CreatePropertyCollection();
  if (!fields) return false;
  CVaultRecord folder;
  // The record writes into `fields`, the same collection that is sent to the profile server below.
  folder.SetCollection(fields);
  folder.SetCrypto(GetSharedVaultCrypto());
  if (!folder.SetString(kFolderIdField, newId.c_str()) || !folder.SetString(kFolderNameField, name.c_str()))
    return false;
  const HRESULT hr = ProfileServerSaveData(VAULT_CLASS_FOLDERS, fields, nullptr);
  if (FAILED(hr)) {
    KV_TRACE_ERROR(kTraceId, 50, static_cast<uint32_t>(hr));
    return false;
  }
  // The id comes from the vault's own list, so success means the new folder can really be found
  // there. Passing false for `create` limits this to one extra round instead of creating again.
  return ResolveFolder(name, identifier, false);
}

void CPopupSaveLogin::ReportOutcome(UINT outcome) {
  CComPtr<ITabContext> tab;
  CComPtr<CKivoraInfoBarImpl> infobar;
  // Without a tab or infobar `decided_` stays false, so OnClose will try once more with outcome 1.
  if (!Manager() || FAILED(Manager()->GetInstance(tab.Put())) || !tab || FAILED(tab->GetInfoBar(infobar.Put())) ||
      !infobar) {
    KV_TRACE_ERROR(kTraceId, 60, outcome);
    return;
  }
  if (outcome == 0) {
    infobar->HideBar(true, false);
    decided_ = true;
  } else if (outcome == 1) {
    // The re-render is posted as a message, whereas hiding is a direct call.
    infobar->TimerClient().Post(kRerenderBarMessage, 0, false);
  }
}

HRESULT CPopupSaveLogin::OnClose() {
  if (!decided_) ReportOutcome(1);
  CPopupKivoraBase::OnClose();
  return 0;
}
