/*
 * Zeroes the given bytes with explicit_bzero, skipping null or empty ranges.
 */
#include "platform/win32/SecureWipe.h"

#include <string.h>

void SecureWipe(void* data, size_t size) {
  if (data && size) explicit_bzero(data, size);
}
