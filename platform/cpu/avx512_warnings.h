// Brackets code written with AVX-512 intrinsics.
//
// g++ 12 takes the placeholder that its own AVX-512 header initialises from
// itself (_mm512_undefined_epi32 and its kin) for an uninitialised read,
// wherever such an intrinsic is inlined into our code: a known false alarm
// of that version, which later ones no longer raise. Only that warning, only
// between the two marks, and only under g++ (clang knows no such group).
#pragma once

#if defined(__GNUC__) && !defined(__clang__)
#define TAL_AVX512_BEGIN \
  _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wmaybe-uninitialized\"")
#define TAL_AVX512_END _Pragma("GCC diagnostic pop")
#else
#define TAL_AVX512_BEGIN
#define TAL_AVX512_END
#endif
