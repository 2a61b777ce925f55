// The fill entry the statistics listener writes from the companion extension's fill report.
#include <json/reader.h>

#include <optional>

#include "engine/detection/WAXStatistics.h"
#include "engine/model/ElementVocabulary.h"
#include "framework/CatchConvention.h"
#include "framework/Trace.h"
#include "platform/win32/Format.h"
#include "platform/win32/TextConvert.h"

namespace {

// Turns the companion extension's JSON report, an array with an object per page element, into one
// stored fill entry. The first element supplies the category for the whole report, and elements
// reported as not filled become numbered items of one list. The readers below check the kind of
// what they read, and a wrong kind drops either its element or the whole report. Values are set on
// an open key along the way and last just when the final save succeeds.
constexpr GUID kTraceId = MakeGuid("A4C81D37-9E02-4F6B-B5D8-13E7F0A26C59");

// A member read as an unsigned 32-bit number: a non-negative integer, a boolean, a real number in
// range (truncated); null is 0. Anything else cannot be read.
std::optional<uint32_t> ReadUnsigned(const Json::Value& v) {
  if (v.isNull()) return 0u;
  if (v.isBool()) return v.asBool() ? 1u : 0u;
  if (v.isUInt()) return v.asUInt();
  if (v.isDouble()) {
    const double d = v.asDouble();
    // NaN fails both comparisons, and the bounds keep the cast defined: 7.9 gives 7, while -0.5
    // and 4294967296.0 give no value.
    if (d >= 0.0 && d <= 4294967295.0) return static_cast<uint32_t>(d);
  }
  return std::nullopt;
}

// The text of a string member; anything else (null included) is of the wrong kind.
std::optional<std::u16string> ReadText(const Json::Value& v) {
  if (!v.isString()) return std::nullopt;
  std::u16string text;
  if (!TryUtf8ToUtf16(v.asString(), &text)) return std::nullopt;
  return text;
}

// jsoncpp's isMember accepts just objects and null, so this is tested before a member is looked
// up.
bool IsNonEmptyObject(const Json::Value& v) { return v.isObject() && !v.empty(); }

enum class FillReading { Filled, NotFilled, Invalid };

// Null, false, 0 and "" mean not filled; any other number or text means filled, even the text
// "false".
FillReading ReadFillResult(const Json::Value& v) {
  if (v.isArray() || v.isObject()) return FillReading::Invalid;
  bool filled = false;
  if (v.isBool()) filled = v.asBool();
  else if (v.isString()) filled = !v.asString().empty();
  else if (v.isNumeric()) filled = v.asDouble() != 0.0;
  return filled ? FillReading::Filled : FillReading::NotFilled;
}

// Thrown to leave a half-built record from inside AppendPart; BuildJsonElementRecord catches it,
// so it never reaches a caller.
struct WrongKind {};

// A missing member adds nothing, but a present null is of the wrong kind and throws. With "n:%s,"
// and "user" it adds "n:user,".
void AppendPart(std::u16string& text, std::u16string_view format, const Json::Value& object, const char* member) {
  if (!object.isMember(member)) return;
  std::optional<std::u16string> value = ReadText(object[member]);
  if (!value) throw WrongKind{};
  text += FormatWide(format, *value);
}

}  // namespace

