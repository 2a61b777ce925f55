// libFuzzer target over the rules-file reader. The first byte picks what the rest is: a whole
// file as found on disk, or the payload of one sheet sealed into a valid file (so that the sheet
// parsers are reached past the digests), stored plain or as an already deflated body. Every
// sheet lookup of the store then runs on it.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/HostScheduler.h"
#include "platform/corelib/ObjectList.h"
#include "platform/page/PageDocument.h"
#include "engine/rules/ParsePreferencesImpl.h"
#include "platform/win32/PathMap.h"
#include "platform/corelib/RulesBodyTransform.h"
#include "engine/rules/RulesDataStore.h"
#include "engine/rules/RulesFile.h"
#include "tools/kivora-rules/RulesFileWriter.h"
#include "tools/kivora-rules/SheetPayloadWriter.h"
#include "engine/rules/StringCollection.h"
#include "engine/rules/URLDataItem.h"
#include "tests/rules/StoreQueries.h"

namespace {

std::string g_filePath;

void WriteFile(const uint8_t* data, size_t size) {
  std::ofstream out(g_filePath, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string pattern = (std::filesystem::temp_directory_path() / "kivora-fuzz-XXXXXX").string();
  if (!mkdtemp(pattern.data())) abort();
  SetPlatformRoot(pattern);
  RegisterRulesBodyTransform();
  std::u16string windowsPath;
  GetRulesFileWindowsPath(&windowsPath);
  g_filePath = MapWindowsPath(windowsPath);
  std::filesystem::create_directories(std::filesystem::path(g_filePath).parent_path());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  ++data, --size;
  if (mode < 0x80) {
    WriteFile(data, size);
  } else {
    // Bits 1-2 and 5-6 pick the sheet; the preferences and URL-based data sheets get a domains
    // sheet beside them, which they need to be read at all.
    static const char16_t* const kNames[] = {u"global",  u"data",        u"rules",        u"unitedstates",
                                             u"domains", u"preferences", u"urlbaseddata", u"germany"};
    RulesFileLayout layout;
    layout.reloadMinutes = mode & 1;
    RulesFileSheet sheet;
    sheet.name = kNames[(((mode >> 1) & 3) | ((mode >> 3) & 0x4)) & 7];
    if (sheet.name == u"preferences" || sheet.name == u"urlbaseddata") {
      static const std::vector<uint8_t> domains = [] {
        std::vector<SheetRow> rows(2);
        rows[0].name = u"germany";
        rows[0].strings = {u"de", u".de", u".co.uk"};
        rows[1].name = u"UrlLangPatterns";
        rows[1].strings = {u"hl="};
        std::vector<uint8_t> payload;
        std::string ignored;
        CSheetPayloadWriter::EncodeRows(rows, false, true, payload, ignored);
        return payload;
      }();
      layout.sheets.push_back(RulesFileSheet{.name = u"domains", .payload = domains});
    }
    sheet.numericRowNames = (mode & 0x08) != 0;
    sheet.transformed = sheet.alreadyDeflated = (mode & 0x10) != 0;
    sheet.payload.assign(data, data + size);
    layout.sheets.push_back(sheet);
    std::vector<uint8_t> bytes;
    std::string error;
    if (!CRulesFileWriter::Write(layout, bytes, error)) return 0;
    WriteFile(bytes.data(), bytes.size());
  }
  CComPtr<CRulesDataStore> store = CreateFrameworkObject<CRulesDataStore>();
  if (SUCCEEDED(store->Load(1, nullptr))) AskEveryQuery(*store);
  return 0;
}
