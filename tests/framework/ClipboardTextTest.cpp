/*
 * Checks that text copied to the clipboard outlives the object that supplied it, that OLE
 * initialisation is balanced per thread, and that the text data object shares its memory. The
 * fixture empties the clipboard before taking its baseline and again before comparing, so blocks
 * held by the clipboard do not count as leaks.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "framework/ClipboardText.h"
#include "framework/DataObject.h"
#include "framework/FrameworkObject.h"
#include "platform/win32/Ole.h"
#include "framework/ScopedOleInit.h"
#include "platform/win32/TextConvert.h"
#include "tests/fixtures/TraceCapture.h"

namespace {

std::u16string WideData(CLIPFORMAT format) {
  auto bytes = ClipboardData(format);
  if (!bytes || bytes->size() < 2) return u"<none>";
  std::u16string text(bytes->size() / 2, u'\0');
  std::memcpy(text.data(), bytes->data(), text.size() * 2);
  return text;
}

std::string NarrowData(CLIPFORMAT format) {
  auto bytes = ClipboardData(format);
  return bytes ? std::string(bytes->begin(), bytes->end()) : "<none>";
}

class ClipboardTextTest : public testing::Test {
 protected:
  void SetUp() override {
    ResetClipboard();
    start = g_liveObjectCount.load();
    blocks = LiveGlobalBlockCount();
  }
  void TearDown() override {
    ResetClipboard();
    EXPECT_EQ(g_liveObjectCount.load(), start);
    EXPECT_EQ(LiveGlobalBlockCount(), blocks);
  }
  int32_t start = 0;
  size_t blocks = 0;
};

TEST_F(ClipboardTextTest, TheTextStaysOnTheClipboardAsUnicodeAndUtf8AfterEverythingIsGone) {
  ASSERT_EQ(CopyTextToClipboard(u"Grüße 🙂"), S_OK);
  EXPECT_FALSE(ClipboardHoldsObject());  // flushed: the module's object is released
  EXPECT_EQ(ClipboardFormats(), (std::vector<CLIPFORMAT>{CF_UNICODETEXT, CF_TEXT}));
  EXPECT_EQ(WideData(CF_UNICODETEXT), std::u16string(u"Grüße 🙂") + u'\0');
  EXPECT_EQ(NarrowData(CF_TEXT), Utf16ToUtf8(u"Grüße 🙂") + '\0');
  EXPECT_EQ(CopyTextToClipboard(nullptr), E_INVALIDARG);
}

TEST_F(ClipboardTextTest, AThreadInTheOtherApartmentModeIsRefusedAndTheClipboardUntouched) {
  ASSERT_EQ(CopyTextToClipboard(u"before"), S_OK);
  HRESULT hr = S_OK;
  std::thread worker([&] {
    // Joining the multithreaded apartment first makes the single-threaded initialisation that OLE
    // needs fail with RPC_E_CHANGED_MODE.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    hr = CopyTextToClipboard(u"after");
    CoUninitialize();
  });
  worker.join();
  EXPECT_EQ(hr, RPC_E_CHANGED_MODE);
  EXPECT_EQ(WideData(CF_UNICODETEXT), std::u16string(u"before") + u'\0');
}

TEST_F(ClipboardTextTest, ScopedOleInitUndoesOnlyWhatItDidOnItsOwnThread) {
  // OLE initialisation is counted per thread, so a fresh thread starts from zero and each S_OK or
  // S_FALSE below reveals the current count.
  std::thread worker([] {
    {
      ScopedOleInit ole;
      EXPECT_EQ(ole.Init(), S_OK);
      EXPECT_EQ(ole.Init(), S_OK);  // already done by this object, on this thread
      EXPECT_EQ(OleInitialize(nullptr), S_FALSE);
      // Balances only the direct call above. The scope's destructor then has one count left to
      // undo, although Init was called twice.
      OleUninitialize();
    }
    // Undone: the thread starts over.
    EXPECT_EQ(OleInitialize(nullptr), S_OK);
    {
      ScopedOleInit nested;
      EXPECT_EQ(nested.Init(), S_FALSE);  // someone else initialised it: kept, and balanced
    }
    OleUninitialize();
    // S_OK shows that the count is back at zero: the nested scope gave back its one count and the
    // call above gave back the outer one.
    EXPECT_EQ(OleInitialize(nullptr), S_OK);
    OleUninitialize();
  });
  worker.join();
}

TEST_F(ClipboardTextTest, TheDataObjectSharesItsBlocksAndRefusesCopiesAndUnknownFormats) {
  CComPtr<IDataObject> data;
  ASSERT_EQ(CreateTextDataObject(u"abc", data.Put()), S_OK);
  FORMATETC unicode;
  unicode.cfFormat = CF_UNICODETEXT;
  STGMEDIUM first, second;
  ASSERT_EQ(data->GetData(&unicode, &first), S_OK);
  ASSERT_EQ(data->GetData(&unicode, &second), S_OK);
  EXPECT_EQ(first.hGlobal, second.hGlobal);
  // Three characters and the terminator make four UTF-16 units, 8 bytes.
  EXPECT_EQ(GlobalSize(first.hGlobal), 8u);
  ReleaseStgMedium(&first);
  ReleaseStgMedium(&second);
  FORMATETC other;
  other.cfFormat = 49161;
  EXPECT_EQ(data->QueryGetData(&other), DV_E_FORMATETC);
  STGMEDIUM medium;
  medium.tymed = TYMED_HGLOBAL;
  medium.hGlobal = GlobalAlloc(GMEM_FIXED, 4);
  EXPECT_EQ(data->SetData(&unicode, &medium, FALSE), E_NOTIMPL);
  // The refused SetData left the block with the caller, so it is freed here; otherwise TearDown
  // would count it as leaked.
  GlobalFree(medium.hGlobal);
  CComPtr<IEnumFORMATETC> formats;
  EXPECT_EQ(data->EnumFormatEtc(DATADIR_SET, formats.Put()), E_NOTIMPL);
  ASSERT_EQ(data->EnumFormatEtc(DATADIR_GET, formats.Put()), S_OK);
  FORMATETC listed[3];
  ULONG fetched = 0;
  // Asking for three formats when two exist returns S_FALSE with the two that were fetched.
  EXPECT_EQ(formats->Next(3, listed, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 2u);
  EXPECT_EQ(CreateTextDataObject(nullptr, data.Put()), E_INVALIDARG);
}

}  // namespace
