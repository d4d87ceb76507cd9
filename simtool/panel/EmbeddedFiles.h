// Files built into the program: the browser panel's page, script, style and icon.
#pragma once

#include <cstddef>

struct EmbeddedFile {
  const char* path;  // as requested: "/index.html"
  const unsigned char* bytes;
  std::size_t size;
};

extern const EmbeddedFile kEmbeddedFiles[];
extern const std::size_t kEmbeddedFileCount;
