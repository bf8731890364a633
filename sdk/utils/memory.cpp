// Memory copy.
#include <cstring>

#include "utils.h"

void* FastMemCpy(void* destination, const void* source, size_t size) {
  // memcpy with a null pointer is undefined even for a zero size.
  if (size == 0 || destination == nullptr || source == nullptr) return destination;
  return std::memcpy(destination, source, size);
}
