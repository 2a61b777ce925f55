/*
 * Builds a live page from a description and answers queries, events, script calls and Chrome
 * messages on it. Element lookups rest on a document-order list that is taken when first needed;
 * the tag index and the kept list objects derive from it, and adding or unregistering an element
 * drops them. Injected events are posted to the scheduler and later travel from the target up to
 * the root, by which time the page may be closed or destroyed. Closing drops the connections and
 * unloads the scripts, but the tree stays and can still be queried.
 */
#include "platform/page/PageDocument.h"

#include <algorithm>
#include <array>
#include <atomic>

#include "platform/page/PageElementList.h"
#include "platform/page/PageEvent.h"
#include "platform/page/PageMessage.h"
#include "platform/win32/SecureWipe.h"
#include "platform/win32/TextConvert.h"

namespace {

// Folds only the node's side, so `upper` must already be upper case.
bool IsTag(const PageNode& node, std::u16string_view upper) {
  if (node.tag.size() != upper.size()) return false;
  for (size_t i = 0; i < upper.size(); ++i) {
    char16_t c = node.tag[i];
    if ((c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c) != upper[i]) return false;
  }
  return true;
}

// Walks with its own stack, because the nesting is not yet known to be bounded. It stops once past
// `limit`, so a larger result only means "too deep": with limit 258 a tree of 1000 levels gives
// 259.
size_t Depth(const PageNode& node, size_t limit) {
  size_t deepest = 0;
  std::vector<std::pair<const PageNode*, size_t>> stack{{&node, 1}};
  while (!stack.empty() && deepest <= limit) {
    auto [at, depth] = stack.back();
    stack.pop_back();
    deepest = std::max(deepest, depth);
    for (const PageNode& child : at->children) stack.emplace_back(&child, depth + 1);
  }
  return deepest;
}

// Recursive, so Create calls it only after Depth has bounded the nesting.
size_t Count(const PageNode& node) {
  size_t n = 1;
  for (const PageNode& child : node.children) n += Count(child);
  return n;
}

std::u16string LowerAscii(std::u16string_view s) {
  std::u16string out(s);
  for (char16_t& c : out)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  return out;
}

char16_t LowerAsciiChar(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

// A tag name lowered into `buffer` when it fits, else into `spill`: a detection asks for a few
// short tags many times.
using TagBuffer = std::array<char16_t, 16>;
// The result points into `buffer` or `spill` and is good only while both live and stay unchanged.
// A name of exactly 16 characters still fits the buffer.
std::u16string_view LowerTagName(std::u16string_view tag, TagBuffer& buffer, std::u16string& spill) {
  if (tag.size() > buffer.size()) {
    spill = LowerAscii(tag);
    return spill;
  }
  std::transform(tag.begin(), tag.end(), buffer.begin(), LowerAsciiChar);
  return {buffer.data(), tag.size()};
}

bool EqualNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerAsciiChar(a[i]) != LowerAsciiChar(b[i])) return false;
  return true;
}

// The element query of the replay side: "tagname:=input","name:=user","index:=0".
struct ElementQuery {
  std::u16string tag;
  std::vector<std::pair<std::u16string, std::u16string>> properties;
  LONG index = 0;
};

