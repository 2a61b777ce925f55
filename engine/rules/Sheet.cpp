/*
 * Loads one body of the rules file into a sheet and supplies the default payload parser. Load asks
 * the container whether the file changed, reads and verifies the body, has the container transform
 * the payload when a flag bit asks for it, and passes the bytes to the virtual Parse. The default
 * Parse walks named rows, reads each list with ReadNumberList or ReadStringList, and hands the
 * object from MakeRowList to the row sink. Host name normalization stands apart from loading and
 * uses only the container's domains sheet.
 */
#include "engine/rules/Sheet.h"

#include <memory>

#include "framework/CatchConvention.h"
#include "platform/win32/Format.h"
#include "engine/rules/NumberCollection.h"
#include "engine/rules/PayloadReader.h"
#include "engine/rules/RulesFile.h"
#include "engine/rules/RulesFileHandle.h"
#include "engine/rules/Sheets.h"
#include "engine/rules/StringCollection.h"
#include "platform/win32/TextConvert.h"

namespace {

constexpr GUID kTraceId = MakeGuid("D1448688-6CE3-4DC3-891F-3D146565BE97");

// Kinds that parse their own payload take no rows.
struct CEmptyRowSink final : ISheetRowSink {
  HRESULT OnRow(const std::u16string&, IFrameworkObject*) override { return S_OK; }
};
CEmptyRowSink g_emptyRowSink;

bool IsAsciiDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Counts first and erases once, so "..a.b" becomes "a.b"; a text of dots alone ends up empty.
void DropLeadingDots(std::u16string& text) {
  size_t n = 0;
  while (n < text.size() && text[n] == u'.') ++n;
  text.erase(0, n);
}

}  // namespace

CSheet::~CSheet() = default;

// The shared sink has no state, so one object can serve every sheet that keeps no rows.
ISheetRowSink* CSheet::RowSink() { return &g_emptyRowSink; }

// Needs a container, since the change check and the transform both go through it. An E_ABORT from
// the change check is passed on unchanged, because CSheets::CreateSheetByName answers that code
// with a reload.
HRESULT CSheet::Load(std::u16string_view path, const SheetEntry& entry, IFrameworkObject* /*eventSink*/) {
  if (path.empty() || entry.name.empty() || entry.bodyOffset == 0) return E_INVALIDARG;
  if (!container_) return E_FAIL;
  // A body of a newer file must not be read against the old directory.
  HRESULT hr = container_->CheckFileChanged();
  if (FAILED(hr)) return hr;
  name_ = entry.name;

  CRulesFileHandle file;
  hr = file.Open(path);
  if (FAILED(hr)) {
    KV_TRACE_ERROR(kTraceId, 1, std::u16string(path), name_, hr);
    ReportRulesFileError(path, hr);
    return hr;
  }
  // The body's size is unknown until its first word is read. The word is little-endian: bytes 10
  // 02 00 00 give 0x210, or 528. Its masked part is the length of the whole body, header included;
  // flags sit in other bits.
  uint8_t word[4];
  size_t read = 0;
  hr = file.ReadAt(entry.bodyOffset, word, sizeof word, &read);
  if (FAILED(hr)) return hr;
  if (read != sizeof word) return RULES_E_HANDLE_EOF;
  const uint32_t bodyWord = word[0] | (word[1] << 8) | (word[2] << 16) | (uint32_t(word[3]) << 24);
  const uint32_t length = bodyWord & rules_file::kBodyLengthMask;
  uint64_t fileSize = 0;
  // A length of at least the header size keeps the payload subtraction further down from wrapping,
  // and the 64-bit sum keeps an offset near 4 GB from wrapping past the file size test.
  if (length < rules_file::kBodyHeaderSize || FAILED(file.GetSize(&fileSize)) ||
      uint64_t(entry.bodyOffset) + length > fileSize) {
    // Checked before allocating: a damaged length word must not make us reserve a gigabyte.
    KV_TRACE_ERROR(kTraceId, 2, name_, length);
    return E_FAIL;
  }
  std::unique_ptr<uint8_t[]> body(new (std::nothrow) uint8_t[length]);
  if (!body) return E_OUTOFMEMORY;
  hr = file.ReadAt(entry.bodyOffset, body.get(), length, &read);
  if (FAILED(hr) || read != length) {
    KV_TRACE_ERROR(kTraceId, 3, name_, static_cast<uint32_t>(read));
    return E_FAIL;
  }
  // The whole body is in memory now, so the file is not held open while Parse runs, which may
  // itself load another sheet.
  file.Close();

  // The digest was computed with its own field zeroed. The stored value must be copied out before
  // the field is cleared, or the check would compare against zeros.
  uint8_t digest[rules_file::kDigestSize];
  std::copy_n(body.get() + rules_file::kDigestOffset, rules_file::kDigestSize, digest);
  std::fill_n(body.get() + rules_file::kDigestOffset, rules_file::kDigestSize, uint8_t{0});
  hr = VerifyMd5Digest(digest, body.get(), length);
  if (FAILED(hr)) {
    KV_TRACE_ERROR(kTraceId, 4, name_, hr, std::u16string(path));
    ReportRulesFileError(path, hr);
    return hr;
  }

  const uint8_t* payload = body.get() + rules_file::kBodyHeaderSize;
  size_t payloadSize = length - rules_file::kBodyHeaderSize;
  // Declared outside the branch because payload may point into it until Parse returns. Both
  // buffers end with this call, so a parser must copy whatever bytes it keeps.
  std::vector<uint8_t> transformed;
  if (bodyWord & rules_file::kBodyTransformed) {
    hr = container_->TransformBody(payload, payloadSize, transformed);
    if (FAILED(hr)) {
      KV_TRACE_ERROR(kTraceId, 5, name_, hr);
      return hr;
    }
    payload = transformed.data();
    payloadSize = transformed.size();
  }
  hr = Parse(payload, payloadSize, RowSink(), (bodyWord & rules_file::kBodyNumericNames) != 0);
  if (FAILED(hr)) {
    KV_TRACE_ERROR(kTraceId, 6, name_, static_cast<uint32_t>(payloadSize), hr);
    ReportRulesFileError(path, hr);
  }
  return hr;
}

