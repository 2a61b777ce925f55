/*
 * Turns the text of a recorded step into a method, an argument and a map of element properties,
 * and finds the page element such a map describes. ParseRecordedStep fills the map.
 * FindElementByDescription reads it, by id when there is one and otherwise by tag name and the
 * remaining properties, and its tag search empties it, so a map should be counted on for one
 * search only. DescribeElement goes the other way and writes an element in the same name:=value
 * form.
 */
#include "engine/model/RecordedStep.h"

#include <vector>

#include "framework/CatchConvention.h"
#include "framework/PluginHostRef.h"  // g_browserType
#include "framework/Trace.h"
#include "platform/host/BrowserHostInfo.h"
#include "platform/win32/Format.h"
#include "platform/win32/TextConvert.h"

namespace {

constexpr GUID kTraceId = MakeGuid("031DF873-5243-4356-9263-115FE86FBF8E");

constexpr std::u16string_view kMarkerStart = u"\").";
constexpr std::u16string_view kWideSeparator = u"\"!!\"";

// Quoted takes the text after the next quote, or after the next space if there is no quote; Rest
// starts at a fixed offset from the marker and is trimmed.
enum class ArgumentKind { Quoted, None, Rest };

struct MethodMarker {
  std::u16string_view marker;
  std::u16string_view method;
  ArgumentKind argument;
  size_t restOffset;  // for Rest: where the argument starts, counted from the marker's quote
};

// In search order: the first marker found anywhere wins, so ".fillex" comes before ".fill".
constexpr MethodMarker kMarkers[] = {
    {u"\").Type", u"Type", ArgumentKind::Quoted, 0},     {u"\").Click", u"Click", ArgumentKind::None, 0},
    {u"\").Select", u"Select", ArgumentKind::Quoted, 0}, {u"\").ft", u".ft", ArgumentKind::Quoted, 0},
    {u"\").gt", u".gt", ArgumentKind::Quoted, 0},        {u"\").fg", u".fg", ArgumentKind::Quoted, 0},
    {u"\").x", u".x", ArgumentKind::Rest, 5},            {u"\").event", u".event", ArgumentKind::Quoted, 0},
    {u"\").fillex", u".fillex", ArgumentKind::Quoted, 0}, {u"\").fill", u".fill", ArgumentKind::Quoted, 0},
    {u"\").submit", u".submit", ArgumentKind::Quoted, 0}, {u"\").sf", u".sf", ArgumentKind::Rest, 6},
    {u"\").c", u".c", ArgumentKind::Rest, 5},            {u"\").Set", u"Set", ArgumentKind::Quoted, 0},
    {u"\").add", u".add", ArgumentKind::Rest, 6},
};

std::u16string_view TrimWide(std::u16string_view text) {
  while (!text.empty() && IsWideSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsWideSpace(text.back())) text.remove_suffix(1);
  return text;
}

void StoreView(CStringW& target, std::u16string_view text) {
  target.SetString(text.data(), static_cast<int32_t>(text.size()));
}

// The rest of the step from `start`; empty when the step ends before it.
std::u16string_view RestFrom(std::u16string_view step, size_t start) {
  return start < step.size() ? step.substr(start) : std::u16string_view();
}

void AddProperties(std::u16string_view description, ElementPropertyMap& properties) {
  // The "!!" form lets values contain commas. In the plain form a comma ends the value:
  // "name:=a,b" yields the name with "a", and "b" is dropped for having no ":=".
  const std::u16string_view delimiters =
      description.find(kWideSeparator) != std::u16string_view::npos ? std::u16string_view(u"\"!") : u"\",";
  size_t at = 0;
  while (at < description.size()) {
    const size_t start = description.find_first_not_of(delimiters, at);
    if (start == std::u16string_view::npos) break;
    size_t end = description.find_first_of(delimiters, start);
    if (end == std::u16string_view::npos) end = description.size();
    const std::u16string_view token = description.substr(start, end - start);
    at = end;
    const size_t mark = token.find(u":=");
    // This also drops the blank between two quoted properties, so a stored property has at least
    // one character on each side of the mark.
    if (mark == std::u16string_view::npos || mark == 0 || mark + 2 >= token.size()) continue;
    // Lower case, because the lookups ask for "id", "tagname" and "index"; the value keeps its
    // case.
    std::u16string name = ToLowerWide(token.substr(0, mark));
    KV_TRACE_INFO(kTraceId, 11, name);
    properties.emplace(std::move(name), std::u16string(token.substr(mark + 2)));
  }
}

bool Matches(IPageElement* element, const ElementPropertyMap& properties) {
  for (const auto& [name, value] : properties) {
    // The index picks among matches and is not compared as an attribute.
    if (name == u"index") continue;
    CComBSTR actual;
    if (name == u"tagname") element->GetTagName(&actual);
    else element->GetAttribute(name.c_str(), &actual);
    if (!actual || !WideEqualsIgnoreCase(actual.View(), value)) return false;
  }
  return true;
}

// The element query of the Chrome page function: the tag, every property, the index.
std::u16string BuildElementQuery(const ElementPropertyMap& properties, const std::u16string& tag, ULONG index) {
  std::u16string query = FormatWide(u"\"tagname:=%s\"", tag);
  for (const auto& [name, value] : properties) query += FormatWide(u",\"%s:=%s\"", name, value);
  query += FormatWide(u",\"index:=%ld\"", static_cast<LONG>(index));
  return query;
}

// S_OK with item 0, E_FAIL for an empty answer; S_FALSE when the page function did not answer.
HRESULT FindThroughPageFunction(IPageDocument* document, const ElementPropertyMap& properties,
                                const std::u16string& tag, ULONG index, IPageElement** element) {
  CComVariant query(BuildElementQuery(properties, tag, index));
  if (!query.bstrVal) return E_OUTOFMEMORY;
  CComPtr<IPageElementList> found;
  if (FAILED(document->CallElementFunction(u"zuzFindElement", &query, 1, found.Put())) || !found) return S_FALSE;
  ULONG count = 0;
  if (FAILED(found->Count(&count)) || count == 0) {
    KV_TRACE_ERROR(kTraceId, 12);
    return E_FAIL;
  }
  return found->Item(0, element);
}

HRESULT ElementsOfTag(IPageDocument* document, const std::u16string& tag, CComPtr<IPageElementList>& list,
                      ULONG& count) {
  count = 0;
  // Pages answer tags in one case or the other: lower first, then upper.
  if (FAILED(document->GetElementsByTagName(ToLowerWide(tag).c_str(), list.Put())) || !list) {
    KV_TRACE_ERROR(kTraceId, 13);
    return E_FAIL;
  }
  // A failed or zero count is not yet an error; it leads to the upper-case attempt.
  if (SUCCEEDED(list->Count(&count)) && count > 0) return S_OK;
  std::u16string upper(tag);
  for (char16_t& c : upper)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
  if (FAILED(document->GetElementsByTagName(upper.c_str(), list.Put())) || !list) {
    KV_TRACE_ERROR(kTraceId, 13);
    return E_FAIL;
  }
  if (FAILED(list->Count(&count)) || count == 0) {
    KV_TRACE_ERROR(kTraceId, 14);
    return E_INVALIDARG;
  }
  return S_OK;
}

bool SkippedInDescription(std::u16string_view name) {
  // These are prefixes, so "valuetype" goes as well. Matches demands agreement on each property
  // but the index, so a recorded style or value that has since changed would keep the element from
  // being found.
  return WideStartsWithIgnoreCase(name, u"style") || WideStartsWithIgnoreCase(name, u"value") ||
         WideStartsWithIgnoreCase(name, u"jquery");
}

}  // namespace

