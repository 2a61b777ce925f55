// Everything that comes from the rules file: its path, the directory of its header, reload timing,
// the sheets created so far and the index of language words. Reads the header on the first sheet
// request, creates and loads each sheet on its first request, and starts again when the file on
// disk has changed.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/win32/Clock.h"
#include "platform/win32/ComString.h"
#include "platform/corelib/CriticalSection.h"
#include "platform/corelib/RulesBodyTransform.h"
#include "engine/rules/Sheet.h"
#include "engine/rules/SheetType.h"

class CDataSheet;
class CDomainsSheet;
class CGlobalSheet;
class CLanguageSheet;
class CPreferencesSheet;
class CRulesSheet;
class CURLBasedDataSheet;

struct SheetEntry {
  std::u16string name;  // lower-cased
  uint32_t bodyOffset = 0;
  uint32_t failed = 0;  // non-zero once a load failed while not watching
  CComPtr<CSheet> sheet;
};

class CSheets {
 public:
  CSheets();
  ~CSheets();
  CSheets(const CSheets&) = delete;
  CSheets& operator=(const CSheets&) = delete;

  HRESULT SetPath(const char16_t* path, IFrameworkObject* eventSink);
  HRESULT GetPath(std::u16string* path);
  // Reads header and directory once; S_OK at once when loaded.
  HRESULT LoadHeader(const char16_t* path);
  // Digest, version, reload minutes and directory of the header bytes (the digest field is zeroed).
  HRESULT ParseDirectory(uint8_t* header, size_t length);
  // A copy of the entry with its sheet, created and loaded on the first request.
  HRESULT GetSheetByHash(uint32_t hash, SheetEntry* entry);
  HRESULT CreateSheetByName(SheetEntry& entry);
  // The sheet named after the kind, when it is of that kind. E_INVALIDARG for a number outside 1..7.
  HRESULT GetSheetByType(uint32_t type, CComPtr<CSheet>& sheet);

  // Each runs the reload check, then hands out the cached sheet of its kind or fetches it.
  HRESULT GetLanguageSheet(std::u16string_view languageName, CComPtr<CSheet>& sheet);
  HRESULT GetDomainsSheet(CComPtr<CSheet>& sheet);
  HRESULT GetPreferencesSheet(CComPtr<CSheet>& sheet);
  HRESULT GetDataSheet(CComPtr<CDataSheet>& sheet);
  HRESULT GetRulesSheet(CComPtr<CRulesSheet>& sheet);
  HRESULT GetGlobalSheet(CComPtr<CGlobalSheet>& sheet);
  HRESULT GetURLBasedDataSheet(CComPtr<CSheet>& sheet);
  // The same as their own classes; E_FAIL when the sheet is not of that class.
  HRESULT GetLanguageSheet(std::u16string_view languageName, CComPtr<CLanguageSheet>& sheet);
  HRESULT GetDomainsSheet(CComPtr<CDomainsSheet>& sheet);
  HRESULT GetPreferencesSheet(CComPtr<CPreferencesSheet>& sheet);
  HRESULT GetURLBasedDataSheet(CComPtr<CURLBasedDataSheet>& sheet);

  // The value a language sheet registered for the lower-cased word: S_OK with 0 when none did.
  HRESULT LookupLanguageWord(std::u16string_view word, uint32_t* value, BSTR* languageName);
  // The first registration of a word wins.
  void RegisterLanguageWord(uint32_t sheetHash, uint32_t wordHash, uint32_t value);

  // With reload minutes set and that many minutes passed since the last check: reload when the
  // file changed.
  void CheckReload();
  // E_ABORT when the file is newer than when its header was read.
  HRESULT CheckFileChanged();
  HRESULT Reload();
  void Clear();
  // A transformed body's payload as the transform gives it back.
  HRESULT TransformBody(const uint8_t* payload, size_t size, std::vector<uint8_t>& output);

  // The file's last-write time at the last header load; 0 while none is loaded.
  uint64_t GetLastWriteTime();
  // CheckReload, then GetLastWriteTime, under one lock: every detection asks for both.
  uint64_t CheckedLastWriteTime();
  bool IsLoaded();
  bool IsWatching();
  uint16_t GetReloadMinutes();
  size_t GetDirectorySize();

 private:
  HRESULT GetCachedSheet(uint32_t type, CComPtr<CSheet>& sheet);
  // The cached sheet of a kind as its own class, checked once while it stays cached: detection
  // asks for the domains sheet on every page.
  template <class T>
  HRESULT GetCachedSheetOf(uint32_t type, CComPtr<T>& sheet);
  // After the reload check, the sheet of the kind, fetched when none is cached; the lock is held.
  CSheet* CachedSheetLocked(uint32_t type);
  // CheckReload with the lock already held: label matching asks once per label.
  void CheckReloadLocked();
  // Loads a copy of an entry into a new sheet; the directory is not touched.
  HRESULT LoadEntry(const SheetEntry& entry, CComPtr<CSheet>& sheet);

  CFrameworkCriticalSection lock_;
  std::u16string path_;
  bool watching_ = true;
  uint32_t languageHash_ = 0;
  CLanguageSheet* languageSheet_ = nullptr;  // cached_[1] as its own type
  std::array<CComPtr<CSheet>, 8> cached_;  // by SheetType; [1] is the language sheet of languageHash_
  std::array<bool, 8> typed_{};  // cached_[type] is known to be of its kind's class
  uint64_t lastWriteTime_ = 0;
  uint16_t reloadMinutes_ = 0;
  DWORD loadTick_ = 0;
  DWORD checkTick_ = 0;
  CComPtr<IRulesBodyTransform> transform_;
  std::map<uint32_t, SheetEntry> directory_;
  uint64_t generation_ = 0;  // counts the directories dropped, so a load can tell its entry went
  std::vector<uint32_t> loading_;  // name hashes of the sheet loads running, outermost first
  struct LanguageWord {
    uint32_t value;
    uint32_t sheetHash;
  };
  std::unordered_map<uint32_t, LanguageWord> languageWords_;
  CComPtr<IFrameworkObject> eventSink_;
  bool loaded_ = false;
};
