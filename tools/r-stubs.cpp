// The three console functions of R that the library's Rcpp streams refer
// to, for native test programs that run without R.  The library never
// calls them.
#include <cstdio>
#include <cstdlib>

extern "C" void Rprintf(const char *, ...) { std::abort(); }
extern "C" void REprintf(const char *, ...) { std::abort(); }
extern "C" void R_FlushConsole(void) { std::abort(); }
