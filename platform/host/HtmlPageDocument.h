// The HTML library's document of a loaded popup page: elements over the page's element tree, found
// by id or by a simple selector ("#id", ".class", "tag", `tag[attr="v"]`, ":hover"), with their
// markup, text, attributes, state flags, rectangles and values. Tests set rectangles and states;
// page-function calls are recorded. Only the thread that made the document may call it.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/HtmlLibrary.h"
#include "platform/host/HtmlMarkup.h"

class CHtmlPageDocument;

class CHtmlText : public CHostObject<IHtmlString> {
 public:
  explicit CHtmlText(std::u16string text);
  const char* GetUtf8Text() override { return utf8_.c_str(); }
  const char16_t* GetWideText() override { return wide_.c_str(); }

 private:
  std::u16string wide_;
  std::string utf8_;
};

class CHtmlPageElement : public CHostObject<IHtmlElement> {
 public:
  CHtmlPageElement(CHtmlPageDocument* document, CHtmlMarkupNode* node);
  ~CHtmlPageElement() override;

  HRESULT AppendHtml(const char* utf8, UINT length) override;
  HRESULT GetAttribute(const char* name, IHtmlString** value) override;
  HRESULT GetElementById(const char16_t* id, IHtmlElement** element) override;
  HRESULT QuerySelector(const char* selector, IHtmlElement** element) override;
  HRESULT GetMarkup(IHtmlString** markup, UINT flags) override;
  HRESULT GetText(IHtmlString** text) override;
  HRESULT GetRect(RECT* rect, UINT flags) override;
  HRESULT GetStateFlags(UINT* flags) override;
  HRESULT GetTagName(IHtmlString** tag) override;
  HRESULT GetParent(IHtmlElement** parent) override;
  HRESULT SetInnerHtml(const char* utf8, UINT length) override;
  HRESULT Closest(const char* selector, UINT flags, IHtmlElement** element) override;
  HRESULT SetAttribute(const char* name, const char16_t* value) override;
  HRESULT SetAttribute2(const char* name, const char16_t* value) override;
  HRESULT SetAttributeInt(const char* name, int32_t value) override;
  HRESULT SetText(const char16_t* text) override;
  HRESULT SetStateFlags(UINT set, UINT clear, BOOL notify) override;
  HRESULT SetValue(const HtmlEngineValue* value) override;
  HRESULT GetValue(HtmlEngineValue* value) override;

  // Null once markup written since has removed the element from the page.
  CHtmlMarkupNode* Node() const { return node_; }
  void MarkDetached() { node_ = nullptr; }

 private:
  // RPC_E_WRONG_THREAD from another thread, E_FAIL once the element left the page.
  HRESULT Check() const;

  CComPtr<CHtmlPageDocument> document_;
  CHtmlMarkupNode* node_;
};

class CHtmlPageDocument : public CHostObject<IHtmlDocument> {
 public:
  // Null when the markup does not read as a page.
  static CComPtr<CHtmlPageDocument> Load(std::string_view utf8);
  ~CHtmlPageDocument() override;

  HRESULT QuerySelectorAll(const char* selector, IHtmlElementList** elements) override;
  HRESULT GetElementById(const char16_t* id, IHtmlElement** element) override;
  HRESULT QuerySelector(const char* selector, IHtmlElement** element) override;
  HRESULT CallPageFunction(const char* name) override;

  // The element object of a node of this page (one per node).
  CComPtr<CHtmlPageElement> ElementFor(CHtmlMarkupNode* node);
  CComPtr<CHtmlPageElement> FindElement(std::u16string_view id);
  CHtmlMarkupNode& Root() { return *root_; }
  bool OnOwnerThread() const { return std::this_thread::get_id() == owner_; }
  // Elements whose nodes markup has replaced are told so and forgotten.
  void DropDetached();
  void Forget(const CHtmlMarkupNode* node) { elements_.erase(node); }

  UINT& StateFlags(const CHtmlMarkupNode* node) { return states_[node]; }
  void SetRect(std::u16string_view id, const RECT& rect);
  RECT RectOf(const CHtmlMarkupNode* node) const;
  const std::vector<std::string>& PageFunctionCalls() const { return calls_; }
  // The page's size as its body states it ("width"/"height" in pixels), else the default.
  SIZE PageSize() const;

  // The inner markup: attributes as name="value", the five special characters escaped in them.
  static std::u16string SerializeInner(const CHtmlMarkupNode& node);

 private:
  CHtmlPageDocument() = default;

  std::unique_ptr<CHtmlMarkupNode> root_;
  std::thread::id owner_ = std::this_thread::get_id();
  std::map<const CHtmlMarkupNode*, CHtmlPageElement*> elements_;  // each element takes itself out
  std::map<const CHtmlMarkupNode*, UINT> states_;
  std::map<const CHtmlMarkupNode*, RECT> rects_;
  std::vector<std::string> calls_;
};

// Whether a node matches one simple selector; false for a selector this library does not read.
bool MatchesHtmlSelector(CHtmlMarkupNode& node, std::string_view selector, UINT stateFlags);