// Drops the outer quotes and splits at `","`, so "tagname:=input","name:=user","index:=1" gives
// tag input, one property and index 1. There is no escaping: a value containing `","` is split
// there. The first tagname counts, but the last index. An item without `:=` or a query without a
// tag is refused.
bool ParseElementQuery(std::u16string_view text, ElementQuery& query) {
  if (text.size() < 2 || text.front() != u'"' || text.back() != u'"') return false;
  text = text.substr(1, text.size() - 2);
  for (;;) {
    size_t end = text.find(u"\",\"");
    std::u16string_view item = text.substr(0, end);
    size_t mark = item.find(u":=");
    if (mark == std::u16string_view::npos) return false;
    std::u16string name = LowerAscii(item.substr(0, mark));
    std::u16string_view value = item.substr(mark + 2);
    if (name == u"tagname") {
      if (query.tag.empty()) query.tag = std::u16string(value);
    } else if (name == u"index") {
      LONG n = 0;
      for (char16_t c : value) {
        // Testing before multiplying keeps the number in range: at most 100000000 goes on, giving
        // at most 1000000009, which fits a 32-bit LONG.
        if (c < u'0' || c > u'9' || n > 100000000) return false;
        n = n * 10 + (c - u'0');
      }
      query.index = n;
    } else {
      query.properties.emplace_back(std::move(name), std::u16string(value));
    }
    if (end == std::u16string_view::npos) break;
    // Skips the closing quote, the comma and the next opening quote, so the next item starts bare
    // like the first.
    text.remove_prefix(end + 3);
  }
  return !query.tag.empty();
}

}  // namespace

const char* PageActionKindName(PageActionKind kind) {
  switch (kind) {
    case PageActionKind::SetValue: return "SetValue";
    case PageActionKind::SetInnerText: return "SetInnerText";
    case PageActionKind::SetAttribute: return "SetAttribute";
    case PageActionKind::SetStyleProperty: return "SetStyleProperty";
    case PageActionKind::SetChecked: return "SetChecked";
    case PageActionKind::SetSelectedIndex: return "SetSelectedIndex";
    case PageActionKind::Focus: return "Focus";
    case PageActionKind::Blur: return "Blur";
    case PageActionKind::Click: return "Click";
    case PageActionKind::Submit: return "Submit";
    case PageActionKind::DispatchEvent: return "DispatchEvent";
  }
  return "?";
}

ULONG CPageDocument::NextId() {
  static std::atomic<ULONG> next{1};
  // fetch_add returns the value before the addition, so the first document gets 1. Once the
  // counter has wrapped, the 0 is drawn and passed over.
  ULONG id = next.fetch_add(1);
  return id != 0 ? id : next.fetch_add(1);  // 0 means "no document"
}

CPageDocument::CPageDocument(std::shared_ptr<CHostScheduler> scheduler)
    : scheduler_(scheduler ? std::move(scheduler) : std::make_shared<CHostScheduler>()), id_(NextId()) {
  RegisterBuiltInFunctions();
}

CComPtr<CPageDocument> CPageDocument::Create(std::shared_ptr<CHostScheduler> scheduler, const PageDescription& page) {
  // The order matters: Count recurses and is reached only when Depth has accepted the tree. A
  // refused page gives null before anything is built.
  if (Depth(page.root, kMaxPageDepth + 2) > kMaxPageDepth || Count(page.root) > kMaxPageElements) return nullptr;
  CComPtr<CPageDocument> document = MakeHostObject<CPageDocument>(std::move(scheduler));
  document->url_ = page.url;
  document->referrer_ = page.referrer;
  document->title_ = page.title;
  // Every document has an HTML root with a BODY: a description of a fragment is wrapped.
  if (IsTag(page.root, u"HTML")) {
    document->root_ = document->BuildTree(nullptr, page.root, 1);
  } else {
    // A DIV as root becomes HTML, BODY, DIV. Both wrappers take its rectangle, so they cover the
    // same area as their content.
    PageNode html{.tag = u"HTML", .rect = page.root.rect};
    if (IsTag(page.root, u"BODY")) {
      html.children.push_back(page.root);
    } else {
      PageNode body{.tag = u"BODY", .rect = page.root.rect};
      body.children.push_back(page.root);
      html.children.push_back(std::move(body));
    }
    document->root_ = document->BuildTree(nullptr, html, 1);
  }
  return document;
}

CPageDocument::~CPageDocument() {
  // The kept lists go first, while `elements_` can still take the unregistering of elements
  // released with them. Dropping `alive_` turns tasks still in the scheduler into no-ops. The
  // elements left are then told that the document is gone, since others may hold them longer.
  InvalidateOrder();
  Close();
  alive_.reset();
  ClearActions();
  for (CPageElement* element : elements_) element->ForgetDocument();
  elements_.clear();
}