// Expects a two-character prefix, which is skipped unchecked, then the description, then a marker.
// In `$("id:=a").Click` the marker's quote at position 8 ends the description, leaving `"id:=a`,
// and the method is Click with no argument.
HRESULT ParseRecordedStep(const char16_t* step, CStringW& method, CStringW& argument,
                          ElementPropertyMap& properties) {
  if (!step) {
    KV_TRACE_ERROR(kTraceId, 15);
    return E_INVALIDARG;
  }
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 16, [&]() -> HRESULT {
    const std::u16string_view text(step);
    // The step's argument may be a value being typed: only its length is traced.
    KV_TRACE_INFO(kTraceId, 10, static_cast<uint32_t>(text.size()));
    properties.clear();
    method.Empty();
    argument.Empty();

    size_t end = text.size();  // where the description stops
    const MethodMarker* found = nullptr;
    // Without a marker the whole step is description, and the call can succeed with an empty
    // method.
    if (const size_t start = text.find(kMarkerStart); start != std::u16string_view::npos) {
      for (const MethodMarker& marker : kMarkers) {
        const size_t at = text.find(marker.marker, start);
        if (at == std::u16string_view::npos) continue;
        found = &marker;
        end = at;
        StoreView(method, marker.method);
        // For `").c 12` the offset 5 skips the four marker characters and the blank, which leaves
        // "12".
        if (marker.argument == ArgumentKind::Rest) StoreView(argument, TrimWide(RestFrom(text, at + marker.restOffset)));
        break;
      }
    }
    // A marker inside the two-character prefix leaves no description.
    const std::u16string_view description = end > 2 ? text.substr(2, end - 2) : std::u16string_view();

    if (found && found->argument == ArgumentKind::Quoted) {
      // Starting behind the marker's own quote, bracket and dot makes the search find the
      // argument's opening quote. `").Type "abc"` gives `abc"`, as the argument runs to the end of
      // the step.
      const size_t from = end + kMarkerStart.size();
      size_t open = text.find(u'"', from);
      if (open == std::u16string_view::npos) open = text.find(u' ', from);
      if (open == std::u16string_view::npos) {
        KV_TRACE_ERROR(kTraceId, 17);
        return E_INVALIDARG;
      }
      StoreView(argument, RestFrom(text, open + 1));
    }

    AddProperties(description, properties);
    // A step without usable properties fails, though method and argument may already be filled.
    return properties.empty() ? E_INVALIDARG : S_OK;
  });
}

