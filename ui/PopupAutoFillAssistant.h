// The fill assistant: the user's identities, cards and bank accounts field by field, anchored at the
// browser tab, so that a value can be copied (or dragged) into the page. Protected entries show
// their title and a password box only; their fields are filled in once the vault password is
// confirmed.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "framework/HostTimerClient.h"
#include "framework/TextDragEvents.h"
#include "framework/TextDragSource.h"
#include "framework/WipingString.h"
#include "platform/services/SettingsStore.h"
#include "ui/PopupKivoraBase.h"
#include "vault/VaultRecord.h"

struct IFillAssistantOwner;
struct IPageElement;
struct IRulesDataStore;
struct ITabContext;

enum FillAssistantItemKind : uint32_t {
  FILL_ASSISTANT_IDENTITY = 1,
  FILL_ASSISTANT_CARD = 2,
  FILL_ASSISTANT_BANK_ACCOUNT = 3,
};

struct FillAssistantItem {
  CComPtr<IPropertyCollection> collection;  // the record, read with the shared vault crypto
  std::u16string title;
  std::u16string typeName;  // cards only
  uint32_t index = 0;       // position at load time: identities, then cards, then bank accounts
  uint32_t kind = 0;
};

struct FieldKeyInfo {
  uint32_t labelId = 0;
  uint32_t groupLabelId = 0;  // the label of a composed group, 0 for none
  int32_t field = 0;
};

using FieldKeyMap = std::map<std::u16string, FieldKeyInfo>;

class CPopupAutoFillAssistant : public CPopupKivoraBase {
 public:
  CPopupAutoFillAssistant(ITabContext* instance, CPopupManager* manager);
  ~CPopupAutoFillAssistant() override;

  const char16_t* GetPageUrl() const override { return u"res://kvdPopupAutofillAssistant.html"; }

  // Reads identities, cards and bank accounts; E_FAIL when there is none (the popup is not shown).
  virtual HRESULT LoadData();
  // Kind by kind, appended after what is there; E_INVALIDARG for no list or an empty one.
  HRESULT AddItems(IObjectList* list, uint32_t kind);
  // Label text and value of one field key of an item's record.
  HRESULT ResolveField(const std::u16string& key, const FillAssistantItem& item, bool useGroupLabel,
                       std::u16string& label, CStringW& value);
  // The region's row of rules list 8, 9, 10 or 13 (with defaults when the region has none).
  HRESULT GetRegionLayout(const std::u16string& regionKey, uint32_t listId, std::u16string& layout,
                          std::u16string& displayPattern);
  // The identity (1) or card (2) the vault names first.
  HRESULT GetPreferredRecordId(uint32_t kind, std::u16string& id);
  static bool LessByTitle(const FillAssistantItem& a, const FillAssistantItem& b);
  static bool LessByTypeName(const FillAssistantItem& a, const FillAssistantItem& b);
  static HRESULT GetAttributeText(IHtmlElement* element, const char* name, std::u16string& text);
  static bool SafeLoadString(std::u16string& text, uint32_t id);
  HRESULT OpenSettingsKey();
  HRESULT BuildSettingsKeyPath(std::u16string& path);

  // The library's notifications.
  HRESULT OnDocumentComplete(IHtmlDocument* document) override;
  HRESULT OnPosition(LONG*, LONG*, LONG*, LONG*) override { return 0; }
  HRESULT OnEvent(IUnknown* source, IUnknown* element, const char16_t* elementId, UINT type, uint64_t value,
                  BOOL* handled) override;
  HRESULT OnKey(IUnknown*, IUnknown*, const HtmlKeyInfo*, BOOL*) override { return 0; }
  HRESULT OnClose() override;

  HRESULT ApplyAutoHideState(bool save);
  HRESULT BuildIdentitiesContent(const std::u16string& preferredId, bool& shown);
  HRESULT BuildWalletContent(const std::u16string& preferredId, bool& shown);
  HRESULT BuildSection(const char* containerSelector, const char* emptyAttribute,
                       bool (*less)(const FillAssistantItem&, const FillAssistantItem&), bool& shown,
                       const std::function<void(const std::string&, bool&, std::string&)>& render);
  HRESULT BuildCardSection(const FillAssistantItem& item, const std::string& sectionTemplate,
                           const std::u16string& preferredId, bool& matched, std::string& html);
  HRESULT BuildBankAccountSection(const FillAssistantItem& item, const std::string& sectionTemplate,
                                  const std::u16string& preferredId, bool& matched, std::string& html);
  HRESULT RenderFieldGroup(const std::u16string& layout, const std::u16string& displayPattern,
                           const FillAssistantItem& item, std::string& html);
  HRESULT RenderItem(const std::u16string& label, const char16_t* value, const std::u16string& fieldKey,
                     std::string& html);
  HRESULT GetSecurityTemplate(std::string& markup);
  HRESULT GetItemTemplate(std::string& markup);
  HRESULT CopyFieldValue(IHtmlElement* source);
  HRESULT ToggleAnchorSide(IHtmlElement* source);

