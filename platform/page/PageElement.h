// One element of an in-memory page: tag, attributes, texts, live value, checked state and selected
// index, computed style, rectangle, and its place in the tree. An element is the same object for
// as long as it lives, so every query that finds it hands out the same pointer.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/host/HostObject.h"
#include "platform/page/PageDescription.h"
#include "platform/page/PageElementList.h"
#include "platform/page/PageObjects.h"

class CPageDocument;

class CPageElement : public CHostObject<IPageElement, IChromeFieldHints> {
 public:
  // Made by the document, which keeps the tree; `node`'s children are not taken.
  CPageElement(CPageDocument* document, const PageNode& node);
  ~CPageElement() override;

  // IChromeFieldHints only on a Chrome page.
  HRESULT QueryInterface(REFIID iid, void** out) override;

  HRESULT Blur() override;
  HRESULT Focus() override;
  HRESULT GetAttribute(const char16_t* name, BSTR* value) override;
  HRESULT GetElementsByTagName(const char16_t* tag, IPageElementList** list) override;
  HRESULT GetTextVariant(BSTR* text) override;
  HRESULT GetInnerText(BSTR* text) override;
  HRESULT GetSourceText(BSTR* text) override;
  HRESULT GetTagName(BSTR* tag) override;
  HRESULT GetValue(BSTR* value) override;
  HRESULT SetValue(const char16_t* value) override;
  HRESULT GetStyleProperty(const char16_t* name, BSTR* value) override;
  HRESULT GetDocument(IPageDocument** document) override;
  HRESULT GetParent(IPageElement** parent) override;
  HRESULT GetRelatedElement(IPageElement** related) override;
  HRESULT GetTag(BSTR* tag) override;
  HRESULT GetAttributes(INameValueCollection** attributes) override;
  HRESULT GetRect(LONG* left, LONG* top, LONG* right, LONG* bottom) override;
  HRESULT AttachEvents(ULONG kinds, IPageEventSink* sink, IPageEventConnection** connection) override;
  HRESULT GetOptions(IPageElementList** options) override;
  HRESULT Click() override;
  HRESULT SetAttribute(const char16_t* name, const char16_t* value) override;
  HRESULT SetStyleProperty(const char16_t* name, const char16_t* value) override;
  HRESULT SetInnerText(const char16_t* text) override;
  HRESULT GetChecked(BOOL* checked) override;
  HRESULT SetChecked(BOOL checked) override;
  HRESULT GetSelectedIndex(LONG* index) override;
  HRESULT SetSelectedIndex(LONG index) override;
  HRESULT GetForm(IPageElement** form) override;
  HRESULT Submit() override;
  HRESULT GetPageIndex(LONG* index) override;
  HRESULT DispatchEvent(IPageEvent* event) override;
  HRESULT SetEmulationOption(BYTE* userEmulation) override;
  HRESULT GetContainerRect(LONG* left, LONG* top, LONG* right, LONG* bottom) override;
  HRESULT CopyAttribute(const char16_t* name, char16_t* buffer, ULONG capacity, ULONG* length) override;
  HRESULT CopyTag(char16_t* buffer, ULONG capacity, ULONG* length) override;
  HRESULT CopyInnerText(char16_t* buffer, ULONG capacity, ULONG* length) override;
  HRESULT CopyAttributes(const char16_t* const* names, ULONG count, char16_t* buffers, ULONG capacity,
                         ULONG* lengths) override;

  HRESULT SetFieldHints(ULONG* inputType, ULONG* fieldType, ULONG* role, ULONG* category, BOOL rightToLeft) override;

