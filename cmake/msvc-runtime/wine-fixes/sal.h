// Over wine's <sal.h>: the source-annotation macros that the Windows SDK's
// sal.h has, Microsoft's C++ library uses and wine's header lacks.
// Annotations only guide code analysis: for the compiler they expand to
// nothing, as in the SDK.
#pragma once
#include_next <sal.h>

#ifndef _Analysis_assume_
#define _Analysis_assume_(expr)
#endif
#ifndef _Pre_satisfies_
#define _Pre_satisfies_(cond)
#endif
#ifndef _Guarded_by_
#define _Guarded_by_(lock)
#endif
#ifndef _Inout_bytecount_
#define _Inout_bytecount_(size)
#endif
#ifndef _Field_z_
#define _Field_z_
#endif
