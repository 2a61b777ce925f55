// The bars' test stand: a fake tab with its infobar host, the tab's band holding the elements the
// bar kinds use, the bar strings in a resource module of their own, and a vault service with an
// open vault (started by the test when it wants it). Logins are read back as the vault holds them.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/host/BrowserHostInfo.h"
#include "platform/win32/Clock.h"
#include "tests/fixtures/FakeTabContext.h"
#include "tests/fixtures/UiStringsScope.h"
#include "tests/vault/RecordingProfileServer.h"
#include "tests/vault/VaultCacheEnvironment.h"
#include "ui/InfoBarMode.h"
#include "ui/MainUiPages.h"
#include "vault/ProfileServerWrappers.h"
#include "vault/SharedVaultCrypto.h"
#include "vault/VaultRecordRef.h"

// What the main user interface was sent.
class CRecordingMainUi : public IMainUiLauncher {
 public:
  HRESULT ShowMainUi(REFGUID commandId, IPropertyCollection* properties) override {
    commands.push_back({commandId, properties});
    return S_OK;
  }
  std::vector<std::pair<GUID, CComPtr<IPropertyCollection>>> commands;
};

struct StoredLogin {
  std::u16string site;
  std::u16string user;
  bool operator==(const StoredLogin&) const = default;
};
inline void PrintTo(const StoredLogin& l, std::ostream* os) { *os << Utf16ToUtf8(l.site) << "/" << Utf16ToUtf8(l.user); }

class BarTest : public testing::Test {
 protected:
  static constexpr char16_t kUrl[] = u"https://bank.example/login";

  void SetUp() override {
    SetMainUiLauncher(&mainUi);
    infobar = scope.MakeInfoBar(BROWSER_TYPE_IE);
    scope.owner->pageUrl = kUrl;
    for (const char16_t* id : kElements) Band().AddElement(id);
  }
  void TearDown() override { SetMainUiLauncher(nullptr); }

  CInfobarHost& Band() { return scope.pageTab->Infobar(); }
  std::u16string TextOf(const char16_t* id) { return Band().Element(id)->Text(); }
  std::u16string AttributeOf(const char16_t* id, const char16_t* name) { return Band().Element(id)->Attribute(name); }
  template <class Bar>
  void AttachTo(Bar& bar) {
    bar.Attach(&Band());
  }

  // A login record as the form-submit handler builds it: sealed with the shared crypto object while
  // a vault is open, in plain fields without one.
  CVaultRecordRef NewLogin(const std::u16string& id, const std::u16string& site, const std::u16string& user,
                           const std::u16string& url = kUrl) {
    IVaultCrypto* crypto = env.service ? GetSharedVaultCrypto() : nullptr;
    return CVaultRecordRef(MakeLoginRecord({id, site, user, url}, crypto), crypto);
  }
  static void Store(const std::u16string& id, const std::u16string& site, const std::u16string& user,
                    const std::u16string& url = kUrl) {
    ASSERT_EQ(SaveTestLogin({id, site, user, url}), S_OK);
  }
  // The logins the vault holds for the URL, in its order.
  static std::vector<StoredLogin> LoginsFor(const std::u16string& url = kUrl) {
    std::vector<StoredLogin> out;
    CComPtr<IObjectList> list;
    if (FAILED(GetLoginsForUrl(url.c_str(), GetSharedVaultCrypto(), list.Put())) || !list) return out;
    for (DWORD i = 0; i < list->GetCount(); ++i) {
      CLoginRecord record;
      record.InitFromList(list, i, GetSharedVaultCrypto());
      CStringW site, user;
      record.GetString(LOGIN_FIELD_SITE_NAME, site);
      record.GetString(LOGIN_FIELD_USER_NAME, user);
      out.push_back({std::u16string(site.ToView()), std::u16string(user.ToView())});
    }
    return out;
  }
  // Lets an offered replacement bar show and render.
  void ShowPending() {
    scope.Pump(100);
    scope.Pump();
  }
  std::u16string ShownType() { return AttributeOf(u"InfobarContainer", u"type"); }

  static constexpr const char16_t* kElements[] = {
      u"IDSaveIBSiteName", u"SaveNewPasswordLabel", u"IDSaveNewPwdIBSiteName", u"IDSaveAdditionalLoginIBSiteName",
      u"KivoraReplaceLoginBtn", u"IDSaveNeverBtn_Save", u"KivoraSaveBtn", u"KivoraSaveDropDownBtn",
      u"IDErrorPageLabelText", u"IDIgnorePageLabelText", u"NewLoginText", u"ChangePasswordText",
      u"KivoraSaveOptions", u"SignInToRK_Caption", u"KivoraCreateCard", u"KivoraCreateWallet",
      u"KivoraFillAssistantBtn"};
  static inline const std::vector<std::pair<UINT, std::string>> kStrings = {
      {163, "The vault refused the login"}, {165, "The login was not saved"}, {188, "Update the password of %s?"},
      {193, "Kivora ignores this page"},  {194, "Kivora watches this page again"},
      {197, "Sign in to your account"},   {210, "Undo"}, {211, "Edit the login"}, {322, "Open Kivora"}};

  CManualClockScope clock;
  CFakeTabScope scope;
  CVaultCacheEnvironment env;
  CUiStringsScope strings{kStrings};
  CRecordingMainUi mainUi;
  CKivoraInfoBarImpl* infobar = nullptr;
};
