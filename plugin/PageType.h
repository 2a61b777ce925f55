// The page-type flags the engine sets on a form (its category) and the masks the page flow tests
// them with.
#pragma once

#include <cstdint>

enum PageType : uint32_t {
  PAGE_TYPE_UNKNOWN = 1,
  PAGE_TYPE_LOGIN = 2,
  PAGE_TYPE_MULTI_PAGE_LOGIN = 4,
  PAGE_TYPE_PARTIAL_LOGIN = 8,
  PAGE_TYPE_PARTIAL_CARDS = 16,
  PAGE_TYPE_CARDS = 32,
  PAGE_TYPE_CHANGE_PASSWORD = 64,
  PAGE_TYPE_REGISTRATION = 128,
  PAGE_TYPE_PARTIAL_REGISTRATION = 256,
  PAGE_TYPE_PARTIAL_CHANGE_PASSWORD = 512,
  PAGE_TYPE_LIMITED_CHANGE_PASSWORD = 1024,
};

// Login, multi-page login, partial login, change password: the login list, and what is stored.
constexpr uint32_t LOGIN_PAGE_TYPES = 0x4E;
// Partial cards, cards, registration, partial registration: the fill list, and what is stored.
constexpr uint32_t FILL_PAGE_TYPES = 0x1B0;
// The three login kinds.
constexpr uint32_t SIGN_IN_PAGE_TYPES = 0x0E;
// Every login and change of password: what a submission is handled for.
constexpr uint32_t SUBMIT_PAGE_TYPES = 0x64E;
// Every type but Unknown.
constexpr uint32_t KNOWN_PAGE_TYPES = 0x7FE;
// The login kinds and the fill kinds.
constexpr uint32_t SIGN_IN_AND_FILL_PAGE_TYPES = 0x1BE;
