/*
 * Checks the clipboard data object and its format enumerator, above all who owns each medium. Text
 * is stored as UTF-16 and UTF-8 blocks, GetData lends the stored medium with a counted reference,
 * and SetData takes a medium over only when the caller gives it up. The fixture compares live
 * object, global block and task block counts around each test, so many ownership errors show up
 * only in TearDown.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/DataObject.h"
#include "framework/EnumFormatEtc.h"
#include "framework/FrameworkObject.h"
#include "platform/win32/Ole.h"

namespace {

// Fields not set here keep the defaults of FORMATETC, which the object's own text formats match;
// tests change single fields to provoke a mismatch.
FORMATETC Format(CLIPFORMAT format, DWORD tymed = TYMED_HGLOBAL) {
  FORMATETC etc;
  etc.cfFormat = format;
  etc.tymed = tymed;
  return etc;
}

// Copies the bytes out before releasing the medium, since the block may go with it. A failed
// GetData gives an empty vector.
std::vector<uint8_t> Bytes(IDataObject* data, CLIPFORMAT format) {
  FORMATETC etc = Format(format);
  STGMEDIUM medium;
  if (data->GetData(&etc, &medium) != S_OK) return {};
  const auto* bytes = static_cast<const uint8_t*>(GlobalLock(medium.hGlobal));
  std::vector<uint8_t> out(bytes, bytes + GlobalSize(medium.hGlobal));
  ReleaseStgMedium(&medium);
  return out;
}

// An object that only counts its references: the release object or stream of a medium.
struct CountedUnknown : IUnknown {
  // Starts at one for the reference the test holds. Release only counts and deletes nothing, so a
  // test can still read the value after it reaches zero.
  ULONG refs = 1;
  HRESULT QueryInterface(REFIID, void** out) override {
    *out = this;
    ++refs;
    return S_OK;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
};

class DataObjectTest : public testing::Test {
 protected:
  void SetUp() override {
    objects = g_liveObjectCount.load();
    blocks = LiveGlobalBlockCount();
    taskBlocks = LiveTaskBlockCount();
  }
  void TearDown() override {
    // Clears a failure that a test armed but did not use up, so that it cannot hit the next test.
    FailNextTaskAllocations(0);
    EXPECT_EQ(g_liveObjectCount.load(), objects);
    EXPECT_EQ(LiveGlobalBlockCount(), blocks);
    EXPECT_EQ(LiveTaskBlockCount(), taskBlocks);
  }
  CComPtr<IDataObject> Text(const char16_t* text) {
    CComPtr<IDataObject> data;
    EXPECT_EQ(CreateTextDataObject(text, data.Put()), S_OK);
    return data;
  }
  HGLOBAL Block(const char* bytes) {
    // The terminator is part of the block, which lets tests read the content back as a string.
    HGLOBAL block = GlobalAlloc(GMEM_FIXED, std::strlen(bytes) + 1);
    std::memcpy(block, bytes, std::strlen(bytes) + 1);
    return block;
  }
  int32_t objects = 0;
  size_t blocks = 0;
  size_t taskBlocks = 0;
};

TEST_F(DataObjectTest, AnEmptyOrMissingTextMakesNoObject) {
  CComPtr<IDataObject> data;
  // An empty text is refused in the same way as a null one.
  EXPECT_EQ(CreateTextDataObject(u"", data.Put()), E_INVALIDARG);
  EXPECT_FALSE(data);
  EXPECT_EQ(CreateTextDataObject(nullptr, data.Put()), E_INVALIDARG);
  EXPECT_EQ(CreateTextDataObject(u"x", nullptr), E_INVALIDARG);
}

TEST_F(DataObjectTest, TheTextIsUtf16UnderUnicodeTextAndUtf8UnderText) {
  CComPtr<IDataObject> data = Text(u"é€");
  // U+00E9 becomes C3 A9 and U+20AC becomes E2 82 AC, then the terminator. In the UTF-16 block
  // below the low byte comes first, so U+20AC reads AC 20.
  EXPECT_EQ(Bytes(data, CF_TEXT), (std::vector<uint8_t>{0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0x00}));
  EXPECT_EQ(Bytes(data, CF_UNICODETEXT), (std::vector<uint8_t>{0xE9, 0x00, 0xAC, 0x20, 0x00, 0x00}));
}

TEST_F(DataObjectTest, QueryGetDataMatchesFormatAspectIndexAndASharedMediumType) {
  CComPtr<IDataObject> data = Text(u"abc");
  // Only the address is used: any non-null target device must be refused, and with its own error
  // code.
  int device = 0;
  struct Case {
    const char* what;
    FORMATETC format;
    HRESULT expected;
  } cases[] = {
      {"text in global memory", Format(CF_TEXT), S_OK},
      {"text in global memory or a stream", Format(CF_TEXT, TYMED_HGLOBAL | TYMED_ISTREAM), S_OK},
      {"text in a stream", Format(CF_TEXT, TYMED_ISTREAM), DV_E_FORMATETC},
      {"text for a target device", Format(CF_TEXT), DV_E_DVTARGETDEVICE},
      {"another aspect", Format(CF_TEXT), DV_E_FORMATETC},
      {"another index", Format(CF_UNICODETEXT), DV_E_FORMATETC},
      {"another format", Format(49161), DV_E_FORMATETC},
  };
  // These three changes refer to the cases by position, so inserting or reordering entries above
  // means adjusting the indexes.
  cases[3].format.ptd = &device;
  cases[4].format.dwAspect = 4;
  // Index 0 is not the same as the -1 that the stored formats use, so it does not match.
  cases[5].format.lindex = 0;
  for (const Case& c : cases) EXPECT_EQ(data->QueryGetData(&c.format), c.expected) << c.what;
  EXPECT_EQ(data->QueryGetData(nullptr), E_INVALIDARG);
}

TEST_F(DataObjectTest, GetDataSharesTheStoredBlockAndReleasingItKeepsTheText) {
  CComPtr<IDataObject> data = Text(u"abc");
  // Creating the object already allocated its blocks. The same count after two GetData calls shows
  // that they share memory.
  const size_t held = LiveGlobalBlockCount();
  FORMATETC format = Format(CF_UNICODETEXT);
  STGMEDIUM first, second;
  ASSERT_EQ(data->GetData(&format, &first), S_OK);
  ASSERT_EQ(data->GetData(&format, &second), S_OK);
  EXPECT_EQ(first.tymed, TYMED_HGLOBAL);
  EXPECT_EQ(first.hGlobal, second.hGlobal);
  // The release object is the data object itself. ReleaseStgMedium therefore drops a reference and
  // leaves the block alone, and the text can be read again afterwards.
  EXPECT_TRUE(IsSameObject(first.pUnkForRelease, data.Get()));
  EXPECT_EQ(LiveGlobalBlockCount(), held);  // nothing copied
  ReleaseStgMedium(&first);
  ReleaseStgMedium(&second);
  EXPECT_EQ(Bytes(data, CF_UNICODETEXT), (std::vector<uint8_t>{'a', 0, 'b', 0, 'c', 0, 0, 0}));
  EXPECT_EQ(data->GetData(nullptr, &first), E_INVALIDARG);
  // The receiver's reference keeps the object, and with it the block, after the creator lets go.
  STGMEDIUM kept;
  ASSERT_EQ(data->GetData(&format, &kept), S_OK);
  // The creator's reference is gone, so the one inside the kept medium is now the last and holds
  // the block until ReleaseStgMedium below.
  data.Reset();
  EXPECT_EQ(std::u16string(static_cast<const char16_t*>(GlobalLock(kept.hGlobal))), u"abc");
  ReleaseStgMedium(&kept);
}

TEST_F(DataObjectTest, TheOtherOperationsAnswerAsOleExpects) {
  CComPtr<IDataObject> data = Text(u"abc");
  int device = 0;
  FORMATETC in = Format(CF_TEXT);
  // A target device is set so that the check on the output has something to prove: the canonical
  // format comes back with it removed.
  in.ptd = &device;
  FORMATETC out;
  EXPECT_EQ(data->GetCanonicalFormatEtc(&in, &out), DATA_S_SAMEFORMATETC);
  EXPECT_EQ(out.cfFormat, CF_TEXT);
  EXPECT_EQ(out.ptd, nullptr);
  EXPECT_EQ(data->GetCanonicalFormatEtc(nullptr, &out), E_INVALIDARG);
  STGMEDIUM medium;
  EXPECT_EQ(data->GetDataHere(&in, &medium), DV_E_FORMATETC);
  DWORD connection = 0;
  EXPECT_EQ(data->DAdvise(&in, 0, nullptr, &connection), OLE_E_ADVISENOTSUPPORTED);
  EXPECT_EQ(data->DUnadvise(1), OLE_E_ADVISENOTSUPPORTED);
  EXPECT_EQ(data->EnumDAdvise(nullptr), OLE_E_ADVISENOTSUPPORTED);
  CComPtr<IEnumFORMATETC> formats;
  EXPECT_EQ(data->EnumFormatEtc(DATADIR_GET, nullptr), E_POINTER);
  EXPECT_EQ(data->EnumFormatEtc(DATADIR_SET, formats.Put()), E_NOTIMPL);
  EXPECT_FALSE(formats);
}

TEST_F(DataObjectTest, SetDataTakesTheCallersBlockOverAndFreesItWithTheObject) {
  CComPtr<IDataObject> data = Text(u"abc");
  FORMATETC format = Format(0xC100);
  STGMEDIUM medium;
  medium.tymed = TYMED_HGLOBAL;
  medium.hGlobal = Block("image");
  // With FALSE the caller would keep the medium and the object would need a copy. It declines, and
  // the block is still the caller's for the next call.
  EXPECT_EQ(data->SetData(&format, &medium, FALSE), E_NOTIMPL);  // a copy is never made
  // Saved so that the later comparison does not depend on what SetData leaves in the medium.
  HGLOBAL given = medium.hGlobal;
  // This count already includes the "image" block, so taking it over must leave the number
  // unchanged.
  const size_t before = LiveGlobalBlockCount();
  ASSERT_EQ(data->SetData(&format, &medium, TRUE), S_OK);
  EXPECT_EQ(LiveGlobalBlockCount(), before);  // taken over, not copied
  STGMEDIUM out;
  ASSERT_EQ(data->GetData(&format, &out), S_OK);
  EXPECT_EQ(out.hGlobal, given);
  ReleaseStgMedium(&out);
  // A second medium for the format replaces the first, which is freed.
  medium.tymed = TYMED_HGLOBAL;
  medium.hGlobal = Block("other");
  ASSERT_EQ(data->SetData(&format, &medium, TRUE), S_OK);
  // Allocating "other" added one block and freeing "image" removed one, which brings the count
  // back to its earlier value.
  EXPECT_EQ(LiveGlobalBlockCount(), before);
  // Whatever is stored, the object offers its two text formats.
  CComPtr<IEnumFORMATETC> formats;
  ASSERT_EQ(data->EnumFormatEtc(DATADIR_GET, formats.Put()), S_OK);
  FORMATETC listed[3];
  ULONG fetched = 0;
  // The stored 0xC100 entry is not listed: three formats are asked for and only the two text ones
  // arrive.
  EXPECT_EQ(formats->Next(3, listed, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 2u);
  EXPECT_EQ(listed[0].cfFormat, CF_UNICODETEXT);
  EXPECT_EQ(listed[1].cfFormat, CF_TEXT);
  EXPECT_EQ(listed[1].lindex, -1);
  EXPECT_EQ(listed[1].tymed, TYMED_HGLOBAL);
  // TearDown: the caller's blocks went with the object.
}

TEST_F(DataObjectTest, SetDataTakesAReleaseObjectOrStreamReferenceOverAndDropsItOnce) {
  // Both counters are declared outside the inner block, so they outlive the data object and can be
  // read after it has dropped its references.
  CountedUnknown owner, stream;
  {
    CComPtr<IDataObject> data = Text(u"abc");
    FORMATETC owned = Format(0xC101);
    STGMEDIUM medium;
    medium.tymed = TYMED_HGLOBAL;
    // Not a real handle. With a release object set, ReleaseStgMedium calls its Release and does
    // not free the handle.
    medium.hGlobal = reinterpret_cast<HGLOBAL>(0x1234);  // the owner's, never freed here
    medium.pUnkForRelease = &owner;
    ASSERT_EQ(data->SetData(&owned, &medium, TRUE), S_OK);
    EXPECT_EQ(owner.refs, 1u);  // the caller's reference is now the object's
    STGMEDIUM out;
    ASSERT_EQ(data->GetData(&owned, &out), S_OK);
    EXPECT_EQ(out.pUnkForRelease, &owner);
    // One reference belongs to the stored entry and one to the medium just handed out; releasing
    // that medium returns the count to one.
    EXPECT_EQ(owner.refs, 2u);
    ReleaseStgMedium(&out);

    FORMATETC streamed = Format(0xC102, TYMED_ISTREAM);
    STGMEDIUM inStream;
    // A stream medium has no separate release object here, so the reference being counted is the
    // one on the stream itself.
    inStream.tymed = TYMED_ISTREAM;
    inStream.pstm = &stream;
    ASSERT_EQ(data->SetData(&streamed, &inStream, TRUE), S_OK);
    FORMATETC asBlock = Format(0xC102);
    EXPECT_EQ(data->QueryGetData(&asBlock), DV_E_FORMATETC);  // stored as a stream
    ASSERT_EQ(data->GetData(&streamed, &out), S_OK);
    EXPECT_EQ(out.pstm, &stream);
    EXPECT_EQ(stream.refs, 2u);
    ReleaseStgMedium(&out);
  }
  // Exactly zero: a missed release would leave one, and a second release would wrap the unsigned
  // count round to a huge value.
  EXPECT_EQ(owner.refs, 0u);
  EXPECT_EQ(stream.refs, 0u);
}

TEST_F(DataObjectTest, AMediumReleasedByTheObjectItselfIsCopiedSoNoCycleKeepsItAlive) {
  CComPtr<IDataObject> data = Text(u"abc");
  FORMATETC text = Format(CF_TEXT);
  STGMEDIUM own;
  ASSERT_EQ(data->GetData(&text, &own), S_OK);  // released by the data object
  FORMATETC again = Format(0xC103);
  // The release object in this medium is the data object itself. Stored as it is, the object would
  // hold a reference to itself and its count could not reach zero, so SetData stores a copy of the
  // block.
  ASSERT_EQ(data->SetData(&again, &own, TRUE), S_OK);
  STGMEDIUM copy;
  ASSERT_EQ(data->GetData(&again, &copy), S_OK);
  EXPECT_NE(copy.hGlobal, nullptr);
  EXPECT_EQ(std::string(static_cast<const char*>(GlobalLock(copy.hGlobal))), "abc");
  ReleaseStgMedium(&copy);
  // TearDown: the object is gone (no reference of its own keeps it) and both blocks with it.
}

TEST_F(DataObjectTest, AllocationFailuresLeaveNothingBehind) {
  CComPtr<IDataObject> data;
  // Fails exactly the next task allocation. The half-built object must clean up after itself,
  // which TearDown verifies through the counts.
  FailNextTaskAllocations(1);  // the first format's entry
  EXPECT_EQ(CreateTextDataObject(u"abc", data.Put()), E_OUTOFMEMORY);
  FailNextTaskAllocations(0);
  data = Text(u"abc");
  FailNextTaskAllocations(1);
  FORMATETC format = Format(0xC104);
  STGMEDIUM medium;
  medium.tymed = TYMED_HGLOBAL;
  medium.hGlobal = Block("x");
  // An allocation failure in SetData is reported as E_FAIL, unlike the E_OUTOFMEMORY at creation.
  // Ownership passes only on success, so the caller still has to free the block.
  EXPECT_EQ(data->SetData(&format, &medium, TRUE), E_FAIL);
  EXPECT_NE(medium.hGlobal, nullptr);  // still the caller's
  GlobalFree(medium.hGlobal);
}

TEST(EnumFormatEtcTest, WalksSkipsResetsAndClonesItsOwnCopyOfTheFormats) {
  FORMATETC formats[3] = {Format(1), Format(13), Format(7)};
  CComPtr<IEnumFORMATETC> walk;
  EXPECT_EQ(CEnumFormatEtc::Create(formats, 0, 0, walk.Put()), E_INVALIDARG);
  ASSERT_EQ(CEnumFormatEtc::Create(formats, 3, 0, walk.Put()), S_OK);
  formats[0].cfFormat = 99;  // the enumerator has its own copy
  FORMATETC out[4];
  ULONG fetched = 9;
  EXPECT_EQ(walk->Next(0, out, &fetched), E_INVALIDARG);
  EXPECT_EQ(walk->Next(1, nullptr, &fetched), E_INVALIDARG);
  // The fetched count may be left out when a single format is requested. This call moves the
  // position from 0 to 1.
  ASSERT_EQ(walk->Next(1, out, nullptr), S_OK);
  EXPECT_EQ(out[0].cfFormat, 1);
  CComPtr<IEnumFORMATETC> clone;
  EXPECT_EQ(walk->Clone(nullptr), E_INVALIDARG);
  // The clone is made at position 1 and moves independently from then on, so reading the original
  // to its end below does not affect it.
  ASSERT_EQ(walk->Clone(clone.Put()), S_OK);
  // Four are requested but only 13 and 7 remain, so they land in out[0] and out[1].
  EXPECT_EQ(walk->Next(4, out, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 2u);
  EXPECT_EQ(out[1].cfFormat, 7);
  ASSERT_EQ(clone->Next(1, out, &fetched), S_OK);  // the clone goes on from where it was made
  EXPECT_EQ(out[0].cfFormat, 13);
  // From position 2 a skip of two reaches 4, past the three entries, so nothing more can be
  // fetched.
  EXPECT_EQ(clone->Skip(2), S_FALSE);  // one left: now beyond the end
  EXPECT_EQ(clone->Next(1, out, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  // Added in 32 bits, this count would amount to one step back and could land on an entry again.
  EXPECT_EQ(clone->Skip(0xFFFFFFFF), S_FALSE);  // stays beyond, never wraps round
  EXPECT_EQ(clone->Next(1, out, &fetched), S_FALSE);
  EXPECT_EQ(walk->Reset(), S_OK);
  // Skipping onto the end is still a full success; only going past it gives S_FALSE. The next
  // fetch finds nothing left.
  EXPECT_EQ(walk->Skip(3), S_OK);  // exactly at the end
  EXPECT_EQ(walk->Next(1, out, &fetched), S_FALSE);
}

}  // namespace