  // The protected-section placeholders of one entry's section template.
  HRESULT FillSecurityPlaceholders(const FillAssistantItem& item, uint32_t index, bool isWallet,
                                   std::string& section);
  // The password box of the clicked section's OK button, checked by the vault service; on success
  // the section's items are filled in.
  HRESULT VerifySectionPassword(IHtmlElement* source);
  // Whether the entry asks for the vault password before its fields are shown.
  bool IsProtected(const FillAssistantItem& item) const;

  // Drags the pressed value out of the popup (returns when the drag has ended), with an image of
  // its list item; 0 while another drag runs.
  HRESULT StartValueDrag(IHtmlElement* element);
  // The rectangle of the element's list item (or body) in the page, up to the left edge of its
  // "clipboardimage".
  HRESULT GetDragRect(HWND window, IHtmlElement* element, RECT& rect);
  void ClearHoverStates();
  // The drag's course: a drop on the tab's page prepares the input under the cursor.
  void OnDragContinue(BOOL, BOOL) {}
  void OnDrop(BOOL escapePressed, BOOL buttonDown);
  void OnDragCancel(BOOL escapePressed, DWORD keyState);
  void OnDragComplete();
  // Message 2000: the deferred write of the dragged value into a Chrome page's input.
  HRESULT OnHostMessage(UINT message, uint64_t param);

  ITextDragEvents* DragEvents() { return &dragEvents_; }
  const CTextDragSource& TextDrag() const { return textDrag_; }
  bool TimerConnected() const { return timerConnected_; }

  const std::vector<FillAssistantItem>& Items() const { return items_; }
  bool WalletFirst() const { return walletFirst_; }
  const FieldKeyMap& IdentityKeys() const { return identityKeys_; }
  const FieldKeyMap& AddressKeys() const { return addressKeys_; }
  const FieldKeyMap& CardKeys() const { return cardKeys_; }
  const FieldKeyMap& BankKeys() const { return bankKeys_; }

 private:
  // The popup's side of its drags: counted as the popup, the events handed to it.
  class CDragEvents : public ITextDragEvents {
   public:
    explicit CDragEvents(CPopupAutoFillAssistant* popup) : popup_(popup) {}
    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override { return popup_->AddRef(); }
    ULONG Release() override { return popup_->Release(); }
    void OnDragContinue(BOOL escapePressed, BOOL buttonDown) override {
      popup_->OnDragContinue(escapePressed, buttonDown);
    }
    void OnDrop(BOOL escapePressed, BOOL buttonDown) override { popup_->OnDrop(escapePressed, buttonDown); }
    void OnDragCancel(BOOL escapePressed, DWORD keyState) override { popup_->OnDragCancel(escapePressed, keyState); }
    void OnDragComplete() override { popup_->OnDragComplete(); }

   private:
    CPopupAutoFillAssistant* popup_;
  };

  HRESULT BuildFieldKeyMap();
  // The "text" of a value element, kept on the wiping manager only.
  static HRESULT ReadValueText(IHtmlElement* element, CWipingString& text);
  // The markup of a template element under "body", read once and kept.
  HRESULT CachedTemplate(const char* selector, std::string& cache, std::string& markup);
  HRESULT RenderIdentityContent(const FillAssistantItem& item, std::string& content);
  HRESULT RenderCardContent(const FillAssistantItem& item, std::string& content);
  HRESULT RenderBankContent(const FillAssistantItem& item, std::string& content);
  // The section of an entry; protected entries get no content until confirmed.
  std::string MakeSection(const FillAssistantItem& item, const std::string& sectionTemplate, bool isWallet,
                          const std::string& title, const std::string* cardType, bool opened,
                          const std::string& content);
  const FillAssistantItem* FindItem(uint32_t index, bool isWallet) const;
  IFillAssistantOwner* Owner();

  CComPtr<ITabContext> instance_;
  CComPtr<IFillAssistantOwner> owner_;
  FieldKeyMap identityKeys_, addressKeys_, bankKeys_, cardKeys_;
  std::vector<FillAssistantItem> items_;
  std::string securityTemplate_, itemTemplate_;
  bool walletFirst_ = false;
  CComPtr<IRulesDataStore> rulesData_;
  CComPtr<ISettingsManager> settingsManager_;
  CComPtr<ISettingsKey> settingsKey_;
  std::u16string settingsKeyPath_;
  CComPtr<IHtmlElement> body_;
  CWipingString dragText_;  // a card number or password as often as not
  std::u16string dragTag_;
  CComPtr<IPageElement> dropElement_;
  CTextDragSource textDrag_;
  CDragEvents dragEvents_{this};
  bool timerConnected_ = false;
  // Last, so it is the first to go: nothing reaches OnHostMessage once the drag state is gone.
  CHostTimerClientOf<CPopupAutoFillAssistant> timerClient_;
};
