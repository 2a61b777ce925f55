/*
 * Builds the whole rules file in memory from a layout. Write first lays out the header and
 * directory with zero body offsets, then appends the bodies one by one, deflating those that need
 * it and filling in each offset as the body's position becomes known. Each body is sealed once its
 * payload is in place, and the header last, because its digest covers the offsets. The caller's
 * byte vector is cleared at the start and filled only on success, so a failed Write leaves it
 * empty.
 */
#include "tools/kivora-rules/RulesFileWriter.h"

#include <openssl/evp.h>

#include <algorithm>

#include "platform/corelib/ByteBuffer.h"
#include "platform/win32/Format.h"
#include "platform/corelib/ObjectFactory.h"
#include "platform/corelib/RulesBodyTransform.h"
#include "engine/rules/RulesFile.h"
#include "tools/kivora-rules/SheetPayloadWriter.h"
#include "platform/win32/TextConvert.h"

namespace {

using W = CSheetPayloadWriter;

// Overwrites four bytes already in the vector, low byte first, where PutU32 would append. The
// caller must have reserved them: at + 3 has to be inside the vector.
void PatchU32(std::vector<uint8_t>& bytes, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

// The digest field is zeroed first, so sealing the same bytes twice gives the same result. The
// range must be complete and must contain the 16 bytes at digestOffset; a byte changed after this
// call makes the digest stale.
void CRulesFileWriter::SealDigest(uint8_t* bytes, size_t size, size_t digestOffset) {
  std::fill_n(bytes + digestOffset, rules_file::kDigestSize, uint8_t{0});
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes, size, digest, &length, EVP_md5(), nullptr);
  std::copy_n(digest, rules_file::kDigestSize, bytes + digestOffset);
}

bool CRulesFileWriter::ParseVersion(const std::string& text, uint64_t* version) {
  uint64_t parts[4] = {};
  size_t part = 0, digits = 0;
  for (char c : text) {
    if (c == '.') {
      // An empty part fails here, as in "1..2.3", and so does a fourth dot.
      if (digits == 0 || ++part > 3) return false;
      digits = 0;
    } else if (c >= '0' && c <= '9') {
      parts[part] = parts[part] * 10 + static_cast<uint64_t>(c - '0');
      // Checked after each digit, so the product above starts from at most 65535 and cannot
      // overflow. The digit limit also bounds leading zeros: "00001" passes, "000001" does not.
      if (++digits > 5 || parts[part] > 0xFFFF) return false;
    } else {
      return false;
    }
  }
  // The first part gets only 12 bits, because the four bits above it in the version word hold the
  // generation.
  if (part != 3 || digits == 0 || parts[0] > 0x0FFF) return false;
  *version = parts[0] << 48 | parts[1] << 32 | parts[2] << 16 | parts[3];
  return true;
}

// The object factory must already know the transform class, which main arranges before it
// compiles. On failure, packed keeps what it held.
bool CRulesFileWriter::Deflate(const std::vector<uint8_t>& payload, std::vector<uint8_t>& packed, std::string& error) {
  CComPtr<IObjectFactory> factory = GetObjectFactory();
  CComPtr<IRulesBodyTransform> transform;
  if (!factory ||
      factory->CreateObject(CLSID_RulesBodyTransform, IRulesBodyTransform::iid, transform.Out()) < 0 || !transform) {
    error = "the body transform is not available";
    return false;
  }
  CComPtr<IByteBuffer> input = CreateByteBuffer(), output = CreateByteBuffer();
  if (!input || !output || !input->Assign(payload.data(), static_cast<DWORD>(payload.size())) ||
      transform->Encode(input, output) < 0) {
    error = "the body transform could not encode a payload";
    return false;
  }
  // The pointer belongs to the output buffer, so the bytes are copied out before that buffer is
  // released.
  const BYTE* data = output->GetData();
  packed.assign(data, data + output->GetSize());
  return true;
}

bool CRulesFileWriter::Write(const RulesFileLayout& layout, std::vector<uint8_t>& bytes, std::string& error) {
  bytes.clear();
  if (layout.sheets.empty() || layout.sheets.size() > 0xFFFF) {
    error = "a rules file needs 1 to 65535 sheets";
    return false;
  }
  // Generation and version share one 64-bit word; a larger value in either would spill into the
  // other's bits or be cut off.
  if (layout.generation > 0xF || layout.version > rules_file::kContentVersionMask) {
    error = "the version does not fit its 60 bits";
    return false;
  }
  std::vector<uint8_t> header(rules_file::kFirstEntryOffset, 0);
  std::vector<size_t> offsetFields;
  for (const RulesFileSheet& sheet : layout.sheets) {
    // Remembers where this sheet's offset field lies, since the body's position is unknown until
    // the directory and the earlier bodies are laid out. A sheet without a body keeps the zero.
    offsetFields.push_back(header.size());
    W::PutU32(header, 0);
    if (sheet.name.empty()) {
      error = "a sheet needs a name";
      return false;
    }
    const std::string utf8 = Utf16ToUtf8(sheet.name);
    // The length counts bytes for UTF-8 and 16-bit units for UTF-16. The one-letter name "é" gives
    // the word 0x8002 and two bytes, or the word 0x0001 and one unit.
    const size_t length = sheet.nameUtf8 ? utf8.size() : sheet.name.size();
    if (length > rules_file::kNameLengthMask) {
      error = "sheet \"" + utf8 + "\": the name is too long";
      return false;
    }
    W::PutU16(header, static_cast<uint16_t>((sheet.nameUtf8 ? rules_file::kNameEightBit : 0) | length));
    if (sheet.nameUtf8)
      W::PutBytes(header, utf8);
    else
      W::PutUtf16(header, sheet.name);
  }
  if (header.size() > rules_file::kMaxHeaderLength) {
    error = FormatNarrow("the directory makes a header of %zu bytes; at most %u fit", header.size(),
                         rules_file::kMaxHeaderLength);
    return false;
  }
  PatchU32(header, 0, static_cast<uint32_t>(header.size()));
  const uint64_t versionWord = static_cast<uint64_t>(layout.generation) << rules_file::kGenerationShift | layout.version;
  for (int i = 0; i < 8; ++i) header[rules_file::kVersionOffset + i] = static_cast<uint8_t>(versionWord >> (8 * i));
  header[rules_file::kReloadOffset] = static_cast<uint8_t>(layout.reloadMinutes);
  header[rules_file::kReloadOffset + 1] = static_cast<uint8_t>(layout.reloadMinutes >> 8);
  header[rules_file::kEntryCountOffset] = static_cast<uint8_t>(layout.sheets.size());
  header[rules_file::kEntryCountOffset + 1] = static_cast<uint8_t>(layout.sheets.size() >> 8);

  // This copy only reserves the header's space, so that file.size() is a true file offset. Later
  // changes go to `header`, which replaces the copy at the end.
  std::vector<uint8_t> file = header;
  for (size_t i = 0; i < layout.sheets.size(); ++i) {
    const RulesFileSheet& sheet = layout.sheets[i];
    if (sheet.withoutBody) continue;
    std::vector<uint8_t> payload = sheet.payload;
    // A payload that is already deflated skips the encoder but still gets the transformed bit
    // below.
    if (sheet.transformed && !sheet.alreadyDeflated && !Deflate(sheet.payload, payload, error)) return false;
    // Counts the stored bytes, after deflating, plus the word and digest before them. A deflated
    // payload of 100 bytes gives 120, and the word 0x40000078.
    const uint64_t length = rules_file::kBodyHeaderSize + payload.size();
    if (length > rules_file::kBodyLengthMask) {
      error = "sheet \"" + Utf16ToUtf8(sheet.name) + "\": the body is larger than 1 GiB";
      return false;
    }
    // The body's start goes into a 32-bit directory field, so it is checked before the cast.
    if (file.size() > 0xFFFFFFFFu) {
      error = "the file is larger than 4 GiB";
      return false;
    }
    PatchU32(header, offsetFields[i], static_cast<uint32_t>(file.size()));
    const size_t start = file.size();
    uint32_t word = static_cast<uint32_t>(length);
    if (sheet.transformed) word |= rules_file::kBodyTransformed;
    if (sheet.numericRowNames) word |= rules_file::kBodyNumericNames;
    W::PutU32(file, word);
    file.insert(file.end(), rules_file::kDigestSize, uint8_t{0});
    file.insert(file.end(), payload.begin(), payload.end());
    // The address is taken after the inserts, which may have moved the vector's storage.
    SealDigest(file.data() + start, static_cast<size_t>(length), rules_file::kDigestOffset);
  }
  // Must follow the loop, which patches the offsets this digest covers.
  SealDigest(header.data(), header.size(), rules_file::kDigestOffset);
  std::copy(header.begin(), header.end(), file.begin());
  bytes = std::move(file);
  return true;
}
