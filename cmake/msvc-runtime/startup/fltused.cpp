// _fltused: the compiler refers to it from every module that uses floating
// point, to pull in the runtime's floating-point support; the value is the
// one MSVC's runtime gives it.
extern "C" int _fltused = 0x9875;
