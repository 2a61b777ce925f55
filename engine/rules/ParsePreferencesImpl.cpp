/*
 * Keeps the settings of one page analysis in a flat array indexed by value number, and beside it
 * the id list, the number and string lists, the site text and a rules engine. SetDefaults fills
 * the array, the number list and the ids; the setters then overwrite entries and the getters copy
 * them out. Lists and the engine are handed out with a reference for the caller, the site text as
 * a copy. No call takes a lock, so the owner must keep changes from overlapping with other calls.
 */
#include "engine/rules/ParsePreferencesImpl.h"

#include "framework/CatchConvention.h"
#include "engine/rules/RulesEngineFactory.h"

namespace {

constexpr GUID kTraceId = MakeGuid("6646CA57-9AF6-42AB-9E8C-4535168D1FD4");

// The position in the table is the value number, so entries cannot be moved or dropped without
// shifting all that follow. The third row starts at 20: its 2 and 500 are what GetRetryTiming
// gives by default, the next pair, 1 and 750, what GetRulesRetryTiming gives.
constexpr std::array<uint32_t, CParsePreferencesImpl::kValueCount> kDefaults = {
    CParsePreferencesImpl::kDefaultFlags, 447, 0, 45, 1, 8, 1024, 8, 92, 4,  // 0-9
    1024, 8, 75, 48, 18, 600, 30, 3, 175, 100,                                // 10-19
    2, 500, 1, 750, 48, 64, 150, 128, 15, 500,                                // 20-29
};
constexpr uint32_t kDefaultNumbers[] = {9, 102, 36, 15, 37};
// The order counts, since GetIdAt reads by position: index 3 gives 12. An id that AddId refuses
// would be left out silently, because SetDefaults does not look at its answer.
constexpr uint32_t kDefaultIds[] = {1, 6, 2, 12, 3, 4, 9, 5, 8, 7};
// Ids the mapping steps reserve for themselves.
constexpr uint32_t kReservedIds[] = {100, 101};

// Lets a caller pass null for the values it does not want. Both arguments must agree on T, so a
// 16-bit place for a 32-bit value does not compile.
template <class T>
void Put(T* out, T value) {
  if (out) *out = value;
}

}  // namespace

CParsePreferencesImpl::CParsePreferencesImpl() = default;
CParsePreferencesImpl::~CParsePreferencesImpl() = default;

// Gives S_OK even when the number list cannot be made; numberList_ then stays as it was. The ids
// are appended, not replaced: on an object that already holds some, the ten defaults follow them.
HRESULT CParsePreferencesImpl::SetDefaults() {
  values_ = kDefaults;
  value30_ = kDefaultValue30;
  RunGuardedVoid(kTraceId, 3, [&] {
    CComPtr<CNumberCollection> numbers;
    if (SUCCEEDED(CreateNumberCollection(std::vector<uint32_t>(std::begin(kDefaultNumbers), std::end(kDefaultNumbers)),
                                         numbers)))
      numberList_ = numbers.Get();
  });
  for (uint32_t id : kDefaultIds) AddId(id);
  return S_OK;
}

HRESULT CParsePreferencesImpl::SetSiteText(const char16_t* text) {
  if (!text) return E_INVALIDARG;
  // Copied into a local first, so running out of memory leaves the earlier text in place.
  CComBSTR copy(text);
  if (!copy) return E_OUTOFMEMORY;
  siteText_ = std::move(copy);
  return S_OK;
}

HRESULT CParsePreferencesImpl::AttachRule(CRuleData* rule) {
  if (!rule) return E_INVALIDARG;
  if (rulesEngine_) return E_FAIL;
  // The engine goes into the member only once it is made, so after a failure AttachRule can be
  // called again.
  CComPtr<IFrameworkObject> engine;
  HRESULT hr = CreateRulesEngine(rule, engine.Put());
  if (FAILED(hr)) return hr;
  rulesEngine_ = std::move(engine);
  return S_OK;
}

// Drops the engine alone; numbers, lists and text stay readable. GetSiteRulesEngine answers
// E_NOINTERFACE from here on, until AttachRule is given a rule again.
HRESULT CParsePreferencesImpl::Uninitialize() {
  rulesEngine_.Reset();
  return S_OK;
}

HRESULT CParsePreferencesImpl::GetFlags(uint32_t* flags) { return Put(flags, values_[0]), S_OK; }
HRESULT CParsePreferencesImpl::SetFlags(uint32_t flags) { return values_[0] = flags, S_OK; }
HRESULT CParsePreferencesImpl::GetPreference1(uint32_t* value) { return Put(value, values_[1]), S_OK; }
HRESULT CParsePreferencesImpl::SetPreference1(uint32_t value) { return values_[1] = value, S_OK; }
HRESULT CParsePreferencesImpl::GetMinElementCount(uint32_t* count) { return Put(count, values_[2]), S_OK; }
HRESULT CParsePreferencesImpl::SetMinElementCount(uint32_t count) { return values_[2] = count, S_OK; }

