/*
 * Keeps the atomic count that library objects raise on construction and lower on destruction.
 */
#include "platform/corelib/LibraryObject.h"

namespace {
std::atomic<int32_t> g_libraryObjects{0};
}

int32_t LibraryObjectCount() { return g_libraryObjects.load(); }

void library_detail::CountLibraryObject(int32_t delta) { g_libraryObjects.fetch_add(delta); }
