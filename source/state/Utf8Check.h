#pragma once

#include <cstddef>

/** True when the bytes are strict UTF-8: no overlong forms, no surrogates (U+D800 to U+DFFF),
    nothing beyond U+10FFFF and no sequence cut short. The framework measures and copies its
    texts by decoding them, so anything else may be written back with another length than it was
    read with; names and texts from outside are held to this before they are used. */
bool isStrictUtf8 (const void* text, std::size_t numBytes) noexcept;