// Name "user", id "u1" and input type 7 begin the record as "n:user,i:u1,t:7". On failure the text
// may hold the parts added so far, so the caller must drop it.
HRESULT CWAXStatistics::BuildJsonElementRecord(const Json::Value& element, std::u16string& text) {
  if (!element.isObject() || !element.isMember("attributes")) return E_FAIL;
  const Json::Value& attributes = element["attributes"];
  // Null, {} and [] count as no attributes here; other non-objects throw below, and
  // RecordExtensionFill skips the element either way.
  if (attributes.empty()) return E_FAIL;
  CExceptionGuard guard;
  try {
    if (!attributes.isObject()) throw WrongKind{};
    AppendPart(text, u"n:%s,", attributes, "name");
    AppendPart(text, u"i:%s,", attributes, "id");
    AppendPart(text, u"c:%s,", attributes, "class");
    std::optional<uint32_t> type;
    if (element.isMember("inputType")) {
      type = ReadUnsigned(element["inputType"]);
      if (!type) throw WrongKind{};
      text += FormatWide(u"t:%d", *type);
    }
    const bool button = type && IsButtonType(*type);
    const bool labelled = type && IsLabelledType(*type);
    const bool password = type && *type == static_cast<uint32_t>(InputType::Password);
    if (button) AppendPart(text, u",v:%s", attributes, "value");
    if (button || labelled) {
      if (password) {
        // A report from outside may carry what the field shows; a password field's is never kept.
        if (element.isMember("innerText")) {
          // Keeps the kind check AppendPart makes for the other types; the bare ",it:" tells that
          // a text was present.
          if (!element["innerText"].isString()) throw WrongKind{};
          text += u",it:";
        }
      } else {
        AppendPart(text, u",it:%s", element, "innerText");
      }
    }
    return text.empty() ? E_FAIL : S_OK;
  } catch (...) {
    RecordCurrentException(guard, CatchList::Standard, __FILE__, __LINE__);
  }
  TraceCaughtSummary(guard, kTraceId, 1);
  return E_OUTOFMEMORY;
}

HRESULT CWAXStatistics::RecordExtensionFill(const std::u16string& report) {
  if (!settings_) return E_FAIL;
  if (!(optionBits_ & OPTION_FILLS)) return S_FALSE;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 2, [&]() -> HRESULT {
    std::string utf8;
    if (!TryUtf16ToUtf8(report, &utf8)) return S_FALSE;
    Json::Value root;
    Json::Reader reader;
    if (!reader.parse(utf8, root, false) || !root.isArray() || root.empty()) return S_FALSE;
    std::u16string url;
    if (FAILED(GetTabPageUrl(url))) return S_FALSE;
    uint16_t flags = 0;
    GetUrlDataFlags(url.c_str(), flags);
    // Bit 0x20 keeps fill entries from being written for this URL; RecordPageInfo tests 0x10 for
    // page entries.
    if (flags & 0x20) return S_FALSE;
    const Json::Value& first = root[0u];
    if (!IsNonEmptyObject(first) || !first.isMember("groupType")) return S_FALSE;
    const std::optional<uint32_t> bits = ReadUnsigned(first["groupType"]);
    if (!bits) return E_FAIL;
    CComPtr<ISettingsKey> key;
    if (FAILED(OpenUrlStatsEntry(url.c_str(), kFillEntries, *bits, key))) return S_FALSE;
    WriteEntryHead(key, url, *bits, true);
    std::u16string list;
    // Counts written items, not array positions: if the first and third of three elements are
    // unfilled, they become {1} and {2}.
    uint16_t number = 1;
    for (const Json::Value& item : root) {
      if (item.isArray() && !item.empty()) {
        // Written values stay on the key, which is released unsaved.
        KV_TRACE_ERROR(kTraceId, 3, static_cast<uint32_t>(number));
        return E_OUTOFMEMORY;
      }
      if (!IsNonEmptyObject(item) || !item.isMember("fillresult")) continue;
      const FillReading filled = ReadFillResult(item["fillresult"]);
      if (filled == FillReading::Invalid) {
        KV_TRACE_ERROR(kTraceId, 4, static_cast<uint32_t>(number));
        return E_OUTOFMEMORY;
      }
      if (filled == FillReading::Filled) continue;
      std::u16string record;
      if (FAILED(BuildJsonElementRecord(item, record))) continue;
      AppendListItem(list, number++, record);
      key->SetString(u"i", list.c_str());
    }
    WriteLayoutCode(key, u"j");
    key->SetString(u"k", u"1");
    // The number is still 1 when no item was listed, which counts under "l"; otherwise the report
    // counts under "m".
    IncrementDword(key, number == 1 ? u"l" : u"m");
    return SaveEntry(key);
  });
}
