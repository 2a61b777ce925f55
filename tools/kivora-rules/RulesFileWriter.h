// Lays out FormData.dat: header (length, digest, version, reload minutes, directory), then the
// sheet bodies (word, digest, payload), every digest the MD5 of its bytes with the digest zeroed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct RulesFileSheet {
  std::u16string name{};
  bool nameUtf8 = true;
  std::vector<uint8_t> payload{};
  bool transformed = false;      // body bit 30: the payload is stored deflated
  bool numericRowNames = false;  // body bit 31
  bool withoutBody = false;      // a directory entry with body offset 0
  bool alreadyDeflated = false;  // with `transformed`: the payload is stored as given
};

struct RulesFileLayout {
  uint64_t version = 0;  // the content version, bits 0-59
  uint32_t generation = 3;
  uint16_t reloadMinutes = 0;
  std::vector<RulesFileSheet> sheets;
};

class CRulesFileWriter {
 public:
  // False with a message when the layout does not fit the format (a header over 8091 bytes, a
  // name too long, a body over 1 GiB) or a transform fails.
  static bool Write(const RulesFileLayout& layout, std::vector<uint8_t>& bytes, std::string& error);
  // The version word of "a.b.c.d" (a up to 4095, the others up to 65535); false when malformed.
  static bool ParseVersion(const std::string& text, uint64_t* version);
  // The MD5 of the bytes with the 16 digest bytes at `digestOffset` zeroed, written into them.
  static void SealDigest(uint8_t* bytes, size_t size, size_t digestOffset);
  // Deflates a payload through the framework's body transform.
  static bool Deflate(const std::vector<uint8_t>& payload, std::vector<uint8_t>& packed, std::string& error);
};
