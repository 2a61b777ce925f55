/*
 * Carries out the user's answer about the browser's password manager: Yes switches the feature off
 * through the tab and records that, No only records the choice. Each answer also clears the sticky
 * flag, while other elements change nothing.
 */
#include "ui/DisablePasswordManagerPromptBar.h"

#include <string_view>

#include "framework/KivoraSettings.h"
#include "platform/page/PageObjects.h"
#include "ui/TabContext.h"
#include "framework/Trace.h"

namespace {
constexpr GUID kTraceId = MakeGuid("27C8E5A0-91D4-4B3E-86F2-0A5D7B14C9E3");
constexpr std::u16string_view kYes = u"IDDisablePasswordManagerYesBtn";
constexpr std::u16string_view kNo = u"IDDisablePasswordManagerNoBtn";
constexpr ULONG kBrowserPasswordManagerFeature = 13;
}  // namespace

UINT CDisablePasswordManagerPromptBar::Classify(const char16_t* elementId) {
  const std::u16string id = NormalizeElementId(elementId);
  if (id == kYes || id == kNo) return BAR_ACT;
  return CInfoBarMode::Classify(elementId);
}

HRESULT CDisablePasswordManagerPromptBar::Act(const char16_t* elementId, ITabContext* tab) {
  if (!Page() || !tab || !elementId) {
    KV_TRACE_ERROR(kTraceId, 10);
    return S_OK;
  }
  const std::u16string id = NormalizeElementId(elementId);
  CKivoraSettings settings;
  if (id == kYes) {
    // The setting is written only when there is a tab object to switch the feature on, so without
    // one the stored choice stays as it was and just the sticky flag is cleared.
    if (IPageTab* pageTab = tab->TabObject()) {
      pageTab->SetFeature(kBrowserPasswordManagerFeature, FALSE);
      settings.SetBrowserPasswordManager(BROWSER_PASSWORD_MANAGER_SWITCH_OFF);
      settings.Save();
    }
    SetSticky(false);
  } else if (id == kNo) {
    settings.SetBrowserPasswordManager(BROWSER_PASSWORD_MANAGER_LEAVE);
    settings.Save();
    SetSticky(false);
  }
  return S_OK;
}
