// The string class of ported code (as ATL's CStringT): counted, copy-on-write text on a pluggable
// string manager (StringManager.h). Copies of a string share its block; a copy into a string of
// another manager copies the text into that manager's block. Out of memory throws CAtlException.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/win32/AtlException.h"
#include "platform/win32/StringManager.h"

// The only field points at the characters, with the CStringData header just before them. Text
// edits first call PrepareWrite, which makes the block private and large enough, then SetLength,
// which stores the length and the terminator.
template <class Ch>
class CStringT {
 public:
  using View = std::basic_string_view<Ch>;

  CStringT() : CStringT(GetDefaultStringManager()) {}
  explicit CStringT(IStringManager* manager) { Attach(manager->GetNilString()); }
  // The delegated constructor has already attached the empty string, so SetString finds a valid
  // block, and if it throws, the destructor still gives that block back.
  CStringT(const Ch* text, IStringManager* manager = GetDefaultStringManager()) : CStringT(manager) { SetString(text); }
  CStringT(View text, IStringManager* manager) : CStringT(manager) { SetString(text.data(), Length(text.size())); }
  CStringT(const CStringT& other) { Attach(CloneData(other.GetData(), other.GetData()->pStringMgr->Clone())); }
  ~CStringT() { GetData()->Release(); }

  // Keeps this string's manager: the same manager shares the block, another copies the text.
  CStringT& operator=(const CStringT& other) {
    CStringData* mine = GetData();
    CStringData* theirs = other.GetData();
    // Equal blocks cover self-assignment and strings that already share, so the counts stay
    // untouched.
    if (mine == theirs) return *this;
    if (theirs->pStringMgr != mine->pStringMgr) {
      SetString(other.GetString(), other.GetLength());
    } else {
      theirs->AddRef();
      mine->Release();
      Attach(theirs);
    }
    return *this;
  }
  CStringT& operator=(const Ch* text) {
    SetString(text);
    return *this;
  }
  CStringT& operator=(View text) {
    SetString(text.data(), Length(text.size()));
    return *this;
  }
  CStringT& operator+=(const CStringT& other) {
    Append(other.GetString(), other.GetLength());
    return *this;
  }
  CStringT& operator+=(const Ch* text) {
    Append(text);
    return *this;
  }
  CStringT& operator+=(Ch c) {
    Append(&c, 1);
    return *this;
  }

  int32_t GetLength() const { return GetData()->nDataLength; }
  int32_t GetAllocLength() const { return GetData()->nAllocLength; }
  bool IsEmpty() const { return GetLength() == 0; }
  const Ch* GetString() const { return data_; }
  operator const Ch*() const { return data_; }
  View ToView() const { return View(data_, static_cast<size_t>(GetLength())); }
  IStringManager* GetManager() const { return GetData()->pStringMgr->Clone(); }
  // The block behind the string (tests look at its header).
  CStringData* GetData() const { return reinterpret_cast<CStringData*>(data_) - 1; }

  // Gives the block back and takes the manager's empty string.
  void Empty() {
    CStringData* old = GetData();
    if (old->nDataLength == 0 && old->nAllocLength == 0) return;
    // Read before Release, which may free the block that holds the pointer.
    IStringManager* manager = old->pStringMgr;
    old->Release();
    Attach(manager->GetNilString());
  }

  void SetString(const Ch* text) { SetString(text, text ? Length(std::char_traits<Ch>::length(text)) : 0); }
  void SetString(const Ch* text, int32_t length) {
    if (length <= 0 || !text) {
      Empty();
      return;
    }
    // The text may lie inside this string's own block.
    const bool inside = Inside(text);
    // The position is kept as an offset because PrepareWrite may move or replace the block. With
    // "abcdef" and text at data_ + 2, length 3, offset 2 finds "cde" in the new buffer, and
    // memmove copes with the overlap.
    const size_t offset = inside ? static_cast<size_t>(text - data_) : 0;
    Ch* buffer = PrepareWrite(length);
    const Ch* source = inside ? buffer + offset : text;
    std::memmove(buffer, source, static_cast<size_t>(length) * sizeof(Ch));
    SetLength(length);
  }
  void Append(const Ch* text) { Append(text, text ? Length(std::char_traits<Ch>::length(text)) : 0); }
  void Append(const Ch* text, int32_t length) {
    if (length <= 0 || !text) return;
    const int32_t old = GetLength();
    const bool inside = Inside(text);
    const size_t offset = inside ? static_cast<size_t>(text - data_) : 0;
    // Checked before the sum below, which would overflow int32_t.
    if (length > INT32_MAX - old) AtlThrow(E_OUTOFMEMORY);
    Ch* buffer = PrepareWrite(old + length);
    // Appending a string to itself works through the offset: "ab" grows to hold 4, offset 0 is
    // read from the new buffer and the result is "abab".
    const Ch* source = inside ? buffer + offset : text;
    std::memmove(buffer + old, source, static_cast<size_t>(length) * sizeof(Ch));
    SetLength(old + length);
  }
  // Shortens the text; the block keeps its size.
  void Truncate(int32_t length) {
    if (length < 0 || length >= GetLength()) return;
    // Forking would copy the whole text just to drop it, so a shared block is released instead; an
    // unshared one is kept with its capacity.
    if (length == 0 && GetData()->IsShared()) {
      Empty();
      return;
    }
    PrepareWrite(length);
    SetLength(length);
  }

