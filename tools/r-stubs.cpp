// The functions of R that the library refers to, for native test programs
// that run without R: the console functions behind the Rcpp streams, and
// the API of the .Call entry points.  The test programs call neither, so
// every stub aborts.
#include <cstddef>
#include <cstdlib>

#define R_NO_REMAP
#include <Rinternals.h>

extern "C" {
void Rprintf(const char *, ...) { std::abort(); }
void REprintf(const char *, ...) { std::abort(); }
void R_FlushConsole(void) { std::abort(); }

SEXP R_NilValue = nullptr;
SEXP R_GlobalEnv = nullptr;
SEXP R_DimSymbol = nullptr;
void Rf_error(const char *, ...) { std::abort(); }
void R_CheckUserInterrupt(void) { std::abort(); }
char *R_alloc(size_t, int) { std::abort(); }
SEXP Rf_allocVector(SEXPTYPE, R_xlen_t) { std::abort(); }
SEXP Rf_allocMatrix(SEXPTYPE, int, int) { std::abort(); }
SEXP Rf_protect(SEXP) { std::abort(); }
void Rf_unprotect(int) { std::abort(); }
SEXP Rf_lang2(SEXP, SEXP) { std::abort(); }
SEXP Rf_ScalarReal(double) { std::abort(); }
SEXP Rf_ScalarLogical(int) { std::abort(); }
SEXP Rf_eval(SEXP, SEXP) { std::abort(); }
Rboolean Rf_isFunction(SEXP) { std::abort(); }
int TYPEOF(SEXP) { std::abort(); }
R_xlen_t XLENGTH(SEXP) { std::abort(); }
double *REAL(SEXP) { std::abort(); }
int *INTEGER(SEXP) { std::abort(); }
SEXP VECTOR_ELT(SEXP, R_xlen_t) { std::abort(); }
SEXP Rf_getAttrib(SEXP, SEXP) { std::abort(); }
SEXP Rf_setAttrib(SEXP, SEXP, SEXP) { std::abort(); }
SEXP Rf_install(const char *) { std::abort(); }
int *LOGICAL(SEXP) { std::abort(); }
void *vmaxget(void) { std::abort(); }
void vmaxset(const void *) { std::abort(); }
double R_PosInf = 0.0;
double R_NegInf = 0.0;
double R_NaReal = 0.0;
int R_NaInt = 0;
}
