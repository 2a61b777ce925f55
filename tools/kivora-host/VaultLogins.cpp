/*
 * Acts as a client of the vault service: opens a channel through the IPC client object, sends a
 * command with a property collection as its argument and reads the answer as a list of property
 * collections. PrintSiteLogins asks for the logins of a URL and, for a login filed in a folder,
 * for the folders as well, to turn the id into a name. SetVaultProfileBool fetches the profiles,
 * changes the logged-in one and sends it back. Each opens a channel of its own and closes it
 * before returning.
 */
#include "tools/kivora-host/VaultLogins.h"

#include <cstdio>
#include <vector>

#include "platform/corelib/CoreLibrary.h"
#include "platform/corelib/ObjectList.h"
#include "platform/corelib/PropertyCollection.h"
#include "platform/corelib/TrustedObjectLoader.h"
#include "platform/services/CommandChannel.h"
#include "platform/services/ProfileServerProtocol.h"
#include "platform/win32/Format.h"
#include "platform/win32/TextConvert.h"

namespace {

constexpr DWORD kSiteNameField = 2003;
constexpr DWORD kFolderField = 4000;
constexpr DWORD kFolderNameField = 2003;

// A field that cannot be read and one that is empty both come back as an empty text, so callers
// cannot tell them apart.
std::u16string PlainField(IPropertyCollection* record, DWORD field) {
  CComBSTR text;
  return record->GetString(field, &text.m_str) && text.m_str ? std::u16string(text.m_str, text.Length()) : u"";
}

// Null comes back when the answer is no object list, which a successful `hr` does not rule out, so
// a caller that reports errors tests both. An empty filter is left out of the query rather than
// sent as an empty text.
CComPtr<IObjectList> Query(IIpcChannel& channel, DWORD dataClass, DWORD mode, const std::u16string& filter,
                           HRESULT* hr) {
  CComPtr<IPropertyCollection> query = CreatePropertyCollection();
  if (!query) {
    *hr = E_OUTOFMEMORY;
    return nullptr;
  }
  query->SetDword(PSKEY_DATACLASS, dataClass);
  query->SetDword(PSKEY_GETMODE, mode);
  if (!filter.empty()) query->SetString(PSKEY_FILTERTEXT, filter.c_str());
  CComPtr<IFrameworkObject> result;
  *hr = channel.Send(CMDID_PROFILESERVER_GETDATA, query, result.Put());
  return QueryAs<IObjectList>(result.Get());
}

CComPtr<IPropertyCollection> Record(IObjectList& list, DWORD i) {
  CComPtr<IFrameworkObject> entry;
  if (!list.GetAt(i, entry.Put())) return nullptr;
  return QueryAs<IPropertyCollection>(entry.Get());
}

// The name of the folder a login is filed in, by its id; what is not found shows as the id.
std::string FolderOf(IIpcChannel& channel, IPropertyCollection& login) {
  const std::u16string id = PlainField(&login, kFolderField);
  if (id.empty()) return "no folder";
  HRESULT hr = S_OK;
  // The folder list is fetched anew for each login. `hr` is not looked at: a failed query leaves
  // no list, the loop does not run and the bare id is shown.
  CComPtr<IObjectList> folders = Query(channel, VAULT_CLASS_FOLDERS, PS_GETMODE_ALL, u"", &hr);
  for (DWORD i = 0; folders && i < folders->GetCount(); ++i) {
    CComPtr<IPropertyCollection> folder = Record(*folders, i);
    if (folder && PlainField(folder, VAULT_FIELD_ID) == id)
      return "folder \"" + Utf16ToUtf8(PlainField(folder, kFolderNameField)) + "\"";
  }
  return "folder " + Utf16ToUtf8(id) + " (not among the vault's folders)";
}


// The session's channel to the vault service, opened as a client opens it; null when it cannot be.
CComPtr<IIpcChannel> OpenVaultChannel(CVaultService& vault) {
  CComPtr<ITrustedObjectLoader> loader = GetTrustedObjectLoader();
  CComPtr<IIpcClient> client;
  CComPtr<IIpcChannel> channel;
  const std::u16string path = FrameworkFolder() + u"\\kxIPC.dll";
  // CVaultSession::Start writes a file at this path in the framework folder before it starts the
  // service.
  if (!loader ||
      loader->CreateObject(path.c_str(), CLSID_IpcClient, IIpcClient::iid, TRUSTED_LOAD_VERIFY, client.Out()) < 0 ||
      !client || client->OpenChannel(vault.ChannelName().c_str(), channel.Put()) < 0)
    return nullptr;
  return channel;
}

}  // namespace