HRESULT CParsePreferencesImpl::GetPreferences9To12(uint32_t* v9, uint32_t* v10, uint32_t* v11, uint32_t* v12) {
  Put(v9, values_[9]), Put(v10, values_[10]), Put(v11, values_[11]), Put(v12, values_[12]);
  return S_OK;
}
HRESULT CParsePreferencesImpl::SetPreferences9To12(uint32_t v9, uint32_t v10, uint32_t v11, uint32_t v12) {
  values_[9] = v9, values_[10] = v10, values_[11] = v11, values_[12] = v12;
  return S_OK;
}

// Value 4 comes first, here and in the setter: the defaults arrive as 1, then 45. Both have the
// same type, so the compiler does not notice a swap.
HRESULT CParsePreferencesImpl::GetTextLengthLimits(uint32_t* v4, uint32_t* v3) {
  Put(v4, values_[4]), Put(v3, values_[3]);
  return S_OK;
}
HRESULT CParsePreferencesImpl::SetTextLengthLimits(uint32_t v4, uint32_t v3) {
  values_[4] = v4, values_[3] = v3;
  return S_OK;
}

HRESULT CParsePreferencesImpl::GetPreferences5To8(uint32_t* v5, uint32_t* v6, uint32_t* v7, uint32_t* v8) {
  Put(v5, values_[5]), Put(v6, values_[6]), Put(v7, values_[7]), Put(v8, values_[8]);
  return S_OK;
}
HRESULT CParsePreferencesImpl::SetPreferences5To8(uint32_t v5, uint32_t v6, uint32_t v7, uint32_t v8) {
  values_[5] = v5, values_[6] = v6, values_[7] = v7, values_[8] = v8;
  return S_OK;
}

HRESULT CParsePreferencesImpl::GetPreferences13To16(uint32_t* v13, uint32_t* v14, uint32_t* v15, uint32_t* v16) {
  Put(v13, values_[13]), Put(v14, values_[14]), Put(v15, values_[15]), Put(v16, values_[16]);
  return S_OK;
}
HRESULT CParsePreferencesImpl::SetPreferences13To16(uint32_t v13, uint32_t v14, uint32_t v15, uint32_t v16) {
  values_[13] = v13, values_[14] = v14, values_[15] = v15, values_[16] = v16;
  return S_OK;
}

HRESULT CParsePreferencesImpl::GetPreferences17To18(uint32_t* v17, uint32_t* v18) {
  Put(v17, values_[17]), Put(v18, values_[18]);
  return S_OK;
}
HRESULT CParsePreferencesImpl::SetPreferences17To18(uint32_t v17, uint32_t v18) {
  values_[17] = v17, values_[18] = v18;
  return S_OK;
}

HRESULT CParsePreferencesImpl::GetPreference24(uint32_t* value) { return Put(value, values_[24]), S_OK; }
HRESULT CParsePreferencesImpl::SetPreference24(uint32_t value) { return values_[24] = value, S_OK; }
HRESULT CParsePreferencesImpl::GetAnalysisDelay(uint32_t* ms) { return Put(ms, values_[19]), S_OK; }
HRESULT CParsePreferencesImpl::SetAnalysisDelay(uint32_t ms) { return values_[19] = ms, S_OK; }

HRESULT CParsePreferencesImpl::GetRetryTiming(uint32_t* count, uint32_t* delayMs) {
  Put(count, values_[20]), Put(delayMs, values_[21]);
  return S_OK;
}
HRESULT CParsePreferencesImpl::SetRetryTiming(uint32_t count, uint32_t delayMs) {
  values_[20] = count, values_[21] = delayMs;
  return S_OK;
}

HRESULT CParsePreferencesImpl::GetRulesRetryTiming(uint32_t* count, uint32_t* delayMs) {
  Put(count, values_[22]), Put(delayMs, values_[23]);
  return S_OK;
}
HRESULT CParsePreferencesImpl::SetRulesRetryTiming(uint32_t count, uint32_t delayMs) {
  values_[22] = count, values_[23] = delayMs;
  return S_OK;
}

HRESULT CParsePreferencesImpl::GetPreferences25To26(uint32_t* v25, uint32_t* v26) {
  Put(v25, values_[25]), Put(v26, values_[26]);
  return S_OK;
}
HRESULT CParsePreferencesImpl::SetPreferences25To26(uint32_t v25, uint32_t v26) {
  values_[25] = v25, values_[26] = v26;
  return S_OK;
}

HRESULT CParsePreferencesImpl::GetMinBodySize(uint32_t* width, uint32_t* height) {
  Put(width, values_[27]), Put(height, values_[28]);
  return S_OK;
}
HRESULT CParsePreferencesImpl::SetMinBodySize(uint32_t width, uint32_t height) {
  values_[27] = width, values_[28] = height;
  return S_OK;
}

