#pragma once

// Checks for the fuzz targets: a broken invariant prints what broke, with the text
// involved in hex, and aborts, so libFuzzer keeps the input as a crash.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace k731::fuzz {

[[noreturn]] inline void fail(std::string_view what, std::string_view text = {}) {
  std::fprintf(stderr, "broken: %.*s\n  text (%zu bytes):", static_cast<int>(what.size()),
               what.data(), text.size());
  for (unsigned char byte : text) std::fprintf(stderr, " %02X", byte);
  std::fprintf(stderr, "\n");
  std::abort();
}

inline void check(bool holds, std::string_view what, std::string_view text = {}) {
  if (!holds) fail(what, text);
}

inline std::string_view asText(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace k731::fuzz