void CPageDocument::ClearActions() {
  // The wipe has to come before clear(), which gives the text buffers back.
  for (PageAction& action : actions_) SecureWipe(action.text);
  actions_.clear();
}

// Links the element to its parent before building its children. The references returned for the
// children are dropped here, so they live on through the parent's child list; the root has no
// parent and must be held by the caller.
CComPtr<CPageElement> CPageDocument::BuildTree(CPageElement* parent, const PageNode& node, size_t depth) {
  CComPtr<CPageElement> element = MakeHostObject<CPageElement>(this, node);
  if (parent) parent->AppendChild(element);
  if (depth < kMaxPageDepth)
    for (const PageNode& child : node.children) BuildTree(element, child, depth + 1);
  InvalidateOrder();
  return element;
}

// Gives null for no parent, a parent of another document, or a node nested more than 256 levels.
// The result is a plain pointer that rests on the parent's child list, so a caller that keeps it
// needs a reference of its own.
CPageElement* CPageDocument::AppendElement(CPageElement* parent, const PageNode& node) {
  if (!parent || parent->Document() != this || Depth(node, kMaxPageDepth + 1) > kMaxPageDepth) return nullptr;
  return BuildTree(parent, node, 1).Get();
}

// The active element and the order list must not go on pointing to an element that has left.
void CPageDocument::Unregister(CPageElement* element) {
  elements_.erase(element);
  if (active_ == element) active_ = nullptr;
  InvalidateOrder();
}

// Returns the kept order or takes it anew, filling the position map and the tag index in the same
// walk so that the three agree. The returned reference shows new content after the next rebuild,
// so do not hold it across a tree change.
const std::vector<CPageElement*>& CPageDocument::Elements() {
  if (orderValid_) return order_;
  order_.clear();
  orderIndex_.clear();
  byTag_.clear();
  std::vector<CPageElement*> stack;
  if (root_) stack.push_back(root_.Get());
  while (!stack.empty()) {
    CPageElement* at = stack.back();
    stack.pop_back();
    orderIndex_[at] = static_cast<LONG>(order_.size());
    order_.push_back(at);
    byTag_[at->LowerTag()].push_back(at);
    const auto& children = at->Children();
    // Pushed last to first, so the first child is popped next: for HTML with HEAD and BODY, HEAD
    // and all below it are numbered before BODY.
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(it->Get());
  }
  orderValid_ = true;
  return order_;
}

const std::vector<CPageElement*>& CPageDocument::ElementsByTag(std::u16string_view tag) {
  // Shared and empty, so that an unknown tag can be answered by reference too.
  static const std::vector<CPageElement*> kNone;
  const std::vector<CPageElement*>& all = Elements();
  if (tag == u"*") return all;
  // Filed by tag as the order was taken: one walk serves every tag a detection asks for.
  TagBuffer buffer;
  std::u16string spill;
  const auto filed = byTag_.find(LowerTagName(tag, buffer, spill));
  return filed == byTag_.end() ? kNone : filed->second;
}

void CPageDocument::InvalidateOrder() {
  // Only the flag is cleared; the walk itself waits for the next Elements() call, so building a
  // large tree does not renumber it for each element.
  orderValid_ = false;
  // Released after the list is empty: an element released here unregisters, which comes back.
  auto lists = std::move(tagLists_);
  tagLists_.clear();
  // A slot holds a position in `tagLists_` plus one, so slots must be zeroed together with the
  // list or they would index past its end.
  tagSlots_.fill(0);
}

