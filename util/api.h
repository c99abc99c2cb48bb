// What the engine library shows to the programs that link it.
//
// The engine is built with every symbol hidden; a public header opens its
// declarations with RAVLO_API_BEGIN and closes them with RAVLO_API_END, so
// exactly what the public headers declare is exported from libravlo.so and
// everything else (the internal headers, helpers in unnamed namespaces or
// declared only in .cpp files) stays inside the library. Headers of other
// libraries are included before RAVLO_API_BEGIN, never inside it.
//
// Every name the public headers declare is in namespace ravlo. The headers
// need C++17 or later (std::optional, auto template parameters); the engine
// itself is built as C++20.
#pragma once

#if !defined(__cplusplus) || __cplusplus < 201703L
#error "the Ravlo headers need C++17 or later (-std=c++17)"
#endif

#define RAVLO_API_BEGIN _Pragma("GCC visibility push(default)")
#define RAVLO_API_END _Pragma("GCC visibility pop")