  // The host's side, for the document, tests and the simulator.
  const std::u16string& TagName() const { return tagName_; }  // upper case
  const std::u16string& LowerTag() const { return tag_; }
  bool HasTag(std::u16string_view upperTag) const { return tagName_ == upperTag; }
  std::optional<std::u16string> Attribute(std::u16string_view name) const;  // name in any case
  const std::u16string* FindAttribute(std::u16string_view name) const;  // name in any case; null when absent
  const PageTextPairs& Attributes() const { return *attributes_; }
  const PageRect& Rect() const { return rect_; }
  void SetRect(const PageRect& rect) { rect_ = rect; }
  const std::u16string& Text() const { return text_; }
  std::u16string CurrentValue() const;  // the live value, "" for an element without one
  bool IsChecked() const { return checked_; }
  LONG SelectedIndex() const;
  CPageElement* Parent() const { return parent_; }
  const std::vector<CComPtr<CPageElement>>& Children() const { return children_; }
  CPageDocument* Document() const { return document_; }
  bool IsInputOfType(std::u16string_view lowerType) const;
  // The option elements below, in document order: kept until an element of the subtree gains or
  // loses children, as a browser's live options collection is.
  const std::vector<CPageElement*>& OptionElements() const;
  CPageElement* EnclosingForm() const;
  ULONG SubmitCount() const { return submitCount_; }
  // Makes the element's own Click answer `failure` with nothing done (S_OK: clicks work again).
  void SetClickFailure(HRESULT failure) { clickFailure_ = failure; }
  ULONG OptionsReadCount() const { return optionsReads_; }

  struct FieldHints {
    ULONG inputType, fieldType, role, category;
    bool rightToLeft;
  };
  const std::optional<FieldHints>& LastFieldHints() const { return fieldHints_; }
  std::optional<BYTE> LastEmulationOption() const { return emulationOption_; }

 private:
  friend class CPageDocument;
  void AppendChild(CComPtr<CPageElement> child);
  void RemoveChildren();
  void DropOptionLists();  // this element's and those of the elements above it
  void ForgetDocument() { document_ = nullptr; }
  const std::u16string* FindAttributeNamed(const char16_t* name) const;  // FindAttribute of a terminated name
  std::u16string_view ComputedStyle(std::u16string_view name) const;  // name in any case
  bool HasValue() const;
  void ReplaceValue(std::u16string value);
  // What a click does after its events: toggles, checks, submits its form.
  void RunClickDefault();
  void SetCheckedState(bool checked);  // a checked radio button unchecks the rest of its group
  void SubmitForm(bool byPlugin);
  void AppendTypedText(std::u16string_view text);
  PageTextPairs& WritableAttributes();  // also drops the markup built from them
  std::u16string BuildMarkup() const;

  CPageDocument* document_;  // not counted; cleared when the document goes
  CPageElement* parent_ = nullptr;
  std::vector<CComPtr<CPageElement>> children_;
  std::u16string tagName_;
  std::u16string tag_;  // lower case, as GetTag hands it out
  // Shared with the attribute lists handed out, which are snapshots: a write copies first.
  std::shared_ptr<PageTextPairs> attributes_;
  // The list GetAttributes hands out until the next write, as a browser keeps its collection.
  CComPtr<INameValueCollection> attributeList_;
  PageRect rect_;
  std::u16string text_;
  std::optional<std::u16string> textContent_;
  std::optional<std::u16string> source_;
  std::optional<std::u16string> markup_;  // the start tag built from the attributes, until they change
  std::u16string value_;
  bool valueDirty_ = false;  // the value no longer follows the "value" attribute
  bool checked_ = false;
  std::optional<LONG> selectedIndex_;
  PageTextPairs style_;
  std::optional<LONG> scriptIndex_;
  ULONG submitCount_ = 0;
  HRESULT clickFailure_ = S_OK;
  ULONG optionsReads_ = 0;
  mutable std::optional<std::vector<CPageElement*>> options_;
  mutable std::shared_ptr<const PageElementSnapshot> optionList_;  // options_ as GetOptions hands them out
  std::optional<FieldHints> fieldHints_;
  std::optional<BYTE> emulationOption_;
};