CPageElementList* CPageDocument::TagList(std::u16string_view tag) {
  // A list is only kept while the order it was taken from is: found, it is current. The asked
  // name is compared in any case against the kept lower-case ones, lowered only for a new list.
  auto keeps = [tag](const KeptList& made) {
    return made.tag.size() == tag.size() &&
           std::equal(tag.begin(), tag.end(), made.tag.begin(), [](char16_t a, char16_t b) { return LowerAsciiChar(a) == b; });
  };
  // "form" and "FORM" both give (4 * 7 + 102 + 109) % 64 = 47. The slot is only a shortcut: when
  // two tags share one, the later list takes it and the earlier is found by the loop below.
  const size_t slot = tag.empty() ? 0 : (tag.size() * 7 + LowerAsciiChar(tag.front()) + LowerAsciiChar(tag.back())) % 64;
  if (const uint8_t at = tagSlots_[slot]; at != 0 && keeps(tagLists_[at - 1])) return tagLists_[at - 1].list.Get();
  for (const KeptList& made : tagLists_)
    if (keeps(made)) return made.list.Get();
  TagBuffer buffer;
  std::u16string spill;
  const std::u16string_view key = LowerTagName(tag, buffer, spill);
  const std::vector<CPageElement*>& elements = ElementsByTag(key);
  // The snapshot is a copy, so a list already handed out does not change when the order is taken
  // again.
  auto list = MakeHostObject<CPageElementList>(
      std::make_shared<const PageElementSnapshot>(elements.begin(), elements.end()));
  tagLists_.push_back(KeptList{std::u16string(key), list});
  // Slots are 8 bits wide with 0 for "none", so lists after the 255th get no slot and are found by
  // the loop alone.
  if (tagLists_.size() <= UINT8_MAX) tagSlots_[slot] = static_cast<uint8_t>(tagLists_.size());
  return tagLists_.back().list.Get();
}

HRESULT CPageDocument::HandOutTagList(std::u16string_view tag, IPageElementList** list) {
  if (!list) return E_POINTER;
  CPageElementList* found = TagList(tag);
  // The document keeps its own reference in `tagLists_`; this one belongs to the caller. Until the
  // tree changes, callers asking for the same tag share one list object.
  found->AddRef();
  *list = found;
  return S_OK;
}

CPageElement* CPageDocument::Body() const {
  if (!root_) return nullptr;
  // Looks only at the root's direct children, so a BODY deeper in the tree is not found.
  for (const auto& child : root_->Children())
    if (child->HasTag(u"BODY")) return child.Get();
  return nullptr;
}

CPageElement* CPageDocument::ElementById(std::u16string_view id) {
  // Without this, an element whose id attribute is present but empty would match. Ids compare with
  // case, and of duplicates the first in document order wins.
  if (id.empty()) return nullptr;
  for (CPageElement* element : Elements())
    if (element->Attribute(u"id") == id) return element;
  return nullptr;
}

LONG CPageDocument::PageIndexOf(const CPageElement* element) {
  // Called for its effect: it refreshes `orderIndex_` if the order is stale. An element outside
  // the tree, such as an injected script's, gives -1.
  Elements();
  auto it = orderIndex_.find(element);
  return it == orderIndex_.end() ? -1 : it->second;
}

// Asks the elements for their own page number instead of indexing the order, as the two can
// differ. If two elements share a number, the first in document order is returned.
CPageElement* CPageDocument::ElementAtPageIndex(LONG index) {
  if (index < 0) return nullptr;
  for (CPageElement* element : Elements()) {
    LONG own = -1;
    if (SUCCEEDED(element->GetPageIndex(&own)) && own == index) return element;
  }
  return nullptr;
}

