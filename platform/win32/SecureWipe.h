// Zeroes memory that held secrets before it is given back; the compiler may not drop it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

void SecureWipe(void* data, size_t size);

template <class Ch>
void SecureWipe(std::basic_string<Ch>& s) {
  SecureWipe(s.data(), s.capacity() * sizeof(Ch));
  s.clear();
}

template <class T>
void SecureWipe(std::vector<T>& v) {
  SecureWipe(v.data(), v.capacity() * sizeof(T));
  v.clear();
}