// A payload of zero rows is refused. Rows reach the sink one by one, so those before a damaged row
// have already been delivered when the call fails.
HRESULT CSheet::Parse(const uint8_t* payload, size_t size, ISheetRowSink* rowSink, bool numericNames) {
  if (!payload || !rowSink) return E_INVALIDARG;
  CPayloadReader reader(payload, size);
  uint16_t rowCount = 0;
  if (!reader.ReadU16(rowCount) || rowCount == 0) return E_FAIL;
  for (uint32_t row = 0; row < rowCount; ++row) {
    // Fewer rows than counted: a cut payload is refused, not half-kept.
    if (reader.AtEnd()) return E_FAIL;
    std::u16string name;
    if (numericNames) {
      uint16_t number = 0;
      if (!reader.ReadU16(number)) return E_FAIL;
      // The number becomes its decimal text: 258 is filed as "258".
      name = FormatWide(u"%d", static_cast<int32_t>(number));
    } else {
      uint16_t nameWord = 0;
      if (!reader.ReadU16(nameWord)) return E_FAIL;
      const bool eightBit = (nameWord & rules_file::kNameEightBit) != 0;
      const uint32_t length = nameWord & rules_file::kNameLengthMask;
      CComBSTR text;
      if (FAILED(ReadSheetString(eightBit, length, reader.Here(), reader.Remaining(), &text))) return E_FAIL;
      reader.Skip(SheetStringBytes(eightBit, length));
      name = ToLowerWide(text.View());
    }
    uint16_t listWord = 0;
    // Only peeked, because the list readers read this word themselves and include it in consumed.
    if (!reader.PeekU16(listWord)) return E_FAIL;
    std::vector<uint32_t> numbers;
    std::vector<std::u16string> strings;
    const bool isNumbers = (listWord & rules_file::kListNumbers) != 0;
    size_t consumed = 0;
    HRESULT hr = isNumbers ? ReadNumberList(reader.Here(), reader.Remaining(), &numbers, &consumed)
                           : ReadStringList(reader.Here(), reader.Remaining(), &strings, &consumed);
    if (FAILED(hr)) return hr;
    reader.Skip(consumed);
    // A row whose list object cannot be made is left out and parsing goes on; only a failed guard
    // ends the parse.
    const bool delivered = RunGuardedVoid(kTraceId, 7, [&] {
      CComPtr<IFrameworkObject> list;
      if (SUCCEEDED(MakeRowList(isNumbers ? &numbers : nullptr, isNumbers ? nullptr : &strings, list)) && list)
        rowSink->OnRow(name, list);
    });
    if (!delivered) return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT CSheet::ReadNumberList(const uint8_t* source, size_t available, std::vector<uint32_t>* numbers,
                               size_t* consumed) {
  if (!source || !numbers || !consumed) return E_INVALIDARG;
  CPayloadReader reader(source, available);
  uint16_t word = 0;
  if (!reader.ReadU16(word)) return E_FAIL;
  const uint32_t count = word & rules_file::kListCountMask;
  // Checking all items at once, before reserving, means the reads in the loop cannot run short. A
  // count of 3 needs 12 bytes here and gives a consumed of 14, the word included.
  if (!reader.Has(uint64_t(count) * 4)) return E_FAIL;
  return RunGuarded(E_FAIL, kTraceId, 8, [&]() -> HRESULT {
    // Gathered aside and appended at the end, so a failure leaves *numbers as it was.
    std::vector<uint32_t> items;
    items.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t v = 0;
      reader.ReadU32(v);
      items.push_back(v);
    }
    numbers->insert(numbers->end(), items.begin(), items.end());
    *consumed = reader.Position();
    return S_OK;
  });
}

HRESULT CSheet::ReadStringList(const uint8_t* source, size_t available, std::vector<std::u16string>* strings,
                               size_t* consumed) {
  if (!source || !strings || !consumed) return E_INVALIDARG;
  CPayloadReader reader(source, available);
  uint16_t word = 0;
  if (!reader.ReadU16(word)) return E_FAIL;
  const uint32_t count = word & rules_file::kListCountMask;
  // Each string needs at least its word and one byte.
  if (!reader.Has(uint64_t(count) * 3)) return E_FAIL;
  return RunGuarded(E_FAIL, kTraceId, 9, [&]() -> HRESULT {
    std::vector<std::u16string> items;
    items.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
      uint16_t stringWord = 0;
      if (!reader.ReadU16(stringWord)) return E_FAIL;
      const bool eightBit = (stringWord & rules_file::kNameEightBit) != 0;
      const uint32_t length = stringWord & rules_file::kNameLengthMask;
      CComBSTR text;
      if (FAILED(ReadSheetString(eightBit, length, reader.Here(), reader.Remaining(), &text))) return E_FAIL;
      reader.Skip(SheetStringBytes(eightBit, length));
      items.push_back(text.ToString());
    }
    strings->insert(strings->end(), std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
    *consumed = reader.Position();
    return S_OK;
  });
}

// Parse passes exactly one of the two lists. Numbers are looked at first, and a call with neither
// is refused.
HRESULT CSheet::MakeRowList(const std::vector<uint32_t>* numbers, const std::vector<std::u16string>* strings,
                            CComPtr<IFrameworkObject>& list) {
  list.Reset();
  if (numbers) {
    CComPtr<CNumberCollection> collection;
    HRESULT hr = CreateNumberCollection(*numbers, collection);
    if (FAILED(hr)) return hr;
    list = collection->GetUnknown();
    return S_OK;
  }
  if (strings) {
    CComPtr<CStringCollection> collection;
    HRESULT hr = CreateStringCollection(*strings, collection);
    if (FAILED(hr)) return hr;
    list = collection->GetUnknown();
    return S_OK;
  }
  return E_INVALIDARG;
}

// The failure matters to NormalizeHostNameWith: given a sheet without this lookup, it keeps the
// stripped host.
HRESULT CSheet::GetLanguagesForKeys(CStringCollection*, CComPtr<CStringCollection>& languages) {
  languages.Reset();
  return E_NOTIMPL;
}

// The lookup's result is not tested: without a container or a domains sheet, domains stays null
// and the host is simply stripped. The call may load the domains sheet.
HRESULT CSheet::NormalizeHostName(std::u16string& host) {
  CComPtr<CSheet> domains;
  if (container_) container_->GetDomainsSheet(domains);
  return NormalizeHostNameWith(domains, host);
}

HRESULT CSheet::NormalizeHostNameWith(CSheet* domains, std::u16string& host) {
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 10, [&]() -> HRESULT {
    std::u16string text = ToLowerWide(host);
    const std::u16string saved = text;
    std::erase_if(text, [](char16_t c) { return IsAsciiDigit(c) || c == u'#'; });
    if (text.starts_with(u"www.")) text.erase(0, 4);
    DropLeadingDots(text);
    if (domains) {
      CComPtr<CStringCollection> keys;
      CComPtr<CStringCollection> languages;
      if (SUCCEEDED(CreateStringCollection({u"." + text}, keys)) &&
          SUCCEEDED(domains->GetLanguagesForKeys(keys, languages)) && languages && !saved.empty()) {
        // A host the domains sheet knows keeps its digits.
        text = saved;
        if (text.starts_with(u"www")) text.erase(0, 3);
        DropLeadingDots(text);
      }
    }
    host = std::move(text);
    return S_OK;
  });
}