// The functions hold a plain pointer to the document, so they must not be called after it is gone.
void CPageDocument::RegisterBuiltInFunctions() {
  // The Chrome page script's element functions: the element of a page-script number, and the
  // element a replay query designates. Tests may replace or remove them.
  scripts_.RegisterElementFunction(
      u"zuzGetElement", [this](const std::vector<CComVariant>& args, std::vector<CComPtr<IPageElement>>& out) {
        if (args.size() != 1) return E_INVALIDARG;
        CComVariant index;
        HRESULT hr = index.ChangeType(VT_UI4, &args[0]);
        if (FAILED(hr)) return hr;
        // Page numbers are signed, so anything above 0x7FFFFFFF is treated like an unknown number:
        // success with no element.
        if (index.ulVal <= 0x7FFFFFFF)
          if (CPageElement* element = ElementAtPageIndex(static_cast<LONG>(index.ulVal))) out.emplace_back(element);
        return S_OK;
      });
  scripts_.RegisterElementFunction(
      u"zuzFindElement", [this](const std::vector<CComVariant>& args, std::vector<CComPtr<IPageElement>>& out) {
        if (args.size() != 1 || args[0].vt != VT_BSTR) return E_INVALIDARG;
        ElementQuery query;
        if (!ParseElementQuery(std::u16string_view(args[0].bstrVal ? args[0].bstrVal : u"", SysStringLen(args[0].bstrVal)),
                               query))
          return E_INVALIDARG;
        LONG seen = 0;
        for (CPageElement* element : ElementsByTag(query.tag)) {
          bool matches = std::all_of(query.properties.begin(), query.properties.end(), [&](const auto& p) {
            // A missing attribute does not match, not even an empty wanted value. Values compare
            // without regard to ASCII case.
            std::optional<std::u16string> value = element->Attribute(p.first);
            return value && EqualNoCase(*value, p.second);
          });
          // `seen` advances only on a match, so the index counts among matching elements: index 1
          // passes over the first match and takes the second.
          if (matches && seen++ == query.index) {
            out.emplace_back(element);
            break;
          }
        }
        return S_OK;
      });
}

HRESULT CPageDocument::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // IUnknown is answered through the same base as IPageDocument, so the object keeps one identity.
  // The casts matter because each interface base has its own address within the object.
  if (iid == IPageDocument::iid || iid == IID_IUnknown || iid.IsNull())
    *out = static_cast<IPageDocument*>(this);
  else if (iid == IChromePageObject::iid && chrome_)
    *out = static_cast<IChromePageObject*>(this);
  if (!*out) return E_NOINTERFACE;
  AddRef();
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Event connections and delivery

HRESULT CPageDocument::Attach(CPageElement* element, ULONG kinds, IPageEventSink* sink, IPageEventConnection** out) {
  // The document holds a reference beside the caller's until ForgetConnection or Close. Duplicates
  // are not looked for: a sink attached twice for one kind is called twice.
  CComPtr<CPageEventConnection> connection = MakeHostObject<CPageEventConnection>(this, element, kinds, sink);
  connections_.push_back(connection);
  *out = connection.Detach();
  return S_OK;
}

void CPageDocument::ForgetConnection(CPageEventConnection* connection) {
  auto it = std::find_if(connections_.begin(), connections_.end(),
                         [&](const CComPtr<CPageEventConnection>& c) { return c.Get() == connection; });
  if (it != connections_.end()) connections_.erase(it);
}

void CPageDocument::SetActive(CPageElement* element) {
  CPageElement* previous = active_;
  if (previous == element) return;
  // Set before the events are posted, so a sink that asks for the active element already sees the
  // new one. Blur is posted ahead of focus; a null element only blurs the previous one.
  active_ = element;
  if (previous) PostEvents(previous, {{PAGE_EVENT_BLUR, 0}});
  if (element) PostEvents(element, {{PAGE_EVENT_FOCUS, 0}});
}

// Puts the events into one scheduler task, then runs `after` once the sinks have seen them, unless
// a sink closed the page. The task holds the target, but the document only through a weak token,
// so a waiting task does not prolong its life.
void CPageDocument::PostEvents(CPageElement* target, std::vector<PendingEvent> events, std::function<void()> after) {
  std::weak_ptr<int> alive = alive_;
  CPageDocument* self = this;
  CComPtr<CPageElement> at(target);
  scheduler_->Post([alive, self, at, events = std::move(events), after = std::move(after)] {
    // Must come before `self` is touched, which dangles once the document is gone. From the next
    // line on `keep` holds it, as a sink may release the last other reference.
    if (alive.expired()) return;  // the page is gone
    CComPtr<CPageDocument> keep(self);
    for (const PendingEvent& event : events) keep->Deliver(at, event);
    if (after && !keep->closed_) after();
  });
}

