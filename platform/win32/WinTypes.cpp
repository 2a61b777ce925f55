/*
 * Converts GUIDs between registry text, the sixteen-byte memory layout and two 64-bit halves. Both
 * parsers share one template and turn its failure into an empty optional. Fields are split and
 * joined by shifts, so the byte order does not depend on the machine running the code.
 */
#include "platform/win32/WinTypes.h"

#include <cstring>

std::optional<GUID> ParseGuid(std::u16string_view text) {
  GUID g;
  if (!guid_detail::ParseGuid(text, g)) return std::nullopt;
  return g;
}

std::optional<GUID> ParseGuid(std::string_view text) {
  GUID g;
  if (!guid_detail::ParseGuid(text, g)) return std::nullopt;
  return g;
}

std::u16string GuidToRegistryString(const GUID& g) {
  static const char kHex[] = "0123456789ABCDEF";
  std::u16string s;
  s.reserve(38);
  auto put = [&](uint64_t v, int digits) {
    // Emits the highest digit first and keeps leading zeros: 0x1A with four digits gives 001A.
    for (int i = digits - 1; i >= 0; --i) s.push_back(static_cast<char16_t>(kHex[(v >> (i * 4)) & 0xF]));
  };
  s.push_back(u'{');
  put(g.Data1, 8);
  s.push_back(u'-');
  put(g.Data2, 4);
  s.push_back(u'-');
  put(g.Data3, 4);
  s.push_back(u'-');
  put(g.Data4[0], 2);
  put(g.Data4[1], 2);
  s.push_back(u'-');
  // Data4 is a byte array, so its text order is its memory order.
  for (int i = 2; i < 8; ++i) put(g.Data4[i], 2);
  s.push_back(u'}');
  return s;
}

void GuidToBytes(const GUID& g, uint8_t out[16]) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(g.Data1 >> (8 * i));
  out[4] = static_cast<uint8_t>(g.Data2);
  out[5] = static_cast<uint8_t>(g.Data2 >> 8);
  out[6] = static_cast<uint8_t>(g.Data3);
  out[7] = static_cast<uint8_t>(g.Data3 >> 8);
  std::memcpy(out + 8, g.Data4, 8);
}

GUID GuidFromBytes(const uint8_t in[16]) {
  GUID g;
  g.Data1 = uint32_t(in[0]) | (uint32_t(in[1]) << 8) | (uint32_t(in[2]) << 16) | (uint32_t(in[3]) << 24);
  g.Data2 = static_cast<uint16_t>(in[4] | (in[5] << 8));
  g.Data3 = static_cast<uint16_t>(in[6] | (in[7] << 8));
  std::memcpy(g.Data4, in + 8, 8);
  return g;
}

static uint64_t LittleEndian64(const uint8_t* p) {
  uint64_t v = 0;
  // Starts at the last byte, so p[0] ends up lowest: bytes 01 02 and six zeros read as 0x0201.
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

uint64_t GuidLow64(const GUID& g) {
  uint8_t b[16];
  GuidToBytes(g, b);
  return LittleEndian64(b);
}

uint64_t GuidHigh64(const GUID& g) {
  uint8_t b[16];
  GuidToBytes(g, b);
  return LittleEndian64(b + 8);
}
