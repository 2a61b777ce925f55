// How the plug-in hands vault data to the form-filling engine: the login forms of the page with
// their stored logins, the login and the wallet fill, the style that marks filled fields, and the
// page's icon address that is stored with a filled or saved login.
#pragma once

#include <string>

#include "engine/filling/FormFillingEngine.h"
#include "engine/model/Form.h"
#include "platform/corelib/ObjectList.h"
#include "platform/page/PageObjects.h"
#include "vault/VaultRecordRef.h"

class CKivoraPluginInstance;
class CPageResultsHandler;

// The login forms of the page (multi-page forms only while no login or partial-login form is
// there) and the vault's logins for the URL; false when either is missing.
bool FindLoginsForUrl(const CPageResultsHandler* pageResults, const std::u16string& url, CComPtr<IObjectList>& forms,
                      CComPtr<IObjectList>& logins);

// The two ways a fill task reaches the engine. Failures are traced, never returned: the task has
// done its part once the data went to the engine.
void FillLoginIntoForm(IForm* form, const CLoginRecord& record, CKivoraPluginInstance* instance, bool submit);
void FillWalletIntoForm(IForm* form, const CVaultRecordRef& identity, const CVaultRecordRef& walletItem,
                        const CLoginRecord& accountRecord, const CVaultRecordRef& linkedEntry,
                        CKivoraPluginInstance* instance);

// The shared-objects library's view of an entry: whether opening it asks for the vault password
// (its re-prompt flag), and the entry it links to (held as an object under its link field).
bool EntryNeedsVaultPassword(const CVaultRecord& entry);
bool GetLinkedEntry(const CVaultRecord& entry, CVaultRecordRef& linked);

// The watermark colour and style (left-to-right or right-to-left) for the engine; the styles are
// built once per process from the module's resources, "{respath}" resolved through the tab.
constexpr char16_t kFillWatermarkColour[] = u"#FDBB30";
constexpr uint32_t kFillWatermarkWidthThreshold = 130;
HRESULT SetFillWatermarkStyle(IPageTab* tab, IFormFillingEngine* engine, bool rightToLeft);
// Forgets the built styles (tests start from a fresh process).
void ResetFillWatermarkStyles();

// The text of an HTML resource of the module; false when missing or empty.
bool LoadHtmlResource(const char16_t* name, std::u16string& text);
// Keeps what follows the last "-->", without its leading white space.
void StripToLastCommentEnd(std::u16string& text);

// The page's icon address: its icon link made absolute, else "<scheme>://<host>/favicon.ico".
// E_OUTOFMEMORY when the page URL cannot be read or cracked.
HRESULT GetPageFaviconUrl(IPageDocument* document, std::u16string& url);