// Carries one event from the target to the root: for a click on a button in a form, sinks on the
// button run first, then those on the form, then those on BODY and HTML. Each sink gets a new
// event object, with the same target but its own watched element.
void CPageDocument::Deliver(CPageElement* target, const PendingEvent& event) {
  if (closed_ || !target) return;
  // Innermost first; a sink may change the tree or detach connections while we deliver.
  std::vector<CComPtr<CPageElement>> path;
  for (CPageElement* at = target; at; at = at->Parent()) path.emplace_back(at);
  std::vector<CComPtr<CPageEventConnection>> connections = connections_;
  for (const auto& at : path) {
    for (const auto& connection : connections) {
      if (connection->Watched() != at.Get() || !connection->Wants(event.kind)) continue;
      // The local reference keeps the sink alive through its own call, even if it detaches its
      // connection there.
      CComPtr<IPageEventSink> sink = connection->Sink();
      CComPtr<CPageEvent> delivered = MakeHostObject<CPageEvent>(event.kind, id_);
      delivered->SetDetail(event.detail);
      delivered->SetTarget(target);
      delivered->SetWatched(connection->WatchedObject());
      sink->OnPageEvent(delivered);
      if (closed_) return;
    }
  }
}

// The key events alone: no text reaches the control, and the press carries the same key code as
// down and up. InjectText differs in both.
void CPageDocument::InjectKey(CPageElement* target, ULONG keyCode) {
  PostEvents(target, {{PAGE_EVENT_KEY_DOWN, keyCode}, {PAGE_EVENT_KEY_PRESS, keyCode}, {PAGE_EVENT_KEY_UP, keyCode}});
}

void CPageDocument::InjectClick(CPageElement* target, ULONG button) {
  CComPtr<CPageElement> at(target);
  std::function<void()> after;
  // Only button 1 has a default action. It runs after the three mouse events, and the captured
  // reference keeps the element until then.
  if (button == 1) after = [at] { at->RunClickDefault(); };
  PostEvents(target, {{PAGE_EVENT_MOUSE_DOWN, button}, {PAGE_EVENT_MOUSE_UP, button}, {PAGE_EVENT_MOUSE_CLICK, button}},
             std::move(after));
}

// Posts two tasks per UTF-16 unit: down and press followed by the text change, then up, so a
// key-up sink already sees the new value. For "a", down and up carry 65 while press carries 97.
void CPageDocument::InjectText(CPageElement* target, std::u16string_view text) {
  for (char16_t c : text) {
    ULONG keyCode = c >= u'a' && c <= u'z' ? static_cast<ULONG>(c - 32) : c;  // key codes name keys
    CComPtr<CPageElement> at(target);
    PostEvents(target, {{PAGE_EVENT_KEY_DOWN, keyCode}, {PAGE_EVENT_KEY_PRESS, c}},
               [at, c] { at->AppendTypedText(std::u16string_view(&c, 1)); });
    PostEvents(target, {{PAGE_EVENT_KEY_UP, keyCode}});
  }
}

void CPageDocument::InjectEvent(CPageElement* target, ULONG kind, ULONG detail) {
  PostEvents(target, {{kind, detail}});
}

void CPageDocument::Close() {
  if (closed_) return;
  // Set before the teardown, so that calls coming back from it find the page closed and a second
  // Close returns at once.
  closed_ = true;
  // Moved out first, because a connection that is detached may come back through ForgetConnection
  // and change `connections_` during the loop.
  std::vector<CComPtr<CPageEventConnection>> connections = std::move(connections_);
  connections_.clear();
  for (const auto& connection : connections) connection->DetachFromDocument();
  connections.clear();  // the sinks go here
  scripts_.Unload();
  scriptElements_.clear();
  active_ = nullptr;
}

// ---------------------------------------------------------------------------------------------
// IPageDocument

HRESULT CPageDocument::GetAllElements(IPageElementList** list) { return HandOutTagList(u"*", list); }

