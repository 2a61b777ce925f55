/*
 * Narrows a size_t length to a 32-bit count, or reports it under the caller's file name and line
 * when it is too large.
 */
#include <cstdint>
#include <limits>
#include <string>

#include "engine/model/ElementCollection.h"
#include "platform/corelib/FrameworkErrorReport.h"

HRESULT ReportElementCount(size_t count, uint32_t* out, std::source_location where) {
  if (!out) return E_POINTER;
  if (count > std::numeric_limits<uint32_t>::max()) {
    std::string location;
    try {
      std::string file = where.file_name();
      const size_t slash = file.find_last_of("/\\");
      location = (slash == std::string::npos ? file : file.substr(slash + 1)) + ":" + std::to_string(where.line());
    } catch (...) {
      location.clear();  // the report goes without its location rather than not at all
    }
    ReportFrameworkError(MEM_E_INVALID_SIZE, location);
    return MEM_E_INVALID_SIZE;
  }
  *out = static_cast<uint32_t>(count);
  return S_OK;
}
