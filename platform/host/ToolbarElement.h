// An element of a page the host framework shows for the plug-in (the infobar band and the toolbar):
// text, markup, attributes and a screen rectangle. Writes show at once; Commit is counted so that
// a test sees which batches were committed.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/win32/ComString.h"
#include "platform/host/HostObject.h"

// GetText's flag for a password box that holds nothing.
constexpr HRESULT TOOLBAR_E_EMPTY_PASSWORD = HResultFromWin32(1460);

struct IToolbarElement : IUnknown {
  static constexpr IID iid = MakeGuid("2C7D5E19-6B43-4F08-9A1E-83D4C6B02F57");
  virtual HRESULT GetText(BSTR* text, UINT reserved, BOOL passwordBox) = 0;
  virtual HRESULT SetText(const char16_t* text) = 0;
  // S_FALSE and null for an attribute the element does not have.
  virtual HRESULT GetAttribute(const char16_t* name, BSTR* value) = 0;
  virtual HRESULT SetAttribute(const char16_t* name, const char16_t* value) = 0;
  virtual HRESULT Commit() = 0;
  virtual HRESULT GetRect(RECT* rect) = 0;  // screen coordinates
  virtual HRESULT GetHtml(BSTR* html, UINT reserved) = 0;
  virtual HRESULT SetHtml(const char16_t* html) = 0;
  virtual HRESULT SetInputState(UINT state, UINT reserved, BOOL on) = 0;
};

class CHtmlMarkupNode;

class CToolbarElement : public CHostObject<IToolbarElement> {
 public:
  explicit CToolbarElement(std::u16string id) : id_(std::move(id)) {}
  // An element of a loaded page: every call reads and writes the page's element of the id, and
  // fails once markup written elsewhere has removed it.
  CToolbarElement(std::u16string id, std::shared_ptr<CHtmlMarkupNode> document)
      : id_(std::move(id)), document_(std::move(document)) {}
  ~CToolbarElement() override;

  HRESULT GetText(BSTR* text, UINT reserved, BOOL passwordBox) override;
  HRESULT SetText(const char16_t* text) override;
  HRESULT GetAttribute(const char16_t* name, BSTR* value) override;
  HRESULT SetAttribute(const char16_t* name, const char16_t* value) override;
  HRESULT Commit() override;
  HRESULT GetRect(RECT* rect) override;
  HRESULT GetHtml(BSTR* html, UINT reserved) override;
  HRESULT SetHtml(const char16_t* html) override;
  HRESULT SetInputState(UINT state, UINT reserved, BOOL on) override;

  const std::u16string& Id() const { return id_; }
  // The attribute's value; empty when it has none (HasAttribute tells the two apart).
  std::u16string Attribute(const std::u16string& name) const;
  bool HasAttribute(const std::u16string& name) const;
  size_t AttributeWrites(const std::u16string& name) const;
  size_t CommitCount() const { return commits_; }
  std::u16string Text() const;
  bool OnPage() const { return Node() != nullptr; }
  void SetRectForTest(const RECT& rect) { rect_ = rect, hasRect_ = true; }
  // The user types into the box. A password box's password form reads what was typed or set as
  // its text, never its "value" attribute alone (which may show the placeholder).
  void Type(const std::u16string& text);
  // Drops what the attribute-write counts and commits say so far.
  void ClearCounts();

 private:
  CHtmlMarkupNode* Node() const;

  std::u16string id_;
  std::shared_ptr<CHtmlMarkupNode> document_;
  std::u16string text_;
  std::u16string typed_;
  std::u16string html_;
  std::map<std::u16string, std::u16string> attributes_;
  std::map<std::u16string, size_t> writes_;
  size_t commits_ = 0;
  RECT rect_{};
  bool hasRect_ = false;
};
