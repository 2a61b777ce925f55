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

std::u16string PlainField(IPropertyCollection* record, DWORD field) {
  CComBSTR text;
  return record->GetString(field, &text.m_str) && text.m_str ? std::u16string(text.m_str, text.Length()) : u"";
}

}  // namespace

void PrintSiteLogins(CVaultService& vault, const std::u16string& url) {
  CComPtr<ITrustedObjectLoader> loader = GetTrustedObjectLoader();
  CComPtr<IIpcClient> client;
  CComPtr<IIpcChannel> channel;
  CComPtr<IPropertyCollection> query = CreatePropertyCollection();
  const std::u16string path = FrameworkFolder() + u"\\kxIPC.dll";
  if (!loader || !query ||
      loader->CreateObject(path.c_str(), CLSID_IpcClient, IIpcClient::iid, TRUSTED_LOAD_VERIFY, client.Out()) < 0 ||
      !client || client->OpenChannel(vault.ChannelName().c_str(), channel.Put()) < 0 || !channel) {
    std::printf("kivora-host: the vault cannot be read\n");
    return;
  }
  query->SetDword(PSKEY_DATACLASS, VAULT_CLASS_LOGINS);
  query->SetDword(PSKEY_GETMODE, PS_GETMODE_BY_URL);
  query->SetString(PSKEY_FILTERTEXT, url.c_str());
  CComPtr<IFrameworkObject> result;
  const HRESULT hr = channel->Send(CMDID_PROFILESERVER_GETDATA, query, result.Put());
  CComPtr<IObjectList> logins = QueryAs<IObjectList>(result.Get());
  channel->Close();
  if (hr < 0 || !logins) {
    std::printf("kivora-host: the vault holds no login for %s (%s)\n", Utf16ToUtf8(url).c_str(),
                FormatNarrow("0x%08X", static_cast<uint32_t>(hr)).c_str());
    return;
  }
  std::printf("kivora-host: the vault holds %u login(s) for %s\n", logins->GetCount(), Utf16ToUtf8(url).c_str());
  for (DWORD i = 0; i < logins->GetCount(); ++i) {
    CComPtr<IFrameworkObject> entry;
    if (!logins->GetAt(i, entry.Put())) continue;
    CComPtr<IPropertyCollection> record = QueryAs<IPropertyCollection>(entry.Get());
    if (!record) continue;
    // The user name is a decrypted secret: only the site name and the record's id are shown.
    std::printf("kivora-host:   login %s: site \"%s\"\n", Utf16ToUtf8(PlainField(record, VAULT_FIELD_ID)).c_str(),
                Utf16ToUtf8(PlainField(record, kSiteNameField)).c_str());
  }
}