HRESULT CPageDocument::GetForms(IPageElementList** list) { return HandOutTagList(u"form", list); }

HRESULT CPageDocument::GetUrl(BSTR* url) {
  if (!url) return E_POINTER;
  *url = CComBSTR(url_).Detach();
  return *url ? S_OK : E_OUTOFMEMORY;
}

HRESULT CPageDocument::GetReferrer(BSTR* url) {
  if (!url) return E_POINTER;
  *url = CComBSTR(referrer_).Detach();
  return *url ? S_OK : E_OUTOFMEMORY;
}

HRESULT CPageDocument::GetTitle(BSTR* title) {
  if (!title) return E_POINTER;
  *title = CComBSTR(title_).Detach();
  return *title ? S_OK : E_OUTOFMEMORY;
}

HRESULT CPageDocument::FindScriptObject(const char16_t* name, IUnknown** object) {
  return scripts_.FindScriptObject(name, object);
}

HRESULT CPageDocument::GetElementsByTagName(const char16_t* tag, IPageElementList** list) {
  // The out pointer is tested before the tag, so that it can be nulled even when the tag is
  // refused.
  if (!list) return E_POINTER;
  *list = nullptr;
  if (!tag) return E_INVALIDARG;
  return HandOutTagList(tag, list);
}

HRESULT CPageDocument::GetBody(IPageElement** body) {
  if (!body) return E_POINTER;
  *body = CComPtr<IPageElement>(Body()).Detach();
  // S_FALSE passes SUCCEEDED(), so callers must test for S_OK or look at the pointer. The other
  // element getters here answer the same way.
  return *body ? S_OK : S_FALSE;
}

HRESULT CPageDocument::GetDocumentElement(IPageElement** root) {
  if (!root) return E_POINTER;
  *root = CComPtr<IPageElement>(root_.Get()).Detach();
  return *root ? S_OK : S_FALSE;
}

HRESULT CPageDocument::CallFunction(const char16_t* name, VARIANT* args, ULONG count, VARIANT* result) {
  if (closed_) return E_FAIL;
  return scripts_.CallFunction(name, args, count, result);
}

HRESULT CPageDocument::RegisterCallback(const char16_t* name, ULONG flags, IPageScriptCallback* callback) {
  if (closed_) return E_FAIL;
  return scripts_.RegisterCallback(name, flags, callback);
}

HRESULT CPageDocument::InjectScript(const char16_t* text, const char16_t* name) {
  if (closed_) return E_FAIL;
  if (!text || !name || !*name) return E_INVALIDARG;
  // The script lands in the page as a SCRIPT element with that id, outside the rendered tree.
  PageNode node{.tag = u"SCRIPT", .attributes = {{u"id", name}}, .text = text};
  // Made without BuildTree, so it has no parent and stays out of the document order;
  // GetElementById finds it through `scriptElements_`.
  CComPtr<CPageElement> script = MakeHostObject<CPageElement>(this, node);
  // Injecting under a name again replaces the earlier element, so there is one per name. The new
  // one is stored before the script text is passed on, so a lookup by id during that call finds
  // it.
  std::erase_if(scriptElements_, [&](const CComPtr<CPageElement>& e) { return e->Attribute(u"id") == name; });
  scriptElements_.push_back(script);
  return scripts_.InjectScript(text, name, static_cast<IPageElement*>(script.Get()));
}

HRESULT CPageDocument::CallElementFunction(const char16_t* name, VARIANT* args, ULONG count, IPageElementList** list) {
  if (closed_) {
    // The script host is not reached on this path, so the out pointer has to be nulled here.
    if (list) *list = nullptr;
    return E_FAIL;
  }
  return scripts_.CallElementFunction(name, args, count, list);
}

HRESULT CPageDocument::GetActiveElement(IPageElement** element) {
  if (!element) return E_POINTER;
  *element = CComPtr<IPageElement>(active_ ? active_ : Body()).Detach();
  return *element ? S_OK : S_FALSE;
}