void ClearElementPropertyMap(ElementPropertyMap& properties) { properties.clear(); }

// Three ways are tried in turn: an id, the page function in Chrome, then the elements of the tag
// filtered by Matches. Without an id, a tag name is required.
HRESULT FindElementByDescription(ElementPropertyMap& properties, ULONG index, IPageDocument* document,
                                 IPageElement** element) {
  if (!element) return E_POINTER;
  *element = nullptr;
  if (!document || properties.empty()) {
    KV_TRACE_ERROR(kTraceId, 18);
    return E_INVALIDARG;
  }
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 19, [&]() -> HRESULT {
    if (auto id = properties.find(u"id"); id != properties.end()) {
      // An id names the element or nothing: the tags are not searched.
      if (id->second.empty()) {
        KV_TRACE_ERROR(kTraceId, 20);
        return E_INVALIDARG;
      }
      CComPtr<IPageElement> byId;
      document->GetElementById(id->second.c_str(), byId.Put());
      if (!byId) return E_INVALIDARG;
      *element = byId.Detach();
      return S_OK;
    }
    auto tagEntry = properties.find(u"tagname");
    if (tagEntry == properties.end() || tagEntry->second.empty()) {
      KV_TRACE_ERROR(kTraceId, 21);
      return E_INVALIDARG;
    }
    const std::u16string tag = tagEntry->second;

    if (g_browserType == BROWSER_TYPE_CHROME) {
      HRESULT hr = FindThroughPageFunction(document, properties, tag, index, element);
      // Only S_FALSE, meaning no answer, leads on to the tag search; an empty answer is final.
      if (hr != S_FALSE) return hr;
    }

    CComPtr<IPageElementList> list;
    ULONG count = 0;
    if (HRESULT hr = ElementsOfTag(document, tag, list, count); FAILED(hr)) return hr;
    std::vector<CComPtr<IPageElement>> candidates;
    for (ULONG i = 0; i < count; ++i) {
      CComPtr<IPageElement> at;
      // Only matching elements are collected, so the index counts matches and not elements of the
      // tag.
      if (SUCCEEDED(list->Item(i, at.Put())) && at && Matches(at, properties)) candidates.push_back(at);
    }
    KV_TRACE_INFO(kTraceId, 22, static_cast<uint32_t>(candidates.size()));
    // Emptied whether or not a candidate was found; the id and page-function paths return before
    // this with the map intact.
    properties.clear();
    if (candidates.empty()) return E_FAIL;
    // An index past the end falls back to the first match: with three candidates, 2 picks the last
    // and 5 picks the first.
    const size_t pick = candidates.size() == 1 || index >= candidates.size() ? 0 : index;
    *element = candidates[pick].Detach();
    return S_OK;
  });
}

// An id alone makes the description, as FindElementByDescription looks no further than an id.
// Other elements need a tag name and at least one attribute, or the call fails with E_FAIL.
HRESULT DescribeElement(IPageElement* element, BSTR* description) {
  if (!description) return E_POINTER;
  *description = nullptr;
  if (!element) {
    KV_TRACE_ERROR(kTraceId, 23);
    return E_INVALIDARG;
  }
  return RunGuarded(E_FAIL, kTraceId, 24, [&]() -> HRESULT {
    std::u16string text;
    CComBSTR id;
    element->GetAttribute(u"id", &id);
    if (!id.IsEmpty()) {
      text = FormatWide(u"\"id:=%ls\"", id.View());
    } else {
      CComBSTR tag;
      if (FAILED(element->GetTagName(&tag)) || !tag) {
        KV_TRACE_ERROR(kTraceId, 25);
        return E_FAIL;
      }
      CComPtr<INameValueCollection> attributes;
      ULONG count = 0;
      if (FAILED(element->GetAttributes(attributes.Put())) || !attributes || FAILED(attributes->GetCount(&count)) ||
          count == 0) {
        KV_TRACE_ERROR(kTraceId, 26);
        return E_FAIL;
      }
      text = FormatWide(u"\"tagname:=%ls\"", tag.View());
      for (ULONG i = 0; i < count; ++i) {
        CComBSTR name, value;
        // Unusable entries are skipped one by one; if none is left, the result is the tag name
        // alone.
        if (FAILED(attributes->GetAt(i, &name, &value)) || !name || !value || SkippedInDescription(name.View()))
          continue;
        // ParseRecordedStep splits at quotes and commas, so `"tagname:=a", "name:=b"` reads back
        // as two properties.
        text += FormatWide(u", \"%ls:=%ls\"", name.View(), value.View());
      }
    }
    CComBSTR out(text);
    if (!out) return E_OUTOFMEMORY;
    *description = out.Detach();
    return S_OK;
  });
}