HRESULT CParsePreferencesImpl::GetPreference29(uint32_t* value) { return Put(value, values_[29]), S_OK; }
HRESULT CParsePreferencesImpl::SetPreference29(uint32_t value) { return values_[29] = value, S_OK; }
// Value 30 is 16 bits wide and lives outside values_, so Value(30) does not reach it.
HRESULT CParsePreferencesImpl::GetPreference30(uint16_t* value) { return Put(value, value30_), S_OK; }
HRESULT CParsePreferencesImpl::SetPreference30(uint16_t value) { return value30_ = value, S_OK; }

// Asks the set instead of walking the list, which holds as long as whatever changes idList_
// changes idSet_ too.
bool CParsePreferencesImpl::HasId(uint32_t id) { return idSet_.count(id) != 0; }

HRESULT CParsePreferencesImpl::SetStringList(const char16_t* text) {
  if (!text) return E_INVALIDARG;
  if (stringList_) return E_FAIL;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 1, [&]() -> HRESULT {
    std::vector<std::u16string> items;
    std::u16string_view rest(text);
    // "a;;b" gives "a", then an empty piece that is dropped, then "b". A text that ends in ";"
    // leaves rest empty and ends the loop without a further item.
    while (!rest.empty()) {
      size_t cut = rest.find(u';');
      std::u16string_view item = rest.substr(0, cut);
      if (!item.empty()) items.emplace_back(item);
      // The last piece has no ";" after it, and substr has already taken all of it. Without this
      // break, npos + 1 would wrap to 0, nothing would be removed and the loop would not end.
      if (cut == std::u16string_view::npos) break;
      rest.remove_prefix(cut + 1);
    }
    CComPtr<CStringCollection> list;
    HRESULT hr = CreateStringCollection(items, list);
    if (FAILED(hr)) return hr;
    stringList_ = list.Get();
    return S_OK;
  });
}

HRESULT CParsePreferencesImpl::GetStringList(IStringCollection** list) {
  if (!list) return E_POINTER;
  *list = nullptr;
  // No list yet is a failure, not an empty list. The reference added below is the caller's to
  // release.
  if (!stringList_) return E_FAIL;
  stringList_->AddRef();
  *list = stringList_.Get();
  return S_OK;
}

HRESULT CParsePreferencesImpl::SetNumberList(INumberCollection* list) {
  if (!list) return E_INVALIDARG;
  // Unlike the string list, this one may be set again; the new list takes the place of the default
  // one.
  numberList_ = list;
  return S_OK;
}

HRESULT CParsePreferencesImpl::GetNumberList(INumberCollection** list) {
  if (!list) return E_POINTER;
  *list = nullptr;
  if (!numberList_) return E_FAIL;
  numberList_->AddRef();
  *list = numberList_.Get();
  return S_OK;
}

HRESULT CParsePreferencesImpl::GetIdAt(uint32_t index, uint32_t* id) {
  if (!id) return E_POINTER;
  *id = 0;
  if (index >= idList_.size()) return E_INVALIDARG;
  *id = idList_[index];
  // AddId lets no 0 in, so a stored id gives S_OK.
  return *id == 0 ? E_FAIL : S_OK;
}

// Appends without looking for duplicates: adding 6 twice makes two entries in idList_ and one in
// idSet_, so GetIdAt shows both while HasId just answers yes.
HRESULT CParsePreferencesImpl::AddId(uint32_t id) {
  if (id == 0) return E_INVALIDARG;
  for (uint32_t reserved : kReservedIds)
    if (id == reserved) return E_INVALIDARG;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 2, [&]() -> HRESULT {
    idList_.push_back(id);
    idSet_.insert(id);
    return S_OK;
  });
}

HRESULT CParsePreferencesImpl::ClearIdList() {
  idList_.clear();
  idSet_.clear();
  return S_OK;
}

HRESULT CParsePreferencesImpl::GetSiteRulesEngine(IRulesEngine** engine) {
  if (!engine) return E_POINTER;
  *engine = nullptr;
  if (!rulesEngine_) return E_NOINTERFACE;
  // The engine is held under its base interface, so the caller's one is asked for here; a success
  // carries a reference the caller releases.
  if (FAILED(rulesEngine_->QueryInterface(IID_IRulesEngine, reinterpret_cast<void**>(engine)))) {
    *engine = nullptr;
    return E_NOINTERFACE;
  }
  return S_OK;
}

HRESULT CParsePreferencesImpl::GetSiteText(BSTR* text) {
  if (!text) return E_POINTER;
  *text = nullptr;
  // Having no site text is a normal state: S_OK with null. A null from a failed copy is told apart
  // by E_OUTOFMEMORY.
  if (!siteText_) return S_OK;
  *text = siteText_.Copy();
  return *text ? S_OK : E_OUTOFMEMORY;
}
