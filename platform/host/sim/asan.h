// FW_HAS_ASAN: defined in builds with AddressSanitizer (GCC and Clang spell it differently).
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define FW_HAS_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FW_HAS_ASAN 1
#endif
#endif
