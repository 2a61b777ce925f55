// The page model's form: its rectangle, FORM element, document and attributes, its field set
// groups (the default group last) with their inputs, its text elements keyed by text, and what
// field mapping and categorisation learn of it. Detection makes and fills it; everyone else reads
// it through IForm. Watching the page for the form's submission comes with WatchSubmission.
#pragma once

#include <algorithm>
#include <map>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/ComString.h"
#include "engine/model/FieldSetGroupImpl.h"
#include "engine/model/Form.h"
#include "engine/model/FormSubmissionSink.h"
#include "framework/FrameworkObject.h"
#include "engine/model/ModelArena.h"
#include "engine/model/InputElement.h"
#include "platform/page/PageObjects.h"
#include "engine/rules/ParsePreferences.h"
#include "engine/rules/RulesDataStore.h"
#include "engine/rules/StringCollection.h"
#include "engine/model/TextElement.h"
#include "engine/model/TextElementImpl.h"

// The rectangle of a form or group without one of its own.
constexpr RECT kNoRect{-1, -1, -1, -1};
// The page-object path's page-wide form.
constexpr RECT kPageWideFormRect{-2, -2, -2, -2};

// The form's third table is the host's event sink (IFormEventSink); it answers no id of its own.
class CFormImpl final : public CFrameworkObject<IForm, IFormProperties>,
                        public IPageEventSink,
                        public CModelArena::Placed {
 public:
  CFormImpl() = default;

  HRESULT QueryInterface(REFIID iid, void** out) override { return CFrameworkObject::QueryInterface(iid, out); }
  ULONG AddRef() override { return CFrameworkObject::AddRef(); }
  ULONG Release() override { return CFrameworkObject::Release(); }

  // IForm
  HRESULT GetRect(RECT* rect) override;
  uint32_t GetCategory(uint32_t* category) override;
  void SetCategory(uint32_t category) override { category_ = category; }
  bool HasFieldType(uint32_t fieldType) override {
    return std::binary_search(fieldTypes_.begin(), fieldTypes_.end(), fieldType);
  }
  HRESULT GetLanguages(IStringCollection** languages) override;
  HRESULT GetPageElement(IPageElement** element) override;
  HRESULT GetAttributes(INameValueCollection** attributes) override;
  HRESULT GetPageDocument(IPageDocument** document) override;
  HRESULT GetActionUrl(BSTR* url) override;
  HRESULT GetGroups(IElementCollection** groups) override;
  HRESULT GetElements(IElementCollection** inputs) override;
  HRESULT GetTextElements(IElementCollection** texts) override;
  HRESULT GetGroup(IFrameworkObject* element, IFrameworkObject** group) override;
  HRESULT GetPreferences(IParsePreferences** preferences) override;
  // Listens to the form's login inputs, submit buttons and, by the preferences, the page body.
  HRESULT WatchSubmission(IFormSubmissionSink* sink, IFormWatch** watch) override;
  HRESULT GetAttributeValue(const char16_t* name, BSTR* value) override;
  uint32_t GetElementByRole(uint32_t role, uint32_t start, IInputElement** input) override;
  uint8_t IsRightToLeft(uint8_t* rightToLeft) override;
  HRESULT GetProperty(uint32_t id, BSTR* text) override;

  // IFormProperties
  HRESULT SetProperty(uint32_t id, const char16_t* text) override;
  void ClearProperties() override { properties_.clear(); }

  // IFormEventSink: the submission watch's events.
  HRESULT OnPageEvent(IPageEvent* event) override;

  // Ends the watch: the sink goes, every connection is detached.
  void StopWatching();
  // Whether the watched user name and password (or the change family's fields) hold text; the
  // live values are read into wiping strings and never kept.
  bool AreRoleFieldsFilled(uint8_t loginFamily);
  // S_OK with the target's field type when it is near the form, not clickable by its attributes,
  // and the classifier types it.
  HRESULT ClassifyClickNearForm(IPageElement* target, uint32_t* fieldType);
  // The form's rectangle, or that of its user name, password and companion inputs.
  HRESULT GetFormRect(RECT* rect);
  // The role of the input a connection watches; 0 when none does.
  HRESULT GetWatchedRole(IUnknown* watched, uint32_t* role);

  HRESULT Uninitialize() override;

  // Places an input in the first field set whose rectangle takes it, else in the default group.
  HRESULT AddElement(IInputElement* input);
  // The same with the input's rectangle as the caller read it.
  HRESULT AddElement(IInputElement* input, const RECT& rect);
  // The same for an input the caller has found to have a kind: it is not asked again.
  HRESULT AddTypedElement(IInputElement* input, const RECT& rect);
  // Room in the default group for `count` more inputs, made at once; a hint that may fail.
  void ExpectInputs(size_t count);
  // The default group's first room: this form's share of the page's controls (see SetFirstRoom).
  void ExpectInputShare(size_t share) {
    if (defaultFieldSet_) defaultFieldSet_->SetFirstRoom(share);
  }
  // About `count` texts to come: once the texts outgrow a form of ten rows, room for that many is
  // made at once rather than by doubling; a hint.
  void ExpectTexts(size_t count) { expectedTexts_ = static_cast<uint32_t>(std::min<size_t>(count, UINT32_MAX)); }
  // A text as the forms file it, its hash worked out once for every form it goes to.
  struct TextKey {
    explicit TextKey(std::u16string_view key) : text(key), hash(Hash(key)) {}
    // The element's own text, to be filed with that element.
    explicit TextKey(const CTextElementImpl& element)
        : text(element.Text()), hash(Hash(text)), holder(element.TextIsLasting() ? &element : nullptr) {}
    std::u16string_view text;
    size_t hash;
    // The element whose lasting text `text` is, if any: filed with that element, the entry views
    // the text there rather than copying it, as the entry holds the element.
    const CTextElementImpl* holder = nullptr;
    // Four units a step: labels are short, and the index only needs its low bits spread.
    static size_t Hash(std::u16string_view text);
  };
  // Files a text element under its text, keeping the innermost of nested ones: S_OK when it was
  // added, S_FALSE when an element at least as small already stands for it.
  HRESULT AddTextElement(const char16_t* text, ITextElement* element);
  // The same for a non-empty key.
  HRESULT AddTextElement(const TextKey& key, ITextElement* element);
  // A group with rectangle {-1, -1, -1, -1} becomes the default group and goes last; any other is
  // inserted before the last entry.
  HRESULT AddGroup(CFieldSetGroupImpl* group);
  HRESULT AddFieldSet(const RECT& rect, uint8_t readingOrder, IPageElement* element);
  // Notes the field data types of the inputs (the set only grows).
  void IndexFieldTypes();
  // Hands a submission record of that kind for `form` to the submission sink; S_FALSE without one.
  HRESULT NotifyFormEvent(uint32_t kind, IForm* form);

  // Set directly by the detection results, the extension reply's page model, field mapping and
  // form categorisation.
  void SetRect(const RECT& rect) { rect_ = rect; }
  const RECT& Rect() const { return rect_; }
  void SetPageDocument(IPageDocument* document) { pageDocument_ = document; }
  void SetAttributes(INameValueCollection* attributes) { attributes_ = attributes; }
  void SetPreferences(IParsePreferences* preferences) { preferences_ = preferences; }
  void SetIndex(int32_t index) { index_ = index; }
  void SetLanguages(IStringCollection* languages) { languages_ = languages; }
  void SetStore(IRulesDataStore* store) { store_ = store; }
  void SetRightToLeft(bool rightToLeft) { rightToLeft_ = rightToLeft ? 1 : 0; }
  void SetExternalSubmit(IInputElement* input) { externalSubmit_ = input; }
  void SetOtherSubmit(IInputElement* input) { otherSubmit_ = input; }
  void SetSourceId(uint32_t sourceId) { sourceId_ = sourceId; }
  // The submission watch keeps its sink here.
  void SetSubmissionSink(IFormSubmissionSink* sink) { submissionSink_ = sink; }

  uint32_t SourceId() const { return sourceId_; }
  int32_t Index() const { return index_; }
  IRulesDataStore* Store() const { return store_.Get(); }
  IInputElement* ExternalSubmit() const { return externalSubmit_.Get(); }
  IInputElement* OtherSubmit() const { return otherSubmit_.Get(); }
  CFieldSetGroupImpl* DefaultFieldSet() const { return defaultFieldSet_.Get(); }
  // A list of the caller's own: the form's is kept in the detection's arena.
  std::vector<CComPtr<CFieldSetGroupImpl>> Groups() const { return {groups_.begin(), groups_.end()}; }

 private:
  friend HRESULT CreateForm(uint32_t, IPageDocument*, IParsePreferences*, CComPtr<CFormImpl>&);
  friend HRESULT CreateFormFromElements(uint32_t, IPageElement*, IParsePreferences*, uint8_t, CComPtr<CFormImpl>&);

  HRESULT InitForDocument(uint32_t sourceId, IPageDocument* document, IParsePreferences* preferences);
  HRESULT InitFromElement(uint32_t sourceId, IPageElement* formElement, IParsePreferences* preferences,
                          uint8_t noFieldSets);
  uint8_t ReadingOrderFlag(uint8_t withoutPreferences) const;
  // AddGroup's filing, the default group (`isDefault`) last.
  HRESULT FileGroup(CFieldSetGroupImpl* group, bool isDefault);
  HRESULT FindActionUrl();

  RECT rect_{};
  CComBSTR actionUrl_;
  CComPtr<IPageElement> pageElement_;
  CComPtr<IElementCollection> elementsCache_;
  CComPtr<IElementCollection> textElementsCache_;
  CComPtr<INameValueCollection> attributes_;
  CComPtr<IParsePreferences> preferences_;
  CComPtr<IRulesDataStore> store_;
  uint32_t category_ = 0;
  int32_t index_ = -1;
  uint8_t clickSeen_ = 0;
  uint8_t elementsChanged_ = 1;
  uint8_t rightToLeft_ = 0;
  uint32_t expectedTexts_ = 0;  // see ExpectTexts
  CComPtr<IStringCollection> languages_;
  CComPtr<IFormSubmissionSink> submissionSink_;
  CComPtr<CFieldSetGroupImpl> defaultFieldSet_;
  CComPtr<IPageDocument> pageDocument_;
  CComPtr<IInputElement> externalSubmit_;
  CComPtr<IInputElement> otherSubmit_;
  CComPtr<IPageEventConnection> otherSubmitConnection_;
  CComPtr<IPageEventConnection> bodyConnection_;
  uint32_t lastClickTick_ = 0;
  uint32_t sourceId_ = 0;
  // The text elements filed by text, in the order the texts came; listed in ordinal order of the
  // texts. Keys, the index and the lists come from the form's own store, given back at once, which
  // takes its blocks from the detection's arena; a key that is its first element's lasting text is
  // not copied.
  // An entry's elements are `first` and then `rest`: most texts stand for one element, which then
  // needs no list.
  struct TextEntry {
    TextEntry(std::u16string_view text, size_t hash, ITextElement* first, std::pmr::memory_resource* memory)
        : text(text), hash(hash), first(first), rest(memory) {}
    std::u16string_view text;  // in textStore_, or the lasting text of `first`
    size_t hash;
    CComPtr<ITextElement> first;
    std::pmr::vector<CComPtr<ITextElement>> rest;
  };
  // The entry of a text, or where in textSlots_ a new one goes.
  size_t FindTextSlot(const TextKey& key) const;
  // The entries the next growth makes room for: a form of ten rows files its texts without
  // growing again; past that, the texts expected.
  size_t TextRoom() const {
    const size_t size = textEntries_.size();
    return size < 16 ? 16 : std::max<size_t>(2 * size, expectedTexts_);
  }
  void GrowTextSlots();
  // A copy of `text` in textStore_.
  std::u16string_view StoreText(std::u16string_view text);
  CModelArena::Store textStore_;
  std::pmr::vector<TextEntry> textEntries_{CModelArena::Current()};
  // Open addressing over textEntries_: each slot holds an entry's place plus one, 0 when free; at
  // most half of them are taken.
  std::pmr::vector<uint32_t> textSlots_{&textStore_};
  // In the detection's arena: a form's first group costs no heap block, made and freed.
  std::pmr::vector<CComPtr<CFieldSetGroupImpl>> groups_{CModelArena::Current()};
  std::vector<CComPtr<IPageEventConnection>> watchConnections_;
  std::vector<CComPtr<IInputElement>> watchedInputs_;
  std::pmr::vector<uint32_t> fieldTypes_{CModelArena::Current()};  // ascending, each type once
  std::map<uint32_t, CComBSTR> properties_;
};

// Whether a target rectangle counts as near a form rectangle with margins (mh, mv): the form
// widened by the margins, unbounded to the right and left at the target's height, or below it.
bool IsClickNearForm(const RECT& form, const RECT& target, uint32_t mh, uint32_t mv);
// An element whose "type" begins with TEXT or PASSWORD, or without "type" an INPUT.
bool IsTextOrPasswordInputElement(IPageElement* element);

// A form for a whole document (rectangle {-1, -1, -1, -1}) with its default group. A zero source
// id, a null document or null preferences: E_INVALIDARG.
HRESULT CreateForm(uint32_t sourceId, IPageDocument* document, IParsePreferences* preferences,
                   CComPtr<CFormImpl>& out);
// The form of one FORM element: its rectangle and attributes, a group per FIELDSET with a
// rectangle (unless `noFieldSets`), then the default group.
HRESULT CreateFormFromElements(uint32_t sourceId, IPageElement* formElement, IParsePreferences* preferences,
                               uint8_t noFieldSets, CComPtr<CFormImpl>& out);