bool SetVaultProfileBool(CVaultService& vault, DWORD key, bool value) {
  CComPtr<IIpcChannel> channel = OpenVaultChannel(vault);
  if (!channel) return false;
  CComPtr<IPropertyCollection> query = CreatePropertyCollection();
  CComPtr<IFrameworkObject> result;
  bool saved = false;
  if (query && query->SetBool(0, false) && query->SetBool(1, false) &&
      channel->Send(CMDID_PROFILESERVER_GETPROFILEINFO, query, result.Put()) >= 0) {
    CComPtr<IObjectList> profiles = QueryAs<IObjectList>(result.Get());
    for (DWORD i = 0; profiles && i < profiles->GetCount() && !saved; ++i) {
      CComPtr<IPropertyCollection> profile = Record(*profiles, i);
      DWORD state = 0;
      // Profiles that cannot be read or are not logged in are passed over, and the loop ends with
      // the first save that succeeds. With no logged-in profile `saved` stays false.
      if (!profile || !profile->GetDword(PROFILE_KEY_STATE, &state) || state != PROFILE_STATE_LOGGED_IN) continue;
      CComPtr<IPropertyCollection> save = CreatePropertyCollection();
      // The profile goes back whole, as it was received but for this one key, wrapped as object 0
      // of a new collection. The key must be set before the profile is sent.
      saved = save && profile->SetBool(key, value) && save->SetObject(0, profile) &&
              channel->Send(CMDID_PROFILESERVER_SAVEPROFILEINFO, save, nullptr) >= 0;
    }
  }
  channel->Close();
  return saved;
}

void PrintSiteLogins(CVaultService& vault, const std::u16string& url) {
  CComPtr<IIpcChannel> channel = OpenVaultChannel(vault);
  if (!channel) {
    std::printf("kivora-host: the vault cannot be read\n");
    return;
  }
  HRESULT hr = S_OK;
  CComPtr<IObjectList> logins = Query(*channel, VAULT_CLASS_LOGINS, PS_GETMODE_BY_URL, url, &hr);
  if (hr < 0 || !logins) {
    channel->Close();
    std::printf("kivora-host: the vault holds no login for %s (%s)\n", Utf16ToUtf8(url).c_str(),
                FormatNarrow("0x%08X", static_cast<uint32_t>(hr)).c_str());
    return;
  }
  std::printf("kivora-host: the vault holds %u login(s) for %s\n", logins->GetCount(), Utf16ToUtf8(url).c_str());
  for (DWORD i = 0; i < logins->GetCount(); ++i) {
    // The number printed above counts the list's entries; one that cannot be read as a record is
    // skipped here, so fewer lines than that number may follow.
    CComPtr<IPropertyCollection> record = Record(*logins, i);
    if (!record) continue;
    // The user name is a decrypted secret: only the site name, the folder and the record's id are shown.
    std::printf("kivora-host:   login %s: site \"%s\", %s\n", Utf16ToUtf8(PlainField(record, VAULT_FIELD_ID)).c_str(),
                Utf16ToUtf8(PlainField(record, kSiteNameField)).c_str(), FolderOf(*channel, *record).c_str());
  }
  channel->Close();
}