  // A writable buffer of at least `minLength` characters holding the current text; the string owns
  // it alone. ReleaseBuffer sets the length (-1: up to the first zero).
  Ch* GetBuffer(int32_t minLength = 0) { return PrepareWrite(std::max(minLength, GetLength())); }
  Ch* GetBufferSetLength(int32_t length) {
    Ch* buffer = PrepareWrite(length);
    SetLength(length);
    return buffer;
  }
  // Needs a block this string owns alone, as GetBuffer leaves it, because the length and
  // terminator are written in place. The search for a zero stops at the capacity, and a larger
  // explicit length is cut to it.
  void ReleaseBuffer(int32_t newLength = -1) {
    const int32_t alloc = GetData()->nAllocLength;
    if (newLength < 0) {
      newLength = 0;
      while (newLength < alloc && data_[newLength] != Ch(0)) ++newLength;
    }
    SetLength(std::min(newLength, alloc));
  }
  void Preallocate(int32_t length) { PrepareWrite(std::max(length, GetLength())); }

  bool operator==(const CStringT& other) const { return ToView() == other.ToView(); }
  bool operator==(const Ch* text) const { return ToView() == View(text ? text : EmptyText()); }
  bool operator==(View text) const { return ToView() == text; }

 private:
  static const Ch* EmptyText() {
    static const Ch zero = Ch(0);
    return &zero;
  }
  static int32_t Length(size_t n) {
    if (n > static_cast<size_t>(INT32_MAX)) AtlThrow(E_OUTOFMEMORY);
    return static_cast<int32_t>(n);
  }
  void Attach(CStringData* data) { data_ = static_cast<Ch*>(data->data()); }
  // Compared as integers, since the text may belong to an unrelated object. The end bound includes
  // the terminator's slot at full capacity.
  bool Inside(const Ch* text) const {
    const auto p = reinterpret_cast<uintptr_t>(text), start = reinterpret_cast<uintptr_t>(data_);
    return p >= start && p <= start + static_cast<uintptr_t>(GetData()->nAllocLength) * sizeof(Ch);
  }

  static CStringData* CloneData(CStringData* data, IStringManager* manager) {
    if (data->pStringMgr == manager) {
      data->AddRef();
      return data;
    }
    CStringData* copy = manager->Allocate(data->nDataLength, sizeof(Ch));
    if (!copy) AtlThrow(E_OUTOFMEMORY);
    std::memcpy(copy->data(), data->data(), (static_cast<size_t>(data->nDataLength) + 1) * sizeof(Ch));
    copy->nDataLength = data->nDataLength;
    return copy;
  }

  // The block, unshared and large enough for `length` characters.
  Ch* PrepareWrite(int32_t length) {
    CStringData* old = GetData();
    // A capacity of 0 also forks, so the manager's empty string is not written or reallocated
    // here. The larger of the two lengths keeps the whole text, which SetString and Append may
    // still have to read from.
    if (old->IsShared() || old->nAllocLength == 0) {
      Fork(std::max(length, old->nDataLength));
    } else if (old->nAllocLength < length) {
      int32_t grown = length;
      // Grows by at least half so that repeated appends reallocate less often: capacity 100 asked
      // for 101 becomes 150, asked for 200 becomes 200. Near the int32_t limit the exact length is
      // used, since adding half could overflow.
      if (length < (INT32_MAX / 3) * 2) grown = std::max(length, old->nAllocLength + old->nAllocLength / 2);
      CStringData* moved = old->pStringMgr->Reallocate(old, grown, sizeof(Ch));
      if (!moved) AtlThrow(E_OUTOFMEMORY);
      Attach(moved);
    }
    return data_;
  }
  void Fork(int32_t length) {
    CStringData* old = GetData();
    IStringManager* manager = old->pStringMgr->Clone();
    CStringData* copy = manager->Allocate(length, sizeof(Ch));
    if (!copy) AtlThrow(E_OUTOFMEMORY);
    const int32_t keep = std::min(old->nDataLength, length);
    std::memcpy(copy->data(), old->data(), static_cast<size_t>(keep) * sizeof(Ch));
    static_cast<Ch*>(copy->data())[keep] = Ch(0);
    copy->nDataLength = keep;
    // Released only after the copy is complete, so a failed allocation leaves the string as it
    // was.
    old->Release();
    Attach(copy);
  }
  void SetLength(int32_t length) {
    // The length must not exceed nAllocLength; when they are equal, the zero goes into the extra
    // slot a block has for it.
    GetData()->nDataLength = length;
    data_[length] = Ch(0);
  }

  Ch* data_ = nullptr;
};

using CStringW = CStringT<char16_t>;
using CStringA = CStringT<char>;