HRESULT CPageDocument::GetElementById(const char16_t* id, IPageElement** element) {
  if (!element) return E_POINTER;
  *element = nullptr;
  if (!id) return E_INVALIDARG;
  CPageElement* found = ElementById(id);
  // Injected scripts come second: an element of the tree with the same id wins.
  if (!found)
    for (const auto& script : scriptElements_)
      if (script->Attribute(u"id") == std::u16string_view(id)) found = script.Get();
  *element = CComPtr<IPageElement>(found).Detach();
  return found ? S_OK : S_FALSE;
}

HRESULT CPageDocument::CreateEvent(ULONG kind, IPageEvent** event) {
  if (!event) return E_POINTER;
  *event = nullptr;
  if (kind == 0) return E_INVALIDARG;
  *event = MakeHostObject<CPageEvent>(kind, id_).Detach();
  return S_OK;
}

HRESULT CPageDocument::ElementFromPoint(LONG x, LONG y, IPageElement** element) {
  if (!element) return E_POINTER;
  CPageElement* found = nullptr;
  for (CPageElement* at : Elements()) {
    // The last hit in document order wins, so a child beats its parent and a later sibling an
    // earlier one; stacking styles play no part. Right and bottom edges are outside: a box from 10
    // to 20 contains 10 and 19 but not 20. Empty boxes are passed over.
    const PageRect& r = at->Rect();
    if (r.right > r.left && r.bottom > r.top && x >= r.left && x < r.right && y >= r.top && y < r.bottom) found = at;
  }
  *element = CComPtr<IPageElement>(found).Detach();
  return found ? S_OK : S_FALSE;
}

// ---------------------------------------------------------------------------------------------
// IChromePageObject

void CPageDocument::EnableChromePage(ULONG frameId, ULONG windowId, ULONG tabId) {
  // The flag makes QueryInterface answer IChromePageObject and lets the calls below succeed.
  chrome_ = true;
  frameId_ = frameId;
  windowId_ = windowId;
  tabId_ = tabId;
}

HRESULT CPageDocument::GetFrameId(ULONG* frameId) {
  if (!frameId) return E_POINTER;
  *frameId = frameId_;
  // The number is written even when the call fails, so callers must go by the result.
  return chrome_ ? S_OK : E_FAIL;
}

HRESULT CPageDocument::GetWindowId(ULONG* windowId) {
  if (!windowId) return E_POINTER;
  *windowId = windowId_;
  return chrome_ ? S_OK : E_FAIL;
}

HRESULT CPageDocument::GetTabId(ULONG* tabId) {
  if (!tabId) return E_POINTER;
  *tabId = tabId_;
  return chrome_ ? S_OK : E_FAIL;
}

HRESULT CPageDocument::SendExtensionMessage(const char* utf8Text, ULONG waitMs, IPageMessage** reply) {
  if (reply) *reply = nullptr;
  if (!utf8Text) return E_INVALIDARG;
  if (!chrome_ || closed_) return E_FAIL;
  // Recorded before the peer is asked, so a message stays in the list even if the peer fails. With
  // no peer the call succeeds with an empty reply, and a caller that wants no reply may pass null.
  extensionMessages_.emplace_back(utf8Text);
  std::u16string answer;
  if (extensionPeer_) {
    HRESULT hr = extensionPeer_(extensionMessages_.back(), waitMs, answer);
    if (FAILED(hr)) return hr;
  }
  if (reply) *reply = MakeHostObject<CPageMessage>(std::move(answer)).Detach();
  return S_OK;
}

HRESULT CPageDocument::WatchFrame(uint64_t frameKey) {
  if (!chrome_ || closed_) return E_FAIL;
  // Only recorded, in call order and with duplicates kept; NotifyPage treats its values the same
  // way.
  watchedFrames_.push_back(frameKey);
  return S_OK;
}

HRESULT CPageDocument::NotifyPage(uint64_t value) {
  if (!chrome_ || closed_) return E_FAIL;
  pageNotices_.push_back(value);
  return S_OK;
}
