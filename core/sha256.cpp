/*
 * Holds one free function taking a byte range and a 32-byte buffer.
 */
#include "core/core.h"

void quon_sha256(const void* data, size_t length, uint8_t digest[32]) { }
