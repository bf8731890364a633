// Over wine's <windef.h>, which defines the keyword inline as __inline for
// any Microsoft compiler; in C++ that breaks inline variables and inline
// namespaces of the code that includes <windows.h> before the C++ library.
#pragma once
#include_next <windef.h>
#ifdef __cplusplus
#undef inline
#endif
