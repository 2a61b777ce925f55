#include "ui/RecurringPopupHelperBase.h"

#include "framework/SettingsReader.h"

CRecurringPopupHelperBase::CRecurringPopupHelperBase(std::u16string settingsRoot)
    : CRecurringPopupHelperBase(std::move(settingsRoot), ProductSettingsManager) {}

CRecurringPopupHelperBase::CRecurringPopupHelperBase(std::u16string settingsRoot, SettingsManagerSource managers)
    : root_(std::move(settingsRoot)), managers_(std::move(managers)) {}

HRESULT CRecurringPopupHelperBase::GetLastAction(std::u16string& action) {
  CComPtr<ISettingsManager> manager;
  if (!managers_ || managers_(manager) < 0 || !manager) return E_FAIL;
  CComPtr<ISettingsKey> key;
  if (manager->OpenKey(root_.c_str(), key.Put()) < 0 || !key) return E_FAIL;
  std::u16string text;
  if (ReadSettingsString(key, u"LastAction", text) < 0 || text.empty()) return E_FAIL;
  action = std::move(text);
  return S_OK;
}
